// Where the faithful converter's pictures go: one BMP file per picture in
// the program's directory, named from the base name and the picture number,
// and the archives' count-down line on the console.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cli/console.h"
#include "image/picture.h"

namespace vorkel {

// directory + picture stem + ".BMP"; `directory` ends in its separator
// (or is empty).
std::string bmp_output_path(const std::string& directory, const Picture& picture);

class BmpFileSink : public PictureSink {
public:
    BmpFileSink(std::string directory, Console& console) : directory_(std::move(directory)), console_(console) {}

    // Writes the picture's file, creating or truncating it. Throws Fatal
    // when it cannot be created or its bytes cannot be written in full;
    // a partly written file stays.
    void picture(const Picture& picture) override;
    // "%2d\r", flushed at once, so the count-down rewrites one console line.
    void progress(int remaining) override;
    // Ends the count-down line, when there was one.
    void finish();

private:
    std::string directory_;
    Console& console_;
    bool counting_down_ = false;
    // The file of the last picture: header, colour table and rows, written
    // at once. The first kBmpPixelOffset bytes stay valid for the next
    // picture of the same size and palette, which is built without them.
    std::vector<std::uint8_t> file_;
    std::int32_t header_width_ = -1;
    std::int32_t header_height_ = -1;
    std::vector<std::uint8_t> header_palette_;
};

}  // namespace vorkel
