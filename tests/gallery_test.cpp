// vorkel-extract --gallery: the page it writes beside the pictures, read as
// text (disc names escaped, only files that exist named, sheets and
// animated files linked only when written, OPENING shown once) and opened
// in headless Chromium at a laptop's and a phone's width (nothing wider than
// the window, every picture it names loads, the bar of links stays in
// reach, a screen's larger view opens and closes, the groups play, the
// screens are drawn pixel for pixel at 1x and 2x, the checkerboard shows
// through the sprites' transparent pixels). The sample disc gets two copies
// of its files under hostile names: one beside the others, one in a
// directory of its own.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <png.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "converters/registry.h"
#include "extract/gallery.h"
#include "fixtures/sample_disc.h"
#include "tests/test_support.h"

extern char** environ;

namespace vorkel {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using testing::TempDir;

// Every character HTML or a URL treats specially, and a byte that is not UTF-8.
const std::string kHostileScreen = "ABD_0 #?%<&\"'>\xE9";
const std::string kHostileDir = "x <&\"'#%?>";
const std::string kHostileTibi = "TIBI&<\">";

testing::RunResult run_extract(const std::string& home, const std::vector<std::string>& args) {
    return testing::run_program(VORKEL_EXTRACT_EXE, args, {"HOME=" + home, "PATH=/usr/bin:/bin"}, home);
}

// The sample disc with the hostile copies, and its gallery, made once.
struct Disc {
    TempDir dir;
    std::string source = dir / "cd";
    std::string out = dir / "out";
    int exit_code = -1;

