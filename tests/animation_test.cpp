// vorkel-extract --animations: every frame group's GIF and WebP decoded
// back (giflib, libwebp's animation decoder) and compared frame by frame
// with the PNG files the run writes for the same frames; what gifsicle and
// webpmux read of them; and the writer's rules where a group cannot be
// made (frames of two sizes, a WebP over its cap).
#include <gif_lib.h>
#include <gtest/gtest.h>
#include <webp/demux.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "extract/animations.h"
#include "fixtures/sample_disc.h"
#include "frontend/extract_messages.h"
#include "image/animation.h"
#include "image/colour.h"
#include "image/picture_file.h"
#include "tests/test_support.h"

namespace vorkel {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using Json = nlohmann::json;
using testing::TempDir;

constexpr int kDurationMs = 45;  // a GIF shows it as 5 hundredths

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The sample disc extracted once with both formats (the option given
// twice), and with the frames' PNG files to compare against.
struct SampleRun {
    TempDir dir;
    std::string out;
    testing::SplitRun run;
};

const SampleRun& sample_run() {
    static const SampleRun* const r = [] {
        auto* s = new SampleRun;
        const std::string disc = s->dir.path() + "/disc";
        fs::create_directories(disc);
        sample::write_sample_disc(disc);
        s->out = s->dir.path() + "/out";
        s->run = testing::run_split(VORKEL_EXTRACT_EXE,
                                    {"-q", "--animations", "gif", "--animations", "webp", "--frame-duration",
                                     std::to_string(kDurationMs), disc, "-o", s->out},
                                    {"PATH=/usr/bin:/bin"}, s->dir.path());
        return s;
    }();
    return *r;
}

PictureFile read_png(const std::string& path) {
    PictureFile p;
    std::string error;
    const Bytes bytes = testing::read_file(path);
    if (!read_picture_file(bytes, PictureFileFormat::Png, p, error)) ADD_FAILURE() << path << ": " << error;
    return p;
}

// A frame group as the frame data tells it: its tag and its frames' files.
struct Group {
    std::string tag;
    std::vector<std::string> frames;
};

std::vector<Group> groups_of(const std::string& json_path) {
    const Bytes bytes = testing::read_file(json_path);
    const Json data = Json::parse(bytes.begin(), bytes.end());
    std::vector<Group> groups;
    for (const Json& tag : data.at("meta").at("frameTags")) {
        Group g{tag.at("name").get<std::string>(), {}};
        for (int i = tag.at("from").get<int>(); i <= tag.at("to").get<int>(); ++i)
            g.frames.push_back(data.at("frames").at(static_cast<std::size_t>(i)).at("filename").get<std::string>());
        groups.push_back(std::move(g));
    }
    return groups;
}

std::string last_part(const std::string& tag) { return tag.substr(tag.find_last_of('/') + 1); }

// The GIF against its frames: size, frame count, the loop for ever, each
// frame's delay, transparent index 0, disposal, colours and the indices it
// shows.
void check_gif(const std::string& path, const std::vector<PictureFile>& frames) {
    SCOPED_TRACE(path);
    int error = 0;
    GifFileType* gif = DGifOpenFileName(path.c_str(), &error);
    ASSERT_NE(gif, nullptr) << GifErrorString(error);
    const std::unique_ptr<GifFileType, void (*)(GifFileType*)> closer(gif, [](GifFileType* g) {
        int e = 0;
        DGifCloseFile(g, &e);
    });
    ASSERT_EQ(DGifSlurp(gif), GIF_OK) << GifErrorString(gif->Error);
    EXPECT_EQ(gif->SWidth, frames.at(0).width);
    EXPECT_EQ(gif->SHeight, frames.at(0).height);
    ASSERT_EQ(static_cast<std::size_t>(gif->ImageCount), frames.size());

    // NETSCAPE2.0, then a sub-block of 1 and a loop count of 0.
    const SavedImage& first = gif->SavedImages[0];
    bool loops = false;
    for (int k = 0; k + 1 < first.ExtensionBlockCount; ++k) {
        const ExtensionBlock& app = first.ExtensionBlocks[k];
        const ExtensionBlock& sub = first.ExtensionBlocks[k + 1];
        loops = loops || (app.Function == APPLICATION_EXT_FUNC_CODE && app.ByteCount == 11 &&
                          std::string(reinterpret_cast<const char*>(app.Bytes), 11) == "NETSCAPE2.0" &&
                          sub.ByteCount == 3 && sub.Bytes[0] == 1 && sub.Bytes[1] == 0 && sub.Bytes[2] == 0);
    }
    EXPECT_TRUE(loops);

    for (std::size_t i = 0; i < frames.size(); ++i) {
        SCOPED_TRACE("frame " + std::to_string(i));
        const PictureFile& png = frames[i];
        const SavedImage& image = gif->SavedImages[i];
        GraphicsControlBlock gcb{};
        ASSERT_EQ(DGifSavedExtensionToGCB(gif, static_cast<int>(i), &gcb), GIF_OK);
        EXPECT_EQ(gcb.DelayTime, 5);
        EXPECT_EQ(gcb.TransparentColor, 0);
        EXPECT_EQ(gcb.DisposalMode, DISPOSE_BACKGROUND);
        // The frame's rectangle within the screen; outside it the area
        // shows transparent (each frame starts from a clear area).
        const GifImageDesc& d = image.ImageDesc;
        ASSERT_TRUE(d.Left >= 0 && d.Top >= 0 && d.Width >= 1 && d.Height >= 1 && d.Left + d.Width <= png.width &&
                    d.Top + d.Height <= png.height);
        EXPECT_FALSE(d.Interlace);
        Bytes shown(png.pixels.size(), 0);
        for (int y = 0; y < d.Height; ++y) {
            std::copy_n(image.RasterBits + static_cast<std::ptrdiff_t>(y) * d.Width, d.Width,
                        shown.begin() + static_cast<std::ptrdiff_t>(d.Top + y) * png.width + d.Left);
        }
        ASSERT_TRUE(shown == png.pixels);
        const ColorMapObject* map = image.ImageDesc.ColorMap != nullptr ? image.ImageDesc.ColorMap : gif->SColorMap;
        ASSERT_NE(map, nullptr);
        ASSERT_EQ(map->ColorCount, 256);
        for (int c = 0; c < 256; ++c) {
            const Rgb want = png.palette[static_cast<std::size_t>(c)];
            const GifColorType got = map->Colors[c];
            ASSERT_TRUE(got.Red == want.r && got.Green == want.g && got.Blue == want.b) << "colour " << c;
        }
    }
}

// A PNG frame as the WebP should show it: RGBA, index 0 fully transparent.
Bytes rgba_of(const PictureFile& png) {
    Bytes out;
    out.reserve(png.pixels.size() * 4);
    for (const std::uint8_t index : png.pixels) {
        const Rgb c = png.palette[index];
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
    for (std::size_t k = 0; k < want.size(); k += 4) {
        if (got[k + 3] != want[k + 3]) return false;
        if (want[k + 3] != 0 && !std::equal(want.begin() + static_cast<std::ptrdiff_t>(k),
                                            want.begin() + static_cast<std::ptrdiff_t>(k + 3), got + k))
            return false;
    }
    return true;
}

using WebpDecoder = std::unique_ptr<WebPAnimDecoder, void (*)(WebPAnimDecoder*)>;

// libwebp's animation decoder over `bytes`, giving RGBA canvases; null when
// it does not take them.
WebpDecoder webp_decoder(const std::vector<std::uint8_t>& bytes) {
    const WebPData data{bytes.data(), bytes.size()};
    WebPAnimDecoderOptions options;
    if (!WebPAnimDecoderOptionsInit(&options)) return {nullptr, WebPAnimDecoderDelete};
    options.color_mode = MODE_RGBA;
    return {WebPAnimDecoderNew(&data, &options), WebPAnimDecoderDelete};
}

// The WebP against its frames: canvas, the loop for ever, and at the start
// of every frame's time the picture that frame is. libwebp merges a frame
// into the last when both show the same, so the file holds one frame per
// run of equal frames, and lasts as long as all of them.
void check_webp(const std::string& path, const std::vector<PictureFile>& frames) {
    SCOPED_TRACE(path);
    const Bytes bytes = testing::read_file(path);
    const WebpDecoder decoder = webp_decoder(bytes);
    ASSERT_NE(decoder, nullptr);
    WebPAnimInfo info{};
    ASSERT_TRUE(WebPAnimDecoderGetInfo(decoder.get(), &info));
    EXPECT_EQ(info.canvas_width, static_cast<std::uint32_t>(frames.at(0).width));
    EXPECT_EQ(info.canvas_height, static_cast<std::uint32_t>(frames.at(0).height));
    EXPECT_EQ(info.loop_count, 0u);

    std::vector<Bytes> want;
    std::size_t runs = 0;
    for (const PictureFile& f : frames) {
        want.push_back(rgba_of(f));
        if (want.size() == 1 || want.back() != want[want.size() - 2]) ++runs;
    }
    EXPECT_EQ(info.frame_count, runs);

    std::size_t next = 0;  // the first frame not yet seen
    int start = 0;
    int timestamp = 0;
    std::uint32_t decoded = 0;
    while (WebPAnimDecoderHasMoreFrames(decoder.get())) {
        std::uint8_t* rgba = nullptr;
        ASSERT_TRUE(WebPAnimDecoderGetNext(decoder.get(), &rgba, &timestamp));
        ++decoded;
        // Shown from `start` to `timestamp`: every frame starting then.
        for (; next < frames.size() && static_cast<int>(next) * kDurationMs < timestamp; ++next)
            EXPECT_TRUE(same_rgba(want[next], rgba)) << "frame " << next << " at " << start << " ms";
        start = timestamp;
    }
    EXPECT_EQ(decoded, info.frame_count);
    EXPECT_EQ(next, frames.size());
    EXPECT_EQ(timestamp, static_cast<int>(frames.size()) * kDurationMs);
}

// Every group of GAL (GAL/), an archive in a folder below (EXTRA/GAL_B/)
// and TIBI, each in both formats; nothing else is an animation.
TEST(ExtractAnimations, EveryGroupDecodesToItsFramesPngs) {
    const SampleRun& s = sample_run();
    ASSERT_EQ(s.run.exit_code, 0) << s.run.err;
    EXPECT_EQ(s.run.err, "");
    std::size_t checked = 0;
    for (const auto& [folder, name] :
         std::vector<std::pair<std::string, std::string>>{{"GAL", "GAL"}, {"EXTRA/GAL_B", "GAL_B"}, {"TIBI", "TIBI"}}) {
        SCOPED_TRACE(folder);
        const std::string dir = s.out + "/" + folder;
        const std::vector<Group> groups = groups_of(dir + "/" + name + ".json");
        ASSERT_FALSE(groups.empty());
        std::vector<std::string> expected;
        for (const Group& g : groups) {
            const std::string stem = dir + "/" + name + "_" + last_part(g.tag);
            std::vector<PictureFile> frames;
            for (const std::string& f : g.frames) frames.push_back(read_png(dir + "/" + f));
            check_gif(stem + ".gif", frames);
            check_webp(stem + ".webp", frames);
            expected.push_back(name + "_" + last_part(g.tag) + ".gif");
            expected.push_back(name + "_" + last_part(g.tag) + ".webp");
            ++checked;
        }
        std::vector<std::string> found;
        for (const std::string& f : testing::list_dir(dir)) {
            if (f.ends_with(".gif") || f.ends_with(".webp")) found.push_back(f);
        }
        std::sort(expected.begin(), expected.end());
        std::sort(found.begin(), found.end());
        EXPECT_EQ(found, expected);
    }
    EXPECT_GT(checked, 20u);
    // The names the manual page gives as examples.
    for (const char* file : {"GAL/GAL_s04g00.gif", "EXTRA/GAL_B/GAL_B_s04g00.webp", "TIBI/TIBI_c05g00.gif"})
        EXPECT_TRUE(testing::file_exists(s.out + "/" + file)) << file;
    // OPENING's screens and the single pictures have none.
    for (const auto& entry : fs::recursive_directory_iterator(s.out)) {
        const std::string rel = fs::relative(entry.path(), s.out).string();
        if (entry.path().extension() == ".gif" || entry.path().extension() == ".webp") {
            EXPECT_TRUE(rel.starts_with("GAL/") || rel.starts_with("EXTRA/GAL_B/") || rel.starts_with("TIBI/")) << rel;
        }
    }
}

// gifsicle and webpmux read the files: frame count, the loop, the delays.
TEST(ExtractAnimations, GifsicleAndWebpmuxReadThem) {
    const SampleRun& s = sample_run();
    ASSERT_EQ(s.run.exit_code, 0) << s.run.err;
    const std::string gif = s.out + "/TIBI/TIBI_c05g00.gif";
    const std::string webp = s.out + "/TIBI/TIBI_c05g00.webp";
    const std::vector<Group> groups = groups_of(s.out + "/TIBI/TIBI.json");
    const auto group =
        std::find_if(groups.begin(), groups.end(), [](const Group& g) { return last_part(g.tag) == "c05g00"; });
    ASSERT_NE(group, groups.end());
    const std::string frames = std::to_string(group->frames.size());
    struct Tool {
        std::vector<std::string> command;
        std::vector<std::string> says;
    };
    const Tool tools[] = {
        {{"gifsicle", "--info", gif},
         {frames + " images", "loop forever", "logical screen 64x64", "delay 0.05s", "transparent 0"}},
        {{"webpmux", "-info", webp},
         {"Canvas size: 64 x 64", "Loop Count : 0", "Number of frames: ", "animation transparency", " 45 "}},
    };
    for (const Tool& tool : tools) {
        SCOPED_TRACE(tool.command[0]);
        std::vector<std::string> args = tool.command;
        const testing::SplitRun r = testing::run_split("/usr/bin/env", args, {"PATH=/usr/bin:/bin"}, s.dir.path());
        if (r.exit_code == 127) GTEST_SKIP() << tool.command[0] << " is not installed";
        ASSERT_EQ(r.exit_code, 0) << r.err;
        for (const std::string& part : tool.says) EXPECT_TRUE(contains(r.out, part)) << part << " in\n" << r.out;
        if (tool.command[0] == "gifsicle") {
            std::size_t delays = 0;
            for (std::size_t at = 0; (at = r.out.find("delay 0.05s", at)) != std::string::npos; ++at) ++delays;
            EXPECT_EQ(delays, group->frames.size());
        }
    }
}

// webpinfo finds every WebP file of the sample run whole: its chunks, their
// sizes and flags, and each frame's bitstream header.
TEST(ExtractAnimations, WebpinfoFindsNoErrorInAnyWebp) {
    const SampleRun& s = sample_run();
    ASSERT_EQ(s.run.exit_code, 0) << s.run.err;
    std::vector<std::string> args = {"webpinfo"};
    for (const auto& entry : fs::recursive_directory_iterator(s.out)) {
        if (entry.path().extension() == ".webp") args.push_back(entry.path().string());
    }
    ASSERT_GT(args.size(), 20u);
    const testing::SplitRun r = testing::run_split("/usr/bin/env", args, {"PATH=/usr/bin:/bin"}, s.dir.path());
    if (r.exit_code == 127) GTEST_SKIP() << "webpinfo is not installed";
    std::size_t whole = 0;
    for (std::size_t at = 0; (at = r.out.find("No error detected.", at)) != std::string::npos; ++at) ++whole;
    EXPECT_EQ(whole, args.size() - 1) << r.out << r.err;
    EXPECT_FALSE(contains(r.out + r.err, "Errors detected")) << r.out << r.err;
    EXPECT_FALSE(contains(r.out + r.err, "Warning")) << r.out << r.err;
}

// An animation already there is left alone and reported like any output,
// replaced with --overwrite, skipped quietly with --skip-existing; the
// other animations are written either way and no temporary file is left.
TEST(ExtractAnimations, ExistingAnimationsFollowTheRuleForExistingFiles) {
    const SampleRun& s = sample_run();
    ASSERT_EQ(s.run.exit_code, 0) << s.run.err;
    TempDir t;
    const std::string disc = t.path() + "/disc";
    fs::create_directories(disc);
    for (const char* f : {"PAL.BIN", "0", "GAL.BIN"}) fs::copy_file(s.dir.path() + "/disc/" + f, disc + "/" + f);
    const Bytes old = {'o', 'l', 'd'};
    struct Row {
        const char* flag;
        int exit_code;
        bool replaced;
        bool reported;
    };
    const Row rows[] = {{"", 1, false, true}, {"--overwrite", 0, true, false}, {"--skip-existing", 0, false, false}};
    int run = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.flag);
        const std::string out = t.path() + "/out" + std::to_string(run++);
        fs::create_directories(out + "/GAL");
        testing::write_bytes(out + "/GAL/GAL_s04g00.gif", old);
        std::vector<std::string> args = {"-q", "--animations", "gif", "--frame-duration", std::to_string(kDurationMs),
                                         disc, "-o",           out};
        if (*row.flag != 0) args.insert(args.begin(), row.flag);
        const testing::SplitRun r = testing::run_split(VORKEL_EXTRACT_EXE, args, {"PATH=/usr/bin:/bin"}, t.path());
        EXPECT_EQ(r.exit_code, row.exit_code) << r.err;
        EXPECT_EQ(contains(r.err, "GAL.BIN: 1 output file(s) exist already, left alone"), row.reported) << r.err;
        const Bytes now = testing::read_file(out + "/GAL/GAL_s04g00.gif");
        if (row.replaced) {
            EXPECT_EQ(now, testing::read_file(s.out + "/GAL/GAL_s04g00.gif"));
        } else {
            EXPECT_EQ(now, old);
        }
        // Every other group's animation as in the sample run, nothing more.
        for (const std::string& f : testing::list_dir(out + "/GAL")) {
            EXPECT_FALSE(contains(f, ".vorkel-tmp")) << f;
            if (f.ends_with(".gif") && f != "GAL_s04g00.gif") {
                EXPECT_EQ(testing::read_file(out + "/GAL/" + f), testing::read_file(s.out + "/GAL/" + f)) << f;
            }
        }
        std::size_t expected = 0;  // the sample run's files but its WebP ones
        for (const std::string& f : testing::list_dir(s.out + "/GAL")) expected += f.ends_with(".webp") ? 0 : 1;
        EXPECT_EQ(testing::list_dir(out + "/GAL").size(), expected);
    }
}

TEST(Animation, GifDelaysAreTheNearestHundredth) {
    const std::pair<int, int> rows[] = {{0, 0},  {1, 1},    {4, 1},    {5, 1},    {14, 1},         {15, 2},
                                        {45, 5}, {100, 10}, {104, 10}, {105, 11}, {655350, 65535}, {1000000, 65535}};
    for (const auto& [ms, hundredths] : rows) EXPECT_EQ(gif_delay(ms), hundredths) << ms << " ms";
}

// A small frame of `value` everywhere but pixel 0, with a grey palette.
struct Frame {
    int width, height;
    std::vector<std::uint8_t> pixels;
    std::array<std::uint8_t, kPaletteBytes> palette{};
    Frame(int w, int h, std::uint8_t value) : width(w), height(h), pixels(static_cast<std::size_t>(w * h), value) {
        pixels[0] = 0;
        for (std::size_t i = 0; i < 256; ++i) palette[2 * i + 1] = static_cast<std::uint8_t>(i & 0x1F);
    }
    Picture view() const {
        Picture p;
        p.width = width;
        p.height = height;
        p.pixels = pixels;
        p.palette = palette;
        p.numbering = Numbering::Frame;
        return p;
    }
};

TEST(Animation, EncodersRefuseAFrameOfAnotherSize) {
    Bytes gif;
    GifAnimation g(4, 4, 100, [&](std::span<const std::uint8_t> b) {
        gif.insert(gif.end(), b.begin(), b.end());
        return true;
    });
    g.add(Frame(4, 4, 1).view());
    EXPECT_THROW(g.add(Frame(4, 5, 1).view()), std::invalid_argument);
    WebpAnimation w(4, 4, 100);
    w.add(Frame(4, 4, 1).view());
    EXPECT_THROW(w.add(Frame(5, 4, 1).view()), std::invalid_argument);
    EXPECT_THROW(GifAnimation(0, 4, 100, [](std::span<const std::uint8_t>) { return true; }), std::invalid_argument);
}

// A GIF stores each frame's rectangle around its visible pixels: an empty
// frame, one pixel in the last corner, and a full one all show as they are.
// The last frame's palette differs from the first's in the colours it
// shows: it brings a colour table of its own, the others use the screen's.
TEST(Animation, GifFramesShowTheirPixelsWhateverTheirRectangle) {
    std::vector<Frame> frames = {Frame(5, 3, 0), Frame(5, 3, 0), Frame(5, 3, 7)};
    frames[1].pixels.back() = 9;
    frames[2].pixels[0] = 3;
    for (const std::size_t i : {3, 7}) {
        frames[2].palette[2 * i] = static_cast<std::uint8_t>(0x7C);  // red, for grey
        frames[2].palette[2 * i + 1] = 0;
    }
    Bytes file;
    {
        GifAnimation g(5, 3, 100, [&](std::span<const std::uint8_t> b) {
            file.insert(file.end(), b.begin(), b.end());
            return true;
        });
        for (const Frame& f : frames) g.add(f.view());
        g.finish();
    }
    struct Reader {
        const Bytes* bytes;
        std::size_t at = 0;
    } reader{&file};
    int error = 0;
    GifFileType* gif = DGifOpen(
        &reader,
        [](GifFileType* g, GifByteType* out, int n) {
            auto* r = static_cast<Reader*>(g->UserData);
            const auto count = std::min(static_cast<std::size_t>(n), r->bytes->size() - r->at);
            std::copy_n(r->bytes->begin() + static_cast<std::ptrdiff_t>(r->at), count, out);
            r->at += count;
            return static_cast<int>(count);
        },
        &error);
    ASSERT_NE(gif, nullptr);
    ASSERT_EQ(DGifSlurp(gif), GIF_OK);
    ASSERT_EQ(gif->ImageCount, 3);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const GifImageDesc& d = gif->SavedImages[i].ImageDesc;
        Bytes shown(15, 0);
        for (int y = 0; y < d.Height; ++y) {
            for (int x = 0; x < d.Width; ++x)
                shown.at(static_cast<std::size_t>((d.Top + y) * 5 + d.Left + x)) =
                    gif->SavedImages[i].RasterBits[y * d.Width + x];
        }
        EXPECT_EQ(shown, frames[static_cast<std::size_t>(i)].pixels);
        const ColorMapObject* own = gif->SavedImages[i].ImageDesc.ColorMap;
        EXPECT_EQ(own != nullptr, i == 2);
        const ColorMapObject* map = own != nullptr ? own : gif->SColorMap;
        ASSERT_NE(map, nullptr);
        ASSERT_EQ(map->ColorCount, 256);
        for (const std::uint8_t v : shown) {
            const Rgb want = palette_rgb(frames[static_cast<std::size_t>(i)].palette, v);
            const GifColorType got = map->Colors[v];
            EXPECT_TRUE(got.Red == want.r && got.Green == want.g && got.Blue == want.b) << "index " << int{v};
        }
    }
    EXPECT_EQ(gif->SavedImages[0].ImageDesc.Width * gif->SavedImages[0].ImageDesc.Height, 1);
    EXPECT_EQ(gif->SavedImages[1].ImageDesc.Left, 4);
    EXPECT_EQ(gif->SavedImages[1].ImageDesc.Top, 2);
    int e = 0;
    DGifCloseFile(gif, &e);
}

