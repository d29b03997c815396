// Whole runs of vorkel-extract on three discs: the sample disc, a large
// synthetic one (several sets of run_bench's large inputs, one at the top and
// the others in subdirectories, with the palette files), and one of many
// files (hundreds of raw screens in twenty directories). On the first two,
// in the same run and interleaved, repetition by repetition:
//
//   - vorkel once per graphics file, one after the other, as a script would;
//   - vorkel-extract -j 1 and -j N, PNG and BMP (N = 8, or the CPU count when
//     smaller);
//   - the I/O floor: io_floor writing the files of a vorkel-extract run (the
//     same paths and sizes, JSON included) with 1 and with N threads.
//
// And on every disc, vorkel-extract -j 1, -j 2 and -j N (PNG) from the
// directory and from an ISO 9660 image of it, made with xorriso (Rock Ridge)
// before the runs; without xorriso on PATH these are left out.
//
// Every run writes into a fresh, empty output directory, made (and, for
// vorkel, given a link to the executable) before the clock starts; the last
// run's output is removed and the file system synced before that, untimed.
// The table gives the median wall time of each (and its median CPU time,
// user and system, which a busy machine changes less), then the ratios, and
// the peak resident memory of vorkel-extract (one untimed run each).
//
//   extract_bench [--smoke] [--runs R] [--jobs N] [--copies K] [--many M] [--animations]
//   extract_bench --ratios [--smoke] [--runs R] [--copies K] [--out DIR ...]
//   extract_bench --aims [--smoke] [--runs R] [--copies K] [--out EXT4 --out TMPFS]
//
// --ratios: instead, the table of vorkel-extract against the I/O floor with
// the same thread count, at -j 1, 4, 8 and 15 (those up to the CPU count),
// PNG and BMP, on the sample and the large disc, with the output on each
// --out directory's file system in turn (default: /tmp and /dev/shm, which
// are ext4 and tmpfs on the machines this was written on), and vorkel once
// per file beside them; then, per disc, file system and format, the best -j
// and how much slower each larger -j is than it; and the bytes of the PNG
// files of each disc against what zopflipng (Debian's zopfli) makes of them
// (on the large disc, of one set of its inputs: the others are copies).
//
// --aims: only the runs the aims against the floor are judged on, on the
// large disc, for bench/perf-table.sh: on the first --out directory (/tmp)
// BMP at -j 1 and 8 and PNG at -j 1, 4, 8 and 15, on the second (/dev/shm)
// both at -j 1, each with the floor of the same threads; prints one line
// `aim NAME RATIO` per aim.
//
// --runs: repetitions (default 7); --copies: sets of inputs on the large disc
// (default 4); --many: raw screens on the disc of many files (default 600);
// --animations: on the sample and the large disc, also the PNG runs at -j 1
// and -j N with --animations gif and with --animations webp;
// --smoke: small inputs, one repetition, for the test run. No timing is
// checked.
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench/process.h"
#include "bench/run_inputs.h"
#include "fixtures/sample_disc.h"

namespace fs = std::filesystem;

namespace {

using vorkel::bench::spawn_and_wait;

std::string g_root;
std::string g_out;  // the directory each run writes into (made and removed per run)

struct Disc {
    std::string label;
    std::string dir;                 // its root directory
    std::vector<std::string> files;  // its graphics files (absolute paths), in the order to convert them
    bool every_run = true;           // false: only the runs from the directory and from the image
    std::string iso;                 // an ISO 9660 image of `dir`; empty without xorriso
};

enum class Tool { Vorkel, Extract, Floor };

struct Config {
    std::string label;
    Tool tool = Tool::Extract;
    bool bmp = false;             // Extract: --format bmp; Floor: the files of a BMP run
    unsigned jobs = 1;            // -j, or the floor's threads
    bool iso = false;             // Extract: from the disc's ISO image instead of its directory
    std::vector<double> seconds;  // wall time, one per repetition
    std::vector<double> cpu;      // CPU time (user and system), one per repetition
    long files = 0;               // files one run writes
    long long bytes = 0;          // and their bytes
    std::string animations;       // Extract: --animations, when not empty
    double median() const { return vorkel::bench::median(seconds); }
};

struct Written {
    long files = 0;
    long long bytes = 0;
};

// Lists the regular files below `dir` (except vorkel's executable) as the
// floor takes them: size, tab, path below `dir`. Returns their count and bytes.
Written list_tree(const std::string& dir, const std::string& list_path) {
    std::vector<std::pair<std::string, std::uintmax_t>> entries;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        if (!e.is_regular_file() || e.path().filename() == "vorkel") continue;
        entries.emplace_back(fs::relative(e.path(), dir).generic_string(), e.file_size());
    }
    std::sort(entries.begin(), entries.end());
    Written w;
    std::ofstream out;
    if (!list_path.empty()) out.open(list_path);
    for (const auto& [path, size] : entries) {
        ++w.files;
        w.bytes += static_cast<long long>(size);
        if (out.is_open()) out << size << '\t' << path << '\n';
    }
    return w;
}

