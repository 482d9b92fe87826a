#pragma once

#include <string_view>

// What the web page is made of, built into the program at build time: its HTML,
// script and style (web/page.*), and uPlot's script, style and licence from its npm
// package, as the plot page gets them.
namespace web_assets {

std::string_view PageHtml();
std::string_view PageScript();
std::string_view PageStyle();
std::string_view UplotScript();
std::string_view UplotStyle();
std::string_view UplotLicense();

}  // namespace web_assets
