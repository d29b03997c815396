// Argument handling that needs no files: the input path and base name drawn
// from the first argument, the kind chosen from the base name, the output
// directory taken from the executable's path, and DOS paths mapped to Linux.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "cli/platform.h"
#include "cli/run.h"
#include "converters/converters.h"
#include "converters/registry.h"
#include "tests/test_support.h"

namespace vorkel {
namespace {

struct NameCase {
    const char* argument;
    const char* input_path;
    const char* base_name;
    InputKind kind;
};

TEST(Names, ArgumentGivesInputPathBaseNameAndKind) {
    const NameCase cases[] = {
        {"opening", "OPENING.BIN", "OPENING", InputKind::Opening},
        {"opening.bin", "OPENING.BIN", "OPENING", InputKind::Opening},
        {"c:\\data\\gal_a.xyz", "C:\\DATA\\GAL_A.BIN", "GAL_A", InputKind::Gal},
        {"GAL.BIN.OLD", "GAL.BIN", "GAL", InputKind::Gal},
        // The first '.' ends the name even when it starts a directory part.
        {"..\\GAL", ".BIN", "", InputKind::NotConvertible},
        {"disc.d/gal", "DISC.BIN", "DISC", InputKind::NotConvertible},
        {"abd_3", "ABD_3.BIN", "ABD_3", InputKind::RawScreen},
        {"GAE_7", "GAE_7.BIN", "GAE_7", InputKind::RawScreen},
        {"TITLEX", "TITLEX.BIN", "TITLEX", InputKind::Title},
        {"GALLERY", "GALLERY.BIN", "GALLERY", InputKind::Gal},
        {"TIB", "TIB.BIN", "TIB", InputKind::NotConvertible},
        {"tibi_2", "TIBI_2.BIN", "TIBI_2", InputKind::Tibi},
        {"openin", "OPENIN.BIN", "OPENIN", InputKind::NotConvertible},
        {"titl", "TITL.BIN", "TITL", InputKind::NotConvertible},
        {"ga", "GA.BIN", "GA", InputKind::NotConvertible},
        {"", ".BIN", "", InputKind::NotConvertible},
        // The raw-screen rule comes first: GAD_0 starts with "GA" but not "GAL",
        // and GAE_1 would be a raw screen even if it started with "GAL".
        {"gad_0", "GAD_0.BIN", "GAD_0", InputKind::RawScreen},
        {"tid_1", "TID_1.BIN", "TID_1", InputKind::RawScreen},
        // A base name of three characters never matches the raw-screen rule.
        {"xd_", "XD_.BIN", "XD_", InputKind::NotConvertible},
        // '/' separates directories on this platform, beside ':' and '\'.
        {"/home/me/disc/gal", "/HOME/ME/DISC/GAL.BIN", "GAL", InputKind::Gal},
        {"q:abd_0", "Q:ABD_0.BIN", "ABD_0", InputKind::RawScreen},
        {"sub\\dir/x:titlE", "SUB\\DIR/X:TITLE.BIN", "TITLE", InputKind::Title},
        // Only a to z change, byte by byte, inside double-byte characters too.
        {"\x82\x61z\xe9~", "\x82\x41Z\xe9~.BIN", "\x82\x41Z\xe9~", InputKind::NotConvertible},
    };
    for (const NameCase& c : cases) {
        SCOPED_TRACE(c.argument);
        const InputNames names = derive_input_names(c.argument);
        EXPECT_EQ(names.input_path, c.input_path);
        EXPECT_EQ(names.base_name, c.base_name);
        EXPECT_EQ(classify(names.base_name), c.kind);
    }
}

// Raw-screen names pick their screen by the fifth character; one with no
// table entry is refused by the driver before anything is read.
TEST(Names, RawScreenNameNeedsAFifthCharacterWithAnOffset) {
    const char* refused[] = {"ABD_", "ABD_D", "ABE_G", "ABD_Z", "ABD_@", "ABD_:", "ABD_ ", "ABD_\x82\x60"};
    for (const char* name : refused) {
        SCOPED_TRACE(name);
        ASSERT_EQ(classify(name), InputKind::RawScreen);
        std::int64_t offset = -7;
        EXPECT_FALSE(raw_screen_offset(name, offset));
        EXPECT_EQ(offset, -7) << "a refused name must not produce an offset";
        EXPECT_EQ(converter_for(name), nullptr);
    }
    // A refused raw-screen name is not tried against the later rules: GAE_X
    // starts with GAL's letters but is no GAL file.
    EXPECT_EQ(classify("GAE_X"), InputKind::RawScreen);
    EXPECT_EQ(converter_for("GAE_X"), nullptr);
    for (const char* name : {"ABD_0", "ABE_9", "XYD_A", "XYE_C", "ABD_0EXTRA"}) {
        SCOPED_TRACE(name);
        std::int64_t offset = -1;
        EXPECT_TRUE(raw_screen_offset(name, offset));
        EXPECT_GT(offset, 0);
        ASSERT_NE(converter_for(name), nullptr);
        EXPECT_EQ(converter_for(name)->kind, InputKind::RawScreen);
    }
}

TEST(Names, ProgramDirectoryEndsAfterTheLastSeparator) {
    const std::pair<const char*, const char*> cases[] = {
        {"/opt/vorkel/bin/vorkel", "/opt/vorkel/bin/"},
        {"C:\\GAMES\\VORKEL.EXE", "C:\\GAMES\\"},
        {"d:vorkel", "d:"},
        {"/a:b/c", "/a:b/"},
        {"a/b\\c:d", "a/b\\c:"},
        {"/vorkel", "/"},
        {"vorkel", ""},
        {"", ""},
    };
    for (const auto& [path, dir] : cases) {
        SCOPED_TRACE(path);
        EXPECT_EQ(directory_part(path), dir);
    }
}

// A fake environment for the path mapping: a plain function reading a map
// that each test fills.
std::map<std::string, std::string>& fake_env() {
    static std::map<std::string, std::string> env;
    return env;
}
std::optional<std::string> lookup_fake(const char* name) {
    const auto it = fake_env().find(name);
    if (it == fake_env().end()) return std::nullopt;
    return it->second;
}

TEST(Names, DosPathsMapOntoLinuxPaths) {
    testing::TempDir drive;
    fake_env() = {{"VORKEL_DRIVE_Q", drive.path()}, {"HOME", drive / "no-such-home"}};
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"q:\\PAL.BIN", drive.path() + "/PAL.BIN"},
        {"Q:\\SUB\\0", drive.path() + "/SUB/0"},
        {"q:GAL.BIN", drive.path() + "/GAL.BIN"},
        {"\\DATA\\GAL.BIN", std::string("/DATA/GAL.BIN")},
        {"/DATA/GAL.BIN", std::string("/DATA/GAL.BIN")},
        {"DISC\\GAL.BIN", std::string("DISC/GAL.BIN")},
        {"GAL.BIN", std::string("GAL.BIN")},
        // An empty drive and a non-letter map nowhere.
        {":\\PAL.BIN", std::nullopt},
        {"1:\\PAL.BIN", std::nullopt},
        {"@:\\0", std::nullopt},
        {"\x82:\\0", std::nullopt},
    };
    for (const auto& [dos, linux_path] : cases) {
        SCOPED_TRACE(dos);
        EXPECT_EQ(map_dos_path(dos, lookup_fake), linux_path);
    }
    fake_env().clear();
}

}  // namespace
}  // namespace vorkel
