#include "image/animation.h"

#include <gif_lib.h>
#include <webp/encode.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <deque>
#include <exception>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "image/colour.h"

namespace vorkel {
namespace {

// Both add methods call this before they touch their encoder, so a rejected frame leaves the
// animation unchanged.
void check_frame(const Picture& frame, int width, int height) {
    if (!picture_is_whole(frame)) throw std::invalid_argument("picture without its pixels");
    if (frame.width != width || frame.height != height) {
        throw std::invalid_argument("a frame of " + std::to_string(frame.width) + " x " + std::to_string(frame.height) +
                                    " among frames of " + std::to_string(width) + " x " + std::to_string(height));
    }
}

// The smallest rectangle holding every pixel that is not index 0; 1 x 1 at
// (0, 0) for a frame with none.
struct Box {
    int x = 0, y = 0, w = 1, h = 1;
};

// Whether any of the n bytes from p is not 0, eight at a time.
bool any_set(const std::uint8_t* p, std::size_t n) {
    // Going through memcpy lets p have any alignment. For n = 19 the word loop covers bytes 0 to
    // 15 and the byte loop the last three.
    std::size_t k = 0;
    for (; k + 8 <= n; k += 8) {
        std::uint64_t word = 0;
        std::memcpy(&word, p + k, 8);
        if (word != 0) return true;
    }
    for (; k < n; ++k) {
        if (p[k] != 0) return true;
    }
    return false;
}

Box visible_box(const Picture& frame) {
    const auto w = static_cast<std::size_t>(frame.width);
    const std::uint8_t* pixels = frame.pixels.data();
    int top = 0, bottom = frame.height - 1;
    while (top <= bottom && !any_set(pixels + static_cast<std::size_t>(top) * w, w)) ++top;
    if (top > bottom) return {};
    while (!any_set(pixels + static_cast<std::size_t>(bottom) * w, w)) --bottom;
    int left = frame.width - 1, right = 0;
    for (int y = top; y <= bottom; ++y) {
        const std::uint8_t* row = pixels + static_cast<std::size_t>(y) * w;
        // Eight at a time while all eight are 0, then one by one.
        int x = 0;
        while (x + 8 <= left && !any_set(row + x, 8)) x += 8;
        while (x < left && row[x] == 0) ++x;
        left = x;
        x = frame.width - 1;
        while (x - 8 >= right && !any_set(row + x - 7, 8)) x -= 8;
        while (x > right && row[x] == 0) --x;
        right = x;
    }
    return {left, top, right - left + 1, bottom - top + 1};
}

}  // namespace

// Converts milliseconds to GIF's hundredths of a second, rounded to nearest: 16 ms gives 21 / 10 =
// 2. A positive time under 5 ms would round to 0, so it is raised to 1, and 65535 is the most the
// 16-bit field holds.
int gif_delay(int duration_ms) {
    if (duration_ms <= 0) return 0;
    return std::clamp((duration_ms + 5) / 10, 1, 65535);
}

// ---------------------------------------------------------------------------
// GIF

struct GifAnimation::State {
    ByteSink sink;
    bool refused = false;  // the sink took no more
    // Null once finish has taken it over, which tells the destructor that nothing is left to
    // close.
    GifFileType* gif = nullptr;
    ColorMapObject* global = nullptr;
    ColorMapObject* local = nullptr;
    std::array<std::uint8_t, kPaletteBytes> palette{};  // the file's, once the first frame came
    int width = 0, height = 0;
    int delay = 0;
    bool started = false;
    // Scratch for one line, as EGifPutLine wants a writable buffer and the frame's pixels are
    // const.
    std::vector<GifPixelType> row;

    // Also runs when the constructor throws, so any of the three pointers may still be null.
    // Setting refused before the close makes put return early, so destruction never calls the
    // caller's sink.
    ~State() {
        if (gif != nullptr) {
            refused = true;  // an animation never finished: its trailer goes nowhere
            int error = 0;
            EGifCloseFile(gif, &error);
        }
        GifFreeMapObject(global);
        GifFreeMapObject(local);
    }

    // giflib's output function.
    static int put(GifFileType* gif, const GifByteType* bytes, int length) {
        // A return other than length tells giflib that the write failed. The refusal is permanent:
        // after the first one the sink is not called again.
        auto* s = static_cast<State*>(gif->UserData);
        if (s->refused || length < 0) return 0;
        try {
            if (!s->sink({bytes, static_cast<std::size_t>(length)})) s->refused = true;
        } catch (...) {
            s->refused = true;  // no exception may cross giflib's C frames
        }
        return s->refused ? 0 : length;
    }

