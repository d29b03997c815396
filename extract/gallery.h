// The gallery of a run (--gallery): OUTDIR/index.html with gallery.css and
// gallery.js beside it, a page that shows every screen and plays every
// frame group the run wrote. It needs no network and works opened straight
// from disk: the frame data is embedded in the page.
#pragma once

#include <string>
#include <vector>

#include "converters/registry.h"
#include "extract/frame_data.h"

namespace vorkel::extract {

// One input of the run as the gallery shows it.
struct GalleryInput {
    std::string relative;                 // path below SOURCE, as shown (SourceFile::relative)
    std::string name;                     // NAME
    const ConverterKind* kind = nullptr;  // its entry in the table of kinds
    std::string folder;                   // the directory of its pictures below OUTDIR ("" for OUTDIR itself)
    std::vector<FrameRecord> pictures;    // as written, in order
    std::string json;                     // its frame data's file name in `folder`; empty when it has none
    std::string failure;                  // why it failed; empty when it did not
};

struct GalleryRun {
    std::string source;     // SOURCE as given
    std::string extracted;  // when: "2025-01-31 14:05:09 +0100"
    std::string version;
    int duration_ms = 100;              // every frame's duration in the frame data
    std::size_t left_alone = 0;         // existing outputs the run did not replace
    std::vector<std::string> problems;  // messages about inputs that are not in `inputs`
    std::vector<GalleryInput> inputs;   // in the order of the run
};

struct GalleryFile {
    std::string name;  // below OUTDIR
    std::string text;
};

// The page and its two companions, in the order to write them (the page
// last, so it never names a file that is not there yet).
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
