// The gallery's style sheet and script: extract/gallery.css and
// extract/gallery.js, built into the program as they are.
#pragma once

#include <string_view>

namespace vorkel::extract {

std::string_view gallery_css();
std::string_view gallery_js();

}  // namespace vorkel::extract