    Disc() {
        sample::make_directory(source);
        sample::write_sample_disc(source);
        fs::copy_file(source + "/ABD_0.BIN", source + "/" + kHostileScreen + ".BIN");
        sample::make_directory(source + "/" + kHostileDir);
        fs::copy_file(source + "/TIBI.BIN", source + "/" + kHostileDir + "/" + kHostileTibi + ".BIN");
        exit_code = run_extract(dir.path(), {source, "-o", out, "--gallery", "-q"}).exit_code;
    }
};

const Disc& disc() {
    static const Disc d;
    return d;
}

std::string read_text(const std::string& path) {
    const std::vector<std::uint8_t> bytes = testing::read_file(path);
    return std::string(bytes.begin(), bytes.end());
}

// The values of every `name="..."` attribute in `html`, in order.
std::vector<std::string> attribute_values(const std::string& html, const std::string& name) {
    std::vector<std::string> values;
    const std::string key = " " + name + "=\"";
    for (std::size_t at = html.find(key); at != std::string::npos; at = html.find(key, at + 1)) {
        const std::size_t from = at + key.size();
        values.push_back(html.substr(from, html.find('"', from) - from));
    }
    return values;
}

// The value of one attribute of a tag's text ("" when it has none).
std::string attribute(const std::string& tag, const std::string& name) {
    const std::vector<std::string> v = attribute_values(tag, name);
    return v.empty() ? "" : v.front();
}

// The text of each tag that starts with `start` (e.g. `<img class="x1"`).
std::vector<std::string> tags(const std::string& html, const std::string& start) {
    std::vector<std::string> found;
    for (std::size_t at = html.find(start); at != std::string::npos; at = html.find(start, at + 1)) {
        found.push_back(html.substr(at, html.find('>', at) + 1 - at));
    }
    return found;
}

// The frame data the page embeds for its script.
Json gallery_data(const std::string& html) {
    const std::string open = "<script type=\"application/json\" id=\"gallery-data\">";
    const std::size_t from = html.find(open);
    if (from == std::string::npos) return Json();
    const std::size_t start = from + open.size();
    return Json::parse(html.substr(start, html.find("</script>", start) - start));
}

std::string percent_decode(const std::string& s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size()) {
            out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

// Checks that every file the page names, in its src and href attributes
// and in its frame data, is a relative, fully encoded URL of a regular file
// below `out`, and that every link within the page leads to an element
// there; returns the paths below `out` it names.
std::set<std::string> expect_named_files_exist(const std::string& page, const std::string& out) {
    std::set<std::string> named;
    const auto check = [&](const std::string& url) {
        for (char c : url) {
            const bool plain =
                std::isalnum(static_cast<unsigned char>(c)) != 0 || std::string("-._~/%").find(c) != std::string::npos;
            EXPECT_TRUE(plain) << "not encoded: '" << c << "' in " << url;
        }
        ASSERT_FALSE(url.empty());
        EXPECT_NE(url.front(), '/') << url;
        const std::string path = percent_decode(url);
        for (const auto& part : fs::path(path)) EXPECT_TRUE(part != "." && part != ".." && part != "") << url;
        struct stat st {};
        EXPECT_TRUE(::lstat((out + "/" + path).c_str(), &st) == 0 && S_ISREG(st.st_mode)) << "no file for " << url;
        named.insert(path);
    };
    const std::vector<std::string> ids = attribute_values(page, "id");
    for (const char* attr : {"src", "href"}) {
        for (const std::string& url : attribute_values(page, attr)) {
            if (url.empty() || url.front() != '#') {
                check(url);
            } else {
                EXPECT_EQ(std::ranges::count(ids, url.substr(1)), 1) << "not one element with the id of " << url;
            }
        }
    }
    const Json data = gallery_data(page);
    EXPECT_TRUE(data.contains("groups"));
    for (const Json& group : data.value("groups", Json::array())) {
        for (const Json& frame : group["frames"]) check(frame[0].get<std::string>());
    }
    return named;
}

// Paths of the regular files below `root`, relative to it.
std::set<std::string> files_below(const std::string& root) {
    std::set<std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        if (e.is_regular_file()) files.insert(fs::relative(e.path(), root).string());
    }
    return files;
}

TEST(GalleryPage, EscapesDiscNamesAndNamesOnlyFilesThatExist) {
    const Disc& d = disc();
    ASSERT_EQ(d.exit_code, 0);
    const std::string page = read_text(d.out + "/index.html");
    ASSERT_FALSE(page.empty());

    // The names appear escaped once, never raw; the byte that is not UTF-8
    // becomes U+FFFD.
    EXPECT_EQ(page.find("<&"), std::string::npos);
    EXPECT_EQ(page.find("&<"), std::string::npos);
    EXPECT_EQ(page.find("\"'"), std::string::npos);
    EXPECT_EQ(page.find('\xE9'), std::string::npos);
    EXPECT_EQ(page.find("&amp;lt;"), std::string::npos);
    EXPECT_NE(page.find(">ABD_0 #?%&lt;&amp;&quot;&#39;&gt;\xEF\xBF\xBD.png<"), std::string::npos);
    EXPECT_NE(page.find(">x &lt;&amp;&quot;&#39;#%?&gt;/TIBI&amp;&lt;&quot;&gt;.BIN"), std::string::npos);
    EXPECT_NE(page.find("alt=\"TIBI&amp;&lt;&quot;&gt;000.png\""), std::string::npos);
    // In the frame data the names are text for the script, not HTML.
    const Json data = gallery_data(page);
    bool hostile_frame = false;
    for (const Json& group : data["groups"]) {
        for (const Json& frame : group["frames"]) hostile_frame |= frame[1] == kHostileTibi + "000.png";
    }
    EXPECT_TRUE(hostile_frame);

    // Every file named is there; every picture and frame data file written
    // is named, and so are the page's style sheet and script.
    const std::set<std::string> named = expect_named_files_exist(page, d.out);
    for (const std::string& f : files_below(d.out)) {
        if (f == "index.html") continue;
        EXPECT_EQ(named.count(f), 1u) << f << " is not on the page";
    }
    EXPECT_EQ(named.count(kHostileScreen + ".png"), 1u);
    EXPECT_EQ(named.count(kHostileDir + "/" + kHostileTibi + "/" + kHostileTibi + "000.png"), 1u);
}

TEST(GalleryPage, ListsFailedInputsWithTheirReason) {
    const Disc& d = disc();
    TempDir work;
    // A file where GAL's folder should go: GAL.BIN's pictures cannot be written.
    const std::string out = work / "out";
    sample::make_directory(out);
    testing::write_bytes(out + "/GAL", {1, 2, 3});
    EXPECT_EQ(run_extract(work.path(), {d.source, "-o", out, "--gallery", "-q"}).exit_code, 1);

    const std::string page = read_text(out + "/index.html");
    const std::size_t failures = page.find("<div class=\"failures\">");
    ASSERT_NE(failures, std::string::npos);
    const std::string list = page.substr(failures, page.find("</div>", failures) - failures);
    EXPECT_NE(list.find("<code>GAL.BIN</code> " + out + "/GAL: cannot write: "), std::string::npos) << list;
    EXPECT_EQ(list.find("TIBI"), std::string::npos) << list;
    EXPECT_NE(page.find("<li class=\"bad\"><b>1</b> failed</li>"), std::string::npos);
    // The rest is shown, and nothing of GAL.BIN.
    for (const std::string& f : expect_named_files_exist(page, out)) EXPECT_NE(f.rfind("GAL/", 0), 0u) << f;
    EXPECT_NE(page.find("EXTRA/GAL_B/GAL_B000.png"), std::string::npos);
}

// With --max-frames 1 every archive of more frames fails: the bar of
// links and the list of all sections name only the sections on the page.
TEST(GalleryPage, LinksOnlyTheSectionsOfInputsThatDidNotFail) {
    const Disc& d = disc();
    TempDir work;
    const std::string out = work / "out";
    EXPECT_EQ(run_extract(work.path(), {d.source, "-o", out, "--gallery", "--max-frames", "1", "-q"}).exit_code, 1);
    const std::string page = read_text(out + "/index.html");
    ASSERT_NE(page.find("<div class=\"failures\">"), std::string::npos);
    const std::size_t sections = tags(page, "<section class=\"input\"").size();
    ASSERT_GT(sections, 0u);
    expect_named_files_exist(page, out);
    const std::size_t list = page.find("<details class=\"contents\">");
    ASSERT_NE(list, std::string::npos);
    EXPECT_EQ(tags(page.substr(list, page.find("</details>", list) - list), "<li><a href=\"#in").size(), sections);
}

// A screen whose picture cannot be written (a non-empty folder stands in
// its place) is listed as failed and not shown among the screens: every
// file the page names is there.
TEST(GalleryPage, AFailedScreenIsNotShown) {
    const Disc& d = disc();
    TempDir work;
    const std::string out = work / "out";
    sample::make_directory(out);
    sample::make_directory(out + "/TITLE.png");
    testing::write_bytes(out + "/TITLE.png/keep", {1});
    EXPECT_EQ(run_extract(work.path(), {d.source, "-o", out, "--gallery", "--overwrite", "-q"}).exit_code, 1);
    const std::string page = read_text(out + "/index.html");
    ASSERT_NE(page.find("<code>TITLE.BIN</code>"), std::string::npos);
    for (const std::string& f : expect_named_files_exist(page, out))
        EXPECT_EQ(f.rfind("TITLE.png", 0), std::string::npos) << f;
    EXPECT_NE(page.find("ABD_0.png"), std::string::npos);
}

TEST(GalleryOption, LeavesPicturesAsTheyWereAndDryRunOnlyNamesIt) {
    const Disc& d = disc();
    TempDir work;
    // Without --gallery the same pictures and frame data, byte for byte.
    const std::string plain = work / "plain";
    ASSERT_EQ(run_extract(work.path(), {d.source, "-o", plain, "-q"}).exit_code, 0);
    std::set<std::string> with = files_below(d.out);
    for (const char* f : {"index.html", "gallery.css", "gallery.js"}) EXPECT_EQ(with.erase(f), 1u) << f;
    EXPECT_EQ(files_below(plain), with);
    for (const std::string& f : with) {
        EXPECT_EQ(testing::read_file(plain + "/" + f), testing::read_file(d.out + "/" + f)) << f;
    }

    // A dry run prints the three paths last and writes nothing; --list names none.
    const std::string dry = work / "dry";
    const testing::RunResult n = run_extract(work.path(), {d.source, "-o", dry, "--gallery", "-n"});
    EXPECT_EQ(n.exit_code, 0);
    const std::string tail = dry + "/gallery.css\n" + dry + "/gallery.js\n" + dry + "/index.html\n";
    ASSERT_GE(n.out.size(), tail.size());
    EXPECT_EQ(n.out.substr(n.out.size() - tail.size()), tail);
    EXPECT_FALSE(testing::file_exists(dry));
    const testing::RunResult list = run_extract(work.path(), {"--list", d.source, "--gallery"});
    EXPECT_EQ(list.exit_code, 0);
    EXPECT_EQ(list.out.find("index.html"), std::string::npos);

    // An existing page is left alone (exit code 1) unless --overwrite.
    const std::string again = work / "again";
    const std::vector<std::string> title = {d.source, "-o", again, "--gallery", "-q", "--include", "TITLE.BIN"};
    ASSERT_EQ(run_extract(work.path(), title).exit_code, 0);
    struct stat first {
    }, second{}, third{};
    ASSERT_EQ(::stat((again + "/index.html").c_str(), &first), 0);
    EXPECT_EQ(run_extract(work.path(), title).exit_code, 1);
    ASSERT_EQ(::stat((again + "/index.html").c_str(), &second), 0);
    EXPECT_EQ(first.st_ino, second.st_ino);
    std::vector<std::string> overwrite = title;
    overwrite.push_back("--overwrite");
    EXPECT_EQ(run_extract(work.path(), overwrite).exit_code, 0);
    ASSERT_EQ(::stat((again + "/index.html").c_str(), &third), 0);
    EXPECT_NE(first.st_ino, third.st_ino);
}

// ---------------------------------------------------------------------------
// The page made from a run's records directly

// A run's page, its records given by hand. Each input: its kind, folder,
// name, and its pictures' (file name, tag).
struct HandInput {
    InputKind kind;
    std::string relative, name, folder;
    std::vector<std::pair<std::string, std::string>> pictures;
    std::vector<std::string> sheets, animations;
};

std::string page_of(const std::vector<HandInput>& inputs) {
    extract::GalleryStore store;
    extract::GalleryRun run;
    run.source = "/cd";
    run.store = &store;
    for (std::size_t k = 0; k < inputs.size(); ++k) {
        const HandInput& h = inputs[k];
        extract::GalleryInput in;
        in.relative = h.relative;
        in.name = h.name;
        in.kind = converter_kind(h.kind);
        in.folder = h.folder;
        in.pictures = h.pictures.size();
        in.json = in.kind->own_folder ? h.name + ".json" : "";
        in.sheets = h.sheets;
        in.animations = h.animations;
        extract::GalleryStore::Writer w(store, k);
        for (const auto& [file, tag] : h.pictures) w.add({file, 40, 30, 1, 2, tag});
        run.inputs.push_back(std::move(in));
    }
    std::string page;
    for (const extract::GalleryFile& f : extract::gallery_files(run)) {
        if (f.name != "index.html") continue;
        EXPECT_TRUE(f.write([&](std::string_view piece) { page += piece; }));
    }
    return page;
}

// The text of the group figure whose tag is `tag`, "" when there is none.
std::string group_text(const std::string& page, const std::string& tag) {
    const std::string key = "<span class=\"tag\" title=\"" + tag + "\">";
    const std::size_t at = page.find(key);
    if (at == std::string::npos) return "";
    const std::size_t from = page.rfind("<figure", at);
    return page.substr(from, page.find("</figure>", at) - from);
}

TEST(GalleryPage, LinksSheetsAndAnimatedFilesOnlyWhereWritten) {
    // GAL's sheet of segment 4 and the animated files of its first group
    // were written; TIBI got none of either.
    const std::string page = page_of({
        {InputKind::Gal,
         "GAL.BIN",
         "GAL",
         "GAL",
         {{"GAL000.png", "GAL/s04g00"}, {"GAL001.png", "GAL/s04g00"}, {"GAL002.png", "GAL/s04g01"}},
         {"GAL_s04.png"},
         {"GAL_s04g00.gif", "GAL_s04g00.webp"}},
        {InputKind::Tibi, "TIBI.BIN", "TIBI", "TIBI", {{"TIBI000.png", "TIBI/c05g00"}}, {}, {}},
    });
    const std::vector<std::string> hrefs = attribute_values(page, "href");
    const std::set<std::string> links(hrefs.begin(), hrefs.end());
    for (const char* f : {"GAL/GAL.json", "GAL/GAL_s04.png", "GAL/GAL_s04.json", "GAL/GAL_s04g00.gif",
                          "GAL/GAL_s04g00.webp", "TIBI/TIBI.json"}) {
        EXPECT_EQ(links.count(f), 1u) << f;
    }
    for (const std::string& l : links) {
        EXPECT_EQ(l.find("TIBI_"), std::string::npos) << l;
        EXPECT_EQ(l.find("s04g01"), std::string::npos) << l;
    }
    // Each group's animated files beside it, labelled by the tag's last part.
    const std::string first = group_text(page, "GAL/s04g00"), second = group_text(page, "GAL/s04g01");
    ASSERT_FALSE(first.empty());
    ASSERT_FALSE(second.empty());
    EXPECT_NE(first.find(">s04g00</span>"), std::string::npos) << first;
    EXPECT_NE(first.find("href=\"GAL/GAL_s04g00.gif\""), std::string::npos) << first;
    EXPECT_NE(first.find("href=\"GAL/GAL_s04g00.webp\""), std::string::npos) << first;
    EXPECT_EQ(second.find("href="), std::string::npos) << second;
    EXPECT_EQ(group_text(page, "TIBI/c05g00").find("href="), std::string::npos);
}

TEST(GalleryPage, EscapesTheNamesOfSheetsAnimatedFilesAndTags) {
    const std::string bad = "A&<\"'>#%?";
    const std::string page = page_of({{InputKind::Tibi,
                                       bad + ".BIN",
                                       bad,
                                       "x y/" + bad,
                                       {{bad + "000.png", "x y/" + bad + "/c05g00"}},
                                       {bad + "_sheet.png"},
                                       {bad + "_c05g00.gif"}}});
    const std::string text = "A&amp;&lt;&quot;&#39;&gt;#%?", url = "x%20y/A%26%3C%22%27%3E%23%25%3F";
    EXPECT_NE(page.find("href=\"" + url + "/" + url.substr(6) + "_sheet.png\">" + text + "_sheet.png</a>"),
              std::string::npos);
    EXPECT_NE(page.find("href=\"" + url + "/" + url.substr(6) + "_sheet.json\""), std::string::npos);
    EXPECT_NE(page.find("href=\"" + url + "/" + url.substr(6) + "_c05g00.gif\" title=\"" + text + "_c05g00.gif\""),
              std::string::npos);
    EXPECT_NE(page.find("<span class=\"tag\" title=\"x y/" + text + "/c05g00\">c05g00</span>"), std::string::npos);
    // Nothing raw in the HTML (the frame data after it is JSON text).
    const std::string html = page.substr(0, page.find("<script type=\"application/json\""));
    EXPECT_EQ(html.find("<&"), std::string::npos);
    EXPECT_EQ(html.find("\"'"), std::string::npos);
    EXPECT_EQ(html.find(bad), std::string::npos);
}

// OPENING's screens are shown once, as thumbnails in its own section: not
// among the loose screens and not as a group as well.
TEST(GalleryPage, ShowsOpeningOnce) {
    const std::string page = page_of({
        {InputKind::Title, "TITLE.BIN", "TITLE", "", {{"TITLE.png", "screens"}}, {}, {}},
        {InputKind::Opening,
         "OPENING.BIN",
         "OPENING",
         "OPENING",
         {{"OPENING00.png", "OPENING/screens"}, {"OPENING01.png", "OPENING/screens"}},
         {},
         {"OPENING_screens.gif"}},
    });
    for (const char* f : {"OPENING/OPENING00.png", "OPENING/OPENING01.png", "TITLE.png"}) {
        EXPECT_EQ(tags(page, std::string("<img src=\"") + f + "\"").size(), 1u) << f;
        EXPECT_EQ(tags(page, std::string("<a class=\"thumb\" href=\"") + f + "\"").size(), 1u) << f;
    }
    EXPECT_EQ(tags(page, "<figure class=\"group\"").size(), 0u);
    EXPECT_EQ(gallery_data(page)["groups"].size(), 0u);
    EXPECT_EQ(tags(page, "<section").size(), 2u);  // the screens, OPENING
    EXPECT_EQ(tags(page, "<a href=\"OPENING/OPENING_screens.gif\"").size(), 1u);
}

// ---------------------------------------------------------------------------
// In the browser

std::string find_browser() {
    for (const char* name : {"chromium-headless-shell", "chromium", "chromium-browser"}) {
        if (std::string found = testing::find_on_path(name); !found.empty()) return found;
    }
    return "";
}

std::string file_url(const std::string& path) {
    std::string url = "file://";
    for (char c : path) {
        if (std::isalnum(static_cast<unsigned char>(c)) != 0 || std::string("-._~/").find(c) != std::string::npos) {
            url += c;
        } else {
            char buf[4];
            std::snprintf(buf, sizeof buf, "%%%02X", static_cast<unsigned char>(c));
            url += buf;
        }
    }
    return url;
}

// The browser's command line with a profile in `work` (a fresh directory),
// `extra` arguments and `url`, and its environment (HOME in `work`).
struct BrowserCommand {
    std::vector<std::string> args, env;
};
BrowserCommand browser_command(const std::string& exe, const TempDir& work, const std::vector<std::string>& extra,
                               const std::string& url) {
    BrowserCommand c;
    c.args = {exe,
              "--headless",
              "--disable-gpu",
              "--disable-quic",
              "--no-first-run",
              "--disable-background-networking",
              "--disable-component-update",
              "--disable-sync",
              "--hide-scrollbars",
              "--user-data-dir=" + (work / "profile")};
    if (::geteuid() == 0) c.args.push_back("--no-sandbox");
    c.args.insert(c.args.end(), extra.begin(), extra.end());
    c.args.push_back(url);
    for (char** e = environ; *e != nullptr; ++e) {
        if (std::string(*e).rfind("HOME=", 0) != 0) c.env.emplace_back(*e);
    }
    c.env.push_back("HOME=" + work.path());
    return c;
}

std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> p;
    p.reserve(strings.size() + 1);
    for (std::string& s : strings) p.push_back(s.data());
    p.push_back(nullptr);
    return p;
}

