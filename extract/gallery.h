// The gallery of a run (--gallery): OUTDIR/index.html with gallery.css and
// gallery.js beside it, a page that shows every screen and plays every
// frame group the run wrote. It needs no network and works opened straight
// from disk: the frame data is embedded in the page, and the page's
// script makes most groups' figures from it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "converters/registry.h"
#include "frontend/frame_data.h"

namespace vorkel::extract {

// What the gallery shows of one picture.
struct GalleryPicture {
    std::string filename;
    int width = 0;
    int height = 0;
    int origin_x = 0;
    int origin_y = 0;
    std::string tag;  // its frameTag (tag_name); the part after the last '/' names the group
};

// The pictures of every input of a run as the gallery needs them, kept in
// a file with no name while the run goes on rather than in memory: a run of
// many large archives would otherwise hold every frame until its end.
// Inputs are numbered as in GalleryRun::inputs; each input's pictures come
// in through one Writer, from any thread.
class GalleryStore {
public:
    // Takes `fd` (read and write, empty); -1: a temporary file of the C
    // library's own.
    explicit GalleryStore(int fd = -1);
    ~GalleryStore();
    GalleryStore(const GalleryStore&) = delete;
    GalleryStore& operator=(const GalleryStore&) = delete;

    // One input's pictures, gathered a few KiB at a time.
    class Writer {
    public:
        Writer(GalleryStore& store, std::size_t input) : store_(store), input_(input) {}
        ~Writer() { flush(); }
        Writer(const Writer&) = delete;
        Writer& operator=(const Writer&) = delete;
        void add(const GalleryPicture& picture);
        void flush();

    private:
        GalleryStore& store_;
        std::size_t input_;
        std::string buffer_;
        std::size_t pictures_ = 0, groups_ = 0;
        std::string last_tag_;
    };

    // An input's count of pictures and of frameTags (runs of one tag).
    std::size_t pictures(std::size_t input) const;
    std::size_t groups(std::size_t input) const;
    // Hands an input's pictures to `fn` in order. False when they cannot
    // all be read back (or could not all be kept).
    bool read(std::size_t input, const std::function<void(const GalleryPicture&)>& fn) const;

private:
    struct Chunk {
        std::uint64_t offset = 0;
        std::size_t size = 0;
    };
    struct Kept {
        std::vector<Chunk> chunks;
        std::size_t pictures = 0;
        std::size_t groups = 0;
    };
    // Writes `bytes` at the end of the file as the input's next chunk; its
    // counts so far are `pictures` and `groups`.
    void append(std::size_t input, const std::string& bytes, std::size_t pictures, std::size_t groups);
    const Kept* kept(std::size_t input) const;

    int fd_ = -1;
    mutable std::mutex mutex_;
    std::uint64_t end_ = 0;
    bool broken_ = false;
    std::vector<Kept> inputs_;
};

// One input of the run as the gallery shows it.
struct GalleryInput {
    std::string relative;                 // path below SOURCE, as shown (SourceFile::relative)
    std::string name;                     // NAME
    const ConverterKind* kind = nullptr;  // its entry in the table of kinds
    std::string folder;                   // the directory of its pictures below OUTDIR ("" for OUTDIR itself)
    std::size_t pictures = 0;             // as written; the pictures themselves are in the run's store
    std::string json;                     // its frame data's file name in `folder`; empty when it has none
    std::string failure;                  // why it failed; empty when it did not
    // The sprite sheets written for it (--sheets), as file names in
    // `folder`: each sheet's picture, its frame data beside it under the
    // same stem with ".json" (NAME_s00.png and NAME_s00.json).
    std::vector<std::string> sheets;
    // The animated files written for it, as file names in `folder`, one
    // per frame group: NAME_<group>.gif or .webp, <group> being the last
    // part of the group's tag.
    std::vector<std::string> animations;
};

struct GalleryRun {
    std::string source;     // SOURCE as given
    std::string extracted;  // when: "2025-01-31 14:05:09 +0100"
    std::string version;
    int duration_ms = 100;                // every frame's duration in the frame data
    std::size_t left_alone = 0;           // existing outputs the run did not replace
    std::vector<std::string> problems;    // messages about inputs that are not in `inputs`
    std::vector<GalleryInput> inputs;     // in the order of the run
    const GalleryStore* store = nullptr;  // the inputs' pictures, by their place in `inputs`
};

// The gallery's picture of a frame (or screen) of an input whose pictures
// are in `folder`.
GalleryPicture gallery_picture(const frontend::FrameRecord& frame, const std::string& folder);

struct GalleryFile {
    using Emit = std::function<void(std::string_view)>;
    std::string name;  // below OUTDIR
    // Hands the file's text to `emit` piece by piece; false when its data
    // could not be read back.
    std::function<bool(const Emit& emit)> write;
};

// The page and its two companions, in the order to write them (the page
// last, so it never names a file that is not there yet). `run` must
// outlive them.
std::vector<GalleryFile> gallery_files(const GalleryRun& run);

// The local date and time now, as GalleryRun::extracted has it.
std::string gallery_timestamp();

// Text for HTML: valid UTF-8 (other bytes and control characters become
// U+FFFD) with & < > " ' escaped.
std::string html_text(const std::string& bytes);
// A relative URL for a path below OUTDIR: every byte but A-Z a-z 0-9 - . _ ~
// percent-encoded, '/' kept between the components.
std::string url_path(const std::string& path);

}  // namespace vorkel::extract
