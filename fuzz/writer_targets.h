// The picture writers' fuzz targets (writer_targets.cpp), run through
// run_input like the others.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace vorkel::fuzz {

std::string run_png_writer(const std::uint8_t* data, std::size_t size);
std::string run_animation_writer(const std::uint8_t* data, std::size_t size);

}  // namespace vorkel::fuzz
