// Which of a listing's files a run converts: --include and --exclude
// (select_files), and the rule for two files whose pictures would take the
// same names (without_same_outputs), on listings made here by name alone.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/utf8.h"
#include "frontend/source.h"

namespace vorkel {
namespace {

using frontend::LeftOut;
using frontend::SourceFile;

// "データ" in Shift-JIS.
const std::string kDataSjis = "\x83\x66\x81\x5b\x83\x5e";

std::vector<SourceFile> listing(const std::vector<std::string>& stored) {
    std::vector<SourceFile> files;
    for (const std::string& s : stored) {
        std::optional<SourceFile> f = frontend::source_file(s);
        if (!f) ADD_FAILURE() << escape_control_bytes(s) << " is no graphics file";
        if (f) files.push_back(std::move(*f));
    }
    return files;
}

std::vector<std::string> shown(const std::vector<SourceFile>& files) {
    std::vector<std::string> out;
    out.reserve(files.size());
    for (const SourceFile& f : files) out.push_back(f.relative);
    return out;
}

// Patterns are shell globs on the whole path below SOURCE as shown (UTF-8),
// '*' crossing '/', case ignored; a file is kept when some --include
// matches (or there is none) and no --exclude does; the listing's order is
// kept whatever the patterns' order.
TEST(SelectFiles, IncludeAndExcludePatterns) {
    const std::vector<SourceFile> files = listing(
        {"EXTRA/GAL02.BIN", "EXTRA/sub/tibi1.bin", "GAL01.BIN", "OPENING.BIN", "TITLE.BIN", kDataSjis + "/GAL.BIN"});
    const std::vector<std::string> all = {"EXTRA/GAL02.BIN", "EXTRA/sub/tibi1.bin", "GAL01.BIN",
                                          "OPENING.BIN",     "TITLE.BIN",           "データ/GAL.BIN"};
    const struct {
        const char* what;
        std::vector<std::string> include, exclude;
        std::vector<std::string> kept;
    } cases[] = {
        {"no pattern keeps all", {}, {}, all},
        {"the whole path is matched, from its start", {"GAL*"}, {}, {"GAL01.BIN"}},
        {"'*' crosses '/'", {"*GAL*"}, {}, {"EXTRA/GAL02.BIN", "GAL01.BIN", "データ/GAL.BIN"}},
        {"below a directory, at any depth", {"EXTRA/*"}, {}, {"EXTRA/GAL02.BIN", "EXTRA/sub/tibi1.bin"}},
        {"a directory's name alone matches no file in it", {"EXTRA"}, {}, {}},
        {"a directory's name with a slash neither", {"EXTRA/"}, {}, {}},
        {"case ignored in the pattern", {"gal01.bin"}, {}, {"GAL01.BIN"}},
        {"case ignored in the path", {"*.BIN"}, {}, all},
        {"case ignored in directories", {"extra/SUB/*"}, {}, {"EXTRA/sub/tibi1.bin"}},
        {"'?' and classes", {"GAL0?.BIN", "[ot]*"}, {}, {"GAL01.BIN", "OPENING.BIN", "TITLE.BIN"}},
        {"several includes: any, in the listing's order", {"TITLE.BIN", "GAL01.BIN"}, {}, {"GAL01.BIN", "TITLE.BIN"}},
        {"exclude alone",
         {},
         {"*tibi*", "OPENING.BIN"},
         {"EXTRA/GAL02.BIN", "GAL01.BIN", "TITLE.BIN", "データ/GAL.BIN"}},
        {"exclude within include", {"EXTRA/*"}, {"*/sub/*"}, {"EXTRA/GAL02.BIN"}},
        {"exclude wins over include", {"GAL01.BIN"}, {"GAL*"}, {}},
        {"a Shift-JIS name is matched as UTF-8", {"データ/*"}, {}, {"データ/GAL.BIN"}},
        {"and not by its bytes", {kDataSjis + "/*"}, {}, {}},
        {"an include that matches nothing keeps nothing", {"NONE*"}, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(shown(frontend::select_files(files, c.include, c.exclude)), c.kept);
    }
}

struct Note {
    std::string relative, kept;
    bool operator==(const Note&) const = default;
};

std::vector<Note> notes(const std::vector<LeftOut>& left_out) {
    std::vector<Note> out;
    out.reserve(left_out.size());
    for (const LeftOut& l : left_out) out.push_back({l.relative, l.kept});
    return out;
}

// Two files whose pictures would take the same names in one directory: the
// first given keeps them, the second is left out and noted with the kept
// one. Each pair is tried in both orders. Paths that read the same in UTF-8
// are noted by their bytes; others as shown.
TEST(SameOutputs, TheFirstOfTwoFilesOfOneNameKeepsIt) {
    const std::string data_utf8 = "データ";
    const struct {
        const char* what;
        std::string a, b;
        bool clash;
        bool by_bytes;  // noted by their stored paths
    } cases[] = {
        {"one name in two cases", "TITLE.BIN", "title.bin", true, false},
        {"in a subdirectory", "EXTRA/TITLE.BIN", "EXTRA/Title.Bin", true, false},
        {"one name in two directories", "A/TITLE.BIN", "B/TITLE.BIN", false, false},
        {"directories of other case are others", "A/TITLE.BIN", "a/TITLE.BIN", false, false},
        {"two names of one kind", "TITLE.BIN", "TITLE2.BIN", false, false},
        {"a kind with its own folder", "GAL01.BIN", "gal01.bin", true, false},
        {"a kind of screens with its own folder", "OPENING.BIN", "opening.bin", true, false},
        {"a file in a directory named as another's folder", "GAL01.BIN", "GAL01/GAL01.BIN", false, false},
        {"Shift-JIS bytes and their UTF-8 spelling", kDataSjis + "/TITLE.BIN", data_utf8 + "/TITLE.BIN", true, true},
        {"the same, other case", kDataSjis + "/TITLE.BIN", data_utf8 + "/title.bin", true, false},
        {"the same, other directories", kDataSjis + "/TITLE.BIN", data_utf8 + "/X/TITLE.BIN", false, false},
    };
    for (const auto& c : cases) {
        for (const bool swapped : {false, true}) {
            const std::vector<SourceFile> files = swapped ? listing({c.b, c.a}) : listing({c.a, c.b});
            ASSERT_EQ(files.size(), 2u);
            SCOPED_TRACE(std::string(c.what) + (swapped ? ", swapped" : ""));
            std::vector<LeftOut> left_out;
            const std::vector<SourceFile> kept = frontend::without_same_outputs(files, left_out);
            if (!c.clash) {
                EXPECT_EQ(shown(kept), shown(files));
                EXPECT_TRUE(left_out.empty());
                continue;
            }
            ASSERT_EQ(kept.size(), 1u);
            EXPECT_EQ(kept[0].stored, files[0].stored);
            const auto note = [&](const SourceFile& f) { return c.by_bytes ? f.stored : f.relative; };
            EXPECT_EQ(notes(left_out), (std::vector<Note>{{note(files[1]), note(files[0])}}));
        }
    }
}

// Among others, each file left out is noted with the first of its name,
// which keeps it, and the files kept stay in the order given.
TEST(SameOutputs, EachLeftOutFileNamesTheOneKept) {
    const std::vector<SourceFile> files =
        listing({"TITLE.BIN", "GAL01.BIN", "title.bin", "X/TITLE.BIN", "Title.bin", "gal01.bin"});
    std::vector<LeftOut> left_out;
    const std::vector<SourceFile> kept = frontend::without_same_outputs(files, left_out);
    EXPECT_EQ(shown(kept), (std::vector<std::string>{"TITLE.BIN", "GAL01.BIN", "X/TITLE.BIN"}));
    EXPECT_EQ(notes(left_out),
              (std::vector<Note>{{"title.bin", "TITLE.BIN"}, {"Title.bin", "TITLE.BIN"}, {"gal01.bin", "GAL01.BIN"}}));
}

// Where a file's pictures go: its own directory, or for a kind of several
// pictures a folder of its NAME there (upper-cased, so two spellings of one
// name share it, as without_same_outputs expects).
TEST(SameOutputs, PictureDirectories) {
    const std::pair<std::string, std::string> cases[] = {
        {"TITLE.BIN", ""},
        {"EXTRA/title.bin", "EXTRA"},
        {"ABD_0.BIN", ""},
        {"gal01.bin", "GAL01"},
        {"EXTRA/sub/Tibi1.bin", "EXTRA/sub/TIBI1"},
        {"Opening.BIN", "OPENING"},
        {kDataSjis + "/GAL01.BIN", "データ/GAL01"},
    };
    for (const auto& [stored, dir] : cases) {
        SCOPED_TRACE(escape_control_bytes(stored));
        const std::vector<SourceFile> files = listing({stored});
        ASSERT_EQ(files.size(), 1u);
        EXPECT_EQ(frontend::picture_directory(files[0]), dir);
    }
}

}  // namespace
}  // namespace vorkel
