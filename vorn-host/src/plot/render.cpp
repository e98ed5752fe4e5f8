// PLplot rendering of a Figure. Panels are laid out by explicit viewports on
// one page (PLplot's sub-pages would advance past the only page an
// in-memory output keeps), one shared legend to the right of the last panel.
#include "plot/render.hpp"

#include <plstream.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

#include "host/output_file.hpp"

namespace vorn::plot {

namespace {

// cmap0 entries: 0 is the background, 1 axes and text, then the series colours.
constexpr int background_colour = 0;
constexpr int ink_colour = 1;
constexpr int first_series_colour = 2;
constexpr std::array<std::array<int, 3>, 10> palette{{
    {255, 255, 255}, {0, 0, 0}, {31, 119, 180}, {255, 127, 14}, {44, 160, 44},
    {214, 39, 40}, {148, 103, 189}, {140, 86, 75}, {227, 119, 194}, {23, 190, 207},
}};
constexpr int series_colours = static_cast<int>(palette.size()) - first_series_colour;
constexpr int point_symbol = 17;  // a filled dot among PLplot's Hershey symbols

// Normalised page coordinates: the title band on top, the legend column on the right.
constexpr double panels_left = 0.0, panels_right = 0.85;
constexpr double panel_bottom = 0.15, panel_top = 0.80;
constexpr double panel_margin_left = 0.085, panel_margin_right = 0.02;
constexpr double text_scale = 0.85;  // of PLplot's default character height

int colour_of(std::size_t series) { return first_series_colour + static_cast<int>(series % series_colours); }

// PLplot reads '#' as the start of an escape sequence; "##" is a plain '#'.
std::string plplot_text(const std::string &text) {
    std::string escaped;
    for (char c : text) {
        if (c == '#') escaped += '#';
        escaped += c;
    }
    return escaped;
}

std::optional<double> drawn_y(const Panel &panel, const std::optional<double> &y) {
    if (!y || !std::isfinite(*y)) return std::nullopt;
    if (!panel.log_y) return *y;
    if (*y <= 0) return std::nullopt;
    return std::log10(*y);
}

struct Range {
    double low = std::numeric_limits<double>::infinity();
    double high = -std::numeric_limits<double>::infinity();
    void include(double value) { low = std::min(low, value), high = std::max(high, value); }
    bool empty() const { return low > high; }
};

// The x extent of every point, padded so that no point sits on the frame.
Range x_range(const Panel &panel) {
    Range range;
    for (const Series &series : panel.series)
        for (double x : series.x) range.include(x);
    if (range.empty()) return {0, 1};
    double pad = range.high > range.low ? 0.04 * (range.high - range.low) : 0.5;
    return {range.low - pad, range.high + pad};
}

// The y extent in drawn units (decades on a log axis), whole decades on a log axis.
Range y_range(const Panel &panel) {
    Range range;
    for (const Series &series : panel.series)
        for (const auto &y : series.y)
            if (auto drawn = drawn_y(panel, y)) range.include(*drawn);
    if (panel.y_min) range.low = panel.log_y ? std::log10(*panel.y_min) : *panel.y_min;
    if (panel.y_max) range.high = panel.log_y ? std::log10(*panel.y_max) : *panel.y_max;
    if (range.empty()) return {0, 1};
    if (panel.log_y) {
        range.low = std::floor(range.low);
        range.high = std::max(std::ceil(range.high), range.low + 1);
        return range;
    }
    if (range.high == range.low) return {range.low - 0.5, range.high + 0.5};
    double pad = panel.y_min && panel.y_max ? 0.02 * (range.high - range.low) : 0.05 * (range.high - range.low);
    return {range.low - pad, range.high + pad};
}

// Draws the runs of present points as lines, and every present point as a dot.
void draw_series(plstream &stream, const Panel &panel, const Series &series, int colour) {
    stream.col0(colour);
    std::vector<double> xs, ys;
    auto flush_run = [&] {
        if (xs.size() > 1) stream.line(static_cast<PLINT>(xs.size()), xs.data(), ys.data());
        if (!xs.empty()) stream.poin(static_cast<PLINT>(xs.size()), xs.data(), ys.data(), point_symbol);
        xs.clear(), ys.clear();
    };
    for (std::size_t i = 0; i < series.x.size(); ++i) {
        if (auto y = drawn_y(panel, series.y[i])) {
            xs.push_back(series.x[i]);
            ys.push_back(*y);
        } else {
            flush_run();
        }
    }
    flush_run();
}

void draw_panel(plstream &stream, const Panel &panel, std::size_t index, std::size_t count) {
    double width = (panels_right - panels_left) / static_cast<double>(count);
    double left = panels_left + width * static_cast<double>(index);
    stream.vpor(left + panel_margin_left, left + width - panel_margin_right, panel_bottom, panel_top);
    Range x = x_range(panel), y = y_range(panel);
    stream.wind(x.low, x.high, y.low, y.high);
    stream.col0(ink_colour);
    stream.box("bcnst", 0, 0, panel.log_y ? "bcnstvl" : "bcnstv", 0, 0);
    stream.mtex("b", 3.2, 0.5, 0.5, plplot_text(panel.x_label).c_str());
    stream.mtex("l", 4.0, 0.5, 0.5, plplot_text(panel.y_label).c_str());
    stream.mtex("t", 1.5, 0.5, 0.5, plplot_text(panel.title).c_str());
    for (std::size_t i = 0; i < panel.series.size(); ++i) draw_series(stream, panel, panel.series[i], colour_of(i));
}

// One entry per series label of the first panel (the panels share their curves).
void draw_legend(plstream &stream, const Figure &figure) {
    const std::vector<Series> &series = figure.panels.front().series;
    if (series.empty()) return;
    std::vector<std::string> labels;
    std::vector<const char *> texts;
    std::vector<PLINT> options, text_colours, line_colours, line_styles;
    std::vector<PLFLT> line_widths;
    for (std::size_t i = 0; i < series.size(); ++i) labels.push_back(plplot_text(series[i].label));
    for (std::size_t i = 0; i < series.size(); ++i) {
        texts.push_back(labels[i].c_str());
        options.push_back(PL_LEGEND_LINE);
        text_colours.push_back(ink_colour);
        line_colours.push_back(colour_of(i));
        line_styles.push_back(1);
        line_widths.push_back(1.0);
    }
    stream.vpor(panels_right, 1.0, panel_bottom, panel_top);
    stream.wind(0, 1, 0, 1);
    PLFLT legend_width = 0, legend_height = 0;
    stream.legend(&legend_width, &legend_height, PL_LEGEND_BACKGROUND | PL_LEGEND_BOUNDING_BOX,
                  PL_POSITION_LEFT | PL_POSITION_TOP | PL_POSITION_INSIDE, 0.05, 0.0, 0.1, background_colour,
                  ink_colour, 1, 0, 0, static_cast<PLINT>(series.size()), options.data(), 1.0, 0.9, 2.0, 0.0,
                  text_colours.data(), texts.data(), nullptr, nullptr, nullptr, nullptr, line_colours.data(),
                  line_styles.data(), line_widths.data(), nullptr, nullptr, nullptr, nullptr);
}

void draw_title(plstream &stream, const Figure &figure) {
    stream.vpor(0, 1, panel_top, 1);
    stream.wind(0, 1, 0, 1);
    stream.col0(ink_colour);
    stream.schr(0, 1.3 * text_scale);
    stream.mtex("t", -2.0, 0.5, 0.5, plplot_text(figure.title).c_str());
    stream.schr(0, text_scale);
}

std::string check_figure(const Figure &figure) {
    if (figure.panels.empty()) return "the figure has no panels";
    if (figure.width <= 0 || figure.height <= 0) return "the figure has no area";
    for (const Panel &panel : figure.panels)
        for (const Series &series : panel.series)
            if (series.x.size() != series.y.size()) return "series '" + series.label + "' has unequal x and y counts";
    return {};
}

// A stdio stream that appends to a string, so that PLplot's drivers (which
// write to a FILE) render into memory. The svg driver leaves the stream open
// at the end of the plot and the cairo driver closes it: `closed` tells which.
struct MemoryFile {
    std::string bytes;
    bool closed = false;

