// Argument handling that needs no files: the input path and base name drawn
// from the first argument, the kind chosen from the base name, the output
// directory taken from the executable's path, and DOS paths mapped to Linux.
// Then names as the newer front ends show them: escaped for the terminal,
// and Shift-JIS names read as UTF-8.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "cli/platform.h"
#include "cli/run.h"
#include "converters/converters.h"
#include "converters/registry.h"
#include "core/utf8.h"
#include "frontend/messages.h"
#include "frontend/source.h"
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

// What reaches the terminal: well-formed UTF-8 stays, control code points
// and every byte that is not well-formed UTF-8 are shown as \xNN.
TEST(Names, ShownFormEscapesControlsAndStrayBytes) {
    const std::pair<std::string, std::string> cases[] = {
        {"GAL.BIN", "GAL.BIN"},
        {"\x01\x1b[2J\n\t\x1f", "\\x01\\x1B[2J\\x0A\\x09\\x1F"},
        {std::string("a\0b", 3), "a\\x00b"},
        {"\x7f~ ", "\\x7F~ "},
        // C1 controls as UTF-8: both bytes shown; U+00A0 is no control.
        {"\xc2\x80\xc2\x9b"
         "1m\xc2\x9f\xc2\xa0",
         "\\xC2\\x80\\xC2\\x9B1m\\xC2\\x9F\xc2\xa0"},
        // Bare bytes 0x80 to 0x9F, which some terminals take as C1 controls.
        {"\x9b"
         "2J\x80\x9f",
         "\\x9B2J\\x80\\x9F"},
        {"データ/ＧＡＬ😀.BIN", "データ/ＧＡＬ😀.BIN"},
        // Shift-JIS bytes are not UTF-8: shown byte by byte.
        {"\x83\x66\x81\x5b", "\\x83f\\x81["},
        // Not well-formed: overlong, surrogate, past U+10FFFF, cut short,
        // a stray continuation byte, a lead byte that is never one.
        {"\xc0\xaf", "\\xC0\\xAF"},
        {"\xe0\x80\xaf", "\\xE0\\x80\\xAF"},
        {"\xed\xa0\x80", "\\xED\\xA0\\x80"},
        {"\xf4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},
        {"\xe3\x83", "\\xE3\\x83"},
        {"\xe3\x83.", "\\xE3\\x83."},
        {"a\xbfz\xff", "a\\xBFz\\xFF"},
        {"", ""},
    };
    for (const auto& [text, shown] : cases) {
        SCOPED_TRACE(shown);
        EXPECT_EQ(escape_control_bytes(text), shown);
    }
}

// On the terminal the bidirectional formatting characters are shown as
// \xNN too, so that a name cannot show as another (U+202E would show
// "x<RLO>gnp.BIN" as "xNIB.png"); in files and on the page a name keeps
// them, and only controls are escaped. Their neighbours stay as they are.
TEST(Names, TerminalFormEscapesBidirectionalFormatting) {
    const struct {
        const char* character;
        const char* shown;
    } bidi[] = {
        {"\u061C", "\\xD8\\x9C"},      {"\u200E", "\\xE2\\x80\\x8E"}, {"\u200F", "\\xE2\\x80\\x8F"},
        {"\u202A", "\\xE2\\x80\\xAA"}, {"\u202B", "\\xE2\\x80\\xAB"}, {"\u202C", "\\xE2\\x80\\xAC"},
        {"\u202D", "\\xE2\\x80\\xAD"}, {"\u202E", "\\xE2\\x80\\xAE"}, {"\u2066", "\\xE2\\x81\\xA6"},
        {"\u2067", "\\xE2\\x81\\xA7"}, {"\u2068", "\\xE2\\x81\\xA8"}, {"\u2069", "\\xE2\\x81\\xA9"},
    };
    const frontend::MessageText catalog[] = {{1, "{}: cannot read", "{}: cannot read"}};
    const frontend::Messages messages(catalog);
    for (const auto& [character, shown] : bidi) {
        SCOPED_TRACE(shown);
        const std::string name = std::string("GAL") + character + "NIB.x\x1b";
        EXPECT_EQ(escape_for_terminal(name), std::string("GAL") + shown + "NIB.x\\x1B");
        EXPECT_EQ(messages.local_text(1, {name}), std::string("GAL") + shown + "NIB.x\\x1B: cannot read");
        EXPECT_EQ(escape_control_bytes(name), std::string("GAL") + character + "NIB.x\\x1B");
        EXPECT_EQ(messages.text(1, {name}), std::string("GAL") + character + "NIB.x\\x1B: cannot read");
    }
    // The code points around them, a zero width joiner, the separators and
    // a right-to-left script itself are no formatting characters.
    for (const char* kept : {"\u061B\u061D", "\u200D\u2010", "\u2029\u202F", "\u2065\u206A", "\u05D0\u0627"}) {
        EXPECT_EQ(escape_for_terminal(kept), kept);
    }
    // Controls and stray bytes are shown as escape_control_bytes shows them.
    for (const char* text : {"\x1b[2J\n",
                             "\xc2\x9b"
                             "1m",
                             "\x83\x66", "\xe2\x80"}) {
        EXPECT_EQ(escape_for_terminal(text), escape_control_bytes(text));
    }
}

// Names read as UTF-8: UTF-8 as it is, Shift-JIS converted, anything
// else left as its bytes (and shown escaped).
TEST(Names, ShiftJisNamesAreReadAsUtf8) {
    const std::pair<std::string, std::string> cases[] = {
        {"GAL.BIN", "GAL.BIN"},
        {"データ", "データ"},
        {"\x83\x66\x81\x5b\x83\x5e", "データ"},
        // 0x5C and 0x7E read as themselves, also as the second byte of a
        // character (ソ is 0x83 0x5C).
        {"\x83\x5c\\~.BIN", "ソ\\~.BIN"},
        {"GAL\x82\x61\xb1.BIN", "GALＢｱ.BIN"},  // a full-width letter, a half-width katakana
        {"\x87\x40", "①"},
        // Neither UTF-8 nor Shift-JIS: a lead byte cut short, bytes code
        // page 932 leaves unassigned, a second byte out of range.
        {"GAL\x83", "GAL\x83"},
        {"\x80\x9b", "\x80\x9b"},
        {"A\xa0", "A\xa0"},
        {"\xfd\xfe\xff", "\xfd\xfe\xff"},
        {"\x83\x1b", "\x83\x1b"},
    };
    for (const auto& [name, utf8] : cases) {
        SCOPED_TRACE(escape_control_bytes(name));
        EXPECT_EQ(name_as_utf8(name), utf8);
        EXPECT_EQ(utf8.find('/'), std::string::npos);
    }
    // A path is read component by component; '/' is never made or lost.
    EXPECT_EQ(path_as_utf8("\x83\x66\x81\x5b\x83\x5e/GAL\x83\x41.BIN"), "データ/GALア.BIN");
    EXPECT_EQ(path_as_utf8("\x83\x66\x81\x5b\x83\x5e/\x80/A.BIN"), "データ/\x80/A.BIN");
    EXPECT_EQ(path_as_utf8("データ/GAL.BIN"), "データ/GAL.BIN");
}

// A source file is shown, and its outputs named, by its UTF-8 path, and
// opened by its own bytes. NAME comes from the shown name unless that
// would change the kind or the screen the converter is handed.
TEST(Names, SourceFilesAreShownInUtf8AndOpenedByTheirBytes) {
    const struct {
        const char* stored;
        const char* relative;
        const char* dir;
        const char* name;
        InputKind kind;
    } cases[] = {
        {"\x83\x66\x81\x5b\x83\x5e/GAL\x83\x41.BIN", "データ/GALア.BIN", "データ", "GALア", InputKind::Gal},
        // a to z upper-cased in the shown name, not in the second byte of a
        // character (0x82 0x61 upper-cased bytewise would be another).
        {"\x83\x66/gal\x82\x61.bin", "デ/galＢ.bin", "デ", "GALＢ", InputKind::Gal},
        // The bytes make a raw screen whose fifth byte picks the screen;
        // in UTF-8 that byte would move: NAME keeps the bytes.
        {"\x83\x41"
         "D_0.BIN",
         "アD_0.BIN", "",
         "\x83\x41"
         "D_0",
         InputKind::RawScreen},
        {"ABD_0\x83\x41.BIN", "ABD_0ア.BIN", "", "ABD_0ア", InputKind::RawScreen},
        // 0x5C ends a directory part for the naming rules: the bytes give
        // GAL, the shown name (ソGAL) no graphics file.
        {"\x83\x5cGAL.BIN", "ソGAL.BIN", "", "GAL", InputKind::Gal},
        // Neither UTF-8 nor Shift-JIS: the bytes throughout.
        {"\x80/GAL\x80.BIN", "\x80/GAL\x80.BIN", "\x80", "GAL\x80", InputKind::Gal},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(escape_control_bytes(c.stored));
        const std::optional<frontend::SourceFile> f = frontend::source_file(c.stored);
        ASSERT_TRUE(f.has_value());
        EXPECT_EQ(f->stored, c.stored);
        EXPECT_EQ(f->relative, c.relative);
        EXPECT_EQ(f->dir, c.dir);
        EXPECT_EQ(f->name, c.name);
        ASSERT_NE(f->kind, nullptr);
        EXPECT_EQ(f->kind->kind, c.kind);
    }
    EXPECT_FALSE(frontend::source_file("\x83\x66/README.TXT").has_value());
}

}  // namespace
}  // namespace vorkel