// Every WebP frame shows its picture whole at its time, whichever way it
// is stored: its visible pixels at odd and at even places, none at all, a
// few pixels changed over an opaque picture (drawn over it), one of them
// made transparent again (not blended), and a small sprite after them
// (the last frame's rectangle cleared would leave the picture before it
// there). A WebP frame lasts at most
// 16,777,215 ms: a picture shown longer is that frame again for the rest.
TEST(Animation, WebpFramesShowTheirPicturesForTheirWholeTime) {
    const auto with = [](Frame f, std::initializer_list<std::pair<std::size_t, std::uint8_t>> set) {
        for (const auto& [at, index] : set) f.pixels.at(at) = index;
        return f;
    };
    struct Shown {
        std::size_t frame;
        int until;
    };
    struct Case {
        const char* name;
        int duration;
        std::vector<Frame> frames;
        std::vector<Shown> shown;
    };
    const Frame dot = with(Frame(5, 3, 0), {{8, 7}});  // (3, 1)
    const Frame full = Frame(6, 4, 5);                 // all opaque but (0, 0)
    constexpr int kLong = 10'000'000;
    const std::vector<Case> cases = {
        {"sprites",
         kLong,
         {dot, dot, with(Frame(5, 3, 0), {{14, 9}, {6, 2}}), Frame(5, 3, 0)},
         {{0, (1 << 24) - 1}, {0, 2 * kLong}, {2, 3 * kLong}, {3, 4 * kLong}}},
        {"changes over a picture",
         100,
         {full, with(full, {{16, 9}}), with(full, {{16, 0}, {23, 3}}), with(full, {{3, 1}}), full,
          with(Frame(6, 4, 0), {{14, 4}})},
         {{0, 100}, {1, 200}, {2, 300}, {3, 400}, {4, 500}, {5, 600}}},
    };
    const auto rgba = [](const Frame& f) {
        Bytes out;
        for (const std::uint8_t index : f.pixels) {
            const Rgb c = palette_rgb(f.palette, index);
            out.insert(out.end(), {c.r, c.g, c.b, static_cast<std::uint8_t>(index == 0 ? 0 : 255)});
        }
        return out;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WebpAnimation w(c.frames[0].width, c.frames[0].height, c.duration);
        for (const Frame& f : c.frames) w.add(f.view());
        const std::vector<std::uint8_t> file = w.finish();
        const WebpDecoder decoder = webp_decoder(file);
        ASSERT_NE(decoder, nullptr);
        for (const Shown& e : c.shown) {
            SCOPED_TRACE(e.until);
            ASSERT_TRUE(WebPAnimDecoderHasMoreFrames(decoder.get()));
            std::uint8_t* got = nullptr;
            int timestamp = 0;
            ASSERT_TRUE(WebPAnimDecoderGetNext(decoder.get(), &got, &timestamp));
            EXPECT_EQ(timestamp, e.until);
            const Bytes want = rgba(c.frames[e.frame]);
            for (std::size_t k = 0; k < want.size(); k += 4) {
                if (want[k + 3] == 0)
                    EXPECT_EQ(got[k + 3], 0) << "pixel " << k / 4;
                else
                    EXPECT_TRUE(std::equal(want.begin() + static_cast<std::ptrdiff_t>(k),
                                           want.begin() + static_cast<std::ptrdiff_t>(k + 4), got + k))
                        << "pixel " << k / 4;
            }
        }
        EXPECT_FALSE(WebPAnimDecoderHasMoreFrames(decoder.get()));
    }
}

