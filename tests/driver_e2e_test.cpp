// The run driver end to end: the real executable, copied into a fresh
// directory (its output goes beside it), run with an environment of the
// test's own making. HOME always points into the test's directory, so no
// real ~/.wine takes part.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <numeric>
#include <string>
#include <vector>

#include "converters/tibi_tables.h"
#include "fixtures/sample_disc.h"
#include "tests/test_support.h"

namespace vorkel {
namespace {

namespace fs = std::filesystem;
using testing::Bmp;
using testing::crlf;
using testing::RunResult;
using testing::sjis;
using testing::TempDir;

// The console bytes: Shift-JIS text with CR LF line ends.
std::string usage() { return "VORKEL file[.BIN] <CD-DRIVE>\r\n"; }
std::string out_of_memory() { return crlf(sjis("メモリが足りません。\n")); }
std::string no_pal_bin() { return crlf(sjis("PAL.BINが見つかりません。\n")); }
std::string no_zero_file() { return crlf(sjis("0が見つかりません。\n")); }
std::string not_convertible(const std::string& path) { return crlf(path + sjis(" は変換できません。\n")); }
std::string cannot_read(const std::string& path) { return crlf(path + sjis(" を読めません。\n")); }

enum class Disc { Full, PalOnly, Empty };

void write_palettes(const std::string& dir, Disc disc) {
    if (disc == Disc::Empty) return;
    testing::write_bytes(dir + "/PAL.BIN", sample::make_pal_bin(sample::sample_sub_palettes()));
    if (disc == Disc::Full) testing::write_bytes(dir + "/0", sample::make_zero_file(sample::sample_full_palette()));
}

// A raw screen for `name` (its fifth character picks the offset) whose
// every pixel is `fill`, so a test can tell which of several files was read.
void write_flat_screen(const std::string& path, char fifth, std::uint8_t fill) {
    testing::write_bytes(path,
                         sample::make_raw_screen_file(fifth, sample::Image(320, 240, fill), sample::screen_palette()));
}

// One run's directories: the executable's, the CD's, HOME and the working
// directory, all inside one temporary directory.
struct Sandbox {
    TempDir root;
    std::string bin = root / "bin";
    std::string disc = root / "disc";
    std::string home = root / "home";
    std::string work = root / "work";
    std::string exe;