// Starts the browser with standard input from /dev/null, standard output
// into `out` and standard error into `log`; `channel`, when not -1, becomes
// its descriptors 3 and 4. Returns its process id, or -1.
pid_t spawn_browser(BrowserCommand& c, const std::string& out, const std::string& log, int channel = -1) {
    std::vector<char*> argv = pointers(c.args), envp = pointers(c.env);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (channel != -1) {
        posix_spawn_file_actions_adddup2(&actions, channel, 3);
        posix_spawn_file_actions_adddup2(&actions, channel, 4);
    }
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) ADD_FAILURE() << "cannot start " << argv[0];
    return spawned == 0 ? pid : -1;
}

// Waits for `pid` until `deadline`, then kills it. True when it ended by
// itself with status 0.
bool reap_browser(pid_t pid, std::chrono::steady_clock::time_point deadline) {
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A real-time bound on one run of the browser, so that a page that never
// gets there fails the test rather than holding it.
constexpr auto kBrowserDeadline = std::chrono::seconds(90);

// Runs the browser on `url` with `extra` arguments and returns its standard
// output; its standard error goes to a log in `work`, shown when the run
// fails. Without a --virtual-time-budget in `extra`, virtual time lets the
// page's script and image loads run for two seconds, then the page is
// taken as it is.
std::string run_browser(const std::string& exe, const TempDir& work, const std::vector<std::string>& extra,
                        const std::string& url) {
    static int runs = 0;
    const std::string name = "browser" + std::to_string(++runs);
    const std::string out = work / (name + ".out"), log = work / (name + ".log");
    std::vector<std::string> args = {"--virtual-time-budget=2000"};
    args.insert(args.end(), extra.begin(), extra.end());
    BrowserCommand c = browser_command(exe, work, args, url);
    const pid_t pid = spawn_browser(c, out, log);
    if (pid == -1) return "";
    if (!reap_browser(pid, std::chrono::steady_clock::now() + kBrowserDeadline)) {
        ADD_FAILURE() << exe << " failed or did not finish in time:\n" << read_text(log);
        return "";
    }
    return read_text(out);
}

// Opens `url` in a browser of window size `window` ("1366,768") driven
// through its DevTools pipe, in real time, and returns the page's DOM once
// a check script has put its <pre id="check"> there (for the check page
// in frame.html: in the page around it). The script waits for what it
// looks at as long as it takes; the run's deadline ends a page that never
// gets there, and the failure then shows window.checkSoFar, what the script
// had seen and was waiting for.
std::string run_check(const std::string& exe, const TempDir& work, const std::string& window, const std::string& url) {
    static int runs = 0;
    const std::string name = "check" + std::to_string(++runs);
    const std::string out = work / (name + ".out"), log = work / (name + ".log");
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
        ADD_FAILURE() << "socketpair";
        return "";
    }
    // The browser's end above 4, so that its dup2 to 3 and 4 clears close-on-exec.
    const int theirs = ::fcntl(ends[1], F_DUPFD_CLOEXEC, 10);
    ::close(ends[1]);
    const int ours = ends[0];
    BrowserCommand c =
        browser_command(exe, work, {"--remote-debugging-pipe", "--window-size=" + window}, "about:blank");
    const pid_t pid = spawn_browser(c, out, log, theirs);
    ::close(theirs);
    if (pid == -1) {
        ::close(ours);
        return "";
    }
    const auto deadline = std::chrono::steady_clock::now() + kBrowserDeadline;
    std::string pending, failure;
    int next_id = 0;
    const auto send = [&](Json m) {
        m["id"] = ++next_id;
        const std::string text = m.dump() + '\0';
        return ::send(ours, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
    };
    // The next message that `wanted` accepts, read until `until`.
    const auto receive = [&](const auto& wanted, std::chrono::steady_clock::time_point until) -> Json {
        for (;;) {
            for (std::size_t end = pending.find('\0'); end != std::string::npos; end = pending.find('\0')) {
                Json m = Json::parse(pending.substr(0, end), nullptr, false);
                pending.erase(0, end + 1);
                if (wanted(m)) return m;
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            pollfd p{ours, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return Json();
            char buf[65536];
            const ssize_t n = ::recv(ours, buf, sizeof buf, 0);
            if (n <= 0) return Json();
            pending.append(buf, static_cast<std::size_t>(n));
        }
    };
    const auto reply = [&](const std::string& session, const char* method, Json params) {
        Json m = {{"method", method}, {"params", std::move(params)}};
        if (!session.empty()) m["sessionId"] = session;
        if (!send(m)) return Json();
        const int id = next_id;
        Json r = receive([&](const Json& e) { return e.is_object() && e.value("id", 0) == id; }, deadline);
        if (!r.contains("result")) {
            if (failure.empty()) failure = std::string(method) + ": " + (r.is_null() ? "no answer" : r.dump());
            return Json::object();
        }
        return r["result"].is_object() ? r["result"] : Json::object();
    };
    std::string dom;
    const std::string target = reply("", "Target.createTarget", {{"url", "about:blank"}}).value("targetId", "");
    const std::string session =
        reply("", "Target.attachToTarget", {{"targetId", target}, {"flatten", true}}).value("sessionId", "");
    if (failure.empty()) reply(session, "Page.enable", Json::object());
    if (failure.empty()) reply(session, "Page.navigate", {{"url", url}});
    if (failure.empty() && receive(
                               [&](const Json& e) {
                                   return e.is_object() && e.value("method", "") == "Page.loadEventFired" &&
                                          e.value("sessionId", "") == session;
                               },
                               deadline)
                               .is_null()) {
        failure = "the page did not load";
    }
    if (failure.empty()) {
        const char* const wait = R"js(new Promise((done) => {
  const look = () => document.getElementById("check") ? done(document.documentElement.outerHTML) : setTimeout(look, 20);
  look();
}))js";
        const Json r =
            reply(session, "Runtime.evaluate", {{"expression", wait}, {"awaitPromise", true}, {"returnByValue", true}});
        dom = r.value("result", Json::object()).value("value", "");
        if (failure.empty() && dom.empty()) failure = "no page: " + r.dump();
    }
    if (!failure.empty() && !session.empty()) {
        // What the script had got to, asked for with a few seconds of grace.
        const auto grace = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        Json m = {{"method", "Runtime.evaluate"},
                  {"sessionId", session},
                  {"params",
                   {{"expression",
                     "(() => { try { return JSON.stringify(window.checkSoFar ?? "
                     "document.querySelector('iframe')?.contentWindow.checkSoFar); } "
                     "catch (e) { return String(e); } })()"},
                    {"returnByValue", true}}}};
        if (send(m)) {
            const int id = next_id;
            const Json r = receive([&](const Json& e) { return e.is_object() && e.value("id", 0) == id; }, grace);
            failure += "\nthe check script had seen: " + r.dump();
        }
    }
    Json close = {{"method", "Browser.close"}};
    send(close);
    const bool ended =
        reap_browser(pid, std::max(deadline, std::chrono::steady_clock::now() + std::chrono::seconds(10)));
    ::close(ours);
    if (!failure.empty()) {
        ADD_FAILURE() << exe << " did not finish the check in time (" << failure << "):\n" << read_text(log);
        return "";
    }
    EXPECT_TRUE(ended) << exe << " failed:\n" << read_text(log);
    return dom;
}

