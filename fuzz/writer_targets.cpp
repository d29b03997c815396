// The fuzz targets of the picture writers: a PNG of one picture, a GIF or
// WebP animation of frames, each made from the input's bytes, written by
// the library and read back with libpng, giflib and libwebp's demuxer.
#include <gif_lib.h>
#include <png.h>
#include <webp/demux.h>

#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "fuzz/writer_targets.h"
#include "image/animation.h"
#include "image/colour.h"
#include "image/png.h"

namespace vorkel::fuzz {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The input's bytes one after another; past its end every byte reads as 0.
class Reader {
public:
    Reader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    // at_ stops at size_, so once the input is used up more() stays false and further calls change
    // nothing.
    std::uint8_t next() { return at_ < size_ ? data_[at_++] : 0; }
    bool more() const { return at_ < size_; }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

// A palette of 256 words, high byte first: from the input while it lasts,
// then a ramp, so short inputs still give distinct colours.
Bytes palette_from(Reader& in) {
    Bytes palette(kPaletteBytes);
    for (std::size_t i = 0; i < 256; ++i) {
        // The factor is odd, so no two ramp words are equal modulo 65536; the extra 0x8000 moves
        // odd entries far from their even neighbours: entry 1 is 0x8421, entry 2 is 0x0842.
        const auto ramp = static_cast<std::uint16_t>(i * 0x0421u + 0x8000u * (i & 1));
        // Asked once per word, so that a word never mixes input and ramp: with a single byte left,
        // it becomes the high byte and the low byte reads as 0.
        const bool from_input = in.more();
        palette[2 * i] = from_input ? in.next() : static_cast<std::uint8_t>(ramp >> 8);
        palette[2 * i + 1] = from_input ? in.next() : static_cast<std::uint8_t>(ramp & 0xFF);
    }
    return palette;
}

std::string mismatch_count(const char* what, std::uint32_t seen, std::uint32_t expected) {
    return std::string(what) + ": " + std::to_string(seen) + ", expected " + std::to_string(expected);
}

Bytes pixels_from(Reader& in, std::size_t count) {
    Bytes pixels(count);
    for (auto& p : pixels) p = in.next();
    return pixels;
}

// What libpng reads of an 8-bit indexed PNG.
struct ReadPng {
    png_uint_32 width = 0, height = 0;
    int bit_depth = 0, colour_type = 0, interlace = 0;
    std::vector<png_color> palette;
    // Alpha values for the palette's entries from index 0 on; a PNG may give fewer than it has
    // entries, and the rest are opaque.
    std::vector<png_byte> trns;
    bool has_trns = false;
    Bytes pixels;
    // on_png_error writes here through libpng's error pointer, so the object has to outlive the
    // read struct.
    std::string error;
};

// How far libpng has read. `at` never exceeds the size of `bytes`, which the subtraction in
// read_from_memory relies on.
struct MemoryRead {
    const Bytes* bytes;
    std::size_t at;
};

void read_from_memory(png_structp png, png_bytep out, png_size_t n) {
    auto* m = static_cast<MemoryRead*>(png_get_io_ptr(png));
    // Comparing with what is left, instead of adding n to the position, cannot overflow. png_error
    // does not return: it goes through on_png_error back to the setjmp in read_png.
    if (n > m->bytes->size() - m->at) png_error(png, "read past the end");
    std::memcpy(out, m->bytes->data() + m->at, n);
    m->at += n;
}

// libpng requires that its error function never returns. The message is copied before the jump,
// into an object of read_png's caller, so it is still there afterwards.
void on_png_error(png_structp png, png_const_charp message) {
    static_cast<ReadPng*>(png_get_error_ptr(png))->error = message;
    png_longjmp(png, 1);
}

void on_png_warning(png_structp, png_const_charp) {}

// Reads `file` with libpng into `out`; false with out.error set.
bool read_png(const Bytes& file, ReadPng& out) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &out, on_png_error, on_png_warning);
    if (png == nullptr) {
        out.error = "no libpng read struct";
        return false;
    }
    png_infop info = png_create_info_struct(png);
    MemoryRead source{&file, 0};
    std::vector<png_bytep> rows;
    // setjmp returns 0 on the way in; a libpng error in the calls below comes back here with 1.
    // Without an info struct no message was stored, hence the general one.
    if (info == nullptr || setjmp(png_jmpbuf(png)) != 0) {
        png_destroy_read_struct(&png, &info, nullptr);
        if (out.error.empty()) out.error = "libpng failed";
        return false;
    }
    png_set_read_fn(png, &source, read_from_memory);
    png_read_info(png, info);
    png_get_IHDR(png, info, &out.width, &out.height, &out.bit_depth, &out.colour_type, &out.interlace, nullptr,
                 nullptr);
    png_colorp plte = nullptr;
    int entries = 0;
    // The palette libpng hands out belongs to `info`, as do the tRNS values below, so both are
    // copied before the structs are destroyed.
    if (png_get_PLTE(png, info, &plte, &entries) != 0) out.palette.assign(plte, plte + entries);
    png_bytep trans = nullptr;
    int trans_count = 0;
    if (png_get_tRNS(png, info, &trans, &trans_count, nullptr) != 0) {
        out.has_trns = true;
        out.trns.assign(trans, trans + trans_count);
    }
    // One byte a pixel holds only for 8-bit indexed pictures, and the bound keeps a wrong header
    // from asking for a huge buffer (at most 16 MiB here). For anything else the pixels stay empty
    // and the result is still true: run_png_writer names the mismatch from the header fields.
    if (out.bit_depth == 8 && out.colour_type == PNG_COLOR_TYPE_PALETTE && out.width <= 4096 && out.height <= 4096) {
        out.pixels.assign(static_cast<std::size_t>(out.width) * out.height, 0);
        rows.resize(out.height);
        for (png_uint_32 y = 0; y < out.height; ++y) rows[y] = out.pixels.data() + std::size_t{y} * out.width;
        png_read_image(png, rows.data());
        // Reads on to the IEND chunk, so a file cut short after its pixels is refused as well.
        png_read_end(png, nullptr);
    }
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

}  // namespace

