#include "pack/pack.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>

#include "converters/palette_bank.h"
#include "core/input_file.h"
#include "core/work_buffers.h"
#include "frontend/output_tree.h"
#include "frontend/source.h"
#include "pack/rebuild.h"

namespace vorkel::pack {
namespace {

using frontend::Existing;
using frontend::OutputTree;
using frontend::Source;
using frontend::SourceFile;
using frontend::WriteResult;

// Edited pictures larger than this are refused unread.
constexpr std::int64_t kMaxPictureFileBytes = std::int64_t{256} << 20;

std::string join_path(const std::string& a, const std::string& b) {
    if (a.empty()) return b;
    if (b.empty()) return a;
    return a.back() == '/' ? a + b : a + "/" + b;
}

// The whole of an opened input.
std::vector<std::uint8_t> read_all(InputFile& input) {
    std::vector<std::uint8_t> bytes;
    std::vector<std::uint8_t> chunk(1 << 16);
    for (;;) {
        const std::size_t n = input.read(chunk);
        if (n == 0) break;
        bytes.insert(bytes.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(n));
    }
    return bytes;
}

enum class FileRead { Missing, Read, Failed };

// A regular file's bytes; Missing when nothing (or not a regular file) is there.
FileRead read_regular_file(const std::string& path, std::vector<std::uint8_t>& out, std::string& error) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        if (errno == ENOENT || errno == ENOTDIR) return FileRead::Missing;
        error = std::strerror(errno);
        return FileRead::Failed;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        error = "not a regular file";
        return FileRead::Failed;
    }
    if (st.st_size > kMaxPictureFileBytes) {
        ::close(fd);
        error = "larger than " + std::to_string(kMaxPictureFileBytes) + " bytes";
        return FileRead::Failed;
    }
    out.assign(static_cast<std::size_t>(st.st_size), 0);
    std::size_t got = 0;
    while (got < out.size()) {
        const ssize_t n = ::read(fd, out.data() + got, out.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    out.resize(got);
    return FileRead::Read;
}

// PAL.BIN and 0 from the root of `from`, in any case, as vorkel-extract
// takes them.
bool load_bank(const Source& from, const std::string& where, Messages& messages, std::vector<std::uint8_t>& bank) {
    auto found = palette_bank_from(from);
    if (!found) {
        messages.say(Msg::NoPalettes, {where});
        return false;
    }
    bank = std::move(*found);
    return true;
}

bool in_folder(InputKind kind) {
    return kind == InputKind::Opening || kind == InputKind::Gal || kind == InputKind::Tibi;
}

}  // namespace

int run_pack(const Options& o, Messages& messages) {
    std::unique_ptr<Source> source;
    frontend::SourceListing listing;
    try {
        source = frontend::open_source(o.source);
        listing = source->list();
    } catch (const std::exception& e) {
        messages.say(Msg::CannotReadSource, {o.source, e.what()});
        return kCannotStart;
    }
    struct stat st {};
    if (::stat(o.edited.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        messages.say(Msg::CannotReadEdited, {o.edited, "not a directory"});
        return kCannotStart;
    }
    std::vector<std::uint8_t> bank;
    if (o.palettes.empty()) {
        if (!load_bank(*source, o.source, messages, bank)) return kCannotStart;
    } else {
        std::unique_ptr<Source> palettes;
        try {
            palettes = frontend::open_directory_source(o.palettes);
        } catch (const std::exception& e) {
            messages.say(Msg::CannotReadSource, {o.palettes, e.what()});
            return kCannotStart;
        }
        if (!load_bank(*palettes, o.palettes, messages, bank)) return kCannotStart;
    }
    // The rebuilt files never replace SOURCE's own, not even with --overwrite.
    struct stat src_st {
    }, out_st{};
    if (::stat(o.source.c_str(), &src_st) == 0 && S_ISDIR(src_st.st_mode) && ::stat(o.outdir.c_str(), &out_st) == 0 &&
        src_st.st_dev == out_st.st_dev && src_st.st_ino == out_st.st_ino) {
        messages.say(Msg::OutdirIsSource, {o.outdir});
        return kCannotStart;
    }
    std::unique_ptr<OutputTree> tree;
    try {
        tree = std::make_unique<OutputTree>(o.outdir, o.overwrite ? Existing::Overwrite : Existing::LeaveAlone);
    } catch (const std::exception& e) {
        messages.say(Msg::CannotMakeOutdir, {o.outdir, e.what()});
        return kCannotStart;
    }

    bool trouble = false;
    for (const std::string& u : listing.unreadable) {
        const std::size_t colon = u.rfind(": ");
        messages.say(Msg::CannotListDir, {u.substr(0, colon), u.substr(colon + 2)});
        trouble = true;
    }
    std::size_t rebuilt = 0, unchanged = 0, refused = 0;
    std::map<std::pair<std::string, std::string>, std::string> taken;
    for (const SourceFile& f : listing.files) {
        // Two files that give the same NAME share their pictures and their output.
        const auto [it, fresh] = taken.emplace(std::make_pair(f.dir, f.name), f.relative);
        if (!fresh) {
            messages.say(Msg::SameOutputs, {f.relative, it->second});
            trouble = true;
            continue;
        }
        InputFile input;
        std::string error;
        if (!source->open(f.relative, input, error)) {
            messages.say(Msg::CannotReadInput, {f.relative, error});
            ++refused;
            continue;
        }
        const std::vector<std::uint8_t> original = read_all(input);
        if (input.failed()) {
            messages.say(Msg::CannotReadInput, {f.relative, "read error"});
            ++refused;
            continue;
        }

        // The pictures as vorkel-extract lays them out: D/NAME.png for a
        // screen of its own, D/NAME/STEM.png in a folder; PNG first, then BMP.
        const std::string rel_dir = in_folder(f.kind->kind) ? join_path(f.dir, f.name) : f.dir;
        const EditedPictures lookup = [&](const std::string& stem, PictureFile& out, std::string& where,
                                          std::string& why) {
            for (const auto& [extension, format] :
                 {std::pair{".png", PictureFileFormat::Png}, std::pair{".BMP", PictureFileFormat::Bmp}}) {
                const std::string rel = join_path(rel_dir, stem + extension);
                where = join_path(o.edited, rel);
                std::vector<std::uint8_t> bytes;
                const FileRead r = read_regular_file(where, bytes, why);
                if (r == FileRead::Missing) continue;
                if (r == FileRead::Failed) return Lookup::Unreadable;
                return read_picture_file(bytes, format, out, why) ? Lookup::Found : Lookup::Unreadable;
            }
            where = join_path(o.edited, join_path(rel_dir, stem + ".png"));
            return Lookup::Missing;
        };

        PackInput in;
        in.kind = f.kind;
        in.base_name = f.name;
        in.display = f.relative;
        in.original = original;
        in.bank = bank;
        in.allow_grow = o.allow_grow;
        PackResult result;
        try {
            result = pack_file(in, lookup);
        } catch (const std::exception& e) {
            messages.say(Msg::CannotReadInput, {f.relative, e.what()});
            ++refused;
            continue;
        }
        if (result.outcome == Outcome::Unchanged) {
            ++unchanged;
            continue;
        }
        if (result.outcome == Outcome::Refused) {
            messages.say(result.problem->id, result.problem->args);
            ++refused;
            continue;
        }
        const std::string out_name = f.name + ".BIN";
        const std::string out_path = join_path(join_path(o.outdir, f.dir), out_name);
        const int dir = tree->directory(f.dir, error);
        const WriteResult w = dir < 0 ? WriteResult::Failed : tree->write(dir, out_name, result.bytes, error);
        if (w == WriteResult::Failed) {
            messages.say(Msg::WriteFailed, {out_path, error});
            ++refused;
        } else if (w == WriteResult::LeftAlone) {
            messages.say(Msg::LeftAlone, {out_path});
            trouble = true;
        } else {
            std::string names;
            for (const std::string& n : result.changed) names += (names.empty() ? "" : ", ") + n;
            // The line that says what was rebuilt goes to standard output.
            std::printf("%s\n", messages.local_text(Msg::Rebuilt, {out_path, names}).c_str());
            std::fflush(stdout);
            ++rebuilt;
        }
    }
    if (!o.quiet) {
        messages.say(Msg::Summary, {std::to_string(rebuilt), std::to_string(unchanged), std::to_string(refused)});
    }
    return refused > 0 || trouble ? kSomeRefused : kAllPacked;
}

}  // namespace vorkel::pack