// Frames encoded by tasks give the bytes encoded at once give, whatever
// order the tasks run in: here they wait until the animation waits for
// them and then run last first, and more of them are handed over than may
// wait at a time. An animation let go of with tasks still waiting runs
// them before its pictures go.
TEST(Animation, WebpFramesEncodedByTasksGiveTheSameFile) {
    std::vector<Frame> frames;
    for (int k = 0; k < 70; ++k) {
        Frame f(9, 7, 0);
        for (int p = 0; p <= k % 11; ++p)
            f.pixels.at(static_cast<std::size_t>((3 * p + k) % 63)) = static_cast<std::uint8_t>(1 + (k + p) % 20);
        frames.push_back(f);
        if (k % 9 == 0) frames.push_back(f);  // merged into the last
    }
    std::vector<std::function<void()>> waiting;
    std::size_t ran = 0;
    const TaskRunner runner{[&](std::function<void()> task) { waiting.push_back(std::move(task)); },
                            [&](const std::function<bool()>& done) {
                                while (!done()) {
                                    ASSERT_FALSE(waiting.empty()) << "waits for tasks never handed over";
                                    const std::function<void()> task = std::move(waiting.back());
                                    waiting.pop_back();
                                    task();
                                    ++ran;
                                }
                            }};
    WebpAnimation at_once(9, 7, 80);
    WebpAnimation by_tasks(9, 7, 80, runner);
    for (const Frame& f : frames) {
        at_once.add(f.view());
        by_tasks.add(f.view());
        EXPECT_LE(waiting.size(), 32u);
    }
    EXPECT_FALSE(waiting.empty());
    EXPECT_EQ(by_tasks.finish(), at_once.finish());
    EXPECT_TRUE(waiting.empty());
    EXPECT_GT(ran, 32u);
    {
        WebpAnimation dropped(9, 7, 80, runner);
        for (int k = 0; k < 5; ++k) dropped.add(frames[static_cast<std::size_t>(k)].view());
        EXPECT_FALSE(waiting.empty());
    }
    EXPECT_TRUE(waiting.empty());
}