// Byte 0 and 1: width and height (1 to 64), byte 2: index 0 transparent
// (bit 0), zlib level (bits 1 to 4, modulo 10), a sprite frame (bit 5)
// with byte 3 the palette entries copied for it; then the pixels, then the
// palette.
std::string run_png_writer(const std::uint8_t* data, std::size_t size) {
    Reader in(data, size);
    const int width = in.next() % 64 + 1, height = in.next() % 64 + 1;
    const std::uint8_t flags = in.next();
    // Read even when bit 5 is clear, so the pixels start at byte 4 whatever the flags say.
    const std::uint8_t copied = in.next();
    const bool transparent_zero = (flags & 1) != 0;
    // The shift binds before the mask. Flags 0x17 give 11, so level 1, with index 0 transparent;
    // levels 0 to 5 are each reached by two values of the four bits.
    const int level = (flags >> 1 & 15) % 10;
    const Bytes pixels = pixels_from(in, static_cast<std::size_t>(width * height));
    const Bytes palette = palette_from(in);
    Picture picture;
    picture.width = width;
    picture.height = height;
    picture.pixels = pixels;
    picture.palette = palette;
    if ((flags & 0x20) != 0) {
        picture.numbering = Numbering::Frame;
        picture.bank_offset = 0;
        // A palette entry takes two bytes, so byte 3 gives 0 to 510 bytes.
        picture.bank_bytes = 2 * std::int64_t{copied};
    }
    const Bytes file = encode_png(picture, transparent_zero, level);

    ReadPng got;
    if (!read_png(file, got)) return "libpng refuses the PNG: " + got.error;
    if (got.width != static_cast<png_uint_32>(width) || got.height != static_cast<png_uint_32>(height))
        return "the PNG is of another size";
    // Tested before the pixels are compared, since read_png leaves them empty for other kinds of
    // PNG.
    if (got.bit_depth != 8 || got.colour_type != PNG_COLOR_TYPE_PALETTE || got.interlace != PNG_INTERLACE_NONE)
        return "the PNG is not 8-bit indexed and plain";
    if (got.pixels != pixels) return "the PNG's pixels differ";
    // The expected count comes from the library's own rule, so this shows that encode_png follows
    // it; the test against the highest index below shows that the rule itself gives enough
    // entries. A pixel of 200 needs at least 201. There is at least one pixel, so the maximum
    // exists.
    const int entries = png_palette_entries(picture);
    if (static_cast<int>(got.palette.size()) != entries) return "the PNG's palette has another number of entries";
    const int highest = *std::max_element(pixels.begin(), pixels.end());
    if (entries <= highest) return "a pixel uses an entry the PNG's palette lacks";
    for (std::size_t i = 0; i < got.palette.size(); ++i) {
        const Rgb want = palette_rgb(palette, i);
        const png_color c = got.palette[i];
        if (c.red != want.r || c.green != want.g || c.blue != want.b)
            return "PNG palette entry " + std::to_string(i) + " has another colour";
    }
    if (transparent_zero != got.has_trns) return "the PNG's transparency is not as asked";
    // Entries past the end of tRNS are opaque, so a single value of 0 makes index 0 transparent
    // and nothing else.
    if (got.has_trns && (got.trns.size() != 1 || got.trns[0] != 0))
        return "the PNG makes more than index 0 transparent";
    return {};
}