    // A refused write comes first because giflib's own error would merely be its consequence. This
    // reads gif->Error, so it can't be used while gif is null; the constructor and finish build
    // their own messages for those cases.
    [[noreturn]] void fail(const char* what) const {
        if (refused) throw std::runtime_error("its bytes could not be written");
        throw std::runtime_error(std::string("giflib: ") + what + ": " + GifErrorString(gif->Error));
    }
};

namespace {

void fill_map(ColorMapObject& map, std::span<const std::uint8_t> palette) {
    for (int i = 0; i < 256; ++i) {
        const Rgb c = palette_rgb(palette, static_cast<std::size_t>(i));
        map.Colors[i] = {c.r, c.g, c.b};
    }
}

}  // namespace

GifAnimation::GifAnimation(int width, int height, int duration_ms, ByteSink sink) : s_(std::make_unique<State>()) {
    // GIF stores the screen's width and height in 16 bits each.
    if (width < 1 || height < 1 || width > 65535 || height > 65535)
        throw std::invalid_argument("an animation of " + std::to_string(width) + " x " + std::to_string(height));
    s_->sink = std::move(sink);
    s_->width = width;
    s_->height = height;
    s_->delay = gif_delay(duration_ms);
    s_->row.resize(static_cast<std::size_t>(width));
    int error = 0;
    // giflib keeps the State's address as UserData for put, so the State must not move while the
    // file is open; it lives on the heap behind s_.
    s_->gif = EGifOpen(s_.get(), State::put, &error);
    if (s_->gif == nullptr) throw std::runtime_error(std::string("giflib: ") + GifErrorString(error));
    // Has to precede the screen descriptor, because giflib writes the version signature together
    // with it.
    EGifSetGifVersion(s_->gif, true);  // GIF89a: transparency, delays, the loop
    s_->global = GifMakeMapObject(256, nullptr);
    s_->local = GifMakeMapObject(256, nullptr);
    if (s_->global == nullptr || s_->local == nullptr) throw std::runtime_error("giflib: out of memory");
}

GifAnimation::~GifAnimation() = default;

void GifAnimation::add(const Picture& frame) {
    State& s = *s_;
    check_frame(frame, s.width, s.height);
    if (!s.started) {
        // The screen with the first frame's colours, then the loop for ever
        // (the application extension browsers read: a count of 0).
        std::copy_n(frame.palette.begin(), kPaletteBytes, s.palette.begin());
        fill_map(*s.global, s.palette);
        if (EGifPutScreenDesc(s.gif, s.width, s.height, 8, 0, s.global) == GIF_ERROR) s.fail("screen");
        static const GifByteType kApp[] = {'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0'};
        // The 1 identifies the loop sub-block, and the two bytes after it are the count, low byte
        // first.
        static const GifByteType kLoop[] = {1, 0, 0};
        if (EGifPutExtensionLeader(s.gif, APPLICATION_EXT_FUNC_CODE) == GIF_ERROR ||
            EGifPutExtensionBlock(s.gif, sizeof kApp, kApp) == GIF_ERROR ||
            EGifPutExtensionBlock(s.gif, sizeof kLoop, kLoop) == GIF_ERROR ||
            EGifPutExtensionTrailer(s.gif) == GIF_ERROR)
            s.fail("loop");
        s.started = true;
    }
    GraphicsControlBlock gcb{};
    gcb.DisposalMode = DISPOSE_BACKGROUND;  // cleared to transparent: no frame shows through the next
    gcb.UserInputFlag = false;
    gcb.DelayTime = s.delay;
    gcb.TransparentColor = 0;
    GifByteType control[4];
    const size_t control_bytes = EGifGCBToExtension(&gcb, control);
    if (EGifPutExtension(s.gif, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(control_bytes), control) == GIF_ERROR)
        s.fail("frame control");
    // The comparison is with the first frame, not the previous one. A match reuses the screen's
    // colours; otherwise the frame carries its own 256 entries, 768 bytes in the file, even if the
    // frame before had the same ones.
    const bool own_colours = !std::equal(s.palette.begin(), s.palette.end(), frame.palette.begin());
    if (own_colours) fill_map(*s.local, frame.palette);
    // Only the rectangle around the frame's visible pixels: the area is clear
    // before each frame, so what lies outside it shows as transparent all
    // the same (an empty frame is one transparent pixel).
    const Box box = visible_box(frame);
    if (EGifPutImageDesc(s.gif, box.x, box.y, box.w, box.h, false, own_colours ? s.local : nullptr) == GIF_ERROR)
        s.fail("frame");
    const auto w = static_cast<std::size_t>(s.width);
    // giflib expects exactly box.w * box.h pixels after the descriptor. Rows are cut from the
    // full-width frame: with width 320, box.x 5 and y 2, copying starts at pixel 645.
    for (int y = box.y; y < box.y + box.h; ++y) {
        const auto from = static_cast<std::ptrdiff_t>(static_cast<std::size_t>(y) * w) + box.x;
        std::copy_n(frame.pixels.begin() + from, box.w, s.row.begin());
        if (EGifPutLine(s.gif, s.row.data(), box.w) == GIF_ERROR) s.fail("pixels");
    }
}

void GifAnimation::finish() {
    State& s = *s_;
    // Without any frame the screen descriptor is still due, so that the trailer follows a proper
    // header.
    if (!s.started && EGifPutScreenDesc(s.gif, s.width, s.height, 8, 0, s.global) == GIF_ERROR) s.fail("screen");
    int error = 0;
    GifFileType* gif = s.gif;
    // Cleared before the close so that the destructor can't close the same file again, even if
    // this function throws.
    s.gif = nullptr;
    // Closing writes the trailer, so the sink can still refuse here. The error comes back in a
    // local because the GifFileType is gone afterwards.
    if (EGifCloseFile(gif, &error) == GIF_ERROR || s.refused) {
        if (s.refused) throw std::runtime_error("its bytes could not be written");
        throw std::runtime_error(std::string("giflib: ") + GifErrorString(error));
    }
}

// ---------------------------------------------------------------------------
// WebP

// Each frame is encoded on its own, lossless, as the smaller of two
// rectangles (each with its corner moved up and left to even coordinates,
// as the format wants): the one around its visible pixels, shown without
// blending once the last frame's rectangle is cleared to transparent (as
// the GIF's frames are), when that leaves the canvas transparent; or the
// one around the pixels that differ from the last picture, drawn over it,
// its unchanged pixels made transparent and blended when none of the
// changed ones is transparent. libwebp's own animation encoder makes much
// the same choice, but comparing each frame with the canvas before it
// column by column, in both ways the last frame could have been disposed
// of: a sixth of a run that wrote a GAL archive's animations went to that.

namespace {

// The longest a frame of a WebP is shown, in milliseconds (24 bits).
constexpr std::int64_t kWebpMostMs = (1 << 24) - 1;

// The container, put together here: "RIFF" and the size of what follows,
// "WEBP", a VP8X chunk (the canvas; animated, with or without alpha), an
// ANIM chunk (transparent background, looping for ever) and one ANMF chunk
// a frame (its place, size, time, blending and disposal, then its VP8L
// chunk). Every number is little-endian; a chunk of an odd size is padded
// with a 0 byte that its size does not count.
constexpr std::size_t kRiffHeadBytes = 12;
constexpr std::size_t kChunkHeadBytes = 8;
constexpr std::size_t kVp8xBytes = 10;
constexpr std::size_t kAnimBytes = 6;
constexpr std::size_t kAnmfHeadBytes = 16;
// Where the first ANMF chunk starts.
constexpr std::size_t kFramesAt = kRiffHeadBytes + kChunkHeadBytes + kVp8xBytes + kChunkHeadBytes + kAnimBytes;
constexpr std::uint8_t kVp8xAnimation = 0x02;
constexpr std::uint8_t kVp8xAlpha = 0x10;
constexpr std::uint8_t kAnmfDisposeToBackground = 0x01;
constexpr std::uint8_t kAnmfNoBlend = 0x02;
// The widest and tallest a VP8L picture can be (14 bits).
constexpr int kWebpMostSide = 16383;

void put_le(std::vector<std::uint8_t>& out, std::uint32_t value, int bytes) {
    for (int k = 0; k < bytes; ++k) out.push_back(static_cast<std::uint8_t>(value >> (8 * k)));
}
void put_tag(std::vector<std::uint8_t>& out, const char (&tag)[5]) { out.insert(out.end(), tag, tag + 4); }
void put_vp8l(std::vector<std::uint8_t>& out, const std::vector<std::uint8_t>& vp8l) {
    put_tag(out, "VP8L");
    put_le(out, static_cast<std::uint32_t>(vp8l.size()), 4);
    out.insert(out.end(), vp8l.begin(), vp8l.end());
    if (vp8l.size() & 1) out.push_back(0);
}

// Sets `out` to the VP8L bitstream (from its signature byte on, without its
// chunk head) of the width x height picture whose rows of indices start
// `stride` bytes apart at `indices`, index i shown as `colours[i]`, as
// libwebp encodes it: lossless at its lowest effort. Its WebPConfig and
// WebPPicture are this call's own, so tasks may call it at once.
void encode_vp8l(const std::uint8_t* indices, std::size_t stride, int width, int height,
                 const std::array<std::uint32_t, 256>& colours, std::vector<std::uint8_t>& out) {
    const auto fail = [](const char* what) { throw std::runtime_error(std::string("libwebp: ") + what); };
    WebPConfig config;
    if (!WebPConfigInit(&config)) fail("version");
    config.lossless = 1;
    config.method = 0;  // the fastest lossless effort: indexed sprite frames gain little from more
    // Every quality took the same time; 75 and 100 made the GAL frames 0.5 %
    // smaller and the sample disc's 0.1 % larger, 0 and 25 the GAL frames
    // 22 % larger.
    config.quality = 50;
    config.exact = 1;  // transparent pixels are 0 already: nothing to clear
    if (!WebPValidateConfig(&config)) fail("configuration");
    struct Encoding {
        WebPPicture picture{};
        WebPMemoryWriter writer{};
        bool made = false;
        ~Encoding() {
            WebPMemoryWriterClear(&writer);
            if (made) WebPPictureFree(&picture);
        }
    } e;
    if (!WebPPictureInit(&e.picture)) fail("version");
    e.picture.use_argb = 1;
    e.picture.width = width;
    e.picture.height = height;
    if (!WebPPictureAlloc(&e.picture)) fail("out of memory");
    e.made = true;
    const auto w = static_cast<std::size_t>(width);
    const auto argb_stride = static_cast<std::size_t>(e.picture.argb_stride);
    for (std::size_t y = 0; y < static_cast<std::size_t>(height); ++y) {
        const std::uint8_t* in = indices + y * stride;
        std::uint32_t* to = e.picture.argb + y * argb_stride;
        for (std::size_t x = 0; x < w; ++x) to[x] = colours[in[x]];
    }
    WebPMemoryWriterInit(&e.writer);
    e.picture.writer = WebPMemoryWrite;
    e.picture.custom_ptr = &e.writer;
    if (!WebPEncode(&config, &e.picture)) {
        if (e.picture.error_code == VP8_ENC_ERROR_OUT_OF_MEMORY) fail("out of memory");
        fail("frame");
    }
    // libwebp writes a whole file, "RIFF", its size, "WEBP", then the one
    // VP8L chunk: its bitstream is what the container here takes.
    const std::uint8_t* file = e.writer.mem;
    const std::size_t at = kRiffHeadBytes + kChunkHeadBytes;
    if (e.writer.size < at || std::memcmp(file + kRiffHeadBytes, "VP8L", 4) != 0) fail("not a VP8L bitstream");
    const std::size_t bytes = std::size_t{file[at - 4]} | std::size_t{file[at - 3]} << 8 |
                              std::size_t{file[at - 2]} << 16 | std::size_t{file[at - 1]} << 24;
    if (bytes < 5 || bytes > e.writer.size - at) fail("not a VP8L bitstream");
    out.assign(file + at, file + at + bytes);
}

}  // namespace

struct WebpAnimation::State {
    TaskRunner runner;
    int width = 0, height = 0;
    int duration = 0;
    std::int64_t timestamp = 0;
    // The frame being added: its indices (those left as they were made 0
    // where it is drawn over the last picture), their colours, and the
    // colours it shows.
    std::vector<std::uint8_t> indices;
    std::array<std::uint32_t, 256> argb{};
    std::vector<std::uint32_t> canvas;
    // The picture shown last: its colours.
    std::vector<std::uint32_t> shown;
    std::vector<std::uint8_t> row_differs;  // per row of the frame being added: not as shown
    Box drawn;                              // around every pixel shown that is not transparent
    bool clears_all = false;                // the last picture's rectangle holds every visible pixel of it
    // Every picture so far, in order, each encoded here or by a task of
    // the runner's (a deque: a task's picture stays where it is).
    struct Shown {
        Box box;             // its rectangle
        bool blend = false;  // drawn over the picture before it
        bool clear = false;  // its rectangle cleared before the next
        std::int64_t ms = 0;
        std::vector<std::uint8_t> encoded;  // a VP8L bitstream
        std::exception_ptr error;           // its encoding failed
    };
    std::deque<Shown> pictures;
    std::atomic<std::size_t> encoding{0};  // tasks not yet done