struct Rgba {
    int width = 0, height = 0;
    std::vector<std::uint8_t> pixels;
    std::array<int, 4> at(int x, int y) const {
        const auto k =
            (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)) * 4;
        return {pixels[k], pixels[k + 1], pixels[k + 2], pixels[k + 3]};
    }
};

Rgba read_rgba(const std::string& path) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    Rgba r;
    if (png_image_begin_read_from_file(&image, path.c_str()) == 0) {
        ADD_FAILURE() << "cannot read " << path << ": " << image.message;
        return r;
    }
    image.format = PNG_FORMAT_RGBA;
    r.width = static_cast<int>(image.width);
    r.height = static_cast<int>(image.height);
    r.pixels.resize(PNG_IMAGE_SIZE(image));
    if (png_image_finish_read(&image, nullptr, r.pixels.data(), 0, nullptr) == 0) {
        ADD_FAILURE() << "cannot read " << path << ": " << image.message;
        r = Rgba{};
    }
    return r;
}

bool same_colour(const std::array<int, 4>& a, const std::array<int, 4>& b) {
    for (int c = 0; c < 3; ++c) {
        if (std::abs(a[static_cast<std::size_t>(c)] - b[static_cast<std::size_t>(c)]) > 2) return false;
    }
    return true;
}

