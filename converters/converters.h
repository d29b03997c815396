// One converter per input kind. Each is called with the input file open at
// offset 0 and writes its pictures through write_bmp.
#pragma once

#include <string_view>

#include "driver/run_state.h"

namespace vorkel {

// Raw screens: the fifth character of the base name picks the screen's
// offset. Returns false, without reading anything, for a character that has
// no offset (the driver refuses such names).
bool raw_screen_offset(std::string_view base_name, std::int64_t& offset);
void convert_raw_screen(RunState& state, std::string_view base_name);

void place_screen_tiles(RunState& state);
void convert_title(RunState& state, std::string_view base_name);
void convert_opening(RunState& state, std::string_view base_name);

void convert_gal(RunState& state, std::string_view base_name);
void convert_tibi(RunState& state, std::string_view base_name);

}  // namespace vorkel