    // A task still encoding writes into `pictures`.
    ~State() { wait_for(0); }
    State() = default;
    State(const State&) = delete;
    State& operator=(const State&) = delete;

    [[noreturn]] static void fail(const char* what) { throw std::runtime_error(std::string("WebP: ") + what); }

    void wait_for(std::size_t at_most) {
        if (encoding.load(std::memory_order_acquire) > at_most)
            runner.help_until([this, at_most] { return encoding.load(std::memory_order_acquire) <= at_most; });
    }
    // The rectangle `b` of the frame being added, encoded into `p`: by a
    // task when there is a runner (the rectangle's indices copied for it),
    // else at once.
    void encode(const Box& b, Shown& p) {
        const auto w = static_cast<std::size_t>(width);
        const std::uint8_t* from = indices.data() + static_cast<std::size_t>(b.y) * w + static_cast<std::size_t>(b.x);
        if (!runner.run) {
            encode_vp8l(from, w, b.w, b.h, argb, p.encoded);
            return;
        }
        // At most this many of a group's pictures wait to be encoded: the
        // copies of their rectangles are what they hold.
        constexpr std::size_t kMostWaiting = 32;
        wait_for(kMostWaiting - 1);
        std::vector<std::uint8_t> rect(static_cast<std::size_t>(b.w) * static_cast<std::size_t>(b.h));
        for (int y = 0; y < b.h; ++y)
            std::copy_n(from + static_cast<std::size_t>(y) * w, b.w,
                        rect.begin() + static_cast<std::ptrdiff_t>(y) * b.w);
        encoding.fetch_add(1, std::memory_order_relaxed);
        try {
            runner.run([this, &p, rect = std::move(rect), colours = argb, bw = b.w, bh = b.h] {
                try {
                    encode_vp8l(rect.data(), static_cast<std::size_t>(bw), bw, bh, colours, p.encoded);
                } catch (...) {
                    p.error = std::current_exception();
                }
                encoding.fetch_sub(1, std::memory_order_release);
            });
        } catch (...) {
            encoding.fetch_sub(1, std::memory_order_release);
            throw;
        }
    }
    // Every picture's encoding done; the first that failed throws.
    void finish_encoding() {
        wait_for(0);
        for (const Shown& p : pictures) {
            if (p.error) std::rethrow_exception(p.error);
        }
    }
};

WebpAnimation::WebpAnimation(int width, int height, int duration_ms, TaskRunner runner)
    : s_(std::make_unique<State>()) {
    if (width < 1 || height < 1 || width > kWebpMostSide || height > kWebpMostSide)
        throw std::invalid_argument("an animation of " + std::to_string(width) + " x " + std::to_string(height));
    State& s = *s_;
    s.runner = std::move(runner);
    s.width = width;
    s.height = height;
    s.duration = std::max(0, duration_ms);
    const std::size_t pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    s.indices.resize(pixels);
    s.canvas.resize(pixels);
    s.shown.resize(pixels);
    s.row_differs.resize(static_cast<std::size_t>(height));
}

WebpAnimation::~WebpAnimation() = default;

void WebpAnimation::add(const Picture& frame) {
    State& s = *s_;
    check_frame(frame, s.width, s.height);
    // Players count time in an int of milliseconds (libwebp's does).
    if (s.timestamp > std::numeric_limits<int>::max() - s.duration)
        throw std::runtime_error("the animation would last more than 24 days");
    std::array<std::uint32_t, 256>& argb = s.argb;
    for (std::size_t i = 1; i < argb.size(); ++i) {
        const Rgb c = palette_rgb(frame.palette, i);
        argb[i] = 0xFF000000u | std::uint32_t{c.r} << 16 | std::uint32_t{c.g} << 8 | std::uint32_t{c.b};
    }
    const auto w = static_cast<std::size_t>(s.width);
    std::copy(frame.pixels.begin(), frame.pixels.end(), s.indices.begin());
    const auto even = [](Box b) {
        b.w += b.x & 1;
        b.h += b.y & 1;
        b.x &= ~1;
        b.y &= ~1;
        return b;
    };
    const auto join = [](const Box& a, const Box& b) {
        const int x = std::min(a.x, b.x), y = std::min(a.y, b.y);
        return Box{x, y, std::max(a.x + a.w, b.x + b.w) - x, std::max(a.y + a.h, b.y + b.h) - y};
    };
    const Box pixels = visible_box(frame);
    // Outside the frame's visible pixels and the last picture's, both are
    // transparent: only this rectangle is looked at (its corner even, so
    // that the rectangles below, their corners moved to even places, stay
    // within it).
    const bool first = s.pictures.empty();
    const Box area = even(first ? pixels : join(pixels, s.drawn));
    bool same = !first;
    for (int y = area.y; y < area.y + area.h; ++y) {
        const std::size_t at = static_cast<std::size_t>(y) * w + static_cast<std::size_t>(area.x);
        std::uint32_t* out = s.canvas.data() + at;
        const std::uint8_t* in = frame.pixels.data() + at;
        for (std::size_t x = 0; x < static_cast<std::size_t>(area.w); ++x) out[x] = argb[in[x]];
        const bool differs = !first && std::memcmp(out, s.shown.data() + at,
                                                   static_cast<std::size_t>(area.w) * sizeof(std::uint32_t)) != 0;
        s.row_differs[static_cast<std::size_t>(y)] = differs;
        if (differs) same = false;
    }
    s.timestamp += s.duration;
    // A frame that shows what the last showed only makes it last longer.
    if (same) {
        s.pictures.back().ms += s.duration;
        return;
    }
    const Box visible = even(pixels);
    // The rectangle around the pixels that differ from the last picture.
    Box changed{};
    if (!first) {
        int top = -1, bottom = -1, left = s.width, right = -1;
        for (int y = area.y; y < area.y + area.h; ++y) {
            if (!s.row_differs[static_cast<std::size_t>(y)]) continue;
            const std::uint32_t* now = s.canvas.data() + static_cast<std::size_t>(y) * w;
            const std::uint32_t* was = s.shown.data() + static_cast<std::size_t>(y) * w;
            int x0 = area.x;
            while (now[x0] == was[x0]) ++x0;
            int x1 = area.x + area.w - 1;
            while (now[x1] == was[x1]) --x1;
            if (top < 0) top = y;
            bottom = y;
            left = std::min(left, x0);
            right = std::max(right, x1);
        }
        changed = even({left, top, right - left + 1, bottom - top + 1});
    }
    const auto size = [](const Box& b) { return static_cast<std::int64_t>(b.w) * b.h; };
    const bool over = !first && (!s.clears_all || size(changed) < size(visible));
    if (!first) s.pictures.back().clear = !over;
    const Box b = over ? changed : visible;
    State::Shown& picture = s.pictures.emplace_back();
    picture.box = b;
    picture.ms = s.duration;
    // Drawn over the last picture, it is blended unless a pixel that
    // changed is transparent now.
    bool blend = over;
    for (int y = b.y; y < b.y + b.h && blend; ++y) {
        const std::uint32_t* now = s.canvas.data() + static_cast<std::size_t>(y) * w;
        const std::uint32_t* was = s.shown.data() + static_cast<std::size_t>(y) * w;
        for (int x = b.x; x < b.x + b.w; ++x) {
            if (now[x] != was[x] && (now[x] >> 24) == 0) blend = false;
        }
    }
    picture.blend = blend;
    if (blend) {
        // Only pixels in the rectangle changed: those are taken into the
        // picture shown, and those that stay as they were show through.
        for (int y = b.y; y < b.y + b.h; ++y) {
            std::uint32_t* now = s.canvas.data() + static_cast<std::size_t>(y) * w;
            std::uint32_t* was = s.shown.data() + static_cast<std::size_t>(y) * w;
            std::uint8_t* index = s.indices.data() + static_cast<std::size_t>(y) * w;
            for (int x = b.x; x < b.x + b.w; ++x) {
                if (now[x] == was[x])
                    index[x] = 0;
                else
                    was[x] = now[x];
            }
        }
        s.drawn = join(s.drawn, changed);
    } else {
        // Outside `area` both were transparent already.
        for (int y = area.y; y < area.y + area.h; ++y) {
            const std::size_t at = static_cast<std::size_t>(y) * w + static_cast<std::size_t>(area.x);
            std::memcpy(s.shown.data() + at, s.canvas.data() + at,
                        static_cast<std::size_t>(area.w) * sizeof(std::uint32_t));
        }
        s.drawn = pixels;
    }
    s.clears_all = b.x <= visible.x && b.y <= visible.y && b.x + b.w >= visible.x + visible.w &&
                   b.y + b.h >= visible.y + visible.h;
    s.encode(b, picture);
}

std::vector<std::uint8_t> WebpAnimation::finish() {
    State& s = *s_;
    if (s.pictures.empty()) s.fail("no frame");
    s.finish_encoding();
    std::vector<std::uint8_t> file;
    if (s.pictures.size() == 1) {
        // One picture all along: a still one, of the whole canvas (the
        // canvas holds the last frame, which shows that picture).
        std::vector<std::uint8_t> whole;
        encode_vp8l(s.indices.data(), static_cast<std::size_t>(s.width), s.width, s.height, s.argb, whole);
        put_tag(file, "RIFF");
        put_le(file, static_cast<std::uint32_t>(4 + kChunkHeadBytes + whole.size() + (whole.size() & 1)), 4);
        put_tag(file, "WEBP");
        put_vp8l(file, whole);
        return file;
    }
    s.pictures.back().clear = true;
    // Each picture as frames of at most kWebpMostMs; a VP8L header says
    // whether its picture uses alpha (the bit after its two 14-bit sizes).
    std::size_t bytes = kFramesAt;
    bool alpha = false;
    for (const State::Shown& p : s.pictures) {
        const auto frames = static_cast<std::size_t>(std::max<std::int64_t>(1, (p.ms + kWebpMostMs - 1) / kWebpMostMs));
        bytes +=
            frames * (kChunkHeadBytes + kAnmfHeadBytes + kChunkHeadBytes + p.encoded.size() + (p.encoded.size() & 1));
        alpha = alpha || ((p.encoded.at(4) >> 4) & 1) != 0;
    }
    if (bytes - 8 > std::numeric_limits<std::uint32_t>::max() - 1) s.fail("a file of 4 GiB or more");
    file.reserve(bytes);
    put_tag(file, "RIFF");
    put_le(file, static_cast<std::uint32_t>(bytes - 8), 4);
    put_tag(file, "WEBP");
    put_tag(file, "VP8X");
    put_le(file, kVp8xBytes, 4);
    put_le(file, static_cast<std::uint32_t>(kVp8xAnimation | (alpha ? kVp8xAlpha : 0)), 4);
    put_le(file, static_cast<std::uint32_t>(s.width - 1), 3);
    put_le(file, static_cast<std::uint32_t>(s.height - 1), 3);
    put_tag(file, "ANIM");
    put_le(file, kAnimBytes, 4);
    put_le(file, 0, 4);  // the background: transparent
    put_le(file, 0, 2);  // looping for ever
    for (const State::Shown& p : s.pictures) {
        const std::size_t chunk_bytes = kChunkHeadBytes + p.encoded.size() + (p.encoded.size() & 1);
        const auto flags =
            static_cast<std::uint8_t>((p.clear ? kAnmfDisposeToBackground : 0) | (p.blend ? 0 : kAnmfNoBlend));
        std::int64_t left = p.ms;
        do {
            const std::int64_t piece = std::min(left, kWebpMostMs);
            put_tag(file, "ANMF");
            put_le(file, static_cast<std::uint32_t>(kAnmfHeadBytes + chunk_bytes), 4);
            put_le(file, static_cast<std::uint32_t>(p.box.x / 2), 3);
            put_le(file, static_cast<std::uint32_t>(p.box.y / 2), 3);
            put_le(file, static_cast<std::uint32_t>(p.box.w - 1), 3);
            put_le(file, static_cast<std::uint32_t>(p.box.h - 1), 3);
            put_le(file, static_cast<std::uint32_t>(piece), 3);
            file.push_back(flags);
            put_vp8l(file, p.encoded);
            left -= piece;
        } while (left > 0);
    }
    return file;
}

}  // namespace vorkel
