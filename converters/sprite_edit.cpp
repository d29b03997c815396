// Putting edited GAL and TIBI frames back: each changed picture pixel is
// traced to the stored 4-bit pixel of the piece that shows it, the stored
// pixels are changed, and the archive is drawn again to check every frame.
#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "converters/converters.h"
#include "converters/frame_directory.h"
#include "converters/gal_tables.h"
#include "converters/tibi_tables.h"
#include "image/colour.h"
#include "packed/decoder.h"
#include "packed/encoder.h"

namespace vorkel {
namespace {

constexpr int kGalWidth = 160;
constexpr int kGalHeight = 304;
constexpr std::size_t kListedFrames = 8;  // frames named in a FramesDisagree refusal

Encoded refused(EncodeProblem problem) { return {{}, std::move(problem)}; }

// The stored pixels of one part (a GAL segment's decoded bytes, a TIBI
// chunk's pixel bytes), numbered 2 x byte + nibble. A frame shows only the
// stored pixels of its own part, so the wants are gathered and put into the
// bytes one part at a time.
struct Wanted {
    std::uint8_t nibble = 0;
    std::int64_t frame = 0, x = 0, y = 0;
    int value = 0;  // the picture value that asked for it
};

class PartWants {
public:
    // A new part of `bytes` stored bytes; nothing is allocated until a
    // frame asks for one of its pixels.
    void begin(std::int64_t bytes) {
        bytes_ = bytes;
        first_.clear();
        wants_.clear();
    }
    // The want already held for stored pixel `pixel` (0 <= pixel < 2 x
    // bytes), else records make() and returns nothing. (A frame asks again
    // for the stored pixels of every piece it shares with the frames
    // before it: the want is made only for a pixel asked for the first
    // time.)
    template <typename Make>
    const Wanted* add(std::int64_t pixel, Make&& make) {
        if (first_.empty()) first_.assign(static_cast<std::size_t>(2 * bytes_), -1);
        std::int32_t& at = first_[static_cast<std::size_t>(pixel)];
        if (at >= 0) return &wants_[static_cast<std::size_t>(at)];
        at = static_cast<std::int32_t>(wants_.size());
        wants_.push_back(make());
        return nullptr;
    }
    // Puts the wanted nibbles into `bytes` (the part's bytes from its first
    // one); true when a byte changed.
    bool put_into(std::span<std::uint8_t> bytes) const {
        bool changed = false;
        for (std::size_t k = 0; k < first_.size(); ++k) {
            if (first_[k] < 0) continue;
            std::uint8_t& byte = bytes[k / 2];
            const std::uint8_t before = byte;
            const std::uint8_t v = wants_[static_cast<std::size_t>(first_[k])].nibble;
            byte = k % 2 == 0 ? packed_pixels(v, byte) : packed_pixels(static_cast<std::uint8_t>(byte >> 4), v);
            changed = changed || byte != before;
        }
        return changed;
    }
    bool empty() const { return wants_.empty(); }

private:
    std::int64_t bytes_ = 0;
    std::vector<std::int32_t> first_;  // per stored pixel: its entry in wants_, or -1
    std::vector<Wanted> wants_;
};

// Where the expanded WorkBuffer pixel at an offset is stored in the part
// being drawn (2 x byte + nibble); nothing when the archive does not store
// it there. A range, not a function: it is asked for every changed pixel.
using Locate = NibbleRange;

// Frames are compared by digest (pixels_digest): the encoder's run keeps
// one for every frame, never the frames.
std::uint64_t picture_hash(std::span<const std::uint8_t> pixels) { return pixels_digest(pixels); }

// Thrown by a sink to end a conversion early; never leaves this file.
struct Stop {};

// Calls visit(canvas index, source offset) for each pixel of `piece` that
// lands inside the width x height area, in the order the piece blit draws
// them (rows running past the right edge onto the next row, mirrored
// columns right to left). Rows below the area end the walk, so a piece of
// any size costs no more than the area it covers.
template <typename Visit>
void for_each_piece_pixel(const DrawnPiece& piece, std::int64_t width, std::int64_t area, Visit&& visit) {
    for (std::int64_t r = 0; r < piece.h; ++r) {
        const std::int64_t d = (piece.y + r) * width + piece.x;
        if (d >= area) break;
        const std::int64_t src = piece.pixels + r * piece.w;
        if (piece.mirror) {
            for (std::int64_t c = std::max<std::int64_t>(0, d + piece.w - area); c < piece.w; ++c) {
                visit(d + piece.w - 1 - c, src + c);
            }
        } else {
            const std::int64_t end = std::min(piece.w, area - d);
            for (std::int64_t c = 0; c < end; ++c) visit(d + c, src + c);
        }
    }
}

// A wanted frame that cannot be used (a loaded frame of the wrong size);
// thrown from wherever the frame is asked for, caught by the encoder.
struct BadFrame {
    EncodeProblem problem;
};

// The frames of the request by number. Frames given whole are checked
// against the picture size at once; loaded ones each time they are loaded,
// into the one buffer the table keeps.
class EditTable {
public:
    std::optional<EncodeProblem> take(const SpriteEditRequest& in, std::int64_t area) {
        area_ = area;
        load_ = &in.load;
        for (const FrameEdit& e : in.frames) {
            if (static_cast<std::int64_t>(e.pixels.size()) != area) return wrong_size(e.frame, e.pixels.size());
            if (!by_frame_.emplace(e.frame, &e).second) return given_twice(e.frame);
        }
        if (!in.edited.empty() && !in.load) {
            return NoFrameSource{};
        }
        for (const std::int64_t frame : in.edited) {
            if (!by_frame_.emplace(frame, nullptr).second) return given_twice(frame);
        }
        return std::nullopt;
    }
    std::optional<EncodeProblem> check_numbers(std::int64_t count) const {
        if (by_frame_.empty()) return std::nullopt;
        const std::int64_t first = by_frame_.begin()->first;
        const std::int64_t last = by_frame_.rbegin()->first;
        if (first >= 0 && last < count) return std::nullopt;
        return NoSuchFrame{first < 0 ? first : last, count};
    }
    bool has(std::int64_t frame) const { return by_frame_.contains(frame); }
    // The wanted pixels of an edited frame (has(frame)), `original` the
    // frame as the file draws it when at hand; a loaded frame's stay valid
    // until the next call.
    ConstByteSpan pixels(std::int64_t frame, const Picture* original) {
        const FrameEdit* given = by_frame_.at(frame);
        if (given != nullptr) return given->pixels;
        loaded_.clear();
        (*load_)(frame, original, loaded_);
        if (static_cast<std::int64_t>(loaded_.size()) != area_) throw BadFrame{*wrong_size(frame, loaded_.size())};
        return loaded_;
    }

private:
    std::optional<EncodeProblem> wrong_size(std::int64_t frame, std::size_t size) const {
        return FrameSize{frame, static_cast<std::int64_t>(size), area_};
    }
    static std::optional<EncodeProblem> given_twice(std::int64_t frame) { return FrameGivenTwice{frame}; }

