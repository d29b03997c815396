// Whole runs of the real executable for each input kind on large synthetic
// files, against an I/O floor measured in the same run: io_floor, linked
// statically, creating and writing the same number of files of the same
// sizes from memory with one open and one write each. Every
// repetition, of the program and of the floor alike, writes into a fresh,
// empty directory, on each file system at hand (/tmp's, and /dev/shm's when
// that is another).
// The program and the floor take turns, repetition by repetition (which of
// the two goes first alternates), so both see the same load on a shared
// machine. Also the peak resident memory of each run. At the end a table
// gives the median run of each kind as a ratio to the median floor run.
//
// The inputs lie in a directory named in capitals, /tmp/VORKEL-BENCH-.../CD,
// and the program is given their paths as a user would give /media/me/DISC/GAL:
// the program upper-cases the name, so it lists `/` to find `tmp` again, as
// it lists `/` and `/media` for that path, and finds the rest as named. (A
// directory with small letters below /tmp would make every run list /tmp,
// whose size depends on what else the machine keeps there.)
//
//   run_bench [--smoke] [--program PATH] [--small-letters] [Google Benchmark flags]
//
// --smoke uses small inputs and one iteration, for the test run; --program
// runs another build's vorkel instead of this build's (a before and after
// from the same command); --small-letters puts the inputs in
// /tmp/vorkel-bench-XXXXXX/cd instead, to measure what listing /tmp costs.
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "bench/process.h"
#include "bench/run_inputs.h"
#include "fixtures/sample_disc.h"

namespace {

using vorkel::bench::RunInput;
using vorkel::bench::spawn_and_wait;
namespace fs = std::filesystem;

struct Measured {
    std::vector<double> seconds;      // wall time, one per run
    std::vector<double> cpu_seconds;  // user and system time, one per run
    long max_rss_kib = 0;
    double median() const { return vorkel::bench::median(seconds); }
    double cpu_median() const { return vorkel::bench::median(cpu_seconds); }
};
std::map<std::string, Measured> g_measured;
std::string g_disc;  // the inputs and palette files

// Where the outputs go: one root per file system, the name of which labels
// the results.
struct OutputRoot {
    std::string label;  // "ext4", "tmpfs", ...
    std::string path;
    std::string exe;  // a copy of the program on this file system, to link from
};

std::string file_system_of(const std::string& path) {
    struct statfs st {};
    if (::statfs(path.c_str(), &st) != 0) return "unknown";
    switch (static_cast<unsigned long>(st.f_type)) {
        case 0xEF53: return "ext4";
        case 0x01021994: return "tmpfs";
        case 0x794C7630: return "overlay";
        case 0x9123683E: return "btrfs";
        case 0x58465342: return "xfs";
        default: return "other";
    }
}

long peak_rss_kib(const std::vector<std::string>& args, const std::vector<std::string>& env) {
    return vorkel::bench::peak_rss_kib(VORKEL_PEAK_RSS, args, env);
}

void record(const std::string& key, benchmark::State& st, double seconds) {
    g_measured[key].seconds.push_back(seconds);
    st.SetIterationTime(seconds);
}

// A fresh, empty directory for each repetition, made and the one before
// removed outside the timed part: writing into a directory of earlier
// outputs (truncating files) costs several times what fresh files cost.
class FreshDirs {
public:
    explicit FreshDirs(std::string base) : base_(std::move(base)) {}
    ~FreshDirs() { drop(); }
    const std::string& next() {
        drop();
        current_ = base_ + "-" + std::to_string(count_++);
        fs::create_directories(current_);
        return current_;
    }

private:
    void drop() {
        std::error_code ec;
        if (!current_.empty()) fs::remove_all(current_, ec);
        current_.clear();
    }
    std::string base_;
    std::string current_;
    int count_ = 0;
};

// A new directory `prefix` + six capitals or digits, made as mkdtemp would
// make one; "" when none could be made.
std::string capitals_temp_dir(const std::string& prefix) {
    static constexpr char kChars[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    std::random_device seed;
    std::mt19937 pick(seed());
    std::uniform_int_distribution<std::size_t> any(0, sizeof kChars - 2);
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string path = prefix;
        for (int k = 0; k < 6; ++k) path += kChars[any(pick)];
        if (::mkdir(path.c_str(), 0700) == 0) return path;
        if (errno != EEXIST) break;
    }
    return {};
}

struct Case {
    const RunInput* in;
    OutputRoot root;
    std::string key(const char* what) const { return std::string(what) + "/" + in->kind + "/" + root.label; }
};

std::string g_program = VORKEL_EXE;

// One repetition is one run of the program and one of the floor, each into
// a fresh directory; the floor goes first in every other repetition.
void BM_RunAndFloor(benchmark::State& st, const Case* c) {
    const std::vector<std::string> env = {"VORKEL_DRIVE_Q=" + g_disc, "HOME=" + g_disc};
    FreshDirs run_dirs(c->root.path + "/run-" + c->in->kind);
    FreshDirs floor_dirs(c->root.path + "/floor-" + c->in->kind);
    // Outputs go beside the executable: a hard link to it in the fresh directory.
    auto run_args = [&](const std::string& dir) {
        fs::create_hard_link(c->root.exe, dir + "/vorkel");
        return std::vector<std::string>{dir + "/vorkel", g_disc + "/" + c->in->argument, "q"};
    };
    auto floor_args = [&](const std::string& dir) {
        return std::vector<std::string>{VORKEL_IO_FLOOR,
                                        dir + "/",
                                        c->in->prefix,
                                        c->in->numbering,
                                        std::to_string(c->in->pictures),
                                        std::to_string(c->in->bmp_bytes)};
    };
    bool floor_first = false;
    for (auto _ : st) {
        double floor = 0, floor_cpu = 0, run_cpu = 0;
        if (floor_first) floor = spawn_and_wait(floor_args(floor_dirs.next()), {}, &floor_cpu);
        const double run = spawn_and_wait(run_args(run_dirs.next()), env, &run_cpu);
        if (!floor_first) floor = spawn_and_wait(floor_args(floor_dirs.next()), {}, &floor_cpu);
        floor_first = !floor_first;
        g_measured[c->key("floor")].seconds.push_back(floor);
        g_measured[c->key("floor")].cpu_seconds.push_back(floor_cpu);
        g_measured[c->key("run")].cpu_seconds.push_back(run_cpu);
        record(c->key("run"), st, run);
    }
    Measured& m = g_measured[c->key("run")];
    Measured& f = g_measured[c->key("floor")];
    m.max_rss_kib = peak_rss_kib(run_args(run_dirs.next()), env);
    f.max_rss_kib = peak_rss_kib(floor_args(floor_dirs.next()), {});
    st.counters["files"] = static_cast<double>(c->in->pictures);
    st.counters["floor_ms"] = f.median() * 1e3;
    st.counters["peak_rss_KiB"] = static_cast<double>(m.max_rss_kib);
}

// Wall times, and the CPU times (user and system) that a busy machine
// changes less.
void print_ratios(const std::vector<Case>& cases) {
    std::printf("\n%-8s %-6s %6s %9s %9s %6s %9s %9s %6s %8s %9s\n", "kind", "fs", "files", "run ms", "floor ms",
                "ratio", "run CPU", "floor CPU", "ratio", "RSS KiB", "floor RSS");
    for (const Case& c : cases) {
        const Measured& run = g_measured[c.key("run")];
        const Measured& floor = g_measured[c.key("floor")];
        if (run.seconds.empty() || floor.seconds.empty()) continue;
        const double r = run.median(), f = floor.median();
        const double rc = run.cpu_median(), fc = floor.cpu_median();
        std::printf("%-8s %-6s %6ld %9.2f %9.2f %6.2f %9.2f %9.2f %6.2f %8ld %9ld\n", c.in->kind.c_str(),
                    c.root.label.c_str(), c.in->pictures, r * 1e3, f * 1e3, r / f, rc * 1e3, fc * 1e3,
                    fc > 0 ? rc / fc : 0.0, run.max_rss_kib, floor.max_rss_kib);
    }
}

}  // namespace