namespace {

struct Frame {
    Bytes pixels;
    Bytes palette;
};

struct GifBytes {
    const Bytes* bytes;
    std::size_t at;
};

// Where read_from_memory raises an error at the end of the bytes, this returns a short count,
// which giflib takes as a failed read.
int read_gif_bytes(GifFileType* gif, GifByteType* out, int n) {
    auto* m = static_cast<GifBytes*>(gif->UserData);
    const std::size_t take = std::min(static_cast<std::size_t>(std::max(n, 0)), m->bytes->size() - m->at);
    std::memcpy(out, m->bytes->data() + m->at, take);
    m->at += take;
    return static_cast<int>(take);
}

std::string check_gif(const Bytes& file, int width, int height, int duration_ms, const std::vector<Frame>& frames) {
    // giflib keeps a pointer to this, so it is declared before `closer` and outlives the open
    // file.
    GifBytes source{&file, 0};
    int error = 0;
    GifFileType* gif = DGifOpen(&source, read_gif_bytes, &error);
    if (gif == nullptr) return std::string("giflib refuses the GIF: ") + GifErrorString(error);
    const std::unique_ptr<GifFileType, void (*)(GifFileType*)> closer(gif, [](GifFileType* g) {
        int e = 0;
        DGifCloseFile(g, &e);
    });
    if (DGifSlurp(gif) != GIF_OK) return std::string("giflib cannot read the GIF: ") + GifErrorString(gif->Error);
    if (gif->SWidth != width || gif->SHeight != height) return "the GIF is of another size";
    // Unlike the WebP, the GIF keeps frames that are alike apart, one image for each add. The test
    // also keeps the SavedImages index below in range.
    if (static_cast<std::size_t>(gif->ImageCount) != frames.size()) return "the GIF has another number of frames";
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const std::string which = "GIF frame " + std::to_string(i);
        const SavedImage& image = gif->SavedImages[i];
        GraphicsControlBlock gcb{};
        if (DGifSavedExtensionToGCB(gif, static_cast<int>(i), &gcb) != GIF_OK) return which + " has no control block";
        // GIF counts in hundredths of a second: 24 ms become 2 and 25 ms become 3, while 1 to 4 ms
        // are raised to 1 and 0 stays 0.
        if (gcb.DelayTime != gif_delay(duration_ms)) return which + " is shown for another time";
        // With the screen cleared after each frame, a frame can be judged alone, without what was
        // drawn before it.
        if (gcb.TransparentColor != 0 || gcb.DisposalMode != DISPOSE_BACKGROUND)
            return which + ": index 0 not transparent or the frame not cleared after";
        const GifImageDesc& d = image.ImageDesc;
        // These bounds also keep the row copies below inside `shown`.
        if (d.Left < 0 || d.Top < 0 || d.Width < 1 || d.Height < 1 || d.Left + d.Width > width ||
            d.Top + d.Height > height || d.Interlace)
            return which + " lies outside the screen";
        // The writer stores just the box around the visible pixels, so the whole frame is rebuilt
        // on a screen of index 0. On a screen 10 wide, row 1 of a box at left 2, top 3 goes to (3
        // + 1) * 10 + 2 = 42.
        Bytes shown(static_cast<std::size_t>(width * height), 0);
        for (int y = 0; y < d.Height; ++y) {
            std::copy_n(image.RasterBits + static_cast<std::ptrdiff_t>(y) * d.Width, d.Width,
                        shown.begin() + static_cast<std::ptrdiff_t>(d.Top + y) * width + d.Left);
        }
        if (shown != frames[i].pixels) return which + " shows other pixels";
        // A frame's own map takes precedence; the writer gives one only to a frame whose palette
        // differs from the first frame's.
        const ColorMapObject* map = d.ColorMap != nullptr ? d.ColorMap : gif->SColorMap;
        if (map == nullptr || map->ColorCount != 256) return which + " has no colour map of 256";
        for (int c = 0; c < 256; ++c) {
            const Rgb want = palette_rgb(frames[i].palette, static_cast<std::size_t>(c));
            const GifColorType got = map->Colors[c];
            if (got.Red != want.r || got.Green != want.g || got.Blue != want.b)
                return which + " colour " + std::to_string(c) + " differs";
        }
    }
    return {};
}

