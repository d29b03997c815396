// Starting the programs under test in the whole-run benchmarks, and the
// median of repeated runs.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace vorkel::bench {

// Starts args[0] (a path) with `args` and exactly `env` as its environment,
// standard output to /dev/null, and waits for it. Returns the wall time from
// start to exit in seconds; `cpu_seconds`, when given, receives the CPU time
// it used (user and system, all its threads). Throws std::runtime_error when
// it cannot be started or does not exit with 0.
double spawn_and_wait(const std::vector<std::string>& args, const std::vector<std::string>& env,
                      double* cpu_seconds = nullptr);

// The peak resident memory in KiB of one untimed run of the command, through
// the `launcher` (bench/peak_rss; see there why not directly); -1 when it
// could not be read.
long peak_rss_kib(const std::string& launcher, const std::vector<std::string>& args,
                  const std::vector<std::string>& env);

// What zopflipng (`zopflipng`, Debian's zopfli) makes of the PNG files
// `paths`: each written below `out` (made), `jobs` at a time; returns their
// total bytes. Throws std::runtime_error when a run fails.
long long zopflipng_bytes(const std::string& zopflipng, const std::vector<std::string>& paths, const std::string& out,
                          unsigned jobs, const std::vector<std::string>& env);

// The median of the runs: steadier than the mean on a shared machine. 0 for none.
double median(std::vector<double> seconds);

// A count given on the command line (--runs and the like): a whole number
// from 1 to 1000. Throws std::invalid_argument otherwise.
int count_argument(const char* text);

// A fresh directory for one benchmark run, /tmp/vorkel-NAME-XXXXXX. Throws
// std::runtime_error when it cannot be made.
std::string make_temp_root(const std::string& name);

// The whole main of a benchmark run as `NAME [--smoke] [--runs R] [--keep]`:
// the options read (a usage line and 2 for others), a fresh root made, then
// `run(root, smoke, runs)` (runs 1 when smoking), whose status is returned
// (1 when it throws, said); the root removed afterwards, or with --keep left
// and said, `kept` naming what it holds.
int temp_root_main(int argc, char** argv, const std::string& name, int default_runs, const std::string& kept,
                   const std::function<int(const std::string& root, bool smoke, int runs)>& run);

}  // namespace vorkel::bench
