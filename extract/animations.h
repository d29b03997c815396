// --animations: one looping animation per frame group of a GAL or TIBI
// file (the run of frames that share a frame tag), as GIF and/or WebP,
// named NAME_<group>.gif and NAME_<group>.webp beside the frames' pictures.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "extract/options.h"
#include "extract/output.h"
#include "frontend/extract_messages.h"
#include "image/animation.h"
#include "image/picture.h"

namespace vorkel::extract {

// A WebP animation is held whole until it is assembled: a group of more
// frame pixels than this is not made (as many as the largest sprite sheet;
// only a crafted archive comes near).
inline constexpr std::size_t kMaxAnimationPixels = std::size_t{64} << 20;

// The file name of a group's animation: NAME_<the tag's last part>.<ext>.
std::string animation_name(const std::string& name, const std::string& tag, const char* extension);

// The animations of one file's frames, made as the frames come: GIF bytes
// go to their file at once, a WebP is encoded frame by frame and written
// when its group ends. A group whose frames are not all of one size, or
// (WebP) of more pixels than `max_pixels`, has that animation left out
// with a message naming its path, and the file fails; the rest go on.
// A group never finished (the input failed, the run was interrupted)
// leaves nothing.
class AnimationWriter {
public:
    AnimationWriter(FileOutput& out, FileStatus& status, std::string name, AnimationFormats formats, int duration_ms,
                    std::size_t max_pixels = kMaxAnimationPixels);
    ~AnimationWriter();
    AnimationWriter(const AnimationWriter&) = delete;
    AnimationWriter& operator=(const AnimationWriter&) = delete;

    // A frame of the group `tag`; a frame of another tag than the last
    // ends the last group's animations.
    void add(const Picture& frame, const std::string& tag);
    // Ends the last group's animations.
    void finish();
    // The file names of the animations in place, in the order they were
    // ended (for the gallery).
    const std::vector<std::string>& files() const { return files_; }

private:
    // One format's animation of the group being gathered.
    struct Track {
        int slot = 0;
        const char* extension = "";
        bool is_gif = false;
        std::string name;      // its file name
        bool wanted = false;   // its bytes are being made
        bool dropped = false;  // left out; abandoned already
        bool refused = false;  // the output took no more of its bytes (and said why)
        std::unique_ptr<GifAnimation> gif;
        std::unique_ptr<WebpAnimation> webp;
    };
    void start(const Picture& frame, const std::string& tag);
    void end();
    void drop(Track& track, frontend::ExtractMsg id, const std::string& reason);

    FileOutput& out_;
    FileStatus& status_;
    const std::string name_;
    const int duration_ms_;
    const std::size_t max_pixels_;
    std::vector<Track> tracks_;
    std::optional<std::string> tag_;  // of the group being gathered
    int width_ = 0, height_ = 0;
    std::size_t pixels_ = 0;  // of the group's frames so far
    std::vector<std::string> files_;
};

}  // namespace vorkel::extract