    FILE *open() {
        cookie_io_functions_t functions{};
        functions.write = [](void *cookie, const char *data, std::size_t size) -> ssize_t {
            static_cast<MemoryFile *>(cookie)->bytes.append(data, size);
            return static_cast<ssize_t>(size);
        };
        functions.close = [](void *cookie) {
            static_cast<MemoryFile *>(cookie)->closed = true;
            return 0;
        };
        return ::fopencookie(this, "w", functions);
    }
};

const char *device_name(ImageFormat format) { return format == ImageFormat::svg ? "svg" : "pngcairo"; }

}  // namespace

std::optional<ImageFormat> image_format_for(std::string_view path) {
    auto dot = path.rfind('.');
    if (dot == std::string_view::npos) return std::nullopt;
    std::string extension;
    for (char c : path.substr(dot + 1)) extension += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (extension == "svg") return ImageFormat::svg;
    if (extension == "png") return ImageFormat::png;
    return std::nullopt;
}

bool render_figure(const Figure &figure, ImageFormat format, std::string &image, std::string &error) {
    if (error = check_figure(figure); !error.empty()) return false;
    MemoryFile memory;
    FILE *file = memory.open();
    if (file == nullptr) {
        error = "cannot open an in-memory image stream";
        return false;
    }
    {
        plstream stream;
        stream.sdev(device_name(format));
        ::plsfile(file);  // the C call acts on the stream just made current
        stream.spage(0, 0, figure.width, figure.height, 0, 0);
        std::vector<PLINT> red, green, blue;
        for (const auto &rgb : palette) red.push_back(rgb[0]), green.push_back(rgb[1]), blue.push_back(rgb[2]);
        stream.scmap0(red.data(), green.data(), blue.data(), static_cast<PLINT>(palette.size()));
        stream.init();
        stream.adv(0);
        draw_title(stream, figure);
        for (std::size_t i = 0; i < figure.panels.size(); ++i) draw_panel(stream, figure.panels[i], i, figure.panels.size());
        draw_legend(stream, figure);
    }  // ending the stream finishes the page and flushes the driver
    if (!memory.closed) std::fclose(file);
    image = std::move(memory.bytes);
    if (image.empty()) {
        error = std::string("the ") + device_name(format) + " driver produced no image";
        return false;
    }
    return true;
}

bool write_figure(const Figure &figure, const std::string &path, std::string &error) {
    auto format = image_format_for(path);
    if (!format) {
        error = "cannot tell the image format of '" + path + "': name it .svg or .png";
        return false;
    }
    std::string image;
    if (!render_figure(figure, *format, image, error)) {
        error = "cannot draw '" + path + "': " + error;
        return false;
    }
    return host::write_file_atomically(path, image, error);
}

}  // namespace vorn::plot
