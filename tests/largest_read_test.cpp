// Each kind's largest read: no converter reads at or past it, whatever the
// file holds, and a file cut there converts to exactly the pictures of the
// whole file. The front ends rely on it to read no more of a file.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "converters/registry.h"
#include "core/input_file.h"
#include "core/work_buffers.h"
#include "fixtures/sample_disc.h"
#include "tests/test_support.h"

namespace vorkel {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A stdio stream over bytes that remembers the furthest byte read. It is
// unbuffered, so every read the converter makes reaches it as it is.
struct Tracked {
    const Bytes* bytes = nullptr;
    std::int64_t position = 0;
    std::int64_t furthest = 0;
};

ssize_t tracked_read(void* cookie, char* buf, size_t size) {
    auto* t = static_cast<Tracked*>(cookie);
    const auto total = static_cast<std::int64_t>(t->bytes->size());
    if (t->position >= total) return 0;
    const std::int64_t n = std::min<std::int64_t>(static_cast<std::int64_t>(size), total - t->position);
    std::memcpy(buf, t->bytes->data() + t->position, static_cast<std::size_t>(n));
    t->position += n;
    t->furthest = std::max(t->furthest, t->position);
    return static_cast<ssize_t>(n);
}

int tracked_seek(void* cookie, off64_t* offset, int whence) {
    auto* t = static_cast<Tracked*>(cookie);
    const std::int64_t base = whence == SEEK_SET   ? 0
                              : whence == SEEK_CUR ? t->position
                                                   : static_cast<std::int64_t>(t->bytes->size());
    if (base + *offset < 0) return -1;
    t->position = base + *offset;
    *offset = t->position;
    return 0;
}

// One past the furthest byte the kind's converter reads of `bytes`.
std::int64_t furthest_read(const ConverterKind& kind, const std::string& base_name, const Bytes& bytes) {
    Tracked t{&bytes};
    std::FILE* f = fopencookie(&t, "rb", {tracked_read, nullptr, tracked_seek, nullptr});
    if (f == nullptr) throw std::runtime_error("fopencookie failed");
    std::setvbuf(f, nullptr, _IONBF, 0);
    WorkBuffers b = WorkBuffers::allocated();
    testing::CapturingSink sink(false);
    {
        InputFile input;
        input.attach(f);
        kind.convert(b, input, base_name, sink);
    }
    return t.furthest;
}

// Pseudo-random bytes, the same every run.
void append_junk(Bytes& bytes, std::size_t count) {
    std::uint32_t x = 0x2545F491;
    for (std::size_t k = 0; k < count; ++k) {
        x = x * 1664525u + 1013904223u;
        bytes.push_back(static_cast<std::uint8_t>(x >> 24));
    }
}

void put_le32(Bytes& bytes, std::size_t at, std::uint32_t v) {
    for (int k = 0; k < 4; ++k) bytes[at + static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(v >> (8 * k));
}

// `count` streams of the longest length the decoder takes, the first at
// `first`, each further one `stride` bytes on.
Bytes longest_streams(std::size_t first, int count, std::size_t stride) {
    Bytes bytes(first + static_cast<std::size_t>(count) * stride, 0);
    for (int i = 0; i < count; ++i) put_le32(bytes, first + static_cast<std::size_t>(i) * stride, 0x7FFFF);
    return bytes;
}

void expect_same_pictures(const std::vector<testing::CapturedPicture>& a,
                          const std::vector<testing::CapturedPicture>& b, const std::string& what) {
    ASSERT_EQ(a.size(), b.size()) << what;
    for (std::size_t k = 0; k < a.size(); ++k) {
        EXPECT_EQ(a[k].name, b[k].name) << what;
        EXPECT_EQ(a[k].pixels, b[k].pixels) << what << " " << a[k].name;
        EXPECT_EQ(a[k].palette, b[k].palette) << what << " " << a[k].name;
        EXPECT_EQ(a[k].pieces.size(), b[k].pieces.size()) << what << " " << a[k].name;
    }
}

// `file` with junk past the kind's largest read: the converter stops short
// of it (at it exactly when `reaches` is set), and the file cut there makes
// the same pictures.
void check_largest_read(const ConverterKind& kind, const std::string& base_name, Bytes file, bool reaches,
                        const std::string& what) {
    const auto bound = static_cast<std::size_t>(kind.max_read_bytes);
    if (file.size() < bound + 4096) append_junk(file, bound + 4096 - file.size());
    const std::int64_t furthest = furthest_read(kind, base_name, file);
    if (reaches) {
        EXPECT_EQ(furthest, kind.max_read_bytes) << what;
    } else {
        EXPECT_LE(furthest, kind.max_read_bytes) << what;
    }
    const Bytes cut(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(bound));
    expect_same_pictures(testing::convert_in_memory(kind.kind, file, base_name).pictures,
                         testing::convert_in_memory(kind.kind, cut, base_name).pictures, what);
}

TEST(LargestRead, SampleDiscFilesWithJunkAfterThem) {
    const testing::TempDir dir;
    for (const std::string& name : sample::write_sample_disc(dir.path())) {
        const std::string base = base_name_of(name);
        const ConverterKind* kind = converter_for(base);
        ASSERT_NE(kind, nullptr) << name;
        check_largest_read(*kind, base, testing::read_file(dir / name), false, name);
    }
}

TEST(LargestRead, FilesThatReadAsFarAsTheirKindAllows) {
    struct Case {
        InputKind kind;
        std::string base_name;
        Bytes file;
    };
    const std::vector<Case> cases = {
        // The fifth character with the largest screen offset.
        {InputKind::RawScreen, "ABD_4", {}},
        // A longest stream, which runs past the palette.
        {InputKind::Title, "TITLE", longest_streams(0, 1, 0x80004)},
        // Thirteen longest streams one after the other.
        {InputKind::Opening, "OPENING", longest_streams(0x2000, 13, 0x80004)},
        // 39 longest streams, each at the next multiple of 2048.
        {InputKind::Gal, "GAL", longest_streams(0, 39, 0x80800)},
        {InputKind::Tibi, "TIBI", {}},
    };
    for (const Case& c : cases) {
        check_largest_read(*converter_kind(c.kind), c.base_name, c.file, true, c.base_name);
    }
}

}  // namespace
}  // namespace vorkel