// vorkel writes beside its executable: one output directory per input file,
// each with a hard link to (or, failing that, a copy of) the executable.
std::vector<std::string> vorkel_dirs(const Disc& disc, const std::string& out) {
    std::vector<std::string> exes;
    for (std::size_t k = 0; k < disc.files.size(); ++k) {
        const std::string d = out + "/" + std::to_string(k);
        fs::create_directories(d);
        std::error_code ec;
        fs::create_hard_link(VORKEL_EXE, d + "/vorkel", ec);
        if (ec) fs::copy_file(VORKEL_EXE, d + "/vorkel");
        exes.push_back(d + "/vorkel");
    }
    return exes;
}

std::string list_path(const Disc& disc, bool bmp) {
    return g_root + "/" + disc.label.substr(0, disc.label.find(' ')) + (bmp ? "-bmp.txt" : "-png.txt");
}

std::vector<std::string> extract_args(const Disc& disc, const Config& c, const std::string& out) {
    std::vector<std::string> args = {VORKEL_EXTRACT_EXE, "-q", "-j", std::to_string(c.jobs)};
    if (c.bmp) args.insert(args.end(), {"--format", "bmp"});
    if (!c.animations.empty()) args.insert(args.end(), {"--animations", c.animations});
    args.insert(args.end(), {c.iso ? disc.iso : disc.dir, "-o", out});
    return args;
}

const std::vector<std::string>& child_env() {
    static const std::vector<std::string> env = {"HOME=" + g_root, "LANG=C"};
    return env;
}

// One run into the fresh directory `out`, made here; returns its wall time
// and adds its CPU time to `cpu`.
double run_once(const Disc& disc, const Config& c, const std::string& out, double& cpu) {
    std::vector<std::string> exes;
    if (c.tool == Tool::Vorkel) {
        exes = vorkel_dirs(disc, out);
    } else {
        fs::create_directory(out);
    }
    ::sync();
    switch (c.tool) {
        case Tool::Vorkel: {
            std::vector<std::string> env = child_env();
            env.push_back("VORKEL_DRIVE_Q=" + disc.dir);
            double seconds = 0;
            for (std::size_t k = 0; k < disc.files.size(); ++k) {
                double one = 0;
                seconds += spawn_and_wait({exes[k], disc.files[k], "q"}, env, &one);
                cpu += one;
            }
            return seconds;
        }
        case Tool::Extract: {
            double one = 0;
            const double seconds = spawn_and_wait(extract_args(disc, c, out), child_env(), &one);
            cpu += one;
            return seconds;
        }
        case Tool::Floor: {
            double one = 0;
            const double seconds = spawn_and_wait(
                {VORKEL_IO_FLOOR, "--files", list_path(disc, c.bmp), out, std::to_string(c.jobs)}, child_env(), &one);
            cpu += one;
            return seconds;
        }
    }
    return 0;
}

bool g_animations = false;  // --animations