// Records what a writer hands over, per file, as a real run's output would
// put it in place.
class RecordingOutput : public extract::FileOutput {
public:
    RecordingOutput() : FileOutput("OUT", "DIR") {}
    void picture(const std::string&, const Picture&) override {}
    void picture(const std::string&, std::shared_ptr<const OwnedPicture>) override {}
    void text(const std::string&, const std::string&) override {}
    void begin_text(const std::string&) override {}
    void append_text(std::string_view) override {}
    void end_text() override {}
    bool begin_bytes(int slot, const std::string& name) override {
        open_[slot] = {name, {}};
        return true;
    }
    bool append_bytes(int slot, std::span<const std::uint8_t> bytes) override {
        open_.at(slot).second.insert(open_.at(slot).second.end(), bytes.begin(), bytes.end());
        return true;
    }
    bool end_bytes(int slot) override {
        files[open_.at(slot).first] = open_.at(slot).second;
        open_.erase(slot);
        return true;
    }
    void abandon_bytes(int slot) override { open_.erase(slot); }
    std::map<std::string, Bytes> files;  // put in place
    bool all_closed() const { return open_.empty(); }

private:
    std::map<int, std::pair<std::string, Bytes>> open_;
};

// Group s00g00 of 3 frames of 4 x 4 (48 pixels), over a WebP cap of 40:
// its GIF is made, its WebP left out. Group s00g01 has a frame of another
// size: neither. Group s01g00 fits: both. Each group left out is said with
// its path, the file fails, and nothing of them is left open.
TEST(Animation, AGroupThatCannotBeMadeIsLeftOutAndSaid) {
    frontend::Messages messages(frontend::extract_messages());
    extract::FileStatus status(messages);
    RecordingOutput out;
    {
        extract::AnimationWriter writer(out, status, "GAL", {true, true}, 100, 40);
        for (int k = 0; k < 3; ++k) writer.add(Frame(4, 4, 1).view(), "s00g00");
        writer.add(Frame(4, 4, 2).view(), "s00g01");
        writer.add(Frame(2, 4, 2).view(), "s00g01");
        writer.add(Frame(2, 2, 3).view(), "s01g00");
        writer.add(Frame(2, 2, 4).view(), "s01g00");
        writer.finish();
        EXPECT_EQ(writer.files(), (std::vector<std::string>{"GAL_s00g00.gif", "GAL_s01g00.gif", "GAL_s01g00.webp"}));
    }
    EXPECT_TRUE(out.all_closed());
    std::vector<std::string> names;
    for (const auto& [name, bytes] : out.files) names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string>{"GAL_s00g00.gif", "GAL_s01g00.gif", "GAL_s01g00.webp"}));
    EXPECT_TRUE(status.failed());
    EXPECT_FALSE(status.stopped());
    EXPECT_EQ(status.failure(), "OUT/DIR/GAL_s00g00.webp: animation too large, not written");
    // The GIF of three frames ends in its trailer; the WebP is a RIFF file.
    const Bytes& gif = out.files.at("GAL_s00g00.gif");
    ASSERT_GT(gif.size(), 6u);
    EXPECT_EQ(std::string(gif.begin(), gif.begin() + 6), "GIF89a");
    EXPECT_EQ(gif.back(), 0x3B);
    const Bytes& webp = out.files.at("GAL_s01g00.webp");
    ASSERT_GT(webp.size(), 12u);
    EXPECT_EQ(std::string(webp.begin(), webp.begin() + 4), "RIFF");
}

// A writer let go of in the middle of a group (the input failed, the run
// was interrupted) leaves nothing open.
TEST(Animation, AGroupNeverFinishedLeavesNothing) {
    frontend::Messages messages(frontend::extract_messages());
    extract::FileStatus status(messages);
    RecordingOutput out;
    {
        extract::AnimationWriter writer(out, status, "TIBI", {true, true}, 100);
        writer.add(Frame(4, 4, 1).view(), "c00g00");
        writer.add(Frame(4, 4, 2).view(), "c01g00");
    }
    EXPECT_TRUE(out.all_closed());
    EXPECT_EQ(out.files.size(), 2u);  // c00g00's two; c01g00's never ended
    EXPECT_FALSE(status.failed());
}

}  // namespace
}  // namespace vorkel