// An <img>'s place on the page as the script wrote it (data-box), which
// must be whole pixels for pixel art to stay sharp.
struct Box {
    int x = 0, y = 0, w = 0, h = 0;
};
Box box_of(const std::string& img) {
    double v[4] = {};
    EXPECT_EQ(std::sscanf(attribute(img, "data-box").c_str(), "%lf %lf %lf %lf", &v[0], &v[1], &v[2], &v[3]), 4) << img;
    Box b{static_cast<int>(v[0]), static_cast<int>(v[1]), static_cast<int>(v[2]), static_cast<int>(v[3])};
    for (double d : v) EXPECT_EQ(d, static_cast<int>(d)) << "not on whole pixels: " << img;
    return b;
}

// The checkerboard behind sprites: 8 x 8 cells, the top-left one light
// (gallery.css's --checker-light and --checker-dark).
constexpr std::array<int, 4> kCheckerLight = {0xdc, 0xdc, 0xdc, 255};
constexpr std::array<int, 4> kCheckerDark = {0xa8, 0xa8, 0xa8, 255};
constexpr int kCell = 8;

// A script the browser tests add to a copy of the page (check.html beside
// index.html): once the page is ready it looks at the page as a user
// would and writes what it saw as JSON into <pre id="check">. With
// #zoom=1 or #zoom=2 it only opens the first screen's larger view at that
// size and tells where its picture is.
const char* const kCheckScript = R"js("use strict";
(async () => {
  const sleep = (ms) => new Promise((done) => setTimeout(done, ms));
  const r = {};
  window.checkSoFar = r;
  // Waits, as long as it takes, for what `f` tells; the run's deadline
  // ends a page that never gets there, `r.waiting` naming the wait.
  const until = async (what, f) => {
    r.waiting = what;
    while (!f()) await sleep(20);
    delete r.waiting;
  };
  const loaded = (img) => img.complete && img.naturalWidth > 0;
  await until("ready", () => document.body.dataset.ready === "true");
  const viewer = () => document.querySelector("dialog.viewer");
  const big = () => viewer().querySelector(".viewer-pane img");
  const thumb = document.querySelector("a.thumb");
  const zoom = new URLSearchParams(location.hash.slice(1)).get("zoom");
  // Told to the frame page around it (frame.html), or written here.
  const report = () => {
    if (parent !== window) {
      parent.postMessage(JSON.stringify(r), "*");
      return;
    }
    const pre = document.createElement("pre");
    pre.id = "check";
    pre.textContent = JSON.stringify(r);
    document.body.append(pre);
  };
  if (zoom) {
    thumb.click();
    viewer().querySelector(`[data-zoom="${zoom}"]`).click();
    await until("the larger view", () => loaded(big()));
    const b = big().getBoundingClientRect();
    r.src = big().getAttribute("src");
    r.box = [b.left, b.top, b.width, b.height];
    report();
    return;
  }
  // Every folded part opened (the groups' frame strips make their
  // pictures then), and every picture loaded.
  for (const d of document.querySelectorAll("details")) d.open = true;
  await until("the strips", () =>
    Array.from(document.querySelectorAll(".strip")).every((s) => s.querySelector(".frames img")));
  await until("every picture", () => Array.from(document.images).every((img) => img.complete));
  r.images = document.images.length;
  r.strips = document.querySelectorAll(".strip .frames img").length;
  r.thumbs = document.querySelectorAll("a.thumb img").length;
  r.notLoaded = Array.from(document.images).filter((img) => !loaded(img)).map((img) => img.getAttribute("src"));
  // The animated files the page links, each decoded by the browser.
  const animated = Array.from(document.querySelectorAll('a[href$=".gif"], a[href$=".webp"]'));
  r.animations = animated.length;
  r.animationsNotDecoded = [];
  for (const a of animated) {
    const img = new Image();
    img.src = a.getAttribute("href");
    const ok = await img.decode().then(() => img.naturalWidth > 0, () => false);
    if (!ok) r.animationsNotDecoded.push(a.getAttribute("href"));
  }
  // Nothing wider than the window.
  r.innerWidth = innerWidth;
  r.scrollWidth = document.documentElement.scrollWidth;
  r.wide = [];
  for (const el of document.body.querySelectorAll("*")) {
    const b = el.getBoundingClientRect();
    if (b.width > 0 && (b.right > innerWidth + 0.5 || b.left < -0.5)) {
      if (r.wide.length < 20) r.wide.push(`${el.tagName}.${el.className} ${b.left}..${b.right}`);
    }
  }
  for (const d of document.querySelectorAll("details")) d.open = false;
  // The bar of links at the top of the window, scrolled or not.
  const bar = document.querySelector("nav.toc");
  scrollTo(0, document.documentElement.scrollHeight);
  await sleep(50);
  r.scrolled = scrollY > 0;
  r.barTop = bar.getBoundingClientRect().top;
  r.barHeight = bar.getBoundingClientRect().height;
  scrollTo(0, 0);
  // OPENING's first screen, everywhere the page shows it.
  r.opening = Array.from(document.querySelectorAll("main img"))
    .filter((img) => img.getAttribute("src") === "OPENING/OPENING00.png").length;
  // The larger view: opened from the keyboard's focus, fits the window,
  // closed by Esc and by a click beside the picture.
  thumb.focus();
  r.focused = document.activeElement === thumb;
  thumb.click();
  r.opened = viewer().open;
  await until("the larger view", () => loaded(big()));
  r.viewSrc = big().getAttribute("src") === thumb.getAttribute("href");
  r.viewZoom = viewer().dataset.zoom;
  const v = big().getBoundingClientRect();
  r.viewFits = v.left >= 0 && v.right <= innerWidth && document.documentElement.scrollWidth <= innerWidth;
  document.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }));
  r.closedByEsc = !viewer().open;
  r.focusBack = document.activeElement === thumb;
  thumb.click();
  r.reopened = viewer().open;
  viewer().querySelector(".viewer-pane").click();
  r.closedByClick = !viewer().open;
  report();
})();
)js";

// The check page in a frame of the size asked for (frame.html?w=400&h=800):
// a window of the browser cannot be made narrower than 500 pixels, a frame
// can. What the check script saw is written here as it would be there.
const char* const kFramePage = R"html(<!DOCTYPE html>
<html><head><meta charset="utf-8"></head><body style="margin:0">
<script>
const q = new URLSearchParams(location.search);
const frame = document.createElement("iframe");
frame.width = q.get("w");
frame.height = q.get("h");
frame.style.cssText = "border:0;display:block";
addEventListener("message", (e) => {
  const pre = document.createElement("pre");
  pre.id = "check";
  pre.textContent = e.data;
  document.body.append(pre);
});
frame.src = "check.html?eager" + location.hash;
document.body.append(frame);
</script></body></html>
)html";

