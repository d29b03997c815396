// The I/O floor for whole-run benchmarks: creates and writes files from
// bytes prepared in memory. Nothing is decoded or drawn: this is what writing
// the same files costs by itself. Every file is made with one open, one
// write and one close, and the program is linked statically (see
// bench/CMakeLists.txt), so its start-up is the least a program costs.
//
//   io_floor DIR/ PREFIX single|screens|frames COUNT SIZE
//
// writes COUNT files of SIZE bytes each, named as the converters name their
// outputs: PREFIX, then per mode no number (single), the screen number
// (screens) or the frame number (frames), then .BMP.
//
//   io_floor --files LIST DIR [THREADS]
//
// writes the files LIST names below DIR, making their directories: one line
// per file, its size in bytes, a tab and its path below DIR ('/' between
// parts). THREADS threads (default 1) take the files in the list's order,
// each the next one not yet taken, and write each with one open, one write
// and one close.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "image/picture.h"

namespace {

struct Entry {
    std::size_t size = 0;
    std::string path;
};

bool write_whole(const std::string& path, const unsigned char* data, std::size_t size) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    bool ok = true;
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n <= 0) {
            ok = false;
            break;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return ::close(fd) == 0 && ok;
}

int write_listed(const std::string& list, const std::string& dir, unsigned threads) {
    std::vector<Entry> entries;
    std::ifstream in(list);
    std::string line;
    std::size_t largest = 0;
    std::set<std::filesystem::path> dirs;
    while (std::getline(in, line)) {
        const std::size_t tab = line.find('\t');
        if (tab == std::string::npos) continue;
        Entry e{std::strtoul(line.c_str(), nullptr, 10), dir + "/" + line.substr(tab + 1)};
        largest = std::max(largest, e.size);
        dirs.insert(std::filesystem::path(e.path).parent_path());
        entries.push_back(std::move(e));
    }
    for (const auto& d : dirs) std::filesystem::create_directories(d);
    const std::vector<unsigned char> bytes(largest, 0x5A);
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    auto work = [&] {
        for (std::size_t k = next++; k < entries.size(); k = next++) {
            if (!write_whole(entries[k].path, bytes.data(), entries[k].size)) failed = true;
        }
    };
    std::vector<std::thread> pool;
    for (unsigned t = 1; t < threads; ++t) pool.emplace_back(work);
    work();
    for (auto& t : pool) t.join();
    return failed ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
    if ((argc == 4 || argc == 5) && std::string(argv[1]) == "--files") {
        const unsigned threads = argc == 5 ? static_cast<unsigned>(std::strtoul(argv[4], nullptr, 10)) : 1;
        return write_listed(argv[2], argv[3], std::max(1u, threads));
    }
    if (argc != 6) {
        std::fprintf(stderr,
                     "usage: io_floor DIR/ PREFIX single|screens|frames COUNT SIZE\n"
                     "       io_floor --files LIST DIR [THREADS]\n");
        return 2;
    }
    const std::string dir = argv[1], prefix = argv[2], mode = argv[3];
    const long count = std::strtol(argv[4], nullptr, 10);
    const std::size_t size = std::strtoul(argv[5], nullptr, 10);
    const std::vector<unsigned char> bytes(size, 0x5A);
    const vorkel::Numbering numbering = mode == "single"    ? vorkel::Numbering::None
                                        : mode == "screens" ? vorkel::Numbering::Screen
                                                            : vorkel::Numbering::Frame;
    for (long n = 0; n < count; ++n) {
        const std::string path = dir + prefix + vorkel::picture_suffix(numbering, n) + ".BMP";
        if (!write_whole(path, bytes.data(), bytes.size())) return 1;
    }
    return 0;
}
