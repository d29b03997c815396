/*
 * Turns a description of segments, groups, frames and pieces into the bytes of a GAL archive, and
 * supplies an animated sample to put in it. gal_piece, place and reuse build the pieces;
 * lay_out_gal_segment then writes the directory records and gathers the pixels in a PixelArea, and
 * make_gal_file packs and joins the segments. Pieces name their pixels by a 16-pixel unit counted
 * from their group's base, so a unit has meaning only inside one group. Input that breaks a
 * checked limit throws std::invalid_argument.
 */
#include "tools/sample_gal.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <stdexcept>

#include "converters/gal_tables.h"
#include "driver/run_state.h"
#include "packed/encoder.h"

namespace vorkel::sample {
namespace {

constexpr std::int64_t kRecordBytes = 16;
constexpr std::size_t kSegmentAlignment = 2048;

void put_be16(Bytes& out, std::int64_t at, std::uint16_t v) {
    out[static_cast<std::size_t>(at)] = static_cast<std::uint8_t>(v >> 8);
    out[static_cast<std::size_t>(at) + 1] = static_cast<std::uint8_t>(v & 0xFF);
}

// Fills all 16 bytes of a record: a at 0, p at 3, w at 4, h at 6, flags at 11, x at 12 and y at
// 14. The bytes between get kGalUnusedByte. Nothing is range-checked here; lay_out_gal_segment
// checks the room beforehand.
void put_piece_record(Bytes& out, std::int64_t at, const GalPiece& piece) {
    put_be16(out, at, piece.a);
    out[static_cast<std::size_t>(at) + 2] = kGalUnusedByte;
    out[static_cast<std::size_t>(at) + 3] = piece.p;
    put_be16(out, at + 4, piece.w);
    put_be16(out, at + 6, piece.h);
    for (int k = 8; k <= 10; ++k) out[static_cast<std::size_t>(at + k)] = kGalUnusedByte;
    out[static_cast<std::size_t>(at) + 11] = piece.flags;
    put_be16(out, at + 12, piece.x);
    put_be16(out, at + 14, piece.y);
}

// The expanded pixel area of one segment, one value per pixel, counted
// from gal_pixel_start; -1 marks a pixel no piece has set.
class PixelArea {
public:
    explicit PixelArea(std::int64_t limit) : limit_(limit) {}

    // Pieces may overlap in the area as long as they agree on each shared pixel, which is what
    // lets reuse() show the same pixels in several frames. A piece without pixels gets no space,
    // though its record is still written.
    void put(std::int64_t offset, const GalPiece& piece) {
        if (piece.pixels.empty()) return;
        if (piece.pixels.size() != static_cast<std::size_t>(piece.w) * piece.h) {
            throw std::invalid_argument("GAL piece: pixel count is not W x H");
        }
        const auto end = offset + static_cast<std::int64_t>(piece.pixels.size());
        if (end > limit_) throw std::invalid_argument("GAL piece: pixels do not fit the WorkBuffer");
        if (static_cast<std::int64_t>(values_.size()) < end) values_.resize(static_cast<std::size_t>(end), -1);
        for (std::size_t k = 0; k < piece.pixels.size(); ++k) {
            const int v = piece.pixels[k];
            if (v > 15) throw std::invalid_argument("GAL piece: pixel value above 15");
            int& slot = values_[static_cast<std::size_t>(offset) + k];
            if (slot >= 0 && slot != v) throw std::invalid_argument("GAL pieces disagree on a shared pixel");
            slot = v;
        }
    }

