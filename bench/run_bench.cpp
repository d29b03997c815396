// Whole runs of the real executable for each input kind on large synthetic
// files, against an I/O floor measured in the same run: io_floor creating
// and writing the same number of files of the same sizes from memory.
// Also the peak resident memory of each run. At the end a table gives the
// median run of each kind as a ratio to the median floor run.
//
//   run_bench [--smoke] [Google Benchmark flags]
//
// --smoke uses small inputs and one iteration, for the test run.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "bench/process.h"
#include "bench/run_inputs.h"
#include "fixtures/sample_disc.h"

namespace {

using vorkel::bench::RunInput;
using vorkel::bench::spawn_and_wait;

struct Measured {
    std::vector<double> seconds;  // one per run
    long max_rss_kib = 0;
    double median() const { return vorkel::bench::median(seconds); }
};
std::map<std::string, Measured> g_measured;
std::string g_root;

long peak_rss_kib(const std::vector<std::string>& args, const std::vector<std::string>& env) {
    return vorkel::bench::peak_rss_kib(VORKEL_PEAK_RSS, args, env);
}

void record(const std::string& key, benchmark::State& st, double seconds) {
    g_measured[key].seconds.push_back(seconds);
    st.SetIterationTime(seconds);
}

void BM_Run(benchmark::State& st, const RunInput* in) {
    const std::string dir = g_root + "/run-" + in->kind;
    const std::vector<std::string> args = {dir + "/vorkel", g_root + "/cd/" + in->argument, "q"};
    const std::vector<std::string> env = {"VORKEL_DRIVE_Q=" + g_root + "/cd", "HOME=" + g_root};
    for (auto _ : st) record("run/" + in->kind, st, spawn_and_wait(args, env));
    Measured& m = g_measured["run/" + in->kind];
    m.max_rss_kib = peak_rss_kib(args, env);
    st.counters["files"] = static_cast<double>(in->pictures);
    st.counters["peak_rss_KiB"] = static_cast<double>(m.max_rss_kib);
}

void BM_Floor(benchmark::State& st, const RunInput* in) {
    const std::string dir = g_root + "/floor-" + in->kind + "/";
    const std::vector<std::string> args = {VORKEL_IO_FLOOR, dir, in->prefix, in->numbering,
                                           std::to_string(in->pictures), std::to_string(in->bmp_bytes)};
    for (auto _ : st) record("floor/" + in->kind, st, spawn_and_wait(args, {}));
    Measured& m = g_measured["floor/" + in->kind];
    m.max_rss_kib = peak_rss_kib(args, {});
    st.counters["files"] = static_cast<double>(in->pictures);
    st.counters["peak_rss_KiB"] = static_cast<double>(m.max_rss_kib);
}

void print_ratios(const std::vector<RunInput>& inputs) {
    std::printf("\n%-8s %8s %12s %12s %8s %12s %12s\n", "kind", "files", "run ms", "floor ms", "ratio", "RSS KiB",
                "floor RSS");
    for (const RunInput& in : inputs) {
        const Measured& run = g_measured["run/" + in.kind];
        const Measured& floor = g_measured["floor/" + in.kind];
        if (run.seconds.empty() || floor.seconds.empty()) continue;
        const double r = run.median(), f = floor.median();
        std::printf("%-8s %8ld %12.2f %12.2f %8.2f %12ld %12ld\n", in.kind.c_str(), in.pictures, r * 1e3, f * 1e3, r / f,
                    run.max_rss_kib, floor.max_rss_kib);
    }
}

}  // namespace

int main(int argc, char** argv) {
    bool smoke = false;
    std::vector<char*> rest;
    for (int k = 0; k < argc; ++k) {
        if (std::strcmp(argv[k], "--smoke") == 0) {
            smoke = true;
        } else {
            rest.push_back(argv[k]);
        }
    }
    char tmpl[] = "/tmp/vorkel-bench-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) return 1;
    g_root = tmpl;

    const std::vector<RunInput> inputs = vorkel::bench::run_inputs(smoke);
    std::filesystem::create_directories(g_root + "/cd");
    vorkel::bench::write_palette_files(g_root + "/cd");
    for (const RunInput& in : inputs) {
        vorkel::sample::write_file(g_root + "/cd/" + in.argument + ".BIN", in.bytes);
        std::filesystem::create_directories(g_root + "/run-" + in.kind);
        std::filesystem::create_directories(g_root + "/floor-" + in.kind);
        std::filesystem::copy_file(VORKEL_EXE, g_root + "/run-" + in.kind + "/vorkel");
    }
    for (const RunInput& in : inputs) {
        auto* run = benchmark::RegisterBenchmark(("run/" + in.kind).c_str(), BM_Run, &in);
        auto* floor = benchmark::RegisterBenchmark(("floor/" + in.kind).c_str(), BM_Floor, &in);
        for (auto* b : {run, floor}) {
            b->UseManualTime()->Unit(benchmark::kMillisecond);
            if (smoke) b->Iterations(1);
        }
    }
    int n = static_cast<int>(rest.size());
    benchmark::Initialize(&n, rest.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    print_ratios(inputs);
    std::error_code ec;
    std::filesystem::remove_all(g_root, ec);
    return 0;
}
