#include "tools/sample_tibi.h"

#include <stdexcept>
#include <string_view>

namespace vorkel::sample {
namespace {

void put_be16(Bytes& out, std::size_t offset, int value) {
    out.at(offset) = static_cast<std::uint8_t>((value >> 8) & 0xFF);
    out.at(offset + 1) = static_cast<std::uint8_t>(value & 0xFF);
}

// A 4-bit picture from rows of characters: '.' is 0 (transparent), and
// each other character stands for one value. With the 256-colour palette
// of the sample disc the value picks the hue within a sub-palette.
Image sprite(std::initializer_list<std::string_view> rows) {
    const int h = static_cast<int>(rows.size());
    const int w = static_cast<int>(rows.begin()->size());
    Image img(w, h);
    int y = 0;
    for (std::string_view row : rows) {
        if (static_cast<int>(row.size()) != w) throw std::logic_error("ragged sprite");
        for (int x = 0; x < w; ++x) {
            std::uint8_t v = 0;
            switch (row[static_cast<std::size_t>(x)]) {
                case '.': v = 0; break;
                case 'r': v = 1; break;   // red
                case 'g': v = 2; break;   // green
                case 'y': v = 3; break;   // yellow
                case 'b': v = 4; break;   // blue
                case 'm': v = 5; break;   // magenta
                case 'c': v = 6; break;   // cyan
                case 'w': v = 7; break;   // white
                case 'k': v = 8; break;   // dark blue
                default: throw std::logic_error("unknown sprite character");
            }
            img.at(x, y) = v;
        }
        ++y;
    }
    return img;
}

// The figure, facing right. Its pieces are placed relative to the
// figure's top-left corner; the body is wider than the head because the
// arm reaches forward, so mirroring also moves that piece.
const Image& figure_head() {
    static const Image img = sprite({
        "................",
        ".....rrrrrr.....",
        "....rrrrrrrr....",
        "...rryyyyyyyr...",
        "...ryyyyyyyyy...",
        "...yyyyyyyywky..",
        "...yyyyyyyywky..",
        "...yyyyyyyyyyyyy",
        "...yyyyyyyyyyyy.",
        "...yyyyyyyyyyy..",
        "....yyyyykkyy...",
        ".....yyyyyyy....",
        "......yyyyy.....",
        ".......yyy......",
        "......bbbbb.....",
        ".....bbbbbbb....",
    });
    return img;
}

const Image& figure_body() {
    static const Image img = sprite({
        "....bbbbbbbbb.......",
        "...bbbbbbbbbbb......",
        "...bbbwbbbbbbbbbb..w",
        "...bbbwbbbbbbbbbbyyw",
        "...bbbbbbbbbbbbbbyyw",
        "...bbbbbbbbbbb.....w",
        "...bbbbbbbbbbb.....w",
        "...bbbbbbbbbbb......",
        "....kkkkkkkkk.......",
        "....bbbbbbbbb.......",
        "....bbbbbbbbb.......",
        "....bbbb.bbbb.......",
        "....bbbb.bbbb.......",
        "....bbbb.bbbb.......",
    });
    return img;
}

const Image& figure_legs(int pose) {
    static const Image stand = sprite({
        "..kkkk..kkkk..",
        "..kkkk..kkkk..",
        "..kkkk..kkkk..",
        "..kkkk..kkkk..",
        "..kkkk..kkkk..",
        "..kkkk..kkkk..",
        "..rrrrr.rrrrr.",
        "..rrrrr.rrrrr.",
    });
    static const Image stride = sprite({
        "...kkkk.kkkk..",
        "..kkkk...kkkk.",
        "..kkkk...kkkk.",
        ".kkkk.....kkkk",
        ".kkkk.....kkkk",
        "kkkk.......kkk",
        "rrrr......rrrr",
        "rrrr......rrrr",
    });
    return pose == 0 ? stand : stride;
}

struct FigureArt {
    int head = 0, body = 0, legs[2] = {0, 0}, ground = 0;
};

// Where the figure's pieces lie within the figure, facing right.
struct PartPlace {
    int dx, dy;
};
constexpr PartPlace kHead{0, 0};
constexpr PartPlace kBody{-2, 16};
constexpr PartPlace kLegs{1, 30};
constexpr int kFigureWidth = 16;

// Appends the pieces of the figure with its top-left corner at canvas
// (left, top). Facing left mirrors every piece and reflects its place
// about the figure's middle. The unmirrored pieces carry the flag bits 0x08
// and 0x20, which do not mirror.
void add_figure(TibiFrame& frame, const FigureArt& art, int left, int top, bool facing_left, int pose,
                int palette) {
    const auto place = [&](int a, const Image& img, PartPlace at, int other_flags) {
        const int dx = facing_left ? kFigureWidth - at.dx - img.width : at.dx;
        frame.push_back({a, palette, img.width, img.height, other_flags | (facing_left ? 0x10 : 0),
                         left + dx - kTibiOrigin, top + at.dy - kTibiOrigin});
    };
    place(art.head, figure_head(), kHead, 0x08);
    place(art.body, figure_body(), kBody, 0x20);
    place(art.legs[pose], figure_legs(pose), kLegs, 0);
}

void add_ground(TibiFrame& frame, const FigureArt& art) {
    frame.push_back({art.ground, 2, 64, 2, 0, -kTibiOrigin, 62 - kTibiOrigin});
}

void add_label(TibiFrame& frame, TibiChunk& chunk, const std::string& text, int x, int y, int palette) {
    Image img(static_cast<int>(text.size()) * 4, 5);
    draw_text(img, 0, 0, text, 7);
    frame.push_back({chunk.add_pixels(img), palette, img.width, img.height, 0, x - kTibiOrigin,
                     y - kTibiOrigin});
}

}  // namespace

int TibiChunk::add_pixels(const Image& image) {
    const std::size_t start = (pixels.size() + 15) / 16 * 16;
    pixels.resize(start, 0);
    pixels.insert(pixels.end(), image.pixels.begin(), image.pixels.end());
    if (start / 16 > 0xFFFF) throw std::invalid_argument("pixel area beyond what A can address");
    return static_cast<int>(start / 16);
}

Bytes tibi_piece_record(const TibiPiece& piece) {
    Bytes out(16, 0);
    put_be16(out, 0, piece.a);
    out[3] = static_cast<std::uint8_t>(piece.p & 0xFF);
    put_be16(out, 4, piece.w);
    put_be16(out, 6, piece.h);
    out[11] = static_cast<std::uint8_t>(piece.flags & 0xFF);
    put_be16(out, 12, piece.x & 0xFFFF);
    put_be16(out, 14, piece.y & 0xFFFF);
    return out;
}

Bytes tibi_pack_pixels(const Bytes& values) {
    Bytes out((values.size() + 1) / 2, 0);
    for (std::size_t k = 0; k < values.size(); ++k) {
        const auto v = static_cast<std::uint8_t>(values[k] & 0x0F);
        out[k / 2] = static_cast<std::uint8_t>(out[k / 2] | (k % 2 == 0 ? v << 4 : v));
    }
    return out;
}

Bytes make_tibi_directory(const std::vector<TibiFrame>& frames) {
    if (frames.size() > 255) throw std::invalid_argument("more than 255 frames in a group");
    Bytes out{0, static_cast<std::uint8_t>(frames.size())};
    for (const TibiFrame& f : frames) {
        if (f.size() > 255) throw std::invalid_argument("more than 255 pieces in a frame");
        out.push_back(0);
        out.push_back(static_cast<std::uint8_t>(f.size()));
    }
    for (const TibiFrame& f : frames) {
        for (const TibiPiece& piece : f) {
            const Bytes record = tibi_piece_record(piece);
            out.insert(out.end(), record.begin(), record.end());
        }
    }
    return out;
}

Bytes make_tibi_chunk(int index, const TibiChunk& chunk) {
    if (index < 0 || index >= kTibiChunks) throw std::invalid_argument("no such TIBI chunk");
    if (chunk.raw) return *chunk.raw;
    const auto i = static_cast<std::size_t>(index);
    const auto pixel_bytes = static_cast<std::size_t>(tibi_pixel_bytes[i]);
    const auto directory_bytes = static_cast<std::size_t>(tibi_directory_bytes[i]);

    Bytes out = tibi_pack_pixels(chunk.pixels);
    if (out.size() > pixel_bytes) throw std::invalid_argument("pixels do not fit the chunk");
    out.resize(pixel_bytes, 0);
    Bytes directory = make_tibi_directory(chunk.frames);
    if (directory.size() > directory_bytes) throw std::invalid_argument("directory does not fit the chunk");
    directory.resize(directory_bytes, 0);
    out.insert(out.end(), directory.begin(), directory.end());
    return out;
}

Bytes make_tibi_file(const std::array<TibiChunk, kTibiChunks>& chunks) {
    Bytes out;
    for (int i = 0; i < kTibiChunks; ++i) {
        const Bytes chunk = make_tibi_chunk(i, chunks[static_cast<std::size_t>(i)]);
        out.insert(out.end(), chunk.begin(), chunk.end());
    }
    return out;
}

std::array<TibiChunk, kTibiChunks> sample_tibi_chunks() {
    std::array<TibiChunk, kTibiChunks> chunks;
    for (int i = 0; i < kTibiChunks; ++i) {
        TibiChunk& c = chunks[static_cast<std::size_t>(i)];
        if (i == 7) continue;  // a chunk whose group has no frames

        FigureArt art;
        art.head = c.add_pixels(figure_head());
        art.body = c.add_pixels(figure_body());
        art.legs[0] = c.add_pixels(figure_legs(0));
        art.legs[1] = c.add_pixels(figure_legs(1));
        art.ground = c.add_pixels(Image(64, 2, 2));
        // Each chunk dresses the figure in its own sub-palette (bright ones,
        // 9 to 15), so frames from different chunks tell apart.
        const int palette = 9 + i % 7;
        const std::string label = std::string("C").append(std::to_string(i));

        // Walking right, then walking back to the left (every piece mirrored).
        for (int step = 0; step < 2; ++step) {
            TibiFrame right;
            add_ground(right, art);
            add_figure(right, art, 8 + 12 * step, 24, false, step, palette);
            add_label(right, c, label + "R", 1, 1, 15);
            c.frames.push_back(right);
        }
        for (int step = 0; step < 2; ++step) {
            TibiFrame left;
            add_ground(left, art);
            add_figure(left, art, 36 - 12 * step, 24, true, step, palette);
            add_label(left, c, label + "L", 1, 1, 15);
            c.frames.push_back(left);
        }
        if (i % 3 == 0) {
            // Two figures face each other. The right one's sub-palette
            // number is 0x1C: only its low four bits count, so it wears
            // the colours of sub-palette 12.
            TibiFrame pair;
            add_ground(pair, art);
            add_figure(pair, art, 2, 24, false, 0, 10);
            add_figure(pair, art, 44, 24, true, 1, 0x1C);
            add_label(pair, c, "P1C", 47, 1, 15);
            c.frames.push_back(pair);
        }
    }
    return chunks;
}

void write_tibi_samples(const std::string& dir, std::vector<std::string>& names) {
    write_file(dir + "/TIBI.BIN", make_tibi_file(sample_tibi_chunks()));
    names.push_back("TIBI.BIN");
}

}  // namespace vorkel::sample