    // Two pixels a byte, the left one in the high nibble; unset pixels are 0.
    Bytes packed() const {
        // Rounds up for an odd count, leaving the last low nibble 0: the values 5, -1, 3 become
        // 0x50, 0x30.
        Bytes out((values_.size() + 1) / 2, 0);
        for (std::size_t k = 0; k < values_.size(); ++k) {
            const auto v = static_cast<std::uint8_t>(std::max(values_[k], 0));
            out[k / 2] = static_cast<std::uint8_t>(out[k / 2] | (k % 2 == 0 ? v << 4 : v));
        }
        return out;
    }

private:
    std::int64_t limit_;
    std::vector<int> values_;
};

}  // namespace

GalPiece gal_piece(const Image& image, std::uint16_t a, std::uint8_t p, int x, int y) {
    GalPiece piece;
    piece.a = a;
    piece.p = p;
    piece.w = static_cast<std::uint16_t>(image.width);
    piece.h = static_cast<std::uint16_t>(image.height);
    piece.x = u16(x);
    piece.y = u16(y);
    piece.pixels = image.pixels;
    return piece;
}

// Rounds the largest extent up to a whole unit. After a single 17 x 17 piece at unit 0 the end is
// 289, so the next unit is 19 (pixel 304) and 15 pixels stay unset. A group without pieces gives
// 0.
std::uint16_t next_free_unit(const GalGroup& group) {
    std::int64_t end = 0;
    for (const GalFrame& f : group.frames) {
        for (const GalPiece& piece : f.pieces) end = std::max(end, piece.extent());
    }
    const std::int64_t unit = (end + 15) / 16;
    if (unit > 0xFFFF) throw std::invalid_argument("GAL group: no 16-bit unit left");
    return static_cast<std::uint16_t>(unit);
}

// The result is the bytes before the directory, the groups, zeros up to gal_pixel_start and then
// the packed pixels. A raw_stream in the segment is not looked at here; make_gal_file deals with
// it.
Bytes lay_out_gal_segment(int i, const GalSegment& segment) {
    if (i < 0 || i >= kGalSegments) throw std::invalid_argument("GAL segment number out of range");
    const std::int64_t directory = gal_directory_start[static_cast<std::size_t>(i)];
    const std::int64_t pixels = gal_pixel_start[static_cast<std::size_t>(i)];

    // Zero up to the pixel area: after the last group the walk meets only
    // empty groups (F = 0) until it reaches the pixels.
    Bytes out(static_cast<std::size_t>(pixels), 0);
    if (segment.before_directory) {
        if (static_cast<std::int64_t>(segment.before_directory->size()) > directory) {
            throw std::invalid_argument("GAL segment: too many bytes before the directory");
        }
        std::copy(segment.before_directory->begin(), segment.before_directory->end(), out.begin());
    } else {
        for (std::int64_t k = 0; k < directory; ++k) out[static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(k * 29 + 7);
    }

    // The limit allows one WorkBuffer byte for each pixel, although packed() stores two pixels a
    // byte.
    PixelArea area(static_cast<std::int64_t>(kWorkBytes) - pixels);
    std::int64_t c = directory;
    std::int64_t base = 0;  // group pixel base, from gal_pixel_start
    for (const GalGroup& group : segment.groups) {
        const std::int64_t frames = static_cast<std::int64_t>(group.frames.size());
        if (frames > 255) throw std::invalid_argument("GAL group: more than 255 frames");
        // Finds the group's end before anything is written, because the writes below are
        // unchecked. Four frames of six pieces need 2 + 8 + 24 * 16 = 394 bytes.
        std::int64_t records = c + 2 + 2 * frames;
        for (const GalFrame& f : group.frames) records += kRecordBytes * static_cast<std::int64_t>(f.pieces.size());
        if (records > pixels) throw std::invalid_argument("GAL directory does not fit below the pixel area");

        out[static_cast<std::size_t>(c)] = kGalUnusedByte;
        out[static_cast<std::size_t>(c) + 1] = static_cast<std::uint8_t>(frames);
        // Piece records start after the whole table of piece counts and run on through the frames
        // in order.
        std::int64_t r = c + 2 + 2 * frames;
        std::int64_t largest = 0;
        for (std::int64_t k = 0; k < frames; ++k) {
            const GalFrame& f = group.frames[static_cast<std::size_t>(k)];
            if (f.pieces.size() > 255) throw std::invalid_argument("GAL frame: more than 255 pieces");
            out[static_cast<std::size_t>(c + 2 + 2 * k)] = kGalUnusedByte;
            out[static_cast<std::size_t>(c + 3 + 2 * k)] = static_cast<std::uint8_t>(f.pieces.size());
            for (const GalPiece& piece : f.pieces) {
                put_piece_record(out, r, piece);
                r += kRecordBytes;
                area.put(base + 16 * std::int64_t{piece.a}, piece);
                largest = std::max(largest, piece.extent());
            }
        }
        // Groups start at multiples of 4 from the start of the decoded data.
        const std::int64_t next = (r + 3) & ~std::int64_t{3};
        // `next` can lie past the pixel area, where `out` ends, so the padding stops there.
        for (std::int64_t k = r; k < std::min(next, pixels); ++k) out[static_cast<std::size_t>(k)] = kGalUnusedByte;
        // The next group starts right after this one's last pixel, without rounding to a unit. The
        // base can therefore be odd, and two groups can share a byte, which is why the area is
        // packed once after the last group.
        base += largest;
        c = next;
    }

    const Bytes packed = area.packed();
    out.insert(out.end(), packed.begin(), packed.end());
    return out;
}

Bytes make_gal_file(const std::vector<GalSegment>& segments) {
    if (segments.size() != static_cast<std::size_t>(kGalSegments)) {
        throw std::invalid_argument("a GAL file has 39 segments");
    }
    Bytes file;
    for (int i = 0; i < kGalSegments; ++i) {
        const GalSegment& s = segments[static_cast<std::size_t>(i)];
        // A raw_stream goes in as it is, skipping both the layout and the encoder, so a segment
        // can hold bytes the encoder would not make.
        const Bytes stream = s.raw_stream ? *s.raw_stream : encode_packed_stream(lay_out_gal_segment(i, s));
        file.insert(file.end(), stream.begin(), stream.end());
        // Pads with zeros to the next multiple of 2048: 5000 bytes become 6144, and an aligned
        // size stays as it is.
        file.resize((file.size() + kSegmentAlignment - 1) / kSegmentAlignment * kSegmentAlignment, 0);
    }
    return file;
}

// ---------------------------------------------------------------------
// The sample archive.

namespace {

// Sub-palette numbers of the figure's parts: each part takes its colours
// from its own 16-colour sub-palette.
enum SubPalette : std::uint8_t { kHead = 1, kTorso = 2, kArms = 3, kLegs = 4, kShadow = 5, kBall = 6, kLabel = 7 };

// A thick line: a square of side `thick` at every step.
void draw_line(Image& img, int x0, int y0, int x1, int y1, std::uint8_t v, int thick = 3) {
    // One step per pixel of the longer direction leaves no holes. Equal end points give 0 steps,
    // hence the guards against dividing by zero, and one square is still drawn.
    const int steps = std::max(std::abs(x1 - x0), std::abs(y1 - y0));
    for (int s = 0; s <= steps; ++s) {
        const int x = steps == 0 ? x0 : x0 + (x1 - x0) * s / steps;
        const int y = steps == 0 ? y0 : y0 + (y1 - y0) * s / steps;
        fill_rect(img, x - thick / 2, y - thick / 2, thick, thick, v);
    }
}

// A filled ellipse that fills the whole image, with an outline.
Image ellipse(int w, int h, std::uint8_t fill, std::uint8_t outline) {
    Image img(w, h);
    const double rx = w / 2.0, ry = h / 2.0;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const double dx = (x + 0.5 - rx) / rx, dy = (y + 0.5 - ry) / ry;
            // d is 1 on the ellipse's edge; everything beyond stays 0, and the outline is the band
            // from 0.6 to 1.
            const double d = dx * dx + dy * dy;
            if (d <= 1.0) img.at(x, y) = d > 0.6 ? outline : fill;
        }
    }
    return img;
}

Image head_image() {
    Image img = ellipse(17, 17, 11, 15);
    img.at(6, 6) = 1;   // eyes
    img.at(10, 6) = 1;
    fill_rect(img, 6, 11, 5, 1, 3);  // mouth
    return img;
}

Image torso_image() {
    Image img(5, 40, 13);
    fill_rect(img, 0, 34, 5, 2, 6);  // belt
    return img;
}

// Walk poses 0 to 3: legs spread, passing, spread the other way, passing.
// The hip is at (16, 0); the near leg is brighter than the far one.
Image legs_image(int pose) {
    Image img(33, 44);
    struct Leg {
        int knee_x, knee_y, foot_x, foot_y;
    };
    // Knee and foot positions are offsets from the hip, with x growing to the right.
    const Leg straight{1, 22, 0, 42}, bent{7, 18, 3, 35};
    const Leg forward{5, 22, 11, 42}, back{-6, 22, -11, 42};
    const Leg legs[4][2] = {{forward, back}, {straight, bent}, {back, forward}, {bent, straight}};
    const std::uint8_t shade[2] = {7, 10};  // far leg first
    // Counting down draws the far leg, legs[pose][1], first in shade 7, so the near one in shade
    // 10 covers it where they cross.
    for (int k = 1; k >= 0; --k) {
        const Leg& l = legs[pose][k];
        const std::uint8_t v = shade[k == 0 ? 1 : 0];
        draw_line(img, 16, 1, 16 + l.knee_x, l.knee_y, v);
        draw_line(img, 16 + l.knee_x, l.knee_y, 16 + l.foot_x, l.foot_y, v);
        fill_rect(img, 16 + l.foot_x - 1, l.foot_y, 5, 2, 2);  // shoe
    }
    return img;
}

// Arms swing against the legs; the shoulder is at (16, 1).
Image arms_image(int pose) {
    Image img(33, 30);
    const int swing = pose == 0 ? 1 : pose == 2 ? -1 : 0;
    const int hands[2] = {-10 * swing + (swing == 0 ? -5 : 0), 10 * swing + (swing == 0 ? 5 : 0)};
    for (int k = 0; k < 2; ++k) {
        const int hx = 16 + hands[k];
        const int ex = 16 + hands[k] / 2;
        draw_line(img, 16, 1, ex, 14, 12);
        draw_line(img, ex, 14, hx, 27, 12);
    }
    return img;
}

Image label_image(int segment) {
    const std::string text = std::string("SEG ") + static_cast<char>('0' + segment / 10) +
                             static_cast<char>('0' + segment % 10);
    // Each character takes four columns, less the gap after the last one: "SEG 07" is 23 wide.
    Image img(static_cast<int>(text.size()) * 4 - 1, 5);
    draw_text(img, 0, 0, text, 15);
    return img;
}

// Adds a piece whose pixels go at the first free unit of the group, and
// returns it for reuse in other frames of the same group.
GalPiece place(GalGroup& group, GalFrame& frame, const Image& img, std::uint8_t p, int canvas_x, int canvas_y) {
    // `frame` is not in the group yet, so the search runs on a copy that includes it. Without
    // that, the second piece of a frame could be given the unit of the first, and PixelArea would
    // reject the clash.
    GalGroup with_frame = group;
    with_frame.frames.push_back(frame);
    const GalPiece piece = gal_piece(img, next_free_unit(with_frame), p, canvas_x - kGalOriginX, canvas_y - kGalOriginY);
    frame.pieces.push_back(piece);
    return piece;
}

// A piece shown again at another place: same pixels, new X and Y.
void reuse(GalFrame& frame, GalPiece piece, int canvas_x, int canvas_y) {
    // Only the position changes; the unit stays, so the piece must come from the same group. It is
    // taken by value, which leaves the caller's original as it was.
    piece.x = u16(canvas_x - kGalOriginX);
    piece.y = u16(canvas_y - kGalOriginY);
    frame.pieces.push_back(std::move(piece));
}

constexpr int kGround = 274;  // canvas row of the shadows' centres

GalGroup walking_figure(int segment) {
    GalGroup group;
    const Image label = label_image(segment);
    // These keep the pieces placed in the first frame for the later ones. Legs and arms change
    // with the pose and are placed anew, so 24 pieces need only 12 pictures.
    std::optional<GalPiece> head, torso, shadow, tag;
    for (int f = 0; f < 4; ++f) {
        GalFrame frame;
        // Moves 5 columns per frame and carries on from one segment to the next, staying within 24
        // to 119. Segment 1, frame 2 gives 24 + 30 = 54.
        const int cx = 24 + ((segment * 4 + f) * 5) % 100;  // figure centre, canvas x
        if (shadow) reuse(frame, *shadow, cx - 15, kGround - 3);
        else shadow = place(group, frame, ellipse(31, 7, 4, 3), kShadow, cx - 15, kGround - 3);
        place(group, frame, legs_image(f), kLegs, cx - 16, 228);
        if (torso) reuse(frame, *torso, cx - 2, 189);
        else torso = place(group, frame, torso_image(), kTorso, cx - 2, 189);
        place(group, frame, arms_image(f), kArms, cx - 16, 192);
        if (head) reuse(frame, *head, cx - 8, 172);
        else head = place(group, frame, head_image(), kHead, cx - 8, 172);
        if (tag) reuse(frame, *tag, 4, 4);
        else tag = place(group, frame, label, kLabel, 4, 4);
        group.frames.push_back(std::move(frame));
    }
    return group;
}

GalGroup bouncing_ball(int segment) {
    GalGroup group;
    // The shadow narrows as the ball rises: 27 wide at height 0, 13 at height 60.
    const int heights[4] = {0, 36, 60, 36};
    const int shadow_w[4] = {27, 19, 13, 19};
    const int bx = 118;  // ball centre, canvas x
    std::optional<GalPiece> tag, ball;
    for (int f = 0; f < 4; ++f) {
        GalFrame frame;
        place(group, frame, ellipse(shadow_w[f], 5, 4, 3), kShadow, bx - shadow_w[f] / 2, kGround - 2);
        if (f == 0) {
            // Squashed against the ground.
            Image squash = ellipse(25, 17, 9, 5);
            fill_rect(squash, 6, 4, 4, 2, 14);
            place(group, frame, squash, kBall, bx - 12, kGround - 17);
        } else {
            Image round = ellipse(21, 21, 9, 5);
            fill_rect(round, 5, 5, 3, 3, 14);  // highlight
            // The round ball is first placed in frame 1 and reused after that. Its top is set so
            // that at height 0 its bottom would meet kGround, as the squashed ball's does.
            if (ball) reuse(frame, *ball, bx - 10, kGround - 21 - heights[f]);
            else ball = place(group, frame, round, kBall, bx - 10, kGround - 21 - heights[f]);
        }
        if (tag) reuse(frame, *tag, 4, 4);
        else tag = place(group, frame, label_image(segment), kLabel, 4, 4);
        group.frames.push_back(std::move(frame));
    }
    return group;
}

}  // namespace

std::vector<GalSegment> sample_gal_segments() {
    std::vector<GalSegment> segments(static_cast<std::size_t>(kGalSegments));
    for (int i = 0; i < kGalSegments; ++i) {
        GalSegment& s = segments[static_cast<std::size_t>(i)];
        s.groups.push_back(walking_figure(i));
        s.groups.push_back(GalGroup{});  // a group without frames
        // Even segments have the empty group between two full ones, odd segments have it last, so
        // a reader meets both cases.
        if (i % 2 == 0) s.groups.push_back(bouncing_ball(i));
    }
    return segments;
}

void write_gal_samples(const std::string& dir, std::vector<std::string>& names) {
    write_file(dir + "/GAL.BIN", make_gal_file(sample_gal_segments()));
    names.push_back("GAL.BIN");
}

}  // namespace vorkel::sample