    explicit Sandbox(Disc palettes = Disc::Full) {
        for (const auto& d : {bin, disc, home, work}) fs::create_directories(d);
        exe = testing::install_executable(bin);
        write_palettes(disc, palettes);
    }
    // The environment: HOME and PATH, then `extra`.
    std::vector<std::string> env(const std::vector<std::string>& extra) const {
        std::vector<std::string> e = {"HOME=" + home, "PATH=/usr/bin:/bin"};
        e.insert(e.end(), extra.begin(), extra.end());
        return e;
    }
    RunResult run(const std::vector<std::string>& args, const std::vector<std::string>& extra_env,
                  std::uint64_t address_space_limit = 0) const {
        return testing::run_program(exe, args, env(extra_env), work, address_space_limit);
    }
    RunResult run(const std::vector<std::string>& args) const { return run(args, {"VORKEL_DRIVE_Q=" + disc}); }
    // The executable's directory as /proc/self/exe reports it.
    std::string real_bin() const { return fs::canonical(bin).string(); }
    std::vector<std::string> outputs() const {
        std::vector<std::string> names;
        for (const auto& n : testing::list_dir(bin)) {
            if (n != "vorkel") names.push_back(n);
        }
        return names;
    }
};

struct FailureRow {
    const char* what;
    std::vector<std::string> args;
    Disc disc;
    std::string expected;
};

TEST(DriverE2E, EveryFailurePrintsItsMessageAndExitsWithOne) {
    const FailureRow rows[] = {
        {"no arguments", {}, Disc::Full, usage()},
        {"one argument", {"abd_0"}, Disc::Full, usage()},
        {"PAL.BIN missing", {"abd_0", "q"}, Disc::Empty, no_pal_bin()},
        {"0 missing", {"abd_0", "q"}, Disc::PalOnly, no_zero_file()},
        {"no kind, file missing", {"tib", "q"}, Disc::Full, not_convertible("TIB.BIN")},
        {"no kind, file present", {"xyz.dat", "q", "ignored"}, Disc::Full, not_convertible("XYZ.BIN")},
        {"dot ends the name at once", {"..\\GAL", "q"}, Disc::Full, not_convertible(".BIN")},
        {"convertible, file missing", {"gal_a", "q"}, Disc::Full, cannot_read("GAL_A.BIN")},
        {"message names the directory", {"sub\\gal_a.xyz", "q"}, Disc::Full, cannot_read("SUB\\GAL_A.BIN")},
        {"message names the drive", {"c:\\data\\gal_a.xyz", "q"}, Disc::Full, cannot_read("C:\\DATA\\GAL_A.BIN")},
        // Palettes are loaded before the name is looked at.
        {"no kind, PAL.BIN missing", {"tib", "q"}, Disc::Empty, no_pal_bin()},
        {"no kind, 0 missing", {"tib", "q"}, Disc::PalOnly, no_zero_file()},
        {"bad screen char, PAL.BIN missing", {"abd_x", "q"}, Disc::Empty, no_pal_bin()},
        // A raw-screen name without a screen offset is refused although its file exists.
        {"bad fifth character", {"abd_x", "q"}, Disc::Full, not_convertible("ABD_X.BIN")},
        {"only four characters", {"abd_", "q"}, Disc::Full, not_convertible("ABD_.BIN")},
        // ... and before the input is opened: without a file it is still not convertible.
        {"bad fifth character, file missing", {"abd_y", "q"}, Disc::Full, not_convertible("ABD_Y.BIN")},
        {"only four characters, file missing", {"abe_", "q"}, Disc::Full, not_convertible("ABE_.BIN")},
        // An empty drive and a non-letter map nowhere, whatever lies about.
        {"empty drive string", {"abd_0", ""}, Disc::Full, no_pal_bin()},
        {"digit as drive", {"abd_0", "1"}, Disc::Full, no_pal_bin()},
        {"mark as drive", {"abd_0", "@:\\"}, Disc::Full, no_pal_bin()},
    };
    for (const FailureRow& row : rows) {
        SCOPED_TRACE(row.what);
        Sandbox s(row.disc);
        for (const char* name : {"XYZ.BIN", "ABD_X.BIN", "ABD_.BIN"})
            testing::write_bytes(s.work + "/" + name, {1, 2, 3});
        write_flat_screen(s.work + "/ABD_0.BIN", '0', 9);
        fs::create_directories(s.root / "cdrive");
        // Traps for the drives that must map nowhere: places a careless
        // mapping would find full palettes in.
        for (const char* trap : {":", "1:", "@:"}) {
            fs::create_directories(s.work + "/" + trap);
            write_palettes(s.work + "/" + trap, Disc::Full);
            fs::create_directories(s.home + "/.wine/dosdevices");
            fs::create_directory_symlink(s.work + "/" + trap, s.home + "/.wine/dosdevices/" + trap);
        }
        const RunResult r = s.run(row.args, {"VORKEL_DRIVE_Q=" + s.disc, "VORKEL_DRIVE_C=" + (s.root / "cdrive"),
                                             "VORKEL_DRIVE_=" + s.work + "/:", "VORKEL_DRIVE_1=" + s.work + "/1:"});
        EXPECT_EQ(r.out, row.expected);
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_TRUE(s.outputs().empty());
    }
}

TEST(DriverE2E, FailedAllocationPrintsTheMemoryMessage) {
    if (testing::built_with_asan()) GTEST_SKIP() << "AddressSanitizer cannot run under an address-space limit";
    Sandbox s(Disc::Empty);
    write_flat_screen(s.work + "/ABD_0.BIN", '0', 9);
    // Raise the address-space limit step by step: below the program's own
    // start-up size it cannot run at all; the buffers need almost 2 MB more,
    // so some step lets it start but not allocate them. A step that gets as
    // far as the palettes means the allocations were not all made up front.
    for (std::uint64_t limit = 2u << 20; limit <= 512u << 20; limit += 128u << 10) {
        const RunResult r = s.run({"abd_0", "q"}, {"VORKEL_DRIVE_Q=" + s.disc}, limit);
        ASSERT_NE(r.out, no_pal_bin()) << "no limit gave the memory message; last tried " << limit;
        if (r.out == out_of_memory()) {
            EXPECT_EQ(r.exit_code, 1);
            return;
        }
    }
    FAIL() << "the program never got past start-up";
}

TEST(DriverE2E, ConvertsIntoTheExecutablesDirectoryNotTheWorkingOne) {
    Sandbox s;
    const sample::Image picture = sample::raw_screen_picture("ABD_0", 1);
    testing::write_bytes(s.work + "/ABD_0.BIN", sample::make_raw_screen_file('0', picture, sample::screen_palette()));
    const RunResult r = s.run({"abd_0.bin", "q"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(testing::list_dir(s.work), std::vector<std::string>{"ABD_0.BIN"});
    ASSERT_EQ(s.outputs(), std::vector<std::string>{"ABD_0.BMP"});
    const Bmp bmp = testing::parse_bmp(testing::read_file(s.bin + "/ABD_0.BMP"));
    ASSERT_EQ(bmp.width, 320);
    ASSERT_EQ(bmp.height, 240);
    EXPECT_EQ(bmp.pixels, picture.pixels);

    // Started through a symbolic link elsewhere, it still writes beside the
    // real executable, as /proc/self/exe names it.
    const std::string elsewhere = s.root / "links";
    fs::create_directories(elsewhere);
    fs::create_symlink(s.exe, elsewhere + "/vorkel");
    fs::remove(s.bin + "/ABD_0.BMP");
    const RunResult linked =
        testing::run_program(elsewhere + "/vorkel", {"abd_0", "q"}, s.env({"VORKEL_DRIVE_Q=" + s.disc}), s.work);
    EXPECT_EQ(linked.exit_code, 0);
    EXPECT_EQ(s.outputs(), std::vector<std::string>{"ABD_0.BMP"});
    EXPECT_EQ(testing::list_dir(elsewhere), std::vector<std::string>{"vorkel"});
}

// Where drive letter q's root may be. Each row sets some of the places up,
// either as a full disc or as an existing directory without the palettes;
// the first place that exists is the root, full or not.
enum class Place { None, Full, Bare, Missing, EmptyString };

struct DriveRow {
    const char* what;
    std::string drive_arg;
    Place env_var = Place::None;        // VORKEL_DRIVE_Q
    Place lower_env_var = Place::None;  // VORKEL_DRIVE_q, which nothing reads
    Place wineprefix = Place::None;     // WINEPREFIX, with dosdevices/q: inside it
    Place home_wine = Place::None;      // $HOME/.wine/dosdevices/q:
    const char* home_wine_link = "q:";
    bool converts = false;
};

TEST(DriverE2E, DriveLetterMapsToTheFirstRootThatExists) {
    if (fs::exists("/mnt/q")) GTEST_SKIP() << "/mnt/q exists on this machine";
    const DriveRow rows[] = {
        {"variable, lower-case letter", "q", Place::Full, {}, {}, {}, "q:", true},
        {"variable, upper-case letter", "Q", Place::Full, {}, {}, {}, "q:", true},
        {"drive argument q:\\", "q:\\", Place::Full, {}, {}, {}, "q:", true},
        {"variable name must be upper-case", "q", Place::None, Place::Full, {}, {}, "q:", false},
        {"variable beats Wine", "q", Place::Bare, {}, {}, Place::Full, "q:", false},
        {"variable to a missing directory is passed over", "q", Place::Missing, {}, {}, Place::Full, "q:", true},
        {"empty variable is passed over", "q", Place::EmptyString, {}, {}, Place::Full, "q:", true},
        {"Wine device is lower-case", "Q", {}, {}, {}, Place::Full, "q:", true},
        {"upper-case Wine device is not looked for", "q", {}, {}, {}, Place::Full, "Q:", false},
        {"WINEPREFIX beats HOME", "q", {}, {}, Place::Full, Place::Bare, "q:", true},
        {"WINEPREFIX without the device", "q", {}, {}, Place::Bare, Place::Full, "q:", false},
        {"WINEPREFIX that does not exist", "q", {}, {}, Place::Missing, Place::Full, "q:", false},
        {"empty WINEPREFIX means HOME", "q", {}, {}, Place::EmptyString, Place::Full, "q:", true},
        {"nothing maps", "q", {}, {}, {}, {}, "q:", false},
    };
    for (const DriveRow& row : rows) {
        SCOPED_TRACE(row.what);
        Sandbox s(Disc::Empty);
        const std::string full = s.root / "full";
        const std::string bare = s.root / "bare";
        fs::create_directories(full);
        fs::create_directories(bare);
        write_palettes(full, Disc::Full);
        write_flat_screen(s.work + "/ABD_0.BIN", '0', 9);
        auto dir_of = [&](Place p) { return p == Place::Full ? full : p == Place::Bare ? bare : s.root / "missing"; };
        auto value = [&](Place p) { return p == Place::EmptyString ? std::string() : dir_of(p); };

        std::vector<std::string> env;
        if (row.env_var != Place::None) env.push_back("VORKEL_DRIVE_Q=" + value(row.env_var));
        if (row.lower_env_var != Place::None) env.push_back("VORKEL_DRIVE_q=" + value(row.lower_env_var));
        if (row.wineprefix != Place::None) {
            const std::string prefix = s.root / "prefix";
            if (row.wineprefix == Place::Full || row.wineprefix == Place::Bare) {
                fs::create_directories(prefix + "/dosdevices");
                fs::create_directory_symlink(dir_of(row.wineprefix), prefix + "/dosdevices/q:");
            }
            env.push_back("WINEPREFIX=" + (row.wineprefix == Place::EmptyString ? std::string() : prefix));
        }
        if (row.home_wine != Place::None) {
            fs::create_directories(s.home + "/.wine/dosdevices");
            fs::create_directory_symlink(dir_of(row.home_wine), s.home + "/.wine/dosdevices/" + row.home_wine_link);
        }
        const RunResult r = s.run({"abd_0", row.drive_arg}, env);
        if (row.converts) {
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(r.exit_code, 0);
            EXPECT_EQ(s.outputs(), std::vector<std::string>{"ABD_0.BMP"});
        } else {
            EXPECT_EQ(r.out, no_pal_bin());
            EXPECT_EQ(r.exit_code, 1);
        }
    }
}

// The last place a drive may be is /mnt/<x>. The test claims a letter no
// one uses by creating /mnt/<x> as a symbolic link to its own directory (an
// atomic step that fails if the name exists), and removes only that link.
class MntLetter {
public:
    explicit MntLetter(const std::string& target) {
        for (char c : std::string("zyxwvutsrkjhg")) {
            const std::string path = std::string("/mnt/") + c;
            if (::symlink(target.c_str(), path.c_str()) == 0) {
                letter_ = c;
                path_ = path;
                return;
            }
        }
    }
    ~MntLetter() {
        if (letter_ != 0) ::unlink(path_.c_str());
    }
    MntLetter(const MntLetter&) = delete;
    MntLetter& operator=(const MntLetter&) = delete;
    char letter() const { return letter_; }

private:
    char letter_ = 0;
    std::string path_;
};

TEST(DriverE2E, MntIsTheLastPlaceADriveIsLookedFor) {
    Sandbox s(Disc::Full);
    write_flat_screen(s.work + "/ABD_0.BIN", '0', 9);
    const std::string bare = s.root / "bare";
    fs::create_directories(bare);
    const MntLetter mnt(s.disc);
    if (mnt.letter() == 0) GTEST_SKIP() << "cannot create a link in /mnt";
    const char lower = mnt.letter();
    const std::string upper(1, static_cast<char>(lower - 'a' + 'A'));

    // Nothing else maps the letter: /mnt/<x> serves it, upper-case as typed.
    RunResult r = s.run({"abd_0", upper}, {});
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(s.outputs(), std::vector<std::string>{"ABD_0.BMP"});

    // A Wine device for the letter comes first, even without the palettes.
    fs::create_directories(s.home + "/.wine/dosdevices");
    fs::create_directory_symlink(bare, s.home + "/.wine/dosdevices/" + std::string(1, lower) + ":");
    r = s.run({"abd_0", upper}, {});
    EXPECT_EQ(r.out, no_pal_bin());
    EXPECT_EQ(r.exit_code, 1);
    fs::remove(s.home + "/.wine/dosdevices/" + std::string(1, lower) + ":");

    // And so does the variable.
    r = s.run({"abd_0", std::string(1, lower)}, {"VORKEL_DRIVE_" + upper + "=" + bare});
    EXPECT_EQ(r.out, no_pal_bin());
    EXPECT_EQ(r.exit_code, 1);
}

struct LookupRow {
    const char* what;
    std::vector<std::pair<std::string, std::uint8_t>> files;  // path under the working directory, fill
    std::string argument;
    std::uint8_t expected_fill;
};

TEST(DriverE2E, UpperCasedNamesFindFilesOfAnyCase) {
    const LookupRow rows[] = {
        {"lower-case file", {{"abd_0.bin", 2}}, "abd_0", 2},
        {"lower-case directories, backslashes", {{"disc/sub/abd_0.bin", 8}}, "disc\\sub\\abd_0", 8},
        {"mixed-case directory, slashes", {{"Disc/Sub/Abd_0.Bin", 8}}, "DISC/SUB/ABD_0", 8},
        {"upper-case name first", {{"abd_0.bin", 2}, {"ABD_0.BIN", 1}, {"Abd_0.bin", 3}}, "abd_0", 1},
        {"first in byte order", {{"abd_0.bin", 2}, {"aBD_0.BIN", 4}, {"Abd_0.bin", 3}}, "abd_0", 3},
        {"first directory in byte order", {{"disc/ABD_0.BIN", 6}, {"Disc/ABD_0.BIN", 5}}, "disc/abd_0", 5},
        {"exact directory wins", {{"Disc/ABD_0.BIN", 5}, {"DISC/ABD_0.BIN", 7}}, "disc\\abd_0", 7},
    };
    for (const LookupRow& row : rows) {
        SCOPED_TRACE(row.what);
        Sandbox s;
        for (const auto& [path, fill] : row.files) {
            fs::create_directories(fs::path(s.work + "/" + path).parent_path());
            write_flat_screen(s.work + "/" + path, '0', fill);
        }
        // The palettes on the disc are found in lower case too.
        fs::rename(s.disc + "/PAL.BIN", s.disc + "/pal.bin");
        const RunResult r = s.run({row.argument, "q"});
        EXPECT_EQ(r.out, "");
        ASSERT_EQ(r.exit_code, 0);
        const Bmp bmp = testing::parse_bmp(testing::read_file(s.bin + "/ABD_0.BMP"));
        EXPECT_EQ(bmp.at(0, 0), row.expected_fill);
        EXPECT_EQ(bmp.at(319, 239), row.expected_fill);
    }
}

// A name the driver builds is all upper case, and upper case sorts first, so
// its exact match is also the first in byte order. A drive's root comes
// from the environment as typed, though: there an exact match must beat an
// earlier case-insensitive one.
TEST(DriverE2E, ExactMatchBeatsAnEarlierCaseInsensitiveOne) {
    Sandbox s(Disc::Empty);
    const std::string typed = s.root / "Disc";
    fs::create_directories(typed);
    fs::create_directories(s.root / "DISC");  // first in byte order, without the palettes
    write_palettes(typed, Disc::Full);
    write_flat_screen(s.work + "/ABD_0.BIN", '0', 9);
    const RunResult r = s.run({"abd_0", "q"}, {"VORKEL_DRIVE_Q=" + typed});
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.exit_code, 0);
}

TEST(DriverE2E, AbsolutePathFoundCaseInsensitivelyFromTheRoot) {
    Sandbox s;
    const std::string work = fs::canonical(s.work).string();
    if (work.find('.') != std::string::npos) GTEST_SKIP() << "the temporary directory's path holds a '.'";
    fs::create_directories(work + "/disc");
    write_flat_screen(work + "/disc/abd_0.bin", '0', 4);
    const RunResult r = s.run({work + "/disc/abd_0", "q"});
    EXPECT_EQ(r.out, "");
    ASSERT_EQ(r.exit_code, 0);
    EXPECT_EQ(testing::parse_bmp(testing::read_file(s.bin + "/ABD_0.BMP")).at(5, 5), 4);
}

// A TIBI file of zeros whose first chunk holds one frame without pieces:
// its picture takes its whole palette from file `0`.
std::vector<std::uint8_t> one_empty_tibi_frame() {
    const std::int64_t size =
        std::accumulate(tibi_pixel_bytes.begin(), tibi_pixel_bytes.end(), std::int64_t{0}) +
        std::accumulate(tibi_directory_bytes.begin(), tibi_directory_bytes.end(), std::int64_t{0});
    std::vector<std::uint8_t> file(static_cast<std::size_t>(size), 0);
    file[static_cast<std::size_t>(tibi_pixel_bytes[0]) + 1] = 1;  // frame count of chunk 0
    return file;
}

TEST(DriverE2E, PaletteOfFileZeroIsReadAt230422AndShortFilesGiveZeros) {
    const std::uint16_t red = sample::colour15(248, 0, 0), green = sample::colour15(0, 248, 0),
                        blue = sample::colour15(0, 0, 248);
    struct Row {
        const char* what;
        std::vector<std::uint8_t> zero_file;
        std::vector<std::array<std::uint8_t, 4>> expected_first;  // B, G, R, 0; the rest are zero
        std::vector<std::uint8_t> pal_bin = {};                   // empty: the sample PAL.BIN
    };
    // A PAL.BIN that goes on past its 25184 bytes with 512 bytes of white
    // words: only the first 25184 are read, so they never stand in for the
    // block of a short file 0.
    std::vector<std::uint8_t> long_pal_bin(25184, 0x11);
    long_pal_bin.resize(25184 + 512, 0x7F);
    std::vector<std::uint8_t> three_words(230422, 0xFF);
    for (std::uint16_t c : {red, green, blue}) {
        three_words.push_back(static_cast<std::uint8_t>(c >> 8));
        three_words.push_back(static_cast<std::uint8_t>(c));
    }
    sample::Palette full{};
    sample::set_colour(full, 0, blue);
    sample::set_colour(full, 1, green);
    sample::set_colour(full, 255, red);
    std::vector<std::array<std::uint8_t, 4>> full_expected(256, {0, 0, 0, 0});
    full_expected[0] = {248, 0, 0, 0};
    full_expected[1] = {0, 248, 0, 0};
    full_expected[255] = {0, 0, 248, 0};
    const Row rows[] = {
        {"far too short", std::vector<std::uint8_t>(1000, 0xFF), {}},
        {"ends where the palette would start", std::vector<std::uint8_t>(230422, 0xFF), {}},
        {"three words of it", three_words, {{0, 0, 248, 0}, {0, 248, 0, 0}, {248, 0, 0, 0}}},
        {"whole palette", sample::make_zero_file(full), full_expected},
        {"PAL.BIN longer than its part, 0 too short", std::vector<std::uint8_t>(1000, 0xFF), {}, long_pal_bin},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Sandbox s(Disc::PalOnly);
        if (!row.pal_bin.empty()) testing::write_bytes(s.disc + "/PAL.BIN", row.pal_bin);
        testing::write_bytes(s.disc + "/0", row.zero_file);
        testing::write_bytes(s.work + "/TIBI.BIN", one_empty_tibi_frame());
        const RunResult r = s.run({"tibi", "q"});
        ASSERT_EQ(r.exit_code, 0) << r.out;
        ASSERT_EQ(s.outputs(), std::vector<std::string>{"TIBI000.BMP"});
        const Bmp bmp = testing::parse_bmp(testing::read_file(s.bin + "/TIBI000.BMP"));
        for (std::size_t i = 0; i < 256; ++i) {
            const std::array<std::uint8_t, 4> want =
                i < row.expected_first.size() ? row.expected_first[i] : std::array<std::uint8_t, 4>{0, 0, 0, 0};
            EXPECT_EQ(bmp.palette[i], want) << "entry " << i;
        }
    }
}

TEST(DriverE2E, OutputFileErrorsEndTheRun) {
    {
        SCOPED_TRACE("cannot create: a directory holds the name");
        Sandbox s;
        write_flat_screen(s.work + "/ABD_0.BIN", '0', 9);
        fs::create_directory(s.bin + "/ABD_0.BMP");
        const RunResult r = s.run({"abd_0", "q"});
        EXPECT_EQ(r.out, "file create errror.[" + s.real_bin() + "/ABD_0.BMP]\r\n");
        EXPECT_EQ(r.exit_code, 1);
    }
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    {
        SCOPED_TRACE("cannot write: the name leads to a full device");
        Sandbox s;
        write_flat_screen(s.work + "/ABD_0.BIN", '0', 9);
        fs::create_symlink("/dev/full", s.bin + "/ABD_0.BMP");
        const RunResult r = s.run({"abd_0", "q"});
        EXPECT_EQ(r.out, "file write error!\r\n");
        EXPECT_EQ(r.exit_code, 1);
    }
}

}  // namespace
}  // namespace vorkel