    std::int64_t area_ = 0;
    const FrameSource* load_ = nullptr;
    std::map<std::int64_t, const FrameEdit*> by_frame_;  // nullptr: loaded when asked for
    std::vector<std::uint8_t> loaded_;
};

// Watches the converter draw the original archive: keeps a digest of every
// frame and, for each edited frame, works out which stored pixels must
// change and to what.
class TraceSink : public PictureSink {
public:
    TraceSink(const WorkBuffers& b, EditTable& edits) : b_(b), edits_(edits) {}

    Locate locate;                       // set for each segment or chunk before it is drawn (empty: none stored)
    PartWants wants;                     // begun for each segment or chunk before it is drawn
    std::vector<std::uint64_t> digests;  // by frame number
    std::optional<EncodeProblem> problem;

    // The digest of each edited frame's wanted pixels, as traced.
    std::map<std::int64_t, std::uint64_t> wanted_digests;

    void picture(const Picture& picture) override {
        // An edited frame is checked against its wanted digest alone: its
        // digest as it was is not taken.
        const bool edited = edits_.has(picture.number);
        digests.push_back(edited ? 0 : picture_hash(picture.pixels));
        if (edited) {
            const ConstByteSpan wanted = edits_.pixels(picture.number, &picture);
            wanted_digests[picture.number] = picture_hash(wanted);
            trace(picture, wanted);
        }
    }

private:
    [[noreturn]] void fail(EncodeProblem p) {
        problem = std::move(p);
        throw Stop{};
    }