// Writes check.html (the page and `script`, the one above unless told),
// check.js and frame.html beside `out`'s index.html; returns the check
// page's address.
std::string check_page(const std::string& out, const char* check_script = kCheckScript) {
    std::string page = read_text(out + "/index.html");
    const std::size_t end = page.rfind("</body>");
    EXPECT_NE(end, std::string::npos);
    page.insert(end, "<script src=\"check.js\"></script>\n");
    const std::string script = check_script;
    testing::write_bytes(out + "/check.html", std::vector<std::uint8_t>(page.begin(), page.end()));
    testing::write_bytes(out + "/check.js", std::vector<std::uint8_t>(script.begin(), script.end()));
    const std::string frame = kFramePage;
    testing::write_bytes(out + "/frame.html", std::vector<std::uint8_t>(frame.begin(), frame.end()));
    return file_url(out + "/check.html") + "?eager";
}

// What the check script saw, from the page's DOM as the browser dumped it.
Json check_result(const std::string& dom) {
    const std::string open = "<pre id=\"check\">";
    const std::size_t from = dom.find(open);
    if (from == std::string::npos) {
        ADD_FAILURE() << "the check script did not finish:\n" << dom.substr(0, 2000);
        return Json::object();
    }
    const std::size_t start = from + open.size();
    std::string text = dom.substr(start, dom.find("</pre>", start) - start);
    for (const auto& [entity, c] : {std::pair{"&lt;", "<"}, std::pair{"&gt;", ">"}, std::pair{"&amp;", "&"}}) {
        for (std::size_t at = text.find(entity); at != std::string::npos; at = text.find(entity, at + 1)) {
            text.replace(at, std::string(entity).size(), c);
        }
    }
    return Json::parse(text);
}

// A check script that pauses the first frame group that plays and plays it
// again, and writes the delay its player then asks the timer for.
const char* const kDelayScript = R"js("use strict";
(async () => {
  const sleep = (ms) => new Promise((done) => setTimeout(done, ms));
  for (let k = 0; k < 200 && document.body.dataset.ready !== "true"; k++) await sleep(50);
  const play = document.querySelector('figure.group button[data-act="play"]:not([disabled])');
  const asked = [];
  const timer = window.setTimeout;
  window.setTimeout = (f, ms) => {
    asked.push(ms);
    return timer(f, ms);
  };
  play.click();
  play.click();
  window.setTimeout = timer;
  const pre = document.createElement("pre");
  pre.id = "check";
  pre.textContent = JSON.stringify({ asked });
  document.body.append(pre);
})();
)js";

// A frame is played for its duration in the frame data, but one of 10 ms
// or less for 100 ms, as browsers play the GIF and WebP files written of
// the same group (and a duration of 0 never spins the page).
TEST(GalleryBrowser, PlaysAFrameForItsDurationAsBrowsersPlayTheAnimations) {
    const std::string browser = find_browser();
    if (browser.empty()) GTEST_SKIP() << "no chromium-headless-shell, chromium or chromium-browser on PATH";
    const Disc& d = disc();
    TempDir work;
    const struct {
        int duration;
        int played;
    } cases[] = {{0, 100}, {10, 100}, {11, 11}, {250, 250}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.duration);
        const std::string out = work / ("d" + std::to_string(c.duration));
        ASSERT_EQ(run_extract(work.path(), {d.source, "-o", out, "--gallery", "-q", "--include", "TIBI.BIN",
                                            "--frame-duration", std::to_string(c.duration)})
                      .exit_code,
                  0);
        const Json r = check_result(
            run_browser(browser, work, {"--dump-dom", "--window-size=1200,1000"}, check_page(out, kDelayScript)));
        EXPECT_EQ(r.value("asked", Json()), Json::array({c.played})) << r.dump();
    }
}

// The sample disc's gallery with --sheets and --animations, as a user tries
// it on a laptop and on a phone.
TEST(GalleryBrowser, FitsTheWindowWithEveryPictureLoaded) {
    const std::string browser = find_browser();
    if (browser.empty()) GTEST_SKIP() << "no chromium-headless-shell, chromium or chromium-browser on PATH";
    const Disc& d = disc();
    TempDir work;
    const std::string out = work / "out";
    ASSERT_EQ(run_extract(work.path(), {d.source, "-o", out, "--gallery", "--sheets", "--animations", "gif,webp", "-q"})
                  .exit_code,
              0);

    // Every sheet and its JSON, every animated file, is linked, and every
    // link is to a file there.
    const std::string page = read_text(out + "/index.html");
    const std::set<std::string> named = expect_named_files_exist(page, out);
    std::size_t sheets = 0, animated = 0;
    for (const std::string& f : files_below(out)) {
        if (f == "index.html") continue;
        EXPECT_EQ(named.count(f), 1u) << f << " is not on the page";
        if (f.ends_with(".gif") || f.ends_with(".webp")) {
            ++animated;
        } else if (f.find("_sheet.") != std::string::npos || f.find("_s0") != std::string::npos) {
            ++sheets;
        }
    }
    EXPECT_GT(sheets, 4u);
    EXPECT_GT(animated, 20u);
    EXPECT_EQ(named.count("GAL/GAL_s04g00.gif"), 1u);
    EXPECT_EQ(named.count("TIBI/TIBI_c05g00.webp"), 1u);
    EXPECT_EQ(named.count("GAL/GAL_s04.json"), 1u);
    EXPECT_EQ(named.count("TIBI/TIBI_sheet.png"), 1u);

    check_page(out);
    for (const auto& [width, height] : {std::pair{1366, 768}, std::pair{400, 800}}) {
        const std::string size = std::to_string(width) + "x" + std::to_string(height);
        SCOPED_TRACE(size);
        const std::string url =
            file_url(out + "/frame.html") + "?w=" + std::to_string(width) + "&h=" + std::to_string(height);
        const Json r = check_result(run_check(browser, work, "1400,900", url));
        if (r.empty()) continue;
        EXPECT_EQ(r["innerWidth"], width);
        EXPECT_GT(r["images"].get<int>(), 300) << r.dump();
        EXPECT_EQ(r["thumbs"], 5 + 1 + 13);  // the four raw screens and their copy, TITLE, OPENING's
        EXPECT_GT(r["strips"].get<int>(), 0);
        EXPECT_EQ(r["notLoaded"], Json::array()) << r.dump();
        EXPECT_EQ(r["animations"], animated);
        EXPECT_EQ(r["animationsNotDecoded"], Json::array()) << r.dump();
        EXPECT_LE(r["scrollWidth"].get<int>(), r["innerWidth"].get<int>());
        EXPECT_EQ(r["wide"], Json::array()) << r.dump();
        EXPECT_EQ(r["scrolled"], true);
        EXPECT_EQ(r["barTop"], 0);
        EXPECT_LT(r["barHeight"].get<double>(), 100);
        EXPECT_EQ(r["opening"], 1);
        for (const char* key :
             {"focused", "opened", "viewSrc", "viewFits", "closedByEsc", "focusBack", "reopened", "closedByClick"}) {
            EXPECT_EQ(r[key], true) << key << ": " << r.dump();
        }
        // 2x where it fits: a 320-pixel screen on the laptop, 1x on the phone.
        EXPECT_EQ(r["viewZoom"], width > 700 ? "2" : "1");
    }
}

