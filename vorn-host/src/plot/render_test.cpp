// The renderer's files: an SVG that an XML parser reads, a PNG with its
// signature and the figure's size, and nothing written when drawing fails.
#include "plot/render.hpp"

#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/scratch_folder.hpp"

namespace vorn::plot {
namespace {

namespace fs = std::filesystem;

// Two panels as the campaign report draws them, with a gap, a value that a
// log axis cannot show, and labels that need escaping in XML and in PLplot.
Figure sample_figure() {
    // The title holds `<` and `&`, which the SVG must escape to stay well-formed, and a `#`, which
    // plplot_text doubles.
    Figure figure{.title = "Sample <campaign> & #1", .width = 900, .height = 400};
    Panel fractions{.title = "Verified", .x_label = "clauses per variable", .y_label = "fraction", .y_min = 0.0, .y_max = 1.0};
    fractions.series.push_back({.label = "n = 20", .x = {3.0, 4.0, 5.0}, .y = {1.0, 0.5, 0.0}});
    // The absent middle value splits this curve into two runs of one point each, so it is drawn as
    // two dots with no line between them.
    fractions.series.push_back({.label = "n = 40 <&>", .x = {3.0, 4.0, 5.0}, .y = {1.0, std::nullopt, 0.1}});
    Panel fuel{.title = "Fuel", .x_label = "clauses per variable", .y_label = "median fuel", .log_y = true};
    // The 0.0 is dropped on the log axis. The values left in the panel run from 1.5e3 to 7.0e7,
    // about 3.2 to 7.8 in decades, so y_range widens the axis to the whole decades 3 to 8.
    fuel.series.push_back({.label = "n = 20", .x = {3.0, 4.0, 5.0}, .y = {1.5e3, 2.0e6, 0.0}});
    fuel.series.push_back({.label = "n = 40 <&>", .x = {3.0, 4.0, 5.0}, .y = {3.0e4, std::nullopt, 7.0e7}});
    figure.panels = {fractions, fuel};
    return figure;
}

// Binary mode keeps the bytes as written. A file that cannot be opened gives an empty string, so a
// missing image shows up in the caller's own assertions.
std::string read_file(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// PNG stores its sizes with the high byte first: 00 00 03 84 gives 3 * 256 + 132 = 900. Without
// the cast, a byte such as 0x84 could be sign-extended and overwrite the bytes already gathered.
// `at` throws when the text is too short.
std::uint32_t big_endian_word(const std::string &bytes, std::size_t at) {
    std::uint32_t word = 0;
    for (std::size_t i = 0; i < 4; ++i) word = word << 8 | static_cast<unsigned char>(bytes.at(at + i));
    return word;
}

class FigureFile : public testing_support::ScratchFolder {};

TEST_F(FigureFile, SvgIsWellFormedXmlWithAnSvgRoot) {
    fs::path path = folder_ / "campaign.svg";
    std::string error;
    ASSERT_TRUE(write_figure(sample_figure(), path, error)) << error;
    std::string svg = read_file(path);
    // XML_PARSE_NONET keeps the parser off the network; the other two flags silence its own
    // messages, leaving the assertion below to report a failure.
    xmlDocPtr document = xmlReadMemory(svg.data(), static_cast<int>(svg.size()), "campaign.svg", nullptr,
                                       XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    ASSERT_NE(document, nullptr) << "not well-formed XML:\n" << svg.substr(0, 2000);
    xmlNodePtr root = xmlDocGetRootElement(document);
    ASSERT_NE(root, nullptr);
    EXPECT_STREQ(reinterpret_cast<const char *>(root->name), "svg");
    xmlChar *view_box = xmlGetProp(root, reinterpret_cast<const xmlChar *>("viewBox"));
    ASSERT_NE(view_box, nullptr);
    EXPECT_STREQ(reinterpret_cast<const char *>(view_box), "0 0 900 400");
    // xmlGetProp hands out a copy that the caller frees; the root node belongs to the document and
    // goes with it.
    xmlFree(view_box);
    xmlFreeDoc(document);
    // One entry means that the image is there and no temporary file was left beside it.
    EXPECT_EQ(entries(), 1u);
}

TEST_F(FigureFile, PngHasTheSignatureAndTheFigureSize) {
    fs::path path = folder_ / "campaign.PNG";
    std::string error;
    ASSERT_TRUE(write_figure(sample_figure(), path, error)) << error;
    std::string png = read_file(path);
    // The signature takes 8 bytes and the IHDR chunk 25: length 4, type 4, data 13, checksum 4.
    ASSERT_GT(png.size(), 33u);
    EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    // The chunk type follows the signature and the 4-byte length, at 8 + 4 = 12; width and height
    // come next, at 16 and 20.
    EXPECT_EQ(png.substr(12, 4), "IHDR");
    EXPECT_EQ(big_endian_word(png, 16), 900u);
    EXPECT_EQ(big_endian_word(png, 20), 400u);
    // The closing chunk has no data, so its type is followed by the checksum alone and starts 8
    // bytes before the end.
    EXPECT_EQ(png.substr(png.size() - 8, 4), "IEND");
}

TEST_F(FigureFile, FiguresWithoutDataStillDraw) {
    // The log panel has no series, so y_range must fall back to 0..1 before it rounds to decades,
    // and draw_legend returns early because it reads this first panel.
    Figure figure{.title = "empty", .panels = {Panel{.log_y = true}, Panel{}}};
    figure.panels[1].series.push_back({.label = "nothing measured", .x = {4.0}, .y = {std::nullopt}});
    std::string image, error;
    EXPECT_TRUE(render_figure(figure, ImageFormat::svg, image, error)) << error;
    EXPECT_TRUE(render_figure(figure, ImageFormat::png, image, error)) << error;
}

TEST_F(FigureFile, RefusalsNameTheCauseAndWriteNothing) {
    Figure unequal = sample_figure();
    // This leaves three x against two y; draw_series indexes y by the size of x, so the figure has
    // to be refused before drawing.
    unequal.panels[0].series[0].y.pop_back();
    struct Case {
        const char *name;
        Figure figure;
        std::string file;
        const char *message;
    } cases[] = {
        {"unknown extension", sample_figure(), "campaign.pdf", "name it .svg or .png"},
        {"no extension", sample_figure(), "campaign", "name it .svg or .png"},
        {"no panels", Figure{}, "campaign.svg", "the figure has no panels"},
        {"unequal series", unequal, "campaign.png", "unequal x and y counts"},
        {"missing folder", sample_figure(), "missing/campaign.svg", "missing' does not exist"},
    };
    for (const Case &c : cases) {
        std::string error;
        EXPECT_FALSE(write_figure(c.figure, folder_ / c.file, error)) << c.name;
        EXPECT_NE(error.find(c.message), std::string::npos) << c.name << ": " << error;
        // The file name must appear whichever step refused: the extension check, the drawing or
        // the writing.
        EXPECT_NE(error.find(c.file), std::string::npos) << c.name << ": " << error;
    }
    EXPECT_EQ(entries(), 0u);
}

TEST(ImageFormat, ComesFromTheExtensionInAnyCase) {
    EXPECT_EQ(image_format_for("a/b.svg"), ImageFormat::svg);
    EXPECT_EQ(image_format_for("B.SvG"), ImageFormat::svg);
    EXPECT_EQ(image_format_for("x.png"), ImageFormat::png);
    // Only the text after the last dot counts, here "gz"; a name without a dot has no extension,
    // even if it reads "svg".
    EXPECT_EQ(image_format_for("x.png.gz"), std::nullopt);
    EXPECT_EQ(image_format_for("svg"), std::nullopt);
}

}  // namespace
}  // namespace vorn::plot
