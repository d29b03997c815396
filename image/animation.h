// Animated pictures of sprite frames, each frame shown for the same time
// and the animation looping for ever, index 0 transparent:
//   GIF (giflib): the frames' own 256 colours, written as the frames come,
//   so a group of thousands of frames is never held;
//   WebP (each frame the rectangle around its visible pixels or around
//   those that changed, encoded by libwebp, lossless; the container put
//   together here): the encoded frames held until the whole file is
//   assembled at the end.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "image/picture.h"

namespace vorkel {

// A GIF counts a frame's delay in hundredths of a second, up to 65535: the
// nearest hundredth to `duration_ms` (halves up), at least 1 for a duration
// above 0 and at most 65535; 0 stays 0.
int gif_delay(int duration_ms);

// Where a GIF's bytes go, piece by piece; returns false when they cannot be
// taken (the rest is then not encoded).
using ByteSink = std::function<bool(std::span<const std::uint8_t>)>;

class GifAnimation {
public:
    // An animation of width x height frames (both 1 to 65535), the header
    // and the loop written to `sink` at once. Throws std::invalid_argument
    // for a size out of range, std::runtime_error when giflib fails.
    GifAnimation(int width, int height, int duration_ms, ByteSink sink);
    ~GifAnimation();
    GifAnimation(const GifAnimation&) = delete;
    GifAnimation& operator=(const GifAnimation&) = delete;

    // One frame, its pixels as indices: the first frame's palette is the
    // file's; a frame whose palette differs carries its own. Each frame
    // replaces the last whole (the area is cleared to transparent before
    // the next), so only the rectangle around its pixels that are not
    // index 0 is stored. Throws std::invalid_argument for a picture that is not
    // whole or not of the animation's size, std::runtime_error when giflib
    // fails or the sink refused bytes.
    void add(const Picture& frame);
    // The end of the file. Throws std::runtime_error as add does.
    void finish();

private:
    struct State;
    std::unique_ptr<State> s_;
};

// Where a WebP animation's frames are encoded besides the thread adding
// them: `run` hands a task over (to run on another thread, or at once) and
// `help_until` returns once `done()` holds, running such tasks meanwhile.
// Without `run`, each frame is encoded as it is added.
struct TaskRunner {
    std::function<void(std::function<void()>)> run;
    std::function<void(const std::function<bool()>&)> help_until;
};

class WebpAnimation {
public:
    // An animation of width x height frames (both 1 to 16383), its frames
    // encoded by tasks of `runner`'s when it has one (the file's bytes are
    // the same either way). Throws std::invalid_argument for a size out of
    // range.
    WebpAnimation(int width, int height, int duration_ms, TaskRunner runner = {});
    // Waits for the tasks encoding its frames.
    ~WebpAnimation();
    WebpAnimation(const WebpAnimation&) = delete;
    WebpAnimation& operator=(const WebpAnimation&) = delete;

    // One frame: its palette's colours, index 0 fully transparent. Throws
    // std::invalid_argument for a picture that is not whole or not of the
    // animation's size, std::runtime_error when the animation would last
    // longer than a player's int of milliseconds can count or, for a frame
    // encoded at once, when libwebp fails.
    void add(const Picture& frame);
    // The whole file. A frame that shows what the last showed is merged
    // into it (the last frame shown the longer), so the file may hold
    // fewer frames than were added, never a different picture at any
    // moment; a picture shown longer than a WebP frame can last (about 4.6
    // hours) is that frame again for the rest. When every frame shows the
    // same, the file is a still picture. Throws std::runtime_error when no
    // frame was added or libwebp failed on one.
    std::vector<std::uint8_t> finish();

private:
    struct State;
    std::unique_ptr<State> s_;
};

}  // namespace vorkel
