// The gallery's style sheet and script: extract/gallery.css and
// extract/gallery.js, and the frame-group player it shares with the page
// (frontend/frame_player.js), built into the program as they are.
#pragma once

#include <string_view>

namespace vorkel::extract {

std::string_view gallery_css();
std::string_view gallery_js();
std::string_view frame_player_js();

}  // namespace vorkel::extract