// A page of one archive of tens of thousands of one-frame groups (what a
// crafted GAL makes) becomes ready and scrolls: the groups far down are
// made once scrolled to, those far from the window let go of (the page
// would slow down with every figure it holds) and made again when the
// window comes back. The run's deadline protects a user from a page that
// takes minutes; it is not a measure of speed.
const char* const kHugeCheckScript = R"js("use strict";
(async () => {
  const sleep = (ms) => new Promise((done) => setTimeout(done, ms));
  const r = {};
  window.checkSoFar = r;
  const until = async (what, f) => {
    r.waiting = what;
    while (!f()) await sleep(20);
    delete r.waiting;
  };
  await until("ready", () => document.body.dataset.ready === "true");
  r.readyAt = Math.round(performance.now());
  r.broken = document.body.dataset.broken;
  // The last group, scrolled to: its figure is made and gets its buttons.
  const last = () => document.querySelector(`figure.group[data-group="${r.total - 1}"]`);
  r.total = Number(document.querySelector(".groups").dataset.groups);
  scrollTo(0, document.documentElement.scrollHeight);
  await until("the last group made", () => {
    scrollTo(0, document.documentElement.scrollHeight);
    return last() !== null && last().querySelector(".controls") !== null;
  });
  r.lastShown = last().getBoundingClientRect().top < innerHeight;
  await until("the last group's picture", () => last().querySelector(".stage img").naturalWidth > 0);
  r.scrolledAt = Math.round(performance.now());
  // The groups far from the window let go of; those near the top made
  // again once scrolled back to.
  const made = () => document.querySelector('figure.group[data-group="150"] .stage img') !== null;
  await until("the groups far up let go of", () => !made());
  scrollTo(0, 0);
  await until("the groups at the top made again", made);
  const pre = document.createElement("pre");
  pre.id = "check";
  pre.textContent = JSON.stringify(r);
  document.body.append(pre);
})();
)js";

// The gallery of one GAL file of `groups` groups of `frames` frames each,
// all one 8 x 6 picture under every frame's name, the first `animated`
// groups with an animated file, written into `out` as the run would; the
// page gets `<script src="check.js">` when `check` is true.
void write_many_groups(const std::string& out, int groups, int frames, int animated, bool check) {
    sample::make_directory(out);
    sample::make_directory(out + "/GAL");
    std::vector<std::uint8_t> pixels(8 * 6 * 4, 0x80);
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = 8;
    image.height = 6;
    image.format = PNG_FORMAT_RGBA;
    const std::string picture = out + "/GAL/GAL00000.png";
    ASSERT_NE(png_image_write_to_file(&image, picture.c_str(), 0, pixels.data(), 0, nullptr), 0);

    extract::GalleryStore store;
    extract::GalleryRun run;
    run.source = "/cd";
    run.store = &store;
    extract::GalleryInput in;
    in.relative = "GAL.BIN";
    in.name = "GAL";
    in.kind = converter_kind(InputKind::Gal);
    in.folder = "GAL";
    in.pictures = static_cast<std::size_t>(groups * frames);
    {
        extract::GalleryStore::Writer w(store, 0);
        char name[32], tag[32];
        for (int k = 0; k < groups * frames; ++k) {
            const int g = k / frames;
            std::snprintf(name, sizeof name, "GAL%05d.png", k);
            std::snprintf(tag, sizeof tag, "GAL/s%02dg%03d", g / 1000, g % 1000);
            if (k > 0) {
                ASSERT_EQ(::link(picture.c_str(), (out + "/GAL/" + name).c_str()), 0);
            }
            w.add({name, 8, 6, k % 8, k % 6, tag});
            if (g < animated && k % frames == 0) {
                const std::string gif = std::string("GAL_") + (tag + 4) + ".gif";
                fs::copy_file(picture, out + "/GAL/" + gif);
                in.animations.push_back(gif);
            }
        }
    }
    run.inputs.push_back(std::move(in));
    ASSERT_EQ(store.groups(0), static_cast<std::size_t>(groups));
    for (const extract::GalleryFile& f : extract::gallery_files(run)) {
        std::string text;
        ASSERT_TRUE(f.write([&](std::string_view piece) { text += piece; }));
        if (f.name == "index.html" && check) {
            const std::size_t end = text.rfind("</body>");
            ASSERT_NE(end, std::string::npos);
            text.insert(end, "<script src=\"check.js\"></script>\n");
        }
        testing::write_bytes(out + "/" + f.name, std::vector<std::uint8_t>(text.begin(), text.end()));
    }
}

TEST(GalleryBrowser, APageOfTensOfThousandsOfGroupsBecomesReady) {
    const std::string browser = find_browser();
    if (browser.empty()) GTEST_SKIP() << "no chromium-headless-shell, chromium or chromium-browser on PATH";
    constexpr int kGroups = 40000;
    TempDir work;
    const std::string out = work / "out";
    write_many_groups(out, kGroups, 1, 0, true);
    const std::string script = kHugeCheckScript;
    testing::write_bytes(out + "/check.js", std::vector<std::uint8_t>(script.begin(), script.end()));

    const auto start = std::chrono::steady_clock::now();
    const Json r = check_result(run_check(browser, work, "1366,768", file_url(out + "/index.html")));
    const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("[ measured ] %d one-frame groups: the browser's run took %.1f s; %s\n", kGroups, seconds,
                r.dump().c_str());
    EXPECT_EQ(r["broken"], "0") << r.dump();
    EXPECT_EQ(r["total"], kGroups) << r.dump();
    EXPECT_EQ(r["lastShown"], true) << r.dump();
}

// The groups past those the page writes, made by the script, are figures
// like the page's own: every group once, with its first frame at twice its
// size, its tag, its origin cross, its frame number, its strip of frames
// and its animated file. (The figure's first <img> is its stage's: the
// strip's pictures follow it.)
TEST(GalleryBrowser, GroupsMadeByTheScriptAreLikeThoseInThePage) {
    const std::string browser = find_browser();
    if (browser.empty()) GTEST_SKIP() << "no chromium-headless-shell, chromium or chromium-browser on PATH";
    constexpr int kGroups = 250;
    TempDir work;
    const std::string out = work / "out";
    write_many_groups(out, kGroups, 3, kGroups, false);
    const std::string page = read_text(out + "/index.html");
    const std::size_t in_page = tags(page, "<figure class=\"group\"").size();
    ASSERT_GT(in_page, 0u);
    ASSERT_LT(in_page, static_cast<std::size_t>(kGroups));

    const std::string dom =
        run_browser(browser, work, {"--dump-dom", "--window-size=1366,768"}, file_url(out + "/index.html") + "?eager");
    const std::vector<std::string> body = tags(dom, "<body");
    ASSERT_EQ(body.size(), 1u) << dom.substr(0, 2000);
    EXPECT_EQ(attribute(body[0], "data-ready"), "true");
    EXPECT_EQ(attribute(body[0], "data-broken"), "0");
    const std::vector<std::string> figures = tags(dom, "<figure class=\"group\"");
    ASSERT_EQ(figures.size(), static_cast<std::size_t>(kGroups));
    char label[32];
    for (int g = 0; g < kGroups; ++g) {
        SCOPED_TRACE(g);
        std::snprintf(label, sizeof label, "s%02dg%03d", g / 1000, g % 1000);
        const std::string f = group_text(dom, std::string("GAL/") + label);
        ASSERT_FALSE(f.empty());
        EXPECT_EQ(attribute(f, "data-group"), std::to_string(g));
        // One of its frames, as it plays, at twice its size.
        const std::vector<std::string> img = tags(f, "<img");
        ASSERT_FALSE(img.empty()) << f;
        EXPECT_EQ(attribute(img[0], "width"), "16") << f;
        EXPECT_EQ(attribute(img[0], "height"), "12") << f;
        char name[32];
        std::set<std::string> frames;
        for (int k = 0; k < 3; ++k) {
            std::snprintf(name, sizeof name, "GAL/GAL%05d.png", g * 3 + k);
            frames.insert(name);
        }
        EXPECT_EQ(frames.count(attribute(img[0], "src")), 1u) << f;
        EXPECT_NE(f.find(std::string(">") + label + "</span>"), std::string::npos) << f;
        EXPECT_NE(f.find(std::string("href=\"GAL/GAL_") + label + ".gif\""), std::string::npos) << f;
        EXPECT_NE(f.find("All 3 frames"), std::string::npos) << f;
        EXPECT_NE(f.find("<span class=\"origin\""), std::string::npos) << f;
        EXPECT_NE(f.find("<span class=\"frame-no\">"), std::string::npos) << f;
    }
}

