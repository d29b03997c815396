// The PNG files below a directory against the same files recompressed
// keeping every index and every palette entry, the reference of the
// PNG-bytes aim in bench/perf-table.sh:
//
//   - `optipng -o7 -nb -nc -np -nx`: its best filters and deflate settings,
//     no bit depth, colour type or palette reduction;
//   - zopfli's own tool (`zopfli --zlib`) on the image data as it stands
//     (inflated, the rows' filter bytes kept), put back as the one IDAT
//     between the file's other chunks, which stay as they are.
//
// The reference of a file is the smaller of the two. Every recompressed
// file is read back with libpng and must give the original's size, bit
// depth, colour type, palette (PLTE and tRNS bytes) and every pixel's
// index, or the run fails: a reference that changed an index would
// measure something the writer may not do.
//
//   png_reference [--jobs N] [--skip PREFIX] DIR
//
// Files below DIR whose path (below DIR) starts with PREFIX are left out
// (the large disc's COPY directories hold the same pictures again). Prints
// one line: files, their bytes, optipng's, zopfli's, the smaller of the
// two per file, and bytes / reference; exit 1 when a check fails.
#include <png.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench/process.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes read_all(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

void write_all(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path);
}

std::uint32_t be32(const Bytes& b, std::size_t at) {
    return static_cast<std::uint32_t>(b[at]) << 24 | static_cast<std::uint32_t>(b[at + 1]) << 16 |
           static_cast<std::uint32_t>(b[at + 2]) << 8 | b[at + 3];
}

void put32(Bytes& b, std::uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<std::uint8_t>(v >> s));
}

struct Chunk {
    std::string type;
    Bytes data;
};

std::vector<Chunk> chunks_of(const Bytes& png, const std::string& path) {
    static const std::uint8_t kSignature[8] = {137, 80, 78, 71, 13, 10, 26, 10};
    if (png.size() < 8 || std::memcmp(png.data(), kSignature, 8) != 0) throw std::runtime_error(path + ": not a PNG");
    std::vector<Chunk> out;
    for (std::size_t at = 8; at + 12 <= png.size();) {
        const std::uint32_t length = be32(png, at);
        if (length > png.size() - at - 12) throw std::runtime_error(path + ": chunk past the end");
        out.push_back({std::string(png.begin() + static_cast<std::ptrdiff_t>(at + 4),
                                   png.begin() + static_cast<std::ptrdiff_t>(at + 8)),
                       Bytes(png.begin() + static_cast<std::ptrdiff_t>(at + 8),
                             png.begin() + static_cast<std::ptrdiff_t>(at + 8 + length))});
        at += 12 + length;
    }
    return out;
}

Bytes inflate_all(const Bytes& in, const std::string& path) {
    z_stream z{};
    if (inflateInit(&z) != Z_OK) throw std::runtime_error("inflateInit");
    Bytes out;
    std::uint8_t buf[1 << 16];
    z.next_in = const_cast<Bytef*>(in.data());
    z.avail_in = static_cast<uInt>(in.size());
    int r = Z_OK;
    while (r == Z_OK) {
        z.next_out = buf;
        z.avail_out = sizeof buf;
        r = inflate(&z, Z_NO_FLUSH);
        out.insert(out.end(), buf, buf + (sizeof buf - z.avail_out));
    }
    inflateEnd(&z);
    if (r != Z_STREAM_END) throw std::runtime_error(path + ": image data does not inflate");
    return out;
}

// The file with its IDAT chunks replaced by one holding `zlib`.
Bytes with_image_data(const std::vector<Chunk>& chunks, const Bytes& zlib) {
    Bytes out = {137, 80, 78, 71, 13, 10, 26, 10};
    bool placed = false;
    auto put = [&](const std::string& type, const Bytes& data) {
        put32(out, static_cast<std::uint32_t>(data.size()));
        const std::size_t start = out.size();
        out.insert(out.end(), type.begin(), type.end());
        out.insert(out.end(), data.begin(), data.end());
        put32(out, static_cast<std::uint32_t>(crc32(0, out.data() + start, static_cast<uInt>(out.size() - start))));
    };
    for (const Chunk& c : chunks) {
        if (c.type != "IDAT") {
            put(c.type, c.data);
        } else if (!placed) {
            put("IDAT", zlib);
            placed = true;
        }
    }
    return out;
}

// What a PNG must keep: its header, palette and every pixel's index.
struct Indexed {
    png_uint_32 width = 0, height = 0;
    int depth = 0, colour = 0;
    Bytes palette, transparency, pixels;
    bool operator==(const Indexed&) const = default;
};

Indexed decode(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) throw std::runtime_error("cannot open " + path);
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    Indexed d;
    std::vector<png_bytep> rows;
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        std::fclose(f);
        throw std::runtime_error(path + ": libpng refused it");
    }
    png_init_io(png, f);
    png_read_info(png, info);
    d.width = png_get_image_width(png, info);
    d.height = png_get_image_height(png, info);
    d.depth = png_get_bit_depth(png, info);
    d.colour = png_get_color_type(png, info);
    png_colorp plte = nullptr;
    int entries = 0;
    if (png_get_PLTE(png, info, &plte, &entries) != 0) {
        for (int k = 0; k < entries; ++k) d.palette.insert(d.palette.end(), {plte[k].red, plte[k].green, plte[k].blue});
    }
    png_bytep alpha = nullptr;
    int alphas = 0;
    if (png_get_tRNS(png, info, &alpha, &alphas, nullptr) != 0 && alpha != nullptr)
        d.transparency.assign(alpha, alpha + alphas);
    // Indices one a byte whatever the depth, so that a file written at
    // another depth compares by its indices (its header still differs).
    if (d.depth < 8) png_set_packing(png);
    png_read_update_info(png, info);
    const std::size_t stride = png_get_rowbytes(png, info);
    d.pixels.resize(stride * d.height);
    for (png_uint_32 y = 0; y < d.height; ++y) rows.push_back(d.pixels.data() + stride * y);
    png_read_image(png, rows.data());
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(f);
    return d;
}

