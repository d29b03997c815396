/*
 * Runs other programs as child processes, measures them, and gives benchmarks a shared main around
 * a temporary directory. temp_root_main reads the options, makes the directory, hands it to the
 * caller's function and removes it afterwards. zopflipng_bytes starts its runs through
 * spawn_and_wait from several threads, while peak_rss_kib goes through a shell pipe because it
 * must read what the launcher prints. Failures travel as exceptions, which temp_root_main turns
 * into a message and an exit status.
 */
#include "bench/process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <thread>

namespace vorkel::bench {

double spawn_and_wait(const std::vector<std::string>& args, const std::vector<std::string>& env, double* cpu_seconds) {
    // Both arrays only borrow the characters of `args` and `env`, and each ends in the null
    // pointer posix_spawn needs to find its end.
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
    const int started = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (started != 0) throw std::runtime_error("cannot start " + args[0]);
    int status = 0;
    rusage usage{};
    // wait4 reports the usage of this one child, so runs on parallel threads don't mix their CPU
    // times.
    wait4(pid, &status, 0, &usage);
    const auto stop = std::chrono::steady_clock::now();
    if (cpu_seconds != nullptr) {
        *cpu_seconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                       static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error(args[0] + " failed");
    return std::chrono::duration<double>(stop - start).count();
}

long peak_rss_kib(const std::string& launcher, const std::vector<std::string>& args,
                  const std::vector<std::string>& env) {
    std::string cmd;
    for (const auto& e : env) cmd += "'" + e + "' ";
    cmd += "'" + launcher + "'";
    for (const auto& a : args) cmd += " '" + a + "'";
    // `env -i` empties the environment first, so the command sees just `env`. For HOME=/d,
    // launcher /b/rss and argument q the shell gets: env -i 'HOME=/d' '/b/rss' 'q' 2>/dev/null.
    std::FILE* p = popen(("env -i " + cmd + " 2>/dev/null").c_str(), "r");
    if (p == nullptr) throw std::runtime_error("cannot run " + launcher);
    long kib = -1;
    if (std::fscanf(p, "%ld", &kib) != 1) kib = -1;
    pclose(p);
    return kib;
}

// Sorts its own copy, so the caller's order stays. {3, 1, 2} gives 2, and {4, 1, 3, 2} gives (2 +
// 3) / 2 = 2.5.
double median(std::vector<double> s) {
    std::sort(s.begin(), s.end());
    if (s.empty()) return 0;
    return s.size() % 2 ? s[s.size() / 2] : (s[s.size() / 2 - 1] + s[s.size() / 2]) / 2;
}

long long zopflipng_bytes(const std::string& zopflipng, const std::vector<std::string>& paths, const std::string& out,
                          unsigned jobs, const std::vector<std::string>& env) {
    std::filesystem::create_directories(out);
    std::atomic<std::size_t> next{0};
    std::atomic<long long> total{0};
    std::atomic<bool> failed{false};
    std::vector<std::thread> workers;
    // Zero jobs still get one worker.
    for (unsigned t = 0; t < std::max(1u, jobs); ++t) {
        workers.emplace_back([&] {
            // The atomic increment gives each index to one worker. After a failure no new file is
            // begun, but runs already started finish.
            for (std::size_t k = next++; k < paths.size() && !failed; k = next++) {
                const std::string to = out + "/" + std::to_string(k) + ".png";
                // An exception leaving a thread would end the whole process, so it becomes a flag
                // that the calling thread throws for after the joins.
                try {
                    spawn_and_wait({zopflipng, "-y", "-q", paths[k], to}, env);
                    total += static_cast<long long>(std::filesystem::file_size(to));
                } catch (const std::exception&) {
                    failed = true;
                }
            }
        });
    }
    for (std::thread& w : workers) w.join();
    if (failed) throw std::runtime_error(zopflipng + " failed");
    return total;
}

int count_argument(const char* text) {
    char* end = nullptr;
    const long v = std::strtol(text, &end, 10);
    // Refuses empty text (nothing read), "12x" (characters left over) and overflow, which strtol
    // clamps far outside the range.
    if (end == text || *end != '\0' || v < 1 || v > 1000)
        throw std::invalid_argument(std::string("bad number: ") + text);
    return static_cast<int>(v);
}

std::string make_temp_root(const std::string& name) {
    std::string path = "/tmp/vorkel-" + name + "-XXXXXX";
    if (::mkdtemp(path.data()) == nullptr) throw std::runtime_error("cannot make a directory below /tmp");
    return path;
}

int temp_root_main(int argc, char** argv, const std::string& name, int default_runs, const std::string& kept,
                   const std::function<int(const std::string& root, bool smoke, int runs)>& run) {
    bool smoke = false, keep = false;
    int runs = default_runs;
    try {
        for (int k = 1; k < argc; ++k) {
            const std::string a = argv[k];
            if (a == "--smoke") {
                smoke = true;
            } else if (a == "--keep") {
                keep = true;
            } else if (a == "--runs" && k + 1 < argc) {
                runs = count_argument(argv[++k]);
            } else {
                std::fprintf(stderr, "usage: %s [--smoke] [--runs R] [--keep]\n", name.c_str());
                return 2;
            }
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", name.c_str(), e.what());
        return 2;
    }
    // Applied after the loop, so --smoke beats --runs in either order.
    if (smoke) runs = 1;
    std::string root;
    int status = 0;
    try {
        std::string dashed = name;
        std::replace(dashed.begin(), dashed.end(), '_', '-');
        root = make_temp_root(dashed);
        status = run(root, smoke, runs);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", name.c_str(), e.what());
        status = 1;
    }
    // Still empty when make_temp_root threw, so there is nothing to remove.
    if (root.empty()) return status;
    if (keep) {
        std::fprintf(stderr, "kept: %s (%s)\n", root.c_str(), kept.c_str());
    } else {
        // The error_code form keeps a failed removal from throwing and replacing the benchmark's
        // status.
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }
    return status;
}

}  // namespace vorkel::bench
