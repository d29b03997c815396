// vorkel-pack --image writing a patched copy of the large synthetic disc
// (bench/run_inputs.h, made into an ISO file with xorriso), against
// `cp --reflink=never` of that ISO followed by one read of the copy: what
// a plain copy of the image costs, the least a whole new image can.
//
// The edit: TITLE.png with a block recoloured (tools/edit_picture), which
// fits TITLE.BIN's sectors. Rows:
//   - cp --reflink=never ISO, then cat of the copy to /dev/null;
//   - vorkel-pack --image --include TITLE.BIN: the image written, only the
//     edited file compared;
//   - vorkel-pack --image: every file of the disc compared with EDITED, as
//     a user runs it;
//   - vorkel-pack -o --include TITLE.BIN: the loose file alone, so that
//     the image's own part can be told.
// Before timing, the patched image is extracted once and TITLE.png must be
// the edited picture. Every run writes into a fresh, empty directory made
// before the clock starts (the file system synced first); the repetitions
// interleave the rows. The table gives the median wall and CPU time of
// each, then each --image row / the copy.
//
//   image_bench [--smoke] [--runs R] [--keep]
//
// --runs: repetitions (default 11); --smoke: the small inputs, one
// repetition, for the test run; --keep: leave the files in the temporary
// directory and say where. No timing is checked. Without xorriso there is
// no ISO to make: the benchmark says so and ends with 0.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/process.h"
#include "bench/run_inputs.h"

namespace fs = std::filesystem;

namespace {

using vorkel::bench::spawn_and_wait;

const char* const kXorriso = "/usr/bin/xorriso";

std::string g_root;

const std::vector<std::string>& child_env() {
    static const std::vector<std::string> env = {"HOME=" + g_root, "LANG=C", "PATH=/usr/bin:/bin"};
    return env;
}

std::string read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in && !in.eof()) throw std::runtime_error("cannot read " + path.string());
    return bytes;
}

struct Row {
    std::string label;
    std::vector<std::string> args;  // {OUT} stands for the run's output directory
    bool image = false;             // an --image row, compared with the copy
    std::vector<double> seconds, cpu;
};

std::vector<std::string> with_out(std::vector<std::string> args, const std::string& out) {
    for (std::string& a : args) {
        const std::size_t at = a.find("{OUT}");
        if (at != std::string::npos) a.replace(at, 5, out);
    }
    return args;
}

void print_row(const Row& r) {
    const auto [lo, hi] = std::minmax_element(r.seconds.begin(), r.seconds.end());
    std::printf("%-44s %11.1f %9.1f %9.1f %11.1f\n", r.label.c_str(), vorkel::bench::median(r.seconds) * 1e3, *lo * 1e3,
                *hi * 1e3, vorkel::bench::median(r.cpu) * 1e3);
}

int run(bool smoke, int runs) {
    if (::access(kXorriso, X_OK) != 0) {
        std::printf("image_bench: %s is not installed; no ISO to time\n", kXorriso);
        return 0;
    }
    const std::string disc = g_root + "/disc", iso = g_root + "/disc.iso";
    vorkel::bench::write_large_disc(disc, smoke);
    spawn_and_wait({kXorriso, "-as", "mkisofs", "-quiet", "--norock", "-o", iso, disc}, child_env());
    const std::string extracted = g_root + "/extracted", edited = g_root + "/edited";
    spawn_and_wait({VORKEL_EXTRACT_EXE, "-q", iso, "-o", extracted}, child_env());
    fs::create_directories(edited);
    spawn_and_wait({VORKEL_EDIT_PICTURE, extracted + "/TITLE.png", edited + "/TITLE.png", "40", "40", "120", "80", "7"},
                   child_env());

    std::vector<Row> rows = {
        {"cp --reflink=never, then one read",
         {"/bin/sh", "-c", "cp --reflink=never \"$0\" \"$1\" && cat \"$1\" >/dev/null", iso, "{OUT}/copy.iso"},
         false,
         {},
         {}},
        {"vorkel-pack --image, --include TITLE.BIN",
         {VORKEL_PACK_EXE, "-q", iso, edited, "--image", "{OUT}/new", "--include", "TITLE.BIN"},
         true,
         {},
         {}},
        {"vorkel-pack --image, every file compared",
         {VORKEL_PACK_EXE, "-q", iso, edited, "--image", "{OUT}/new"},
         true,
         {},
         {}},
        {"vorkel-pack -o, --include TITLE.BIN",
         {VORKEL_PACK_EXE, "-q", iso, edited, "-o", "{OUT}/loose", "--include", "TITLE.BIN"},
         false,
         {},
         {}},
    };

    // Untimed: the patched image gives the edited picture, and is SOURCE's size.
    const std::string check = g_root + "/check", back = g_root + "/check-extracted";
    fs::create_directories(check);
    spawn_and_wait(with_out(rows[1].args, check), child_env());
    spawn_and_wait({VORKEL_EXTRACT_EXE, "-q", check + "/new.iso", "-o", back}, child_env());
    if (read_bytes(back + "/TITLE.png") != read_bytes(edited + "/TITLE.png"))
        throw std::runtime_error("the patched image does not give the edited TITLE.png");
    if (fs::file_size(check + "/new.iso") != fs::file_size(iso))
        throw std::runtime_error("the patched image is not SOURCE's size");
    fs::remove_all(check);
    fs::remove_all(back);

    const std::string out = g_root + "/out";
    for (int r = 0; r < runs; ++r) {
        for (Row& row : rows) {
            fs::remove_all(out);
            fs::create_directory(out);
            ::sync();
            double cpu = 0;
            row.seconds.push_back(spawn_and_wait(with_out(row.args, out), child_env(), &cpu));
            row.cpu.push_back(cpu);
        }
        std::fprintf(stderr, "repetition %d of %d done\n", r + 1, runs);
    }
    fs::remove_all(out);

    std::printf("disc.iso: %ju bytes; median of %d runs\n", static_cast<std::uintmax_t>(fs::file_size(iso)), runs);
    std::printf("%-44s %11s %9s %9s %11s\n", "run", "median ms", "min ms", "max ms", "CPU ms");
    for (const Row& row : rows) print_row(row);
    std::printf("--image / the copy and read (aim: at most 1.5):\n");
    const double wall = vorkel::bench::median(rows[0].seconds);
    for (const Row& row : rows) {
        if (row.image) std::printf("  %-42s wall %.2f\n", row.label.c_str(), vorkel::bench::median(row.seconds) / wall);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    return vorkel::bench::temp_root_main(argc, argv, "image_bench", 11, "disc/, disc.iso, edited/",
                                         [](const std::string& root, bool smoke, int runs) {
                                             g_root = root;
                                             return run(smoke, runs);
                                         });
}