std::vector<Config> configs(const Disc& disc, unsigned n) {
    const std::string j1 = "vorkel-extract -j 1", jn = "vorkel-extract -j " + std::to_string(n);
    const std::string t1 = ", 1 thread", tn = ", " + std::to_string(n) + " threads";
    std::vector<Config> out;
    if (disc.every_run) {
        out = {
            {"vorkel, once per file", Tool::Vorkel, true, 1, false, {}, {}, 0, 0, ""},
            {j1 + " png", Tool::Extract, false, 1, false, {}, {}, 0, 0, ""},
            {jn + " png", Tool::Extract, false, n, false, {}, {}, 0, 0, ""},
            {j1 + " bmp", Tool::Extract, true, 1, false, {}, {}, 0, 0, ""},
            {jn + " bmp", Tool::Extract, true, n, false, {}, {}, 0, 0, ""},
            {"floor: png files" + t1, Tool::Floor, false, 1, false, {}, {}, 0, 0, ""},
            {"floor: png files" + tn, Tool::Floor, false, n, false, {}, {}, 0, 0, ""},
            {"floor: bmp files" + t1, Tool::Floor, true, 1, false, {}, {}, 0, 0, ""},
            {"floor: bmp files" + tn, Tool::Floor, true, n, false, {}, {}, 0, 0, ""},
        };
        if (g_animations) {
            for (const char* format : {"gif", "webp"}) {
                const std::string with = std::string(" png --animations ") + format;
                out.push_back({j1 + with, Tool::Extract, false, 1, false, {}, {}, 0, 0, format});
                out.push_back({jn + with, Tool::Extract, false, n, false, {}, {}, 0, 0, format});
            }
        }
    }
    if (disc.iso.empty()) return out;
    // From the directory and from the image, at the same -j.
    for (const unsigned j : {1u, 2u, n}) {
        const std::string label = "vorkel-extract -j " + std::to_string(j) + " png";
        const bool have_dir = std::any_of(out.begin(), out.end(), [&](const Config& c) {
            return c.tool == Tool::Extract && !c.bmp && !c.iso && c.jobs == j && c.animations.empty();
        });
        if (!have_dir) out.push_back({label, Tool::Extract, false, j, false, {}, {}, 0, 0, ""});
        const bool have_iso =
            std::any_of(out.begin(), out.end(), [&](const Config& c) { return c.iso && c.jobs == j; });
        if (!have_iso) out.push_back({label + ", ISO", Tool::Extract, false, j, true, {}, {}, 0, 0, ""});
    }
    return out;
}

// Per disc: one untimed run of each program (which also gives the floor its
// list of files), then the repetitions, each running every configuration.
void measure(const Disc& disc, std::vector<Config>& cs, int runs) {
    const std::string& out = g_out;
    for (Config& c : cs) {
        if (c.tool == Tool::Floor) continue;
        double cpu = 0;
        run_once(disc, c, out, cpu);
        // The floor writes what the plain runs write.
        const bool plain = c.tool == Tool::Extract && !c.iso && c.animations.empty();
        const Written w = list_tree(out, plain ? list_path(disc, c.bmp) : "");
        fs::remove_all(out);
        c.files = w.files;
        c.bytes = w.bytes;
        for (Config& f : cs) {
            if (f.tool == Tool::Floor && f.bmp == c.bmp && plain) {
                f.files = w.files;
                f.bytes = w.bytes;
            }
        }
    }
    for (int r = 0; r < runs; ++r) {
        for (Config& c : cs) {
            double cpu = 0;
            c.seconds.push_back(run_once(disc, c, out, cpu));
            c.cpu.push_back(cpu);
            fs::remove_all(out);
        }
        std::fprintf(stderr, "%s: repetition %d of %d done\n", disc.label.c_str(), r + 1, runs);
    }
}

struct Rss {
    std::string label;
    long kib = 0;
};

std::vector<Rss> peak_rss(const Disc& disc, const std::vector<Config>& cs) {
    std::vector<Rss> out;
    const std::string& dir = g_out;
    for (const Config& c : cs) {
        if (c.tool != Tool::Extract) continue;
        ::sync();
        fs::create_directory(dir);
        out.push_back({c.label, vorkel::bench::peak_rss_kib(VORKEL_PEAK_RSS, extract_args(disc, c, dir), child_env())});
        fs::remove_all(dir);
    }
    return out;
}

