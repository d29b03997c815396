/*
 * Turns a stream of tagged frames into animation files, one per format for each unbroken run of
 * frames with the same tag. A set tag_ marks a group as open: a changed tag makes add() end that
 * group and start the next, reusing the same tracks and output slots. Each track fails by itself
 * through drop(), so one format can be lost while the other goes on. finish() must follow the last
 * frame, since the destructor abandons a group that is still open.
 */
#include "extract/animations.h"

#include <exception>
#include <functional>
#include <utility>

namespace vorkel::extract {

using Msg = frontend::ExtractMsg;

// With name "ABC", tag "GAL/s04g00" and extension ".gif" this gives "ABC_s04g00.gif"; a tag
// without a slash is used whole.
std::string animation_name(const std::string& name, const std::string& tag, const char* extension) {
    const std::size_t slash = tag.find_last_of('/');
    return name + "_" + (slash == std::string::npos ? tag : tag.substr(slash + 1)) + extension;
}

AnimationWriter::AnimationWriter(FileOutput& out, FileStatus& status, std::string name, AnimationFormats formats,
                                 int duration_ms, std::size_t max_pixels)
    : out_(out), status_(status), name_(std::move(name)), duration_ms_(duration_ms), max_pixels_(max_pixels) {
    const auto add_track = [this](const char* extension, bool is_gif) {
        Track& t = tracks_.emplace_back();
        // Slots follow the order of creation: with both formats GIF has 0 and WebP 1, while WebP
        // alone has 0.
        t.slot = static_cast<int>(tracks_.size()) - 1;
        t.extension = extension;
        t.is_gif = is_gif;
    };
    tracks_.reserve(2);  // never moved once made: each GIF's sink points at its track
    if (formats.gif) add_track(".gif", true);
    if (formats.webp) add_track(".webp", false);
    static_assert(FileOutput::kByteSlots >= 2);
}

AnimationWriter::~AnimationWriter() {
    // Without an open group no slot is pending. Dropped tracks are skipped because drop() has
    // already abandoned theirs.
    if (!tag_) return;
    for (Track& t : tracks_) {
        if (!t.dropped) out_.abandon_bytes(t.slot);
    }
}

void AnimationWriter::start(const Picture& frame, const std::string& tag) {
    tag_ = tag;
    width_ = frame.width;
    height_ = frame.height;
    pixels_ = 0;
    for (Track& t : tracks_) {
        t.name = animation_name(name_, tag, t.extension);
        t.dropped = false;
        t.refused = false;
        t.wanted = out_.begin_bytes(t.slot, t.name);
        // An unwanted track gets no encoder but stays undropped, so add() still checks its sizes
        // and end() still closes its slot.
        if (!t.wanted) continue;
        try {
            if (t.is_gif) {
                Track* track = &t;
                t.gif = std::make_unique<GifAnimation>(width_, height_, duration_ms_,
                                                       [this, track](std::span<const std::uint8_t> bytes) {
                                                           if (!out_.append_bytes(track->slot, bytes))
                                                               track->refused = true;
                                                           return !track->refused;
                                                       });
            } else {
                t.webp = std::make_unique<WebpAnimation>(
                    width_, height_, duration_ms_,
                    TaskRunner{[this](std::function<void()> task) { out_.run(std::move(task)); },
                               [this](const std::function<bool()>& done) { out_.help_until(done); }});
            }
        } catch (const std::exception& e) {
            drop(t, Msg::AnimationFailed, e.what());
        }
    }
}

void AnimationWriter::add(const Picture& frame, const std::string& tag) {
    if (status_.stopped()) return;
    if (!tag_ || *tag_ != tag) {
        if (tag_) end();
        start(frame, tag);
    }
    // start() took the size from the group's first frame, so only later frames can differ.
    const bool same_size = frame.width == width_ && frame.height == height_;
    const std::size_t frame_pixels = static_cast<std::size_t>(frame.width) * static_cast<std::size_t>(frame.height);
    // Subtracting avoids overflow in the sum. With a limit of 100 and 60 counted, a frame of 50 is
    // too large because 50 > 40, and the count stays at 60.
    const bool too_large = frame_pixels > max_pixels_ || pixels_ > max_pixels_ - frame_pixels;
    if (!too_large) pixels_ += frame_pixels;
    for (Track& t : tracks_) {
        if (t.dropped) continue;
        if (!same_size) {
            drop(t, Msg::AnimationFailed,
                 "its frames are not all of one size (" + std::to_string(width_) + " x " + std::to_string(height_) +
                     ", then " + std::to_string(frame.width) + " x " + std::to_string(frame.height) + ")");
            continue;
        }
        // Counted in a dry run too, which leaves it out as a real run would.
        if (!t.is_gif && too_large) {
            drop(t, Msg::AnimationTooLarge, "");
            continue;
        }
        if (!t.wanted) continue;
        try {
            if (t.gif) t.gif->add(frame);
            if (t.webp) t.webp->add(frame);
        } catch (const std::exception& e) {
            drop(t, Msg::AnimationFailed, e.what());
        }
    }
}

void AnimationWriter::end() {
    for (Track& t : tracks_) {
        if (t.dropped) continue;
        if (t.wanted) {
            try {
                if (t.gif) t.gif->finish();
                if (t.webp) {
                    const std::vector<std::uint8_t> bytes = t.webp->finish();
                    // Frees the encoder before the assembled bytes are handed over.
                    t.webp.reset();
                    if (!out_.append_bytes(t.slot, bytes)) t.refused = true;
                }
            } catch (const std::exception& e) {
                drop(t, Msg::AnimationFailed, e.what());
                continue;
            }
            t.gif.reset();
            t.webp.reset();
        }
        // Only a file whose closing succeeds is listed.
        if (out_.end_bytes(t.slot)) files_.push_back(t.name);
    }
    // Closes the group, so a repeated finish() or the destructor finds nothing to do.
    tag_.reset();
}

void AnimationWriter::finish() {
    // After a stop the tag stays set, which leaves the open slots for the destructor to abandon.
    if (tag_ && !status_.stopped()) end();
}

void AnimationWriter::drop(Track& t, Msg id, const std::string& reason) {
    // Set first, so that add(), end() and the destructor pass over this track until start() clears
    // it for the next group.
    t.dropped = true;
    out_.abandon_bytes(t.slot);
    t.gif.reset();
    t.webp.reset();
    // When the output refused the bytes, its reason was said already.
    if (t.refused) return;
    if (id == Msg::AnimationTooLarge) {
        status_.fail_output(id, {out_.path(t.name)});
    } else {
        status_.fail_output(id, {out_.path(t.name), reason});
    }
}

}  // namespace vorkel::extract