    static FramePixel at(std::int64_t frame, std::int64_t index, std::int64_t width) {
        return {frame, index % width, index / width};
    }

    // Stored pixel at `source` must hold `nibble`. `needed`: refuse when it
    // is not stored (otherwise, for a pixel that is 0 and is to stay 0, a
    // pixel that cannot change is no problem).
    void require(std::int64_t source, std::uint8_t nibble, bool needed, std::int64_t frame, std::int64_t index,
                 std::int64_t width, int value) {
        const std::optional<std::int64_t> stored = locate.stored(source);
        if (!stored) {
            if (needed) fail(PixelNotStored{at(frame, index, width), value});
            return;
        }
        const Wanted* held = wants.add(*stored, [&] {
            return Wanted{nibble, frame, index % width, index / width, value};
        });
        if (held == nullptr || held->nibble == nibble) return;
        fail(SharedPixelDiffers{{held->frame, held->x, held->y}, held->value, at(frame, index, width), value});
    }

    // The piece shown at a pixel (last drawn non-zero) or the piece drawn
    // last over it, with the source offset it draws that pixel from. An
    // entry counts only in the frame whose stamp it carries, so the arrays
    // are kept from frame to frame and never cleared (but when the stamp
    // wraps).
    struct Top {
        std::uint32_t stamp = 0;
        int piece = -1;
        std::int64_t source = 0;
    };

    // Starts a new frame of `area` pixels: no entry of shown_ or covering_
    // counts any more.
    void new_frame(std::size_t area) {
        if (shown_.size() < area) {
            shown_.resize(area);
            covering_.resize(area);
        }
        ++stamp_;
        if (stamp_ == 0) {
            std::fill(shown_.begin(), shown_.end(), Top{});
            std::fill(covering_.begin(), covering_.end(), Top{});
            stamp_ = 1;
        }
    }

    void trace(const Picture& picture, ConstByteSpan wanted) {
        const std::int64_t width = picture.width;
        const auto area = static_cast<std::int64_t>(picture.pixels.size());
        const std::int64_t frame = picture.number;
        std::vector<std::int64_t>& changed = changed_;  // kept between frames too
        changed.clear();
        // Eight pixels a step: most of a frame is as it was (its ground).
        const auto n = static_cast<std::size_t>(area);
        const std::uint8_t* want = wanted.data();
        const std::uint8_t* was = picture.pixels.data();
        std::size_t step = 0;
        for (; step + 8 <= n; step += 8) {
            if (std::memcmp(want + step, was + step, 8) == 0) continue;
            for (std::size_t j = step; j < step + 8; ++j)
                if (want[j] != was[j]) changed.push_back(static_cast<std::int64_t>(j));
        }
        for (; step < n; ++step)
            if (want[step] != was[step]) changed.push_back(static_cast<std::int64_t>(step));
        if (changed.empty()) return;

        new_frame(static_cast<std::size_t>(area));
        const std::uint32_t stamp = stamp_;
        const ConstByteSpan work(b_.work);
        for (std::size_t k = 0; k < picture.pieces.size(); ++k) {
            for_each_piece_pixel(picture.pieces[k], width, area, [&](std::int64_t index, std::int64_t source) {
                const auto i = static_cast<std::size_t>(index);
                const std::uint8_t v = byte_at(work, source);
                covering_[i] = {stamp, static_cast<int>(k), source};
                if (v != 0) shown_[i] = {stamp, static_cast<int>(k), source};
                // A pixel made 0 shows nothing only when no piece draws
                // there: every piece pixel over it becomes 0.
                if (wanted[i] == 0 && picture.pixels[i] != 0) require(source, 0, v != 0, frame, index, width, 0);
            });
        }

        for (const std::int64_t index : changed) {
            const auto i = static_cast<std::size_t>(index);
            const int value = wanted[i];
            if (value == 0) continue;
            const Top top = shown_[i].stamp == stamp ? shown_[i] : covering_[i].stamp == stamp ? covering_[i] : Top{};
            if (top.piece < 0) fail(NoPieceThere{at(frame, index, width), value});
            const int first = 16 * picture.pieces[static_cast<std::size_t>(top.piece)].subpalette + 1;
            const int nibble = (value - first + 1) & 0xFF;
            if (nibble < 1 || nibble > 15) fail(OutsideSubPalette{at(frame, index, width), value, first});
            require(top.source, static_cast<std::uint8_t>(nibble), true, frame, index, width, value);
        }
    }

