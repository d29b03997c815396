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
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/run_inputs.h"
#include "fixtures/sample_disc.h"

extern char** environ;

namespace {

using vorkel::bench::RunInput;

struct Measured {
    std::vector<double> seconds;  // one per run
    long max_rss_kib = 0;
    // The median run: steadier than the mean on a shared machine.
    double median() const {
        std::vector<double> s = seconds;
        std::sort(s.begin(), s.end());
        return s.empty() ? 0 : s.size() % 2 ? s[s.size() / 2] : (s[s.size() / 2 - 1] + s[s.size() / 2]) / 2;
    }
};
std::map<std::string, Measured> g_measured;
std::string g_root;

double spawn_and_wait(const std::vector<std::string>& args, const std::vector<std::string>& env) {
    std::vector<char*> argv, envp;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) {
        throw std::runtime_error("cannot start " + args[0]);
    }
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    waitpid(pid, &status, 0);
    const auto stop = std::chrono::steady_clock::now();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error(args[0] + " failed");
    return std::chrono::duration<double>(stop - start).count();
}

// The peak resident memory of one untimed run of the command, through
// peak_rss (see there why not directly).
long peak_rss_kib(const std::vector<std::string>& args, const std::vector<std::string>& env) {
    std::string cmd;
    for (const auto& e : env) cmd += "'" + e + "' ";
    cmd += "'" VORKEL_PEAK_RSS "'";
    for (const auto& a : args) cmd += " '" + a + "'";
    std::FILE* p = popen(("env -i " + cmd + " 2>/dev/null").c_str(), "r");
    if (p == nullptr) throw std::runtime_error("cannot run peak_rss");
    long kib = -1;
    if (std::fscanf(p, "%ld", &kib) != 1) kib = -1;
    pclose(p);
    return kib;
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