const Config& find(const std::vector<Config>& cs, Tool tool, bool bmp, unsigned jobs, bool iso = false) {
    for (const Config& c : cs) {
        if (c.tool == tool && (tool == Tool::Vorkel || (c.bmp == bmp && c.jobs == jobs && c.iso == iso)) &&
            c.animations.empty())
            return c;
    }
    throw std::logic_error("no such configuration");
}

double median_of(const std::vector<Config>& cs, Tool tool, bool bmp, unsigned jobs, bool iso = false) {
    return find(cs, tool, bmp, jobs, iso).median();
}

// The ratios of the runs on the discs that have them all.
void report_every_run(const std::vector<Config>& cs, unsigned n) {
    auto t = [&](Tool tool, bool bmp, unsigned jobs) { return median_of(cs, tool, bmp, jobs); };
    const double png1 = t(Tool::Extract, false, 1), pngn = t(Tool::Extract, false, n);
    const double bmp1 = t(Tool::Extract, true, 1), bmpn = t(Tool::Extract, true, n);
    const double vorkel = t(Tool::Vorkel, true, 1);
    std::printf("  -j 1 / -j %u (speed-up):         png %.2f, bmp %.2f   (aim: at least 5 on 8 free cores)\n", n,
                png1 / pngn, bmp1 / bmpn);
    std::printf("  png / bmp:                       -j 1 %.2f, -j %u %.2f   (aim: at most 1.5)\n", png1 / bmp1, n,
                pngn / bmpn);
    std::printf("  extract / vorkel once per file:  -j 1 png %.2f, bmp %.2f; -j %u png %.2f, bmp %.2f\n", png1 / vorkel,
                bmp1 / vorkel, n, pngn / vorkel, bmpn / vorkel);
    std::printf("  extract / floor (same threads):  -j 1 png %.2f, bmp %.2f; -j %u png %.2f, bmp %.2f\n",
                png1 / t(Tool::Floor, false, 1), bmp1 / t(Tool::Floor, true, 1), n, pngn / t(Tool::Floor, false, n),
                bmpn / t(Tool::Floor, true, n));
}

void report(const Disc& disc, const std::vector<Config>& cs, const std::vector<Rss>& rss, unsigned n, int runs) {
    std::printf("\n%s: %zu graphics files; N = %u (of %u CPUs); median of %d runs\n", disc.label.c_str(),
                disc.files.size(), n, std::thread::hardware_concurrency(), runs);
    std::printf("%-34s %8s %8s %11s %9s %9s %11s\n", "run", "files", "MB", "median ms", "min ms", "max ms", "CPU ms");
    for (const Config& c : cs) {
        const auto [lo, hi] = std::minmax_element(c.seconds.begin(), c.seconds.end());
        std::printf("%-34s %8ld %8.1f %11.1f %9.1f %9.1f %11.1f\n", c.label.c_str(), c.files,
                    static_cast<double>(c.bytes) / 1e6, c.median() * 1e3, *lo * 1e3, *hi * 1e3,
                    vorkel::bench::median(c.cpu) * 1e3);
    }
    std::printf("ratios of median times:\n");
    if (!disc.iso.empty()) {
        std::printf("  ISO / directory, png:            ");
        const char* sep = "";
        for (const unsigned j : {1u, 2u, n}) {
            if (j == n && n <= 2) continue;
            std::printf("%s-j %u %.2f", sep, j,
                        median_of(cs, Tool::Extract, false, j, true) / median_of(cs, Tool::Extract, false, j));
            sep = ", ";
        }
        std::printf("   (aim: at most 1.3)\n");
    }
    if (disc.every_run) report_every_run(cs, n);
    std::printf("peak resident memory (aim: under 64 MiB at -j 8):\n");
    for (const Rss& r : rss) std::printf("  %-32s %8.1f MiB\n", r.label.c_str(), static_cast<double>(r.kib) / 1024);
}