    const WorkBuffers& b_;
    EditTable& edits_;
    // Kept for the encoder's run: sized to the largest frame traced, the
    // arrays of Top read through stamp_ (see new_frame).
    std::vector<Top> shown_, covering_;
    std::uint32_t stamp_ = 0;
    std::vector<std::int64_t> changed_;
};

// Checks the frames drawn from the new bytes against the wanted ones.
class VerifySink : public PictureSink {
public:
    VerifySink(EditTable& edits, const std::vector<std::uint64_t>& digests,
               const std::map<std::int64_t, std::uint64_t>& wanted_digests)
        : edits_(edits), digests_(digests), wanted_digests_(wanted_digests) {}

    std::int64_t made = 0;
    std::vector<std::int64_t> wrong;  // the first few frames not as wanted
    std::vector<std::uint8_t> first;  // the pixels of wrong[0] as drawn
    bool first_edited = false;

    void picture(const Picture& picture) override {
        ++made;
        const std::int64_t n = picture.number;
        bool ok = false;
        bool edited = false;
        if (n >= 0 && n < static_cast<std::int64_t>(digests_.size())) {
            if (edits_.has(n)) {
                // Against the pixels traced: a loaded frame is not loaded
                // again for each check.
                edited = true;
                if (const auto it = wanted_digests_.find(n); it != wanted_digests_.end()) {
                    ok = picture_hash(picture.pixels) == it->second;
                } else {
                    const ConstByteSpan wanted = edits_.pixels(n, nullptr);
                    ok = std::equal(picture.pixels.begin(), picture.pixels.end(), wanted.begin(), wanted.end());
                }
            } else {
                ok = picture_hash(picture.pixels) == digests_[static_cast<std::size_t>(n)];
            }
        }
        if (ok) return;
        if (wrong.empty()) {
            first.assign(picture.pixels.begin(), picture.pixels.end());
            first_edited = edited;
        }
        if (wrong.size() < kListedFrames) wrong.push_back(n);
    }

private:
    EditTable& edits_;
    const std::vector<std::uint64_t>& digests_;
    const std::map<std::int64_t, std::uint64_t>& wanted_digests_;
};

// Keeps the pixels of one frame.
class KeepFrameSink : public PictureSink {
public:
    explicit KeepFrameSink(std::int64_t frame) : frame_(frame) {}
    std::vector<std::uint8_t> pixels;
    void picture(const Picture& picture) override {
        if (picture.number == frame_) pixels.assign(picture.pixels.begin(), picture.pixels.end());
    }

private:
    std::int64_t frame_;
};

using Converter = void (*)(WorkBuffers&, InputFile&, std::string_view, PictureSink&);

void run_converter(Converter convert, ConstByteSpan bytes, std::string_view base_name, PictureSink& sink) {
    WorkBuffers b = WorkBuffers::allocated();
    InputFile input;
    input.attach_memory(bytes);
    convert(b, input, base_name, sink);
}

// Every frame drawn again from `rebuilt` must be as wanted; `original` is
// drawn once more only to say what a frame that was not edited showed.
std::optional<EncodeProblem> verify(Converter convert, std::int64_t width, const SpriteEditRequest& in,
                                    ConstByteSpan rebuilt, EditTable& edits, const TraceSink& trace) {
    const std::vector<std::uint64_t>& digests = trace.digests;
    VerifySink check(edits, digests, trace.wanted_digests);
    run_converter(convert, rebuilt, in.base_name, check);
    const auto expected = static_cast<std::int64_t>(digests.size());
    if (check.wrong.empty() && check.made == expected) return std::nullopt;
    if (check.wrong.empty()) return FrameCountChanged{check.made, expected};
    FramesDisagree p;
    p.frames = check.wrong;
    p.at.frame = check.wrong.front();
    std::vector<std::uint8_t> wanted;
    if (check.first_edited) {
        const ConstByteSpan edit = edits.pixels(p.at.frame, nullptr);
        wanted.assign(edit.begin(), edit.end());
    } else {
        KeepFrameSink old(p.at.frame);
        run_converter(convert, in.file, in.base_name, old);
        wanted = std::move(old.pixels);
    }
    const std::size_t n = std::min(wanted.size(), check.first.size());
    for (std::size_t i = 0; i < n; ++i) {
        if (wanted[i] == check.first[i]) continue;
        p.at.x = static_cast<std::int64_t>(i) % width;
        p.at.y = static_cast<std::int64_t>(i) / width;
        p.shown = check.first[i];
        p.wanted = wanted[i];
        break;
    }
    return p;
}

// The checks every request gets before the archive is traced.
std::optional<EncodeProblem> check_request(const SpriteEditRequest& in, EditTable& edits, std::int64_t area,
                                           std::int64_t frames) {
    if (auto p = edits.take(in, area)) return p;
    if (frames > in.max_frames) {
        return TooManyFrames{frames, in.max_frames};
    }
    return edits.check_numbers(frames);
}

// One GAL segment as the converter read it.
struct GalSegmentPlace {
    std::int64_t start = 0;             // where its stream starts in the file
    std::int64_t end = 0;               // the file position after it
    std::vector<std::uint8_t> decoded;  // its decoded bytes, kept only when an edit reaches it
    bool changed = false;
};

Encoded encode_gal_frames(const SpriteEditRequest& in) {
    // Segment starts are kept below 256 MiB by the converter's mask; a file
    // that large would not be read back where its bytes lie.
    if (in.file.size() >= 0x0FFFF800) {
        return refused(GalTooLarge{});
    }
    WorkBuffers b = WorkBuffers::allocated();
    InputFile input;
    input.attach_memory(in.file);
    EditTable edits;
    const std::int64_t count = count_gal_frames(b, input, in.max_frames);
    if (auto p = check_request(in, edits, std::int64_t{kGalWidth} * kGalHeight, count)) return refused(*p);
    b.reset();
    input.seek(0);

    std::vector<GalSegmentPlace> segments(kGalSegments);
    TraceSink trace(b, edits);
    try {
        GalRun carried = begin_gal(b);
        for (int i = 0; i < kGalSegments; ++i) {
            GalSegmentPlace& s = segments[static_cast<std::size_t>(i)];
            s.start = input.tell();
            const std::int64_t e = decode_packed_stream(b, input);
            s.end = input.tell();
            if (e > 0) s.decoded.assign(b.work.begin(), b.work.begin() + e);
            trace.locate = gal_nibble_range(i, e);
            trace.wants.begin(std::max<std::int64_t>(e, 0));
            convert_gal_segment(b, in.base_name, i, e, carried, trace);
            s.changed = !trace.wants.empty() && trace.wants.put_into(s.decoded);
            if (!s.changed) std::vector<std::uint8_t>().swap(s.decoded);
            input.seek(next_gal_segment(input.tell()));
        }
    } catch (const Stop&) {
        return refused(*trace.problem);
    }

    // Segment i's bytes run from its start to the next one's: its stream,
    // then the gap to the 2048-byte boundary. Past the last segment the
    // file's remaining bytes are kept as they are.
    const auto size = static_cast<std::int64_t>(in.file.size());
    const auto copy = [&](std::vector<std::uint8_t>& out, std::int64_t from, std::int64_t to) {
        from = std::min(from, size);
        to = std::min(to, size);
        if (from < to) out.insert(out.end(), in.file.begin() + from, in.file.begin() + to);
    };
    Encoded result;
    std::vector<std::uint8_t>& out = result.bytes;
    for (int i = 0; i < kGalSegments; ++i) {
        const GalSegmentPlace& s = segments[static_cast<std::size_t>(i)];
        const std::int64_t next = next_gal_segment(s.end);
        if (!s.changed) {
            copy(out, s.start, next);
            continue;
        }
        try {
            const std::vector<std::uint8_t> stream = encode_packed_stream(s.decoded);
            out.insert(out.end(), stream.begin(), stream.end());
        } catch (const std::invalid_argument& e) {
            return refused(SegmentNotPackable{i, e.what()});
        }
        out.resize(static_cast<std::size_t>(next_gal_segment(static_cast<std::int64_t>(out.size()))), 0);
    }
    copy(out, next_gal_segment(segments.back().end), size);

    if (out.size() > in.file.size() && !in.allow_grow) {
        return refused(FileGrows{static_cast<std::int64_t>(out.size() - in.file.size())});
    }
    if (auto p = verify(convert_gal, kGalWidth, in, out, edits, trace)) return refused(*p);
    return result;
}

Encoded encode_tibi_frames(const SpriteEditRequest& in) {
    WorkBuffers b = WorkBuffers::allocated();
    InputFile input;
    input.attach_memory(in.file);
    EditTable edits;
    const std::int64_t count = count_tibi_frames(b, input, in.max_frames);
    if (auto p = check_request(in, edits, std::int64_t{kTibiFrameSize} * kTibiFrameSize, count)) return refused(*p);
    b.reset();
    input.seek(0);

    TraceSink trace(b, edits);
    Encoded result;
    result.bytes.assign(in.file.begin(), in.file.end());
    try {
        std::int64_t frame = begin_tibi(b);
        std::int64_t chunk_start = 0;  // the chunks lie back to back
        const auto size = static_cast<std::int64_t>(in.file.size());
        for (int i = 0; i < kTibiChunks; ++i) {
            read_tibi_chunk(b, input, i);
            // Only the bytes the file holds were read; past its end the
            // WorkBuffer keeps an earlier chunk's bytes.
            const std::int64_t stored =
                std::clamp<std::int64_t>(size - chunk_start, 0, tibi_pixel_bytes[static_cast<std::size_t>(i)]);
            // Only the bytes the file holds are stored: offset / 2 < stored.
            trace.locate = tibi_nibble_range(i);
            trace.locate.end = std::min(trace.locate.end, 2 * stored);
            trace.wants.begin(stored);
            convert_tibi_chunk(b, in.base_name, i, frame, trace);
            if (!trace.wants.empty()) {
                trace.wants.put_into(
                    std::span(result.bytes)
                        .subspan(static_cast<std::size_t>(chunk_start), static_cast<std::size_t>(stored)));
            }
            chunk_start +=
                tibi_pixel_bytes[static_cast<std::size_t>(i)] + tibi_directory_bytes[static_cast<std::size_t>(i)];
        }
    } catch (const Stop&) {
        return refused(*trace.problem);
    }
    if (auto p = verify(convert_tibi, kTibiFrameSize, in, result.bytes, edits, trace)) return refused(*p);
    return result;
}

}  // namespace

Encoded encode_gal(const SpriteEditRequest& in) {
    try {
        return encode_gal_frames(in);
    } catch (const BadFrame& e) {
        return refused(e.problem);
    }
}

Encoded encode_tibi(const SpriteEditRequest& in) {
    try {
        return encode_tibi_frames(in);
    } catch (const BadFrame& e) {
        return refused(e.problem);
    }
}

namespace {

constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;

// The top bit of each byte of `x` that is not 0, the others clear.
constexpr std::uint64_t nonzero_bytes(std::uint64_t x) {
    constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7FULL;
    return (((x & kLow7) + kLow7) | x) & kHighBits;
}

// The sub-palette whose colours each pixel of a frame may take (0 to 15),
// or -1 where no piece lies: for a pixel that is not 0 the piece shown
// there (its value is 16 x sub-palette + its 4-bit pixel), for a 0 the last
// piece drawn over it.
std::vector<std::int8_t> owning_subpalettes(const Picture& frame) {
    const auto area = static_cast<std::int64_t>(frame.pixels.size());
    std::vector<std::int8_t> sub(frame.pixels.size(), -1);
    for (const DrawnPiece& piece : frame.pieces) {
        // for_each_piece_pixel's pixels, a row at a time: a row, mirrored or
        // not, covers the indices from its start to its width on (or the
        // end of the area).
        const auto value = static_cast<std::int8_t>(piece.subpalette & 0x0F);
        for (std::int64_t r = 0; r < piece.h && piece.w > 0; ++r) {
            const std::int64_t d = (piece.y + r) * frame.width + piece.x;
            if (d >= area) break;
            std::fill(sub.begin() + static_cast<std::ptrdiff_t>(d),
                      sub.begin() + static_cast<std::ptrdiff_t>(std::min(d + piece.w, area)), value);
        }
    }
    // Then each pixel that is not 0 its own value's, eight pixels a step.
    const std::uint8_t* own = frame.pixels.data();
    std::int8_t* out = sub.data();
    const std::size_t n = sub.size();
    std::size_t k = 0;
    for (; k + 8 <= n; k += 8) {
        std::uint64_t v = 0, was = 0;
        std::memcpy(&v, own + k, 8);
        std::memcpy(&was, out + k, 8);
        const std::uint64_t shown = (nonzero_bytes(v) >> 7) * 0xFF;
        const std::uint64_t now = (((v >> 4) & 0x0F0F0F0F0F0F0F0FULL) & shown) | (was & ~shown);
        std::memcpy(out + k, &now, 8);
    }
    for (; k < n; ++k) {
        if (own[k] != 0) out[k] = static_cast<std::int8_t>(own[k] >> 4);
    }
    return sub;
}

std::uint32_t rgb_value(const Rgb& c) { return std::uint32_t{c.r} << 16 | std::uint32_t{c.g} << 8 | c.b; }

// The entries pixel `i` may take, in ascending order: 0, then its
// piece's colours (a frame), or every entry (a screen).
template <typename Visit>
void for_each_allowed(const Picture& p, const std::vector<std::int8_t>& sub, std::size_t i, Visit&& visit) {
    const int entries = static_cast<int>(std::min<std::size_t>(p.palette.size() / 2, 256));
    if (!p.is_frame()) {
        for (int e = 0; e < entries; ++e) visit(e);
        return;
    }
    visit(0);
    const int own = p.pixels[i];
    if (sub[i] < 0) {
        if (own != 0) visit(own);
        return;
    }
    const int first = 16 * sub[i] + 1;
    if (own != 0 && (own < first || own > first + 14)) visit(own);
    for (int e = first; e < first + 15 && e < entries; ++e) visit(e);
}

}  // namespace

std::optional<EncodeProblem> colours_to_indices(const Picture& original, std::span<const std::uint8_t> rgba,
                                                std::vector<std::uint8_t>& out) {
    const std::size_t area = original.pixels.size();
    const auto width = std::max<std::int64_t>(original.width, 1);
    out.assign(area, 0);
    if (rgba.size() != 4 * area)
        return FrameSize{original.number, static_cast<std::int64_t>(rgba.size() / 4), static_cast<std::int64_t>(area)};
    const std::vector<std::int8_t> sub =
        original.is_frame() ? owning_subpalettes(original) : std::vector<std::int8_t>(area, 0);
    std::array<std::uint32_t, 256> colours{};
    for (std::size_t e = 0; e < colours.size(); ++e) colours[e] = rgb_value(palette_rgb(original.palette, e));
    for (std::size_t i = 0; i < area; ++i) {
        const std::uint8_t* px = rgba.data() + 4 * i;
        const FramePixel at{original.number, static_cast<std::int64_t>(i) % width,
                            static_cast<std::int64_t>(i) / width};
        if (px[3] == 0) continue;
        if (px[3] != 255) return PartlyTransparent{at, px[3]};
        const std::uint32_t c = std::uint32_t{px[0]} << 16 | std::uint32_t{px[1]} << 8 | px[2];
        const int own = original.pixels[i];
        if (colours[static_cast<std::size_t>(own)] == c) {
            out[i] = static_cast<std::uint8_t>(own);
            continue;
        }
        int found = -1;
        for_each_allowed(original, sub, i, [&](int e) {
            if (colours[static_cast<std::size_t>(e)] == c && (found < 0 || e < found)) found = e;
        });
        if (found >= 0) {
            out[i] = static_cast<std::uint8_t>(found);
            continue;
        }
        // The nearest allowed colours, each colour once (by its lowest entry).
        std::vector<std::pair<std::int64_t, int>> near;
        for_each_allowed(original, sub, i, [&](int e) {
            const std::uint32_t k = colours[static_cast<std::size_t>(e)];
            const auto d = [](std::uint32_t a, std::uint32_t b, int shift) {
                const std::int64_t v = static_cast<std::int64_t>((a >> shift) & 0xFF) - ((b >> shift) & 0xFF);
                return v * v;
            };
            near.emplace_back(d(k, c, 16) + d(k, c, 8) + d(k, c, 0), e);
        });
        std::sort(near.begin(), near.end());
        ColourNotAllowed problem{at, c, {}};
        for (const auto& [distance, e] : near) {
            const std::uint32_t k = colours[static_cast<std::size_t>(e)];
            if (std::any_of(problem.nearest.begin(), problem.nearest.end(),
                            [k](const NearEntry& n) { return n.colour == k; }))
                continue;
            problem.nearest.push_back({e, k});
            if (problem.nearest.size() == 3) break;
        }
        return problem;
    }
    return std::nullopt;
}

std::optional<EncodeProblem> frame_pixel_refusal(const Picture& original, std::span<const std::uint8_t> indices) {
    if (!original.is_frame() || indices.size() != original.pixels.size()) return std::nullopt;
    // Most frames have no pixel to refuse: two passes of eight pixels a
    // step tell so (one for a frame left as it was, one against the pieces'
    // sub-palettes) before the first refused pixel is looked for.
    const std::span<const std::uint8_t> own = original.pixels;
    const std::size_t n = indices.size();
    const auto word_at = [](const auto* p, std::size_t k) {
        std::uint64_t w = 0;
        std::memcpy(&w, p + k, 8);
        return w;
    };
    std::uint64_t changed = 0;
    std::size_t k = 0;
    for (; k + 8 <= n && changed == 0; k += 8) {  // up to the first such pixel
        const std::uint64_t v = word_at(indices.data(), k);
        changed |= nonzero_bytes(v) & nonzero_bytes(v ^ word_at(own.data(), k));
    }
    for (; k < n && changed == 0; ++k) changed |= indices[k] != 0 && indices[k] != own[k] ? 1 : 0;
    if (changed == 0) return std::nullopt;
    // A pixel v that is not 0 nor its own is stored by the piece of
    // sub-palette s when 16 x s + 1 <= v <= 16 x s + 15, that is v / 16 == s
    // and v % 16 != 0 (s -1, no piece, matches none).
    constexpr std::uint64_t kLow4 = 0x0F0F0F0F0F0F0F0FULL;
    // A pixel a piece shows (its own value not 0) has that piece's
    // sub-palette, its own value / 16: unless a pixel of the ground is made
    // other than 0, the pieces' sub-palettes need not be worked out.
    std::uint64_t refused = 0, on_ground = 0;
    for (k = 0; k + 8 <= n; k += 8) {
        const std::uint64_t v = word_at(indices.data(), k), o = word_at(own.data(), k);
        if (v == 0 || v == o) continue;  // ground, or as it was: most of a frame
        const std::uint64_t made = nonzero_bytes(v) & nonzero_bytes(v ^ o), shown = nonzero_bytes(o);
        const std::uint64_t outside =
            nonzero_bytes(((v >> 4) & kLow4) ^ ((o >> 4) & kLow4)) | (nonzero_bytes(v & kLow4) ^ kHighBits);
        on_ground |= made & ~shown;
        refused |= made & shown & outside;
    }
    for (; k < n; ++k) {
        const int v = indices[k], o = own[k];
        if (v == 0 || v == o) continue;
        on_ground |= o == 0 ? 1 : 0;
        refused |= o != 0 && (v >> 4 != o >> 4 || (v & 15) == 0) ? 1 : 0;
    }
    if (refused == 0 && on_ground == 0) return std::nullopt;
    const std::vector<std::int8_t> sub = owning_subpalettes(original);
    refused = 0;
    for (k = 0; k + 8 <= n; k += 8) {
        const std::uint64_t v = word_at(indices.data(), k);
        const std::uint64_t outside =
            nonzero_bytes(((v >> 4) & kLow4) ^ word_at(sub.data(), k)) | (nonzero_bytes(v & kLow4) ^ kHighBits);
        refused |= nonzero_bytes(v) & nonzero_bytes(v ^ word_at(own.data(), k)) & outside;
    }
    for (; k < n; ++k) {
        const int v = indices[k];
        refused |= v != 0 && v != own[k] && (v >> 4 != sub[k] || (v & 15) == 0) ? 1 : 0;
    }
    if (refused == 0) return std::nullopt;
    const auto width = std::max<std::int64_t>(original.width, 1);
    for (std::size_t i = 0; i < indices.size(); ++i) {
        const int v = indices[i];
        if (v == 0 || v == original.pixels[i]) continue;
        const FramePixel at{original.number, static_cast<std::int64_t>(i) % width,
                            static_cast<std::int64_t>(i) / width};
        if (sub[i] < 0) return NoPieceThere{at, v};
        const int first = 16 * sub[i] + 1;
        if (v < first || v > first + 14) return OutsideSubPalette{at, v, first};
    }
    return std::nullopt;
}

}  // namespace vorkel