std::string on_path(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
    for (std::size_t pos = 0; pos <= dirs.size();) {
        std::size_t end = dirs.find(':', pos);
        if (end == std::string::npos) end = dirs.size();
        std::string candidate = dirs.substr(pos, end - pos) + "/" + name;
        if (end > pos && ::access(candidate.c_str(), X_OK) == 0) return candidate;
        pos = end + 1;
    }
    throw std::runtime_error(name + " is not on PATH (bash tools/install-deps.sh --bench)");
}

struct Totals {
    long files = 0;
    long long bytes = 0, optipng = 0, zopfli = 0, best = 0;
};

}  // namespace

int main(int argc, char** argv) {
    unsigned jobs = std::max(1u, std::thread::hardware_concurrency());
    std::string skip, dir;
    for (int k = 1; k < argc; ++k) {
        const std::string a = argv[k];
        if (a == "--jobs" && k + 1 < argc) {
            char* end = nullptr;
            const long n = std::strtol(argv[++k], &end, 10);
            if (*end != '\0' || n < 1 || n > 256) {
                std::fprintf(stderr, "png_reference: bad --jobs: %s\n", argv[k]);
                return 2;
            }
            jobs = static_cast<unsigned>(n);
        } else if (a == "--skip" && k + 1 < argc) {
            skip = argv[++k];
        } else if (dir.empty() && !a.starts_with("-")) {
            dir = a;
        } else {
            std::fprintf(stderr, "usage: png_reference [--jobs N] [--skip PREFIX] DIR\n");
            return 2;
        }
    }
    if (dir.empty()) {
        std::fprintf(stderr, "usage: png_reference [--jobs N] [--skip PREFIX] DIR\n");
        return 2;
    }
    try {
        const std::string optipng = on_path("optipng"), zopfli = on_path("zopfli");
        std::vector<std::string> paths;
        for (const auto& e : fs::recursive_directory_iterator(dir)) {
            const std::string below = fs::relative(e.path(), dir).generic_string();
            if (e.is_regular_file() && e.path().extension() == ".png" && (skip.empty() || !below.starts_with(skip)))
                paths.push_back(e.path().string());
        }
        std::sort(paths.begin(), paths.end());
        char tmpl[] = "/tmp/vorkel-png-reference-XXXXXX";
        if (::mkdtemp(tmpl) == nullptr) throw std::runtime_error("mkdtemp");
        const std::string work = tmpl;
        const std::vector<std::string> env = {"HOME=" + work, "LANG=C"};
        std::atomic<std::size_t> next{0};
        std::mutex lock;
        Totals totals;
        std::string failure;
        auto worker = [&](unsigned id) {
            const std::string base = work + "/" + std::to_string(id);
            for (std::size_t i = next++; i < paths.size(); i = next++) {
                try {
                    const std::string& path = paths[i];
                    const Bytes png = read_all(path);
                    const std::vector<Chunk> chunks = chunks_of(png, path);
                    Bytes idat;
                    for (const Chunk& c : chunks) {
                        if (c.type == "IDAT") idat.insert(idat.end(), c.data.begin(), c.data.end());
                    }
                    write_all(base + ".raw", inflate_all(idat, path));
                    fs::remove(base + ".raw.zlib");
                    vorkel::bench::spawn_and_wait({zopfli, "--zlib", base + ".raw"}, env);
                    write_all(base + "-zopfli.png", with_image_data(chunks, read_all(base + ".raw.zlib")));
                    fs::remove(base + "-optipng.png");
                    vorkel::bench::spawn_and_wait(
                        {optipng, "-quiet", "-o7", "-nb", "-nc", "-np", "-nx", "-out", base + "-optipng.png", path},
                        env);
                    const Indexed original = decode(path);
                    for (const char* which : {"-zopfli.png", "-optipng.png"}) {
                        if (!(decode(base + which) == original))
                            throw std::runtime_error(path + ": " + (which + 1) + " changed an index or the palette");
                    }
                    const long long o = static_cast<long long>(fs::file_size(base + "-optipng.png"));
                    const long long z = static_cast<long long>(fs::file_size(base + "-zopfli.png"));
                    const std::scoped_lock hold(lock);
                    ++totals.files;
                    totals.bytes += static_cast<long long>(png.size());
                    totals.optipng += o;
                    totals.zopfli += z;
                    totals.best += std::min(o, z);
                } catch (const std::exception& e) {
                    const std::scoped_lock hold(lock);
                    if (failure.empty()) failure = e.what();
                    next = paths.size();
                }
            }
        };
        std::vector<std::thread> threads;
        for (unsigned k = 0; k < jobs; ++k) threads.emplace_back(worker, k);
        for (std::thread& t : threads) t.join();
        fs::remove_all(work);
        if (!failure.empty()) throw std::runtime_error(failure);
        if (totals.files == 0) throw std::runtime_error("no PNG files below " + dir);
        std::printf("files %ld bytes %lld optipng %lld zopfli %lld reference %lld ratio %.3f\n", totals.files,
                    totals.bytes, totals.optipng, totals.zopfli, totals.best,
                    static_cast<double>(totals.bytes) / static_cast<double>(totals.best));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "png_reference: %s\n", e.what());
        return 1;
    }
    return 0;
}
