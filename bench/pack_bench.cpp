// vorkel-pack putting edited frames back into the large GAL archive of
// run_inputs (39 segments of 100 frames), against vorkel-extract -j 1
// taking the same archive apart. The disc holds GAL.BIN, PAL.BIN and 0.
//
// Two edited trees, each vorkel-extract's whole output for the disc with
// some frames edited in every segment:
//
//   - one ball per segment: in segment i, ball i mod 6 recoloured. The
//     frames of a segment share six pixel blocks (balls), so recolouring
//     one frame alone would change the others that show its balls, which
//     vorkel-pack refuses; the edit is made in every frame that shows the
//     ball, about a third of the segment;
//   - every frame: each frame's pixels that are not 0 moved to colour n of
//     their own row of 16 (n from the segment), as `edit_picture
//     --recolour` does to a whole frame.
//
// The edited pictures are made by building the archive those edits stand
// for and extracting it, untimed. Each packed archive is then extracted
// once, untimed, and every frame must be its edited picture.
//
// The repetitions interleave vorkel-extract -j 1 and vorkel-pack with each
// tree, every run into a fresh, empty output directory made before the
// clock starts (the last run's output removed and the file system synced
// before that). The table gives the median wall and CPU time (user and
// system) of each, then pack / extract.
//
//   pack_bench [--smoke] [--runs R] [--keep]
//
// --runs: repetitions (default 7); --smoke: 2 frames per segment, one
// repetition, for the test run; --keep: leave the disc and the trees in the
// temporary directory and say where. No timing is checked.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/process.h"
#include "bench/run_inputs.h"
#include "fixtures/sample_disc.h"

namespace fs = std::filesystem;

namespace {

using vorkel::bench::spawn_and_wait;

constexpr int kSegments = 39;

std::string g_root;

const std::vector<std::string>& child_env() {
    static const std::vector<std::string> env = {"HOME=" + g_root, "LANG=C"};
    return env;
}

// A disc directory with the palette files and `gal` as GAL.BIN.
std::string make_disc(const std::string& name, const std::vector<std::uint8_t>& gal) {
    std::string dir = g_root + "/" + name;
    fs::create_directories(dir);
    vorkel::bench::write_palette_files(dir);
    vorkel::sample::write_file(dir + "/GAL.BIN", gal);
    return dir;
}

std::vector<std::string> extract_args(const std::string& disc, const std::string& out) {
    return {VORKEL_EXTRACT_EXE, "-q", "-j", "1", disc, "-o", out};
}

std::vector<std::string> pack_args(const std::string& disc, const std::string& edited, const std::string& out) {
    return {VORKEL_PACK_EXE, "-q", disc, edited, "-o", out};
}

std::string read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in && !in.eof()) throw std::runtime_error("cannot read " + path.string());
    return bytes;
}

// The frame pictures of an extracted tree (DIR/GAL/GAL<hex>.png) by frame number.
std::map<long, std::string> frames_of(const std::string& dir) {
    std::map<long, std::string> out;
    for (const auto& e : fs::directory_iterator(dir + "/GAL")) {
        const std::string name = e.path().filename().string();
        if (e.path().extension() != ".png" || name.rfind("GAL", 0) != 0) continue;
        const std::string digits = name.substr(3, name.size() - 3 - 4);
        char* end = nullptr;
        const long frame = std::strtol(digits.c_str(), &end, 16);
        if (digits.empty() || *end != '\0') throw std::runtime_error("unexpected picture " + name);
        out[frame] = read_bytes(e.path());
    }
    return out;
}

struct Edit {
    std::string label;
    std::function<std::uint8_t(int, int)> recolour;  // as large_gal takes it
    std::string edited;                              // the edited tree
    long frames_edited = 0;
    int fewest_in_a_segment = 0;  // edited frames in the segment with the fewest
    std::vector<double> seconds, cpu;
};

// The edited tree: the archive the edits stand for, extracted. Counts the
// frames that differ from `original` per segment; every segment must have one.
void make_edited(Edit& e, bool smoke, const std::map<long, std::string>& original, const std::string& name) {
    const std::string disc = make_disc(name + "-disc", vorkel::bench::large_gal(smoke, e.recolour));
    e.edited = g_root + "/" + name;
    spawn_and_wait(extract_args(disc, e.edited), child_env());
    fs::remove_all(disc);
    const std::map<long, std::string> edited = frames_of(e.edited);
    if (edited.size() != original.size()) throw std::runtime_error(e.label + ": the edited tree has other frames");
    const long per_segment = vorkel::bench::gal_frames_per_segment(smoke);
    std::vector<int> per(kSegments, 0);
    for (const auto& [frame, png] : edited) {
        if (png == original.at(frame)) continue;
        ++e.frames_edited;
        ++per[static_cast<std::size_t>(frame / per_segment)];
    }
    e.fewest_in_a_segment = *std::min_element(per.begin(), per.end());
    if (e.fewest_in_a_segment == 0) throw std::runtime_error(e.label + ": a segment has no edited frame");
}

