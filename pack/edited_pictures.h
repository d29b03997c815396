// Where vorkel-pack finds the edited pictures of a source file: its
// picture directory below EDITED, as vorkel-extract lays it out (a frame
// or screen file, PNG first, then BMP, and for frames the sprite sheets
// beside them).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/bytes.h"
#include "frontend/output_tree.h"
#include "frontend/source.h"
#include "pack/edited_tree.h"
#include "pack/rebuild.h"

namespace vorkel::pack {

// Every picture the run may read (a .png or .BMP file in a picture
// directory of `files` below `edited`, and a sprite sheet's .json) is one
// no output of `tree` may replace.
void keep_edited_pictures(const EditedTree& edited, const std::vector<frontend::SourceFile>& files,
                          frontend::OutputTree& tree);

// The edited pictures of one file. A GAL's or TIBI's frame may be in a sprite sheet as
// well as in a file of its own: the one that was edited is taken; when
// both were, they must agree. `frames` is what frames_of counted of the
// file, which the sheets are cut by; nullopt for the screen kinds. Each
// picture is read as `match` says (read_as_indices).
//
// The pictures a run looked for, by picture directory: what is left in
// those directories is no picture of any file compared.
class PictureClaims {
public:
    // The names (stem and extension) of picture files in `dir` looked up,
    // or sheets' pictures.
    void claim(const std::string& dir, const std::string& name);
    // A file of SOURCE that was not compared (left out, refused): the
    // pictures of its name in its directory are not reported.
    void not_compared(const std::string& dir, const std::string& base);
    // The picture files of the directories looked in that no file claimed,
    // sorted.
    std::vector<std::string> unclaimed(const EditedTree& edited) const;

private:
    mutable std::mutex mutex_;
    std::map<std::string, std::set<std::string>> claimed_;
    std::map<std::string, std::vector<std::string>> others_;
};

EditedPictures edited_pictures_of(const EditedTree& edited, const frontend::SourceFile& f,
                                  std::optional<std::int64_t> frames, Match match = Match::Auto,
                                  PictureClaims* claims = nullptr);

}  // namespace vorkel::pack