// A frame as the WebP must show it: RGBA, index 0 fully transparent (and
// then black, so that frames alike on screen are alike here).
Bytes rgba_of(const Frame& f) {
    Bytes out;
    out.reserve(f.pixels.size() * 4);
    for (const std::uint8_t index : f.pixels) {
        const Rgb c = palette_rgb(f.palette, index);
        // WebpAnimation leaves the colour of index 0 at 0 too, so palettes that differ just there
        // give equal frames on both sides, and the runs counted in check_webp match the writer's.
        if (index == 0) {
            out.insert(out.end(), {0, 0, 0, 0});
        } else {
            out.insert(out.end(), {c.r, c.g, c.b, 255});
        }
    }
    return out;
}

// Colours of transparent pixels do not count.
bool same_rgba(const Bytes& want, const std::uint8_t* got) {
    // `got` must hold as many bytes as `want`; check_webp compares the canvas size before it calls
    // this.
    for (std::size_t k = 0; k < want.size(); k += 4) {
        if (got[k + 3] != want[k + 3]) return false;
        if (want[k + 3] != 0 && std::memcmp(want.data() + k, got + k, 3) != 0) return false;
    }
    return true;
}

// At the start of every frame's time the WebP shows that frame; it lasts
// as long as all of them. A run of frames alike is one frame of the file,
// and a file of one picture is a still one.
std::string check_webp(const Bytes& file, int width, int height, int duration_ms, const std::vector<Frame>& frames) {
    // This points into `file` without copying it, and the decoder reads from it until it is
    // deleted.
    const WebPData data{file.data(), file.size()};
    WebPAnimDecoderOptions options;
    if (!WebPAnimDecoderOptionsInit(&options)) return "libwebp's version";
    options.color_mode = MODE_RGBA;
    const std::unique_ptr<WebPAnimDecoder, void (*)(WebPAnimDecoder*)> decoder(WebPAnimDecoderNew(&data, &options),
                                                                               WebPAnimDecoderDelete);
    if (decoder == nullptr) return "libwebp refuses the WebP";
    WebPAnimInfo info{};
    if (!WebPAnimDecoderGetInfo(decoder.get(), &info)) return "libwebp gives no animation info";
    if (info.canvas_width != static_cast<std::uint32_t>(width) ||
        info.canvas_height != static_cast<std::uint32_t>(height))
        return "the WebP is of another size";
    std::vector<Bytes> want;
    std::uint32_t runs = 0;
    for (const Frame& f : frames) {
        want.push_back(rgba_of(f));
        // A picture that comes back later starts a new run: A A B A has three.
        if (want.size() == 1 || want.back() != want[want.size() - 2]) ++runs;
    }
    if (duration_ms == 0) {
        // No frame is shown for any time: the file shows frames of the
        // animation in their order, and lasts no time.
        std::size_t next = 0;
        while (WebPAnimDecoderHasMoreFrames(decoder.get())) {
            std::uint8_t* rgba = nullptr;
            int timestamp = 0;
            if (!WebPAnimDecoderGetNext(decoder.get(), &rgba, &timestamp)) return "libwebp cannot decode a frame";
            if (timestamp != 0) return "a WebP of frames shown for no time lasts a while";
            while (next < frames.size() && !same_rgba(want[next], rgba)) ++next;
            // `next` is never set back, so a picture may match the same frame as the one before it
            // or a later one, but no earlier one.
            if (next == frames.size()) return "the WebP shows a picture out of the frames' order";
        }
        return {};
    }
    // The writer splits a picture shown for longer than 16777215 ms into several frames. Six
    // frames of at most 65535 ms stay far below that, so each run is exactly one frame.
    if (info.frame_count != runs) return mismatch_count("WebP frames", info.frame_count, runs);
    std::size_t next = 0;
    int timestamp = 0;
    while (WebPAnimDecoderHasMoreFrames(decoder.get())) {
        std::uint8_t* rgba = nullptr;
        if (!WebPAnimDecoderGetNext(decoder.get(), &rgba, &timestamp)) return "libwebp cannot decode a frame";
        // A still picture carries no duration and its timestamp is 0, so the loop over times below
        // would match no frame.
        if (runs == 1) {
            // A still picture: every frame is this one.
            if (!same_rgba(want[0], rgba)) return "the WebP shows another picture";
            next = frames.size();
            break;
        }
        const std::size_t first = next;
        // The timestamp is the time at which the decoded frame ends, so it covers the frames that
        // start before it. With 100 ms and frames A A B, the first ends at 200 and covers frames 0
        // and 1; the second ends at 300 and covers frame 2.
        for (; next < frames.size() && static_cast<std::int64_t>(next) * duration_ms < timestamp; ++next) {
            if (!same_rgba(want[next], rgba)) return "the WebP shows another picture in frame " + std::to_string(next);
        }
        if (next == first) return "a WebP frame shown when no frame starts";
    }
    if (next != frames.size()) return "the WebP ends before its last frame";
    // The loop only needs the last frame's start to be covered: in that example an end at 201
    // would pass it, while the full length is 300.
    if (runs > 1 && timestamp != static_cast<std::int64_t>(frames.size()) * duration_ms)
        return "the WebP lasts another time";
    return {};
}

}  // namespace