Disc sample_disc() {
    Disc d{"sample disc", g_root + "/sample", {}, true, ""};
    fs::create_directories(d.dir);
    for (const std::string& name : vorkel::sample::write_sample_disc(d.dir)) d.files.push_back(d.dir + "/" + name);
    return d;
}

Disc large_disc(bool smoke, int copies) {
    Disc d{"large disc", g_root + "/large", {}, true, ""};
    fs::create_directories(d.dir);
    vorkel::bench::write_palette_files(d.dir);
    const std::vector<vorkel::bench::RunInput> inputs = vorkel::bench::run_inputs(smoke);
    for (int c = 0; c < copies; ++c) {
        const std::string dir = c == 0 ? d.dir : d.dir + "/COPY" + std::to_string(c);
        fs::create_directories(dir);
        for (const auto& in : inputs) {
            vorkel::sample::write_file(dir + "/" + in.argument + ".BIN", in.bytes);
            d.files.push_back(dir + "/" + in.argument + ".BIN");
        }
    }
    return d;
}

// Raw screens in twenty directories (names XYD_N, N 0 to C, as on the
// disc), with the palette files at the top.
Disc many_disc(int count) {
    Disc d{"disc of many files", g_root + "/many", {}, false, ""};
    fs::create_directories(d.dir);
    vorkel::bench::write_palette_files(d.dir);
    const vorkel::sample::Palette palette = vorkel::sample::screen_palette();
    constexpr const char* kFifth = "0123456789ABC";
    for (int k = 0; k < count; ++k) {
        const std::string dir = d.dir + "/D" + std::to_string(k % 20);
        fs::create_directories(dir);
        const char fifth = kFifth[k % 13];
        const std::string name =
            std::string{static_cast<char>('A' + k % 26), static_cast<char>('A' + k / 26 % 26)} + "D_" + fifth + ".BIN";
        vorkel::sample::write_file(
            dir + "/" + name,
            vorkel::sample::make_raw_screen_file(
                fifth, vorkel::sample::raw_screen_picture("SCREEN " + std::to_string(k), k), palette));
        d.files.push_back(dir + "/" + name);
    }
    return d;
}

std::string find_on_path(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
    for (std::size_t pos = 0; pos <= dirs.size();) {
        std::size_t end = dirs.find(':', pos);
        if (end == std::string::npos) end = dirs.size();
        const std::string candidate = dirs.substr(pos, end - pos) + "/" + name;
        if (end > pos && ::access(candidate.c_str(), X_OK) == 0) return candidate;
        pos = end + 1;
    }
    return "";
}

// The disc's ISO 9660 image (Rock Ridge names) beside its directory.
void make_iso(Disc& disc) {
    static const std::string xorriso = find_on_path("xorriso");
    if (xorriso.empty()) {
        std::fprintf(stderr, "xorriso is not on PATH: no runs from ISO images\n");
        return;
    }
    disc.iso = disc.dir + ".iso";
    spawn_and_wait({xorriso, "-as", "mkisofs", "-R", "-quiet", "-o", disc.iso, disc.dir}, child_env());
}

// The name of the file system `dir` is on.
std::string fs_type(const std::string& dir) {
    struct statfs st {};
    if (::statfs(dir.c_str(), &st) != 0) return "?";
    switch (static_cast<unsigned long>(st.f_type)) {
        case 0xEF53UL: return "ext4";
        case 0x01021994UL: return "tmpfs";
        case 0x58465342UL: return "xfs";
        case 0x9123683EUL: return "btrfs";
        case 0x794C7630UL: return "overlay";
        default: {
            char buf[32];
            std::snprintf(buf, sizeof buf, "0x%lx", static_cast<unsigned long>(st.f_type));
            return buf;
        }
    }
}