// One pack run, untimed: only GAL.BIN is written, and extracted again (with
// the disc's palettes) every frame is its edited picture.
void check_pack(const Edit& e, const std::string& disc) {
    const std::string packed = g_root + "/check-packed", again = g_root + "/check-extracted";
    spawn_and_wait(pack_args(disc, e.edited, packed), child_env());
    std::vector<std::string> written;
    for (const auto& f : fs::recursive_directory_iterator(packed)) written.push_back(f.path().filename().string());
    if (written != std::vector<std::string>{"GAL.BIN"}) throw std::runtime_error(e.label + ": not only GAL.BIN packed");
    spawn_and_wait({VORKEL_EXTRACT_EXE, "-q", packed, "--palettes", disc, "-o", again}, child_env());
    const std::map<long, std::string> edited = frames_of(e.edited), got = frames_of(again);
    if (got != edited) {
        long first = -1;
        for (const auto& [frame, png] : edited) {
            const auto it = got.find(frame);
            if (it == got.end() || it->second != png) {
                first = frame;
                break;
            }
        }
        throw std::runtime_error(e.label + ": the packed GAL.BIN does not give the edited pictures (first frame " +
                                 std::to_string(first) + ")");
    }
    std::fprintf(stderr, "%s: packed GAL.BIN (%ju bytes, the source %ju) gives every edited frame\n", e.label.c_str(),
                 static_cast<std::uintmax_t>(fs::file_size(packed + "/GAL.BIN")),
                 static_cast<std::uintmax_t>(fs::file_size(disc + "/GAL.BIN")));
    fs::remove_all(packed);
    fs::remove_all(again);
}

// One run of `args`, which write into `out`: the directory is made empty
// first. Returns the wall time and appends the CPU time to `cpu`.
double timed(const std::vector<std::string>& args, const std::string& out, std::vector<double>& cpu) {
    fs::remove_all(out);
    fs::create_directory(out);
    ::sync();
    double one = 0;
    const double seconds = spawn_and_wait(args, child_env(), &one);
    cpu.push_back(one);
    return seconds;
}

void print_row(const std::string& label, const std::vector<double>& seconds, const std::vector<double>& cpu) {
    const auto [lo, hi] = std::minmax_element(seconds.begin(), seconds.end());
    std::printf("%-40s %11.1f %9.1f %9.1f %11.1f\n", label.c_str(), vorkel::bench::median(seconds) * 1e3, *lo * 1e3,
                *hi * 1e3, vorkel::bench::median(cpu) * 1e3);
}

int run(bool smoke, int runs) {
    const std::string disc = make_disc("disc", vorkel::bench::large_gal(smoke, nullptr));
    const std::string extracted = g_root + "/extracted";
    spawn_and_wait(extract_args(disc, extracted), child_env());
    const std::map<long, std::string> original = frames_of(extracted);
    fs::remove_all(extracted);

    std::vector<Edit> edits = {
        {"vorkel-pack, one ball per segment",
         [](int i, int k) { return static_cast<std::uint8_t>(k == i % 6 ? 1 + (i + 7) % 15 : 0); },
         "",
         0,
         0,
         {},
         {}},
        {"vorkel-pack, every frame",
         [](int i, int) { return static_cast<std::uint8_t>(1 + (i + 7) % 15); },
         "",
         0,
         0,
         {},
         {}},
    };
    make_edited(edits[0], smoke, original, "edited-one-ball");
    make_edited(edits[1], smoke, original, "edited-every-frame");
    for (const Edit& e : edits) check_pack(e, disc);

    std::vector<double> extract_seconds, extract_cpu;
    const std::string out = g_root + "/out";
    for (int r = 0; r < runs; ++r) {
        extract_seconds.push_back(timed(extract_args(disc, out), out, extract_cpu));
        for (Edit& e : edits) e.seconds.push_back(timed(pack_args(disc, e.edited, out), out, e.cpu));
        fs::remove_all(out);
        std::fprintf(stderr, "repetition %d of %d done\n", r + 1, runs);
    }

    std::printf("GAL.BIN: %zu frames in %d segments, %ju bytes; median of %d runs\n", original.size(), kSegments,
                static_cast<std::uintmax_t>(fs::file_size(disc + "/GAL.BIN")), runs);
    for (const Edit& e : edits) {
        std::printf("  %-38s %ld frames edited, at least %d in every segment\n", e.label.c_str(), e.frames_edited,
                    e.fewest_in_a_segment);
    }
    std::printf("%-40s %11s %9s %9s %11s\n", "run", "median ms", "min ms", "max ms", "CPU ms");
    print_row("vorkel-extract -j 1", extract_seconds, extract_cpu);
    for (const Edit& e : edits) print_row(e.label, e.seconds, e.cpu);
    std::printf("pack / extract -j 1 (aim: at most 2):\n");
    const double wall = vorkel::bench::median(extract_seconds), cpu = vorkel::bench::median(extract_cpu);
    for (const Edit& e : edits) {
        std::printf("  %-38s wall %.2f, CPU %.2f\n", e.label.c_str(), vorkel::bench::median(e.seconds) / wall,
                    vorkel::bench::median(e.cpu) / cpu);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    return vorkel::bench::temp_root_main(argc, argv, "pack_bench", 7, "disc/, edited-one-ball/, edited-every-frame/",
                                         [](const std::string& root, bool smoke, int runs) {
                                             g_root = root;
                                             return run(smoke, runs);
                                         });
}
