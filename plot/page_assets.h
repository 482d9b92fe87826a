#pragma once

#include <string_view>

// What the page is made of, built into the program at build time: uPlot's script,
// style and licence from its npm package, and the page's own script and style
// (plot/page.js, plot/page.css).
namespace page_assets {

std::string_view UplotScript();
std::string_view UplotStyle();
std::string_view UplotLicense();
std::string_view PageScript();
std::string_view PageStyle();

}  // namespace page_assets
