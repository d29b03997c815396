// A patched copy of a disc image: rebuilt files put back into a copy of
// SOURCE's image, every other sector as it was (how it works is at the top
// of image_writer.cpp).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "frontend/cue_sheet.h"
#include "frontend/iso_records.h"
#include "frontend/iso_walk.h"
#include "frontend/sector_reader.h"

namespace vorkel::frontend {

// A rebuilt file: its path in the image as list_image gives it, and its
// new bytes.
struct RebuiltFile {
    std::string path;
    std::vector<std::uint8_t> bytes;
};

// One piece of an output file: the bytes from `start` to `end` of the
// input inputs()[input], or (input -1) new bytes.
struct ImagePart {
    int input = -1;
    std::int64_t start = 0, end = 0;
    std::vector<std::uint8_t> bytes;
};
// An output file as its pieces, one after another: `path` as outputs()
// names it.
struct ImageOutput {
    std::string path;
    std::vector<ImagePart> parts;
};

// Where a rebuilt file goes.
struct PlacedFile {
    std::string path;
    std::int64_t extent_before = 0;
    std::int64_t extent = 0;   // its first sector in the new image
    std::int64_t sectors = 0;  // how many it takes there
    bool moved() const { return extent != extent_before; }
};

struct ImagePlan {
    std::vector<PlacedFile> placed;  // in the order given
    std::int64_t volume_sectors_before = 0, volume_sectors = 0;
    // Why the image cannot be written: a file that cannot be put back
    // (`refused_path`, empty for the image as a whole), and the reason.
    std::string refused_path, refused;
};

class ImageOverlay;

class ImagePatch {
public:
    // SOURCE's image (an ISO file, a raw BIN with or without its CUE
    // sheet), its directory records walked. A set-up step: throws
    // std::runtime_error with the reason.
    explicit ImagePatch(const std::string& source);
    ~ImagePatch();
    ImagePatch(const ImagePatch&) = delete;
    ImagePatch& operator=(const ImagePatch&) = delete;

    // The files the new image is written as, from OUT: OUT.iso for an ISO
    // file; OUT.bin and OUT.cue for a raw image, and beside them the other
    // BIN files of a sheet that has several, under their own names (a
    // ".iso", ".bin" or ".cue" that OUT ends in is left out first).
    std::vector<std::string> outputs(const std::string& out) const;
    // The files SOURCE is read from: the image file, the sheet and every
    // file the sheet names.
    const std::vector<std::string>& inputs() const { return inputs_; }

    // Where each file goes: back into its own sectors when it fits there,
    // else into the first run of free sectors inside the volume (used by
    // nothing and holding only zeros), else, when the data track ends the
    // image, after the volume's end.
    ImagePlan plan(const std::vector<RebuiltFile>& files) const;

    // Writes the planned image as outputs(out), whole or not at all: every
    // file made unnamed (or under a temporary name) in OUT's directory and
    // put in place only once the new image, read back, gives each rebuilt
    // file its new bytes and every other file its bytes in SOURCE. No
    // output may be a file of inputs(), whatever name or link leads to it;
    // an existing output is replaced only with `overwrite`. `stop`, asked
    // between the steps, ends the writing with nothing left. Returns an
    // empty string, or why nothing was written.
    std::string write(const ImagePlan& plan, const std::vector<RebuiltFile>& files, const std::string& out,
                      bool overwrite, const std::function<bool()>& stop) const;

    // The planned image as outputs(out) without writing a file: each
    // output as its pieces (ImageOutput), the data track's file as ranges
    // of its file in SOURCE and the changed sectors, a sheet's text as new
    // bytes, its other BIN files as they are. Read back through the pieces
    // with write()'s check first. Returns an empty string with the pieces
    // in `made`, or why there are none.
    std::string pieces(const ImagePlan& plan, const std::vector<RebuiltFile>& files, const std::string& out,
                       std::vector<ImageOutput>& made, const std::function<bool()>& stop) const;

private:
    struct Copy;
    std::string lay_over(ImageOverlay& copy, const std::string& path, const ImagePlan& plan,
                         const std::vector<RebuiltFile>& files) const;
    std::string make_pieces(const ImagePlan& plan, const std::vector<RebuiltFile>& files,
                            const std::vector<std::string>& outs, std::vector<ImageOutput>& made) const;
    // Whether the new image the reader `open_copy` makes gives each rebuilt
    // file its new bytes and every other file its bytes in SOURCE; an empty
    // string, or why not.
    std::string check_image(const std::function<std::unique_ptr<SectorReader>()>& open_copy, const ImagePlan& plan,
                            const std::vector<RebuiltFile>& files, const std::function<bool()>& stop) const;

    std::string source_;
    std::vector<std::string> inputs_;
    std::string data_file_;  // the file holding the data track
    std::unique_ptr<SectorReader> reader_;
    IsoVolume volume_;
    std::vector<ImageEntry> listing_;
    // A CUE sheet's tracks and text when SOURCE is one.
    bool sheet_ = false;
    CueSheet cue_;
    std::string cue_text_;
    std::size_t data_index_ = 0;  // the data track's index in cue_.tracks
    bool track_ends_image_ = true;
};

}  // namespace vorkel::frontend