TEST(GalleryBrowser, LoadsEveryPictureAndDrawsThemAsTheyAre) {
    const std::string browser = find_browser();
    if (browser.empty()) GTEST_SKIP() << "no chromium-headless-shell, chromium or chromium-browser on PATH";
    const Disc& d = disc();
    ASSERT_EQ(d.exit_code, 0);
    TempDir work;

    // The whole gallery, everything loaded at once: ready, no picture
    // broken (the hostile names' URLs included), the groups played on.
    const std::string window = "--window-size=1200,1000";
    const std::string dom =
        run_browser(browser, work, {"--dump-dom", window}, file_url(d.out + "/index.html") + "?eager");
    const std::vector<std::string> body = tags(dom, "<body");
    ASSERT_EQ(body.size(), 1u) << dom.substr(0, 2000);
    EXPECT_EQ(attribute(body[0], "data-ready"), "true");
    EXPECT_EQ(attribute(body[0], "data-broken"), "0");
    bool played = false;
    for (const std::string& g : tags(dom, "<figure class=\"group\"")) played |= attribute(g, "data-frame") != "0";
    EXPECT_TRUE(played);
    EXPECT_NE(dom.find("TIBI&amp;&lt;\"&gt;0"), std::string::npos);  // the script's labels, escaped once
    EXPECT_EQ(dom.find("&amp;lt;"), std::string::npos);

    // A short page, one screen and one archive, in screenshots.
    const std::string out = work / "small";
    ASSERT_EQ(run_extract(work.path(),
                          {d.source, "-o", out, "--gallery", "-q", "--include", "ABD_0 *", "--include", "TIBI.BIN"})
                  .exit_code,
              0);
    const std::string url = file_url(out + "/index.html") + "?eager";
    const std::string small = run_browser(browser, work, {"--dump-dom", window}, url);
    const auto screenshot = [&](const std::string& address) {
        const std::string path = work / "shot.png";
        run_browser(browser, work, {"--screenshot=" + path, window, "--virtual-time-budget=10000"}, address);
        const Rgba shot = read_rgba(path);
        EXPECT_EQ(shot.width, 1200);
        EXPECT_EQ(shot.height, 1000);
        return shot;
    };
    ASSERT_EQ(attribute(tags(small, "<body")[0], "data-ready"), "true");

    // The screen in the larger view at 1x and at 2x, every pixel as in its
    // PNG file.
    const std::vector<std::string> thumbs = tags(small, "<a class=\"thumb\"");
    ASSERT_EQ(thumbs.size(), 1u);
    EXPECT_EQ(percent_decode(attribute(thumbs[0], "href")), kHostileScreen + ".png");
    const Rgba screen = read_rgba(out + "/" + percent_decode(attribute(thumbs[0], "href")));
    ASSERT_EQ(screen.width, 320);
    const std::string check = check_page(out);
    for (int scale : {1, 2}) {
        const std::string address = check + "#zoom=" + std::to_string(scale);
        const Json r = check_result(run_check(browser, work, "1200,1000", address));
        ASSERT_TRUE(r.contains("box"));
        EXPECT_EQ(r["src"], attribute(thumbs[0], "href"));
        const Rgba shot = screenshot(address);
        ASSERT_EQ(shot.width, 1200);
        Box b;
        for (std::size_t k = 0; k < 4; ++k) EXPECT_EQ(r["box"][k].get<double>(), r["box"][k].get<int>()) << r.dump();
        b = Box{r["box"][0].get<int>(), r["box"][1].get<int>(), r["box"][2].get<int>(), r["box"][3].get<int>()};
        ASSERT_EQ(b.w, screen.width * scale);
        ASSERT_EQ(b.h, screen.height * scale);
        ASSERT_LE(b.x + b.w, shot.width);
        ASSERT_LE(b.y + b.h, shot.height);
        int wrong = 0;
        for (int y = 0; y < b.h; ++y) {
            for (int x = 0; x < b.w; ++x) {
                if (same_colour(shot.at(b.x + x, b.y + y), screen.at(x / scale, y / scale))) continue;
                if (wrong++ == 0) ADD_FAILURE() << "at " << scale << "x, pixel " << x << "," << y << " differs";
            }
        }
        EXPECT_EQ(wrong, 0) << "pixels that differ at " << scale << "x";
    }

    // The checkerboard, both colours, where every frame of the first TIBI
    // group is transparent and its origin cross is not.
    const Rgba shot = screenshot(url);
    ASSERT_EQ(shot.width, 1200);
    const std::vector<std::string> groups = tags(small, "<figure class=\"group\"");
    ASSERT_FALSE(groups.empty());
    const std::size_t first_group = small.find(groups[0]);
    const std::string img = tags(small.substr(first_group), "<img")[0];
    const Box b = box_of(img);
    const int scale = std::stoi(attribute(groups[0], "data-scale"));
    const Json data = gallery_data(read_text(out + "/index.html"));
    const Json& frames = data["groups"][std::stoul(attribute(groups[0], "data-group"))]["frames"];
    std::vector<Rgba> pictures;
    for (const Json& f : frames) pictures.push_back(read_rgba(out + "/" + percent_decode(f[0].get<std::string>())));
    ASSERT_EQ(b.w, pictures.at(0).width * scale);
    const auto clear = [&](int cx, int cy) {
        for (std::size_t k = 0; k < pictures.size(); ++k) {
            const int ox = frames[k][3].get<int>() * scale, oy = frames[k][4].get<int>() * scale;
            if (std::abs(cx + kCell / 2 - ox) < kCell && std::abs(cy + kCell / 2 - oy) < kCell) return false;
            for (int y = cy; y < cy + kCell; ++y) {
                for (int x = cx; x < cx + kCell; ++x) {
                    if (pictures[k].at(x / scale, y / scale)[3] != 0) return false;
                }
            }
        }
        return true;
    };
    bool seen[2] = {false, false};
    for (int cy = 0; cy + kCell <= b.h; cy += kCell) {
        for (int cx = 0; cx + kCell <= b.w; cx += kCell) {
            const int dark = (cx / kCell + cy / kCell) % 2;
            if (seen[dark] || !clear(cx, cy)) continue;
            seen[dark] = true;
            const std::array<int, 4> got = shot.at(b.x + cx + kCell / 2, b.y + cy + kCell / 2);
            EXPECT_TRUE(same_colour(got, dark ? kCheckerDark : kCheckerLight))
                << "cell " << cx << "," << cy << ": " << got[0] << "," << got[1] << "," << got[2];
        }
    }
    EXPECT_TRUE(seen[0] && seen[1]) << "no transparent cell of each colour found";
}

}  // namespace
}  // namespace vorkel