int main(int argc, char** argv) {
    bool smoke = false;
    bool small_letters = false;
    std::vector<char*> rest;
    for (int k = 0; k < argc; ++k) {
        if (std::strcmp(argv[k], "--smoke") == 0) {
            smoke = true;
        } else if (std::strcmp(argv[k], "--program") == 0 && k + 1 < argc) {
            g_program = argv[++k];
        } else if (std::strcmp(argv[k], "--small-letters") == 0) {
            small_letters = true;
        } else {
            rest.push_back(argv[k]);
        }
    }
    // The inputs and one output root under /tmp; a second root in /dev/shm
    // when that is another file system (tmpfs), so both are reported.
    std::vector<OutputRoot> roots;
    char tmpl[] = "/tmp/vorkel-bench-XXXXXX";
    const std::string root =
        small_letters ? std::string(mkdtemp(tmpl) != nullptr ? tmpl : "") : capitals_temp_dir("/tmp/VORKEL-BENCH-");
    if (root.empty()) return 1;
    roots.push_back({file_system_of(root), root + "/out", ""});
    char shm[] = "/dev/shm/vorkel-bench-XXXXXX";
    std::string shm_root;
    if (!smoke && fs::is_directory("/dev/shm") && mkdtemp(shm) != nullptr) {
        shm_root = shm;
        if (file_system_of(shm_root) != roots.front().label) roots.push_back({file_system_of(shm_root), shm_root, ""});
    }
    g_disc = root + (small_letters ? "/cd" : "/CD");

    const std::vector<RunInput> inputs = vorkel::bench::run_inputs(smoke);
    fs::create_directories(g_disc);
    vorkel::bench::write_palette_files(g_disc);
    for (const RunInput& in : inputs) vorkel::sample::write_file(g_disc + "/" + in.argument + ".BIN", in.bytes);
    // Hard links to the program need it on the same file system: a copy per root.
    std::vector<Case> cases;
    for (OutputRoot& r : roots) {
        fs::create_directories(r.path);
        r.exe = r.path + "/vorkel-program";
        fs::copy_file(g_program, r.exe);
        for (const RunInput& in : inputs) cases.push_back({&in, r});
    }
    for (const Case& c : cases) {
        auto* b = benchmark::RegisterBenchmark(c.key("run").c_str(), BM_RunAndFloor, &c);
        b->UseManualTime()->Unit(benchmark::kMillisecond);
        if (smoke) b->Iterations(1);
    }
    int n = static_cast<int>(rest.size());
    benchmark::Initialize(&n, rest.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    print_ratios(cases);
    std::error_code ec;
    fs::remove_all(root, ec);
    if (!shm_root.empty()) fs::remove_all(shm_root, ec);
    return 0;
}
