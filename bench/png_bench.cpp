// The bytes of vorkel-extract's PNG files against what zopflipng (Debian's
// zopfli) makes of the same files, and the time a -j 1 PNG run takes per
// picture, on the sample disc and on one set of run_bench's large inputs
// (the large disc of extract_bench holds four copies of that set, so its
// byte ratios are the same).
//
// zopflipng may reorder the palette and lower the bit depth, which changes
// the indices; vorkel-extract's files keep them, so the comparison shows
// how far the writer is from a reference that is free to do more.
//
// --runs R: timed -j 1 runs per program (default 7, median taken);
// --baseline EXE: another vorkel-extract (an earlier build) timed and
// measured in the same run, run for run interleaved with this build's;
// --zopflipng PATH (default /usr/bin/zopflipng; "none" leaves it out);
// --jobs N: zopflipng processes at once (default 6);
// --smoke: small inputs, one run, no zopflipng, for the test run. No
// timing is checked.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/process.h"
#include "bench/run_inputs.h"
#include "fixtures/sample_disc.h"

namespace fs = std::filesystem;

namespace {

using vorkel::bench::median;
using vorkel::bench::spawn_and_wait;

struct Disc {
    std::string label, dir;
};

struct Files {
    long count = 0;
    long long bytes = 0;
    std::vector<std::string> paths;
};

Files png_files(const std::string& dir) {
    Files f;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        if (!e.is_regular_file() || e.path().extension() != ".png") continue;
        ++f.count;
        f.bytes += static_cast<long long>(e.file_size());
        f.paths.push_back(e.path().string());
    }
    return f;
}

const std::vector<std::string>& child_env(const std::string& root) {
    static const std::vector<std::string> env = {"HOME=" + root, "LANG=C"};
    return env;
}

struct Program {
    std::string label, exe;
    std::vector<double> wall, cpu;
    Files files;
};

int number(const char* s) {
    const int v = std::stoi(s);
    if (v < 1) throw std::invalid_argument("a count below 1");
    return v;
}

}  // namespace

int main(int argc, char** argv) {
    bool smoke = false;
    int runs = 7;
    unsigned jobs = 6;
    std::string baseline, zopflipng = "/usr/bin/zopflipng";
    try {
        for (int k = 1; k < argc; ++k) {
            const std::string a = argv[k];
            if (a == "--smoke") {
                smoke = true;
            } else if (a == "--runs" && k + 1 < argc) {
                runs = number(argv[++k]);
            } else if (a == "--jobs" && k + 1 < argc) {
                jobs = static_cast<unsigned>(number(argv[++k]));
            } else if (a == "--baseline" && k + 1 < argc) {
                baseline = argv[++k];
            } else if (a == "--zopflipng" && k + 1 < argc) {
                zopflipng = argv[++k];
            } else {
                std::fprintf(stderr,
                             "usage: png_bench [--smoke] [--runs R] [--baseline EXE] [--zopflipng PATH|none] "
                             "[--jobs N]\n");
                return 2;
            }
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "png_bench: %s\n", e.what());
        return 2;
    }
    if (smoke) {
        runs = 1;
        zopflipng = "none";
    }
    if (zopflipng != "none" && ::access(zopflipng.c_str(), X_OK) != 0) {
        std::printf("%s not found: zopflipng's bytes not measured (Debian package zopfli)\n", zopflipng.c_str());
        zopflipng = "none";
    }
    char tmpl[] = "/tmp/vorkel-png-bench-XXXXXX";
    if (::mkdtemp(tmpl) == nullptr) return 1;
    const std::string root = tmpl;
    int status = 0;
    try {
        std::vector<Disc> discs = {{"sample disc", root + "/sample"}, {"large inputs", root + "/large"}};
        fs::create_directories(discs[0].dir);
        vorkel::sample::write_sample_disc(discs[0].dir);
        fs::create_directories(discs[1].dir);
        vorkel::bench::write_palette_files(discs[1].dir);
        for (const auto& in : vorkel::bench::run_inputs(smoke)) {
            vorkel::sample::write_file(discs[1].dir + "/" + in.argument + ".BIN", in.bytes);
        }
        for (const Disc& disc : discs) {
            std::vector<Program> programs = {{"this build", VORKEL_EXTRACT_EXE, {}, {}, {}}};
            if (!baseline.empty()) programs.push_back({"baseline", baseline, {}, {}, {}});
            for (int r = 0; r < runs; ++r) {
                for (std::size_t p = 0; p < programs.size(); ++p) {
                    const std::string out = root + "/out" + std::to_string(p);
                    fs::remove_all(out);
                    ::sync();
                    double cpu = 0;
                    programs[p].wall.push_back(
                        spawn_and_wait({programs[p].exe, "-q", "-j", "1", disc.dir, "-o", out}, child_env(root), &cpu));
                    programs[p].cpu.push_back(cpu);
                    if (r + 1 == runs) programs[p].files = png_files(out);
                }
            }
            std::printf("%s, vorkel-extract -j 1 (median of %d runs):\n", disc.label.c_str(), runs);
            std::printf("  %-12s %8s %12s %10s %10s %12s\n", "", "files", "PNG bytes", "wall ms", "CPU ms",
                        "us / picture");
            for (const Program& p : programs) {
                const double wall = median(p.wall), cpu = median(p.cpu);
                std::printf("  %-12s %8ld %12lld %10.1f %10.1f %12.1f\n", p.label.c_str(), p.files.count, p.files.bytes,
                            wall * 1e3, cpu * 1e3,
                            p.files.count > 0 ? wall * 1e6 / static_cast<double>(p.files.count) : 0);
            }
            if (programs.size() > 1 && programs[1].files.bytes > 0) {
                std::printf("  this build / baseline: bytes %.3f, wall %.3f, CPU %.3f\n",
                            static_cast<double>(programs[0].files.bytes) / static_cast<double>(programs[1].files.bytes),
                            median(programs[0].wall) / median(programs[1].wall),
                            median(programs[0].cpu) / median(programs[1].cpu));
            }
            if (zopflipng != "none") {
                const long long z = vorkel::bench::zopflipng_bytes(zopflipng, programs[0].files.paths, root + "/zopfli",
                                                                   jobs, child_env(root));
                std::printf(
                    "  zopflipng of this build's files: %lld bytes; this build / zopflipng %.3f (aim: at most 1.25)", z,
                    static_cast<double>(programs[0].files.bytes) / static_cast<double>(z));
                if (programs.size() > 1) {
                    std::printf(", baseline / zopflipng %.3f",
                                static_cast<double>(programs[1].files.bytes) / static_cast<double>(z));
                }
                std::printf("\n");
                fs::remove_all(root + "/zopfli");
            }
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "png_bench: %s\n", e.what());
        status = 1;
    }
    fs::remove_all(root);
    return status;
}