// Byte 0 and 1: width and height (1 to 48), byte 2: the number of frames
// (1 to 6, modulo) and the format (bit 7: WebP, else GIF), bytes 3 and 4:
// the duration in milliseconds (bytes 3 + 256 x byte 4); then per frame a
// byte (bit 0: a palette of its own follows, else the last frame's) and
// its pixels.
std::string run_animation_writer(const std::uint8_t* data, std::size_t size) {
    Reader in(data, size);
    const int width = in.next() % 48 + 1, height = in.next() % 48 + 1;
    const std::uint8_t shape = in.next();
    const std::size_t count = (shape & 0x7F) % 6 + 1;
    const bool webp = (shape & 0x80) != 0;
    const int duration_ms = in.next() | in.next() << 8;
    std::vector<Frame> frames;
    for (std::size_t k = 0; k < count; ++k) {
        // The byte is read first, so the first frame uses one up as well; that frame has no
        // predecessor and gets its own palette whatever the bit says.
        const bool own_palette = (in.next() & 1) != 0 || frames.empty();
        Frame f;
        // Pixels come before the palette in the input. Once the input is used up, further frames
        // are all index 0 and keep the last palette, which gives the WebP writer runs of equal
        // frames.
        f.pixels = pixels_from(in, static_cast<std::size_t>(width * height));
        f.palette = own_palette ? palette_from(in) : frames.back().palette;
        frames.push_back(std::move(f));
    }
    const auto picture_of = [&](const Frame& f) {
        Picture p;
        p.width = width;
        p.height = height;
        p.pixels = f.pixels;
        p.palette = f.palette;
        p.numbering = Numbering::Frame;
        return p;
    };
    Bytes file;
    try {
        if (webp) {
            WebpAnimation animation(width, height, duration_ms);
            for (const Frame& f : frames) animation.add(picture_of(f));
            file = animation.finish();
        } else {
            // The GIF arrives piece by piece through this sink, which never refuses, while the
            // WebP comes whole from finish(). The GIF's finish() is needed too: an animation
            // destroyed without it drops its trailer.
            GifAnimation animation(width, height, duration_ms, [&](std::span<const std::uint8_t> bytes) {
                file.insert(file.end(), bytes.begin(), bytes.end());
                return true;
            });
            for (const Frame& f : frames) animation.add(picture_of(f));
            animation.finish();
        }
    } catch (const std::runtime_error& e) {
        return std::string("the writer failed: ") + e.what();
    }
    // The checks get the frames as read from the input, not the Picture copies handed to the
    // writer.
    return webp ? check_webp(file, width, height, duration_ms, frames)
                : check_gif(file, width, height, duration_ms, frames);
}

}  // namespace vorkel::fuzz
