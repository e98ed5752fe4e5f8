// Draws a Figure (figure.hpp) with PLplot: SVG through its svg driver, PNG
// through its cairo driver. The image is built in memory and the file is
// written whole or not at all.
//
//     std::string error;
//     if (!write_figure(figure, "campaign.svg", error)) ... error names the file and the cause
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "plot/figure.hpp"

namespace vorn::plot {

enum class ImageFormat { svg, png };

// The format a file name asks for by its extension (".svg", ".png", any
// letter case); nullopt for anything else.
std::optional<ImageFormat> image_format_for(std::string_view path);

// Renders `figure` into `image`. False with `error` set when the figure cannot
// be drawn (no panels, a series whose x and y differ in size, a size of zero).
bool render_figure(const Figure &figure, ImageFormat format, std::string &image, std::string &error);

// Renders `figure` in the format the extension of `path` names and replaces
// `path` with it. On failure `error` says why and `path` is untouched.
bool write_figure(const Figure &figure, const std::string &path, std::string &error);

}  // namespace vorn::plot
