// One graphics file of a source converted as vorkel-extract and the page
// convert it: refused when it makes more frames than the limit, converted
// with the source's palettes, each picture named, and the frame data of a
// kind with a folder of its own made frame by frame. Where the outputs go
// is the program's: a FileDestination takes them.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "converters/converters.h"
#include "core/bytes.h"
#include "core/input_file.h"
#include "core/work_buffers.h"
#include "frontend/extract_messages.h"
#include "frontend/frame_data.h"
#include "frontend/source.h"
#include "image/picture.h"

namespace vorkel::frontend {

// The frame data's duration of each frame, in ms, unless the user says
// otherwise (vorkel-extract's --frame-duration; the page's always).
inline constexpr int kDefaultFrameDuration = 100;

// How every file of a run is converted.
struct ConvertSettings {
    ConstByteSpan bank;                           // the PaletteBank's bytes
    std::string_view extension;                   // of the pictures' file names: ".png", ".BMP"
    int frame_duration = kDefaultFrameDuration;   // each frame's, in the frame data
    std::int64_t max_frames = kDefaultMaxFrames;  // a file making more frames is refused before anything of it is made
    bool frame_data = true;                       // NAME.json is made for the kinds that have it
    bool every_record = false;                    // a FrameRecord for every picture, frame data or not
    std::string_view version;                     // written into the frame data
};

// What a program does with the outputs of one file. Names are file names
// in the file's picture directory. A hook may throw to end the file's
// conversion: stopped() is called, and an exception that is no
// std::exception is let pass.
class FileDestination {
public:
    virtual ~FileDestination() = default;
    // The file fails, for this message of vorkel-extract's catalog: nothing
    // more of it is made.
    virtual void fail(ExtractMsg id, std::initializer_list<std::string_view> args) = 0;
    // Once the file is known to be within the frame limit, before anything
    // of it is made; false when nothing of it can be written (the program
    // says why).
    virtual bool open() { return true; }
    // A picture, valid only during the call, and its record: given with
    // frame data or when every_record is set, else null.
    virtual void picture(const std::string& name, const Picture& picture, const FrameRecord* record) = 0;
    // The frame data, a piece at a time: begun once open() is true, ended
    // once the converter is done and converted() has returned. A file
    // that fails on the way never ends it.
    virtual void begin_text(const std::string& name) = 0;
    virtual void append_text(std::string_view piece) = 0;
    virtual void end_text() = 0;
    // The converter has made its last picture; the frame data is not ended
    // yet.
    virtual void converted() {}
    // The conversion was ended by an exception (before fail(), when it is
    // a std::exception): let what is still being made of the file finish.
    virtual void stopped() {}
};

// NAME.json: the frame data's file name.
std::string frame_data_name(const SourceFile& file);

// Converts `file`, handed over as `input` (null when it could not be read,
// for `reason`), in the buffers `b`, into `to`.
void convert_file(const SourceFile& file, InputFile* input, const std::string& reason, WorkBuffers& b,
                  const ConvertSettings& settings, FileDestination& to);

}  // namespace vorkel::frontend