// The PNG files of one vorkel-extract run of each disc against zopflipng's
// of the same files. zopflipng may renumber the palette and lower the bit
// depth, which vorkel-extract never does, so it is a reference free to do
// more than the writer may.
void print_png_bytes(bool smoke, int copies) {
    const std::string zopflipng = "/usr/bin/zopflipng";
    std::printf("\nPNG bytes of a vorkel-extract run against zopflipng -y of the same files (aim: at most 1.25)\n");
    if (::access(zopflipng.c_str(), X_OK) != 0) {
        std::printf("  %s not found (Debian package zopfli): not measured\n", zopflipng.c_str());
        return;
    }
    const unsigned cpus = std::max(1u, std::thread::hardware_concurrency());
    for (const Disc& disc : {sample_disc(), large_disc(smoke, copies)}) {
        const std::string out = g_root + "/png-bytes", squeezed = g_root + "/png-bytes-zopfli";
        fs::remove_all(out);
        spawn_and_wait({VORKEL_EXTRACT_EXE, "-q", "-j", std::to_string(cpus), disc.dir, "-o", out}, child_env());
        std::vector<std::string> paths;
        long long bytes = 0;
        for (const auto& e : fs::recursive_directory_iterator(out)) {
            const std::string below = fs::relative(e.path(), out).generic_string();
            if (!e.is_regular_file() || e.path().extension() != ".png" || below.starts_with("COPY")) continue;
            paths.push_back(e.path().string());
            bytes += static_cast<long long>(e.file_size());
        }
        const long long z = vorkel::bench::zopflipng_bytes(zopflipng, paths, squeezed, cpus, child_env());
        std::printf("  %-12s %6zu files: %10lld bytes, zopflipng %10lld: %.2f\n",
                    disc.label.substr(0, disc.label.find(' ')).c_str(), paths.size(), bytes, z,
                    z > 0 ? static_cast<double>(bytes) / static_cast<double>(z) : 0.0);
        std::fflush(stdout);
        fs::remove_all(out);
        fs::remove_all(squeezed);
    }
}

