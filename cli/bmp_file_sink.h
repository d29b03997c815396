// Where the faithful converter's pictures go: one BMP file per picture in
// the program's directory, named from the base name and the picture number,
// and the archives' count-down line on the console.
#pragma once

#include <string>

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
    // when it cannot be created or a pixel row cannot be written in full;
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
};

}  // namespace vorkel
