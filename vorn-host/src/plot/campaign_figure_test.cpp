// The campaign picture's data: one curve per number of variables, points in
// ratio order, gaps where a track has nothing to show.
#include "plot/campaign_figure.hpp"

#include <gtest/gtest.h>

namespace vorn::plot {
namespace {

TEST(CampaignFigure, OneSeriesPerVariableCountOrderedByRatio) {
    // Given out of order in both keys, so the expectations below hold only if the tracks are
    // sorted and grouped.
    Figure figure = campaign_figure({
        {.num_variables = 40, .clauses_to_variables_ratio = 4500, .instances = 4, .verified_models = 1, .median_fuel = 9e5},
        {.num_variables = 20, .clauses_to_variables_ratio = 5000, .instances = 4, .verified_models = 0, .median_fuel = 3e4},
        {.num_variables = 20, .clauses_to_variables_ratio = 3000, .instances = 4, .verified_models = 4, .median_fuel = 1e3},
        {.num_variables = 40, .clauses_to_variables_ratio = 3250, .instances = 0, .verified_models = 0},
    });
    // ASSERT rather than EXPECT, since the indexing that follows would run past the end of a
    // shorter vector.
    ASSERT_EQ(figure.panels.size(), 2u);
    const Panel &fractions = figure.panels[0];
    const Panel &fuel = figure.panels[1];
    EXPECT_FALSE(fractions.log_y);
    EXPECT_TRUE(fuel.log_y);
    ASSERT_EQ(fractions.series.size(), 2u);
    ASSERT_EQ(fuel.series.size(), 2u);

    EXPECT_EQ(fractions.series[0].label, "n = 20");
    // Ratios per 1000 variables become ratios per variable: 3000 gives 3.0. The chosen values are
    // exact in binary, so comparing with == is sound.
    EXPECT_EQ(fractions.series[0].x, (std::vector<double>{3.0, 5.0}));
    // 4 of 4 and 0 of 4: a track where nothing was verified is a point at 0, not a gap.
    EXPECT_EQ(fractions.series[0].y, (std::vector<std::optional<double>>{1.0, 0.0}));
    EXPECT_EQ(fuel.series[0].y, (std::vector<std::optional<double>>{1e3, 3e4}));

    EXPECT_EQ(fractions.series[1].label, "n = 40");
    EXPECT_EQ(fractions.series[1].x, (std::vector<double>{3.25, 4.5}));
    // The track at 3.25 has no finished jobs, so it keeps its place on x with no value; 1 of 4
    // gives 0.25.
    EXPECT_EQ(fractions.series[1].y, (std::vector<std::optional<double>>{std::nullopt, 0.25}));
    EXPECT_EQ(fuel.series[1].y, (std::vector<std::optional<double>>{std::nullopt, 9e5}));
}

// Both panels exist even without data, so a caller can index them without a check.
TEST(CampaignFigure, NoTracksGiveEmptyPanels) {
    Figure figure = campaign_figure({});
    ASSERT_EQ(figure.panels.size(), 2u);
    EXPECT_TRUE(figure.panels[0].series.empty());
    EXPECT_TRUE(figure.panels[1].series.empty());
}

}  // namespace
}  // namespace vorn::plot