// --ratios: every -j against the floor, PNG and BMP, per output file system.
int run_ratios(bool smoke, int runs, int copies, std::vector<std::string> outs) {
    if (outs.empty()) {
        outs = {"/tmp"};
        if (fs::is_directory("/dev/shm")) outs.push_back("/dev/shm");
    }
    std::vector<unsigned> jobs;
    const unsigned cpus = std::max(1u, std::thread::hardware_concurrency());
    for (const unsigned j : {1u, 4u, 8u, 15u}) {
        if (j <= cpus) jobs.push_back(j);
    }
    struct Row {
        std::string disc, fs, format;
        unsigned jobs;
        double extract, floor;
    };
    std::vector<Row> rows;
    std::vector<std::pair<std::string, double>> loops;  // vorkel once per file, per disc and file system
    for (Disc disc : {sample_disc(), large_disc(smoke, copies)}) {
        for (const std::string& parent : outs) {
            const std::string type = fs_type(parent);
            g_out = parent + "/vorkel-extract-bench-out-" + std::to_string(::getpid());
            std::vector<Config> cs = {{"vorkel, once per file", Tool::Vorkel, true, 1, false, {}, {}, 0, 0, ""}};
            for (const unsigned j : jobs) {
                for (const bool bmp : {false, true}) {
                    const std::string f = bmp ? " bmp" : " png";
                    cs.push_back(
                        {"vorkel-extract -j " + std::to_string(j) + f, Tool::Extract, bmp, j, false, {}, {}, 0, 0, ""});
                    cs.push_back({"floor" + f + ", " + std::to_string(j) + " threads",
                                  Tool::Floor,
                                  bmp,
                                  j,
                                  false,
                                  {},
                                  {},
                                  0,
                                  0,
                                  ""});
                }
            }
            measure(disc, cs, runs);
            std::printf("\n%s, output on %s (%s): median of %d runs\n", disc.label.c_str(), parent.c_str(),
                        type.c_str(), runs);
            std::printf("%-34s %8s %8s %11s %11s\n", "run", "files", "MB", "median ms", "CPU ms");
            for (const Config& c : cs) {
                std::printf("%-34s %8ld %8.1f %11.1f %11.1f\n", c.label.c_str(), c.files,
                            static_cast<double>(c.bytes) / 1e6, c.median() * 1e3, vorkel::bench::median(c.cpu) * 1e3);
            }
            std::fflush(stdout);
            loops.emplace_back(disc.label + ", " + type, median_of(cs, Tool::Vorkel, true, 1));
            for (const unsigned j : jobs) {
                for (const bool bmp : {false, true}) {
                    rows.push_back({disc.label, type, bmp ? "bmp" : "png", j, median_of(cs, Tool::Extract, bmp, j),
                                    median_of(cs, Tool::Floor, bmp, j)});
                }
            }
        }
    }
    std::printf(
        "\nvorkel-extract / floor with the same threads (aims: bmp 1.5 at -j 1 and at the best -j; "
        "png 6 at -j 1, 2 at the best -j)\n");
    std::printf("%-12s %-6s %-4s", "disc", "fs", "");
    for (const unsigned j : jobs) std::printf("   -j %-2u", j);
    std::printf("   best -j   worst larger -j vs best\n");
    for (const std::string format : {"png", "bmp"}) {
        for (std::size_t k = 0; k < rows.size(); ++k) {
            const Row& first = rows[k];
            if (first.format != format || first.jobs != jobs.front()) continue;
            std::printf("%-12s %-6s %-4s", first.disc.substr(0, first.disc.find(' ')).c_str(), first.fs.c_str(),
                        format.c_str());
            std::vector<const Row*> line;
            for (const Row& r : rows) {
                if (r.disc == first.disc && r.fs == first.fs && r.format == format) line.push_back(&r);
            }
            std::size_t best = 0;
            for (std::size_t i = 0; i < line.size(); ++i) {
                std::printf("   %6.2f", line[i]->extract / line[i]->floor);
                if (line[i]->extract < line[best]->extract) best = i;
            }
            double worst = 0;
            for (std::size_t i = best + 1; i < line.size(); ++i) {
                worst = std::max(worst, line[i]->extract / line[best]->extract - 1);
            }
            std::printf("   %7u   %+.0f %% (aim: at most +10 %%)\n", line[best]->jobs, worst * 100);
        }
    }
    print_png_bytes(smoke, copies);
    std::printf("\nvorkel-extract / vorkel once per file (aim: below 1 at every -j)\n");
    for (const auto& [label, loop] : loops) {
        std::printf("  %-26s", label.c_str());
        for (const Row& r : rows) {
            if (r.disc + ", " + r.fs == label)
                std::printf("  %s -j %u %.2f", r.format.c_str(), r.jobs, r.extract / loop);
        }
        std::printf("\n");
    }
    return 0;
}

// --aims: the ratios to the floor that bench/perf-table.sh puts in its
// table, one `aim NAME RATIO` line each, from one set of interleaved
// repetitions per output file system.
int run_aims(bool smoke, int runs, int copies, std::vector<std::string> outs) {
    if (outs.empty()) outs = {"/tmp", "/dev/shm"};
    const unsigned cpus = std::max(1u, std::thread::hardware_concurrency());
    const Disc disc = large_disc(smoke, copies);
    for (std::size_t k = 0; k < outs.size() && k < 2; ++k) {
        if (!fs::is_directory(outs[k])) continue;
        const std::string type = fs_type(outs[k]);
        g_out = outs[k] + "/vorkel-extract-bench-out-" + std::to_string(::getpid());
        // The first file system: BMP at 1 and 8 threads, PNG at every -j
        // for its best; the second: both at one thread.
        std::vector<std::pair<bool, unsigned>> runs_of;
        if (k == 0) {
            for (const unsigned j : {1u, 8u}) runs_of.emplace_back(true, std::min(j, cpus));
            for (const unsigned j : {1u, 4u, 8u, 15u}) {
                if (j <= cpus) runs_of.emplace_back(false, j);
            }
        } else {
            runs_of = {{true, 1u}, {false, 1u}};
        }
        std::vector<Config> cs;
        for (const auto& [bmp, j] : runs_of) {
            const std::string f = bmp ? " bmp" : " png";
            cs.push_back(
                {"vorkel-extract -j " + std::to_string(j) + f, Tool::Extract, bmp, j, false, {}, {}, 0, 0, ""});
            cs.push_back(
                {"floor" + f + ", " + std::to_string(j) + " threads", Tool::Floor, bmp, j, false, {}, {}, 0, 0, ""});
        }
        measure(disc, cs, runs);
        auto ratio = [&](bool bmp, unsigned j) {
            return median_of(cs, Tool::Extract, bmp, j) / median_of(cs, Tool::Floor, bmp, j);
        };
        if (k == 0) {
            std::printf("aim extract.%s.bmp.j1 %.3f\n", type.c_str(), ratio(true, 1));
            std::printf("aim extract.%s.bmp.j8 %.3f\n", type.c_str(), ratio(true, std::min(8u, cpus)));
            std::printf("aim extract.%s.png.j1 %.3f\n", type.c_str(), ratio(false, 1));
            // The best -j is the fastest PNG run; its ratio is to the floor
            // with as many threads.
            unsigned best = 1;
            for (const auto& [bmp, j] : runs_of) {
                if (!bmp && median_of(cs, Tool::Extract, false, j) < median_of(cs, Tool::Extract, false, best))
                    best = j;
            }
            std::printf("aim extract.%s.png.best %.3f %u\n", type.c_str(), ratio(false, best), best);
        } else {
            std::printf("aim extract.%s.bmp.j1 %.3f\n", type.c_str(), ratio(true, 1));
            std::printf("aim extract.%s.png.j1 %.3f\n", type.c_str(), ratio(false, 1));
        }
        std::fflush(stdout);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    bool smoke = false, ratios = false, aims = false;
    std::vector<std::string> outs;
    int runs = 7, copies = 4, many = 600;
    unsigned n = std::min(8u, std::max(1u, std::thread::hardware_concurrency()));
    try {
        for (int k = 1; k < argc; ++k) {
            const std::string a = argv[k];
            if (a == "--smoke") {
                smoke = true;
            } else if (a == "--animations") {
                g_animations = true;
            } else if (a == "--ratios") {
                ratios = true;
            } else if (a == "--aims") {
                aims = true;
            } else if (a == "--out" && k + 1 < argc) {
                outs.emplace_back(argv[++k]);
            } else if ((a == "--runs" || a == "--jobs" || a == "--copies" || a == "--many") && k + 1 < argc) {
                const int v = vorkel::bench::count_argument(argv[++k]);
                if (a == "--runs")
                    runs = v;
                else if (a == "--jobs")
                    n = static_cast<unsigned>(v);
                else if (a == "--copies")
                    copies = v;
                else
                    many = v;
            } else {
                std::fprintf(
                    stderr,
                    "usage: extract_bench [--smoke] [--runs R] [--jobs N] [--copies K] [--many M] "
                    "[--animations]\n"
                    "       extract_bench --ratios [--smoke] [--runs R] [--copies K] [--out DIR ...]\n"
                    "       extract_bench --aims [--smoke] [--runs R] [--copies K] [--out EXT4 --out TMPFS]\n");
                return 2;
            }
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "extract_bench: %s\n", e.what());
        return 2;
    }
    if (smoke) {
        runs = 1;
        copies = std::min(copies, 2);
        many = std::min(many, 40);
    }
    try {
        g_root = vorkel::bench::make_temp_root("extract-bench");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "extract_bench: %s\n", e.what());
        return 1;
    }
    g_out = g_root + "/out";
    int status = 0;
    try {
        if (aims) {
            status = run_aims(smoke, runs, copies, outs);
        } else if (ratios) {
            status = run_ratios(smoke, runs, copies, outs);
        } else {
            for (Disc disc : {sample_disc(), large_disc(smoke, copies), many_disc(many)}) {
                make_iso(disc);
                std::vector<Config> cs = configs(disc, n);
                measure(disc, cs, runs);
                const std::vector<Rss> rss = peak_rss(disc, cs);
                report(disc, cs, rss, n, runs);
                std::fflush(stdout);
            }
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "extract_bench: %s\n", e.what());
        status = 1;
    }
    std::error_code ec;
    fs::remove_all(g_root, ec);
    return status;
}
