#include "frontend/cue_sheet.h"

#include <algorithm>
#include <stdexcept>

#include "core/ascii_case.h"
#include "core/file_names.h"

namespace vorkel::frontend {
namespace {

// The next word of a line: a "quoted string" or a run of non-blanks.
std::string next_word(std::string_view line, std::size_t& pos) {
    while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t')) ++pos;
    if (pos >= line.size()) return {};
    std::string word;
    if (line[pos] == '"') {
        ++pos;
        while (pos < line.size() && line[pos] != '"') word += line[pos++];
        if (pos < line.size()) ++pos;
        return word;
    }
    while (pos < line.size() && line[pos] != ' ' && line[pos] != '\t') word += line[pos++];
    return word;
}

// mm:ss:ff, 75 frames a second.
std::optional<std::int64_t> parse_msf(const std::string& text) {
    int parts[3] = {0, 0, 0};
    int k = 0;
    std::size_t digits = 0;
    for (char c : text) {
        if (c == ':') {
            if (++k > 2 || digits == 0) return std::nullopt;
            digits = 0;
            continue;
        }
        if (c < '0' || c > '9' || ++digits > 6) return std::nullopt;
        parts[k] = parts[k] * 10 + (c - '0');
    }
    if (k != 2 || digits == 0 || parts[1] >= 60 || parts[2] >= 75) return std::nullopt;
    return (std::int64_t{parts[0]} * 60 + parts[1]) * 75 + parts[2];
}

}  // namespace

CueSheet parse_cue(std::string_view text) {
    CueSheet sheet;
    std::string file;
    int line_number = 0;
    // Editors on some systems begin a UTF-8 text with a byte order mark;
    // it is no part of the first line's command.
    std::size_t start = text.starts_with("\xEF\xBB\xBF") ? 3 : 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        start = end + 1;
        ++line_number;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        std::size_t pos = 0;
        std::string command = next_word(line, pos);
        command = upper_ascii(command);
        auto bad = [&](const char* what) {
            return std::runtime_error("line " + std::to_string(line_number) + ": " + what);
        };
        if (command == "FILE") {
            file = next_word(line, pos);
            if (file.empty()) throw bad("FILE without a name");
        } else if (command == "TRACK") {
            if (file.empty()) throw bad("TRACK before any FILE");
            const std::string number = next_word(line, pos);
            std::string type = next_word(line, pos);
            type = upper_ascii(type);
            if (number.empty() || number.size() > 2 || type.empty()) throw bad("TRACK needs a number and a type");
            for (char c : number) {
                if (c < '0' || c > '9') throw bad("TRACK number is not a number");
            }
            sheet.tracks.push_back({file, std::stoi(number), type, -1});
        } else if (command == "INDEX") {
            if (sheet.tracks.empty()) throw bad("INDEX before any TRACK");
            const std::string number = next_word(line, pos);
            const auto msf = parse_msf(next_word(line, pos));
            if (!msf) throw bad("INDEX time is not mm:ss:ff");
            if (number == "01" || number == "1") sheet.tracks.back().index1 = *msf;
            if (number == "00" || number == "0") sheet.tracks.back().index0 = *msf;
        }
    }
    if (sheet.tracks.empty()) {
        throw std::runtime_error("holds no TRACK");
    }
    return sheet;
}

SheetFileLookup sheet_file_lookup(std::string_view named) {
    SheetFileLookup lookup;
    std::string file(named);
    std::replace(file.begin(), file.end(), '\\', '/');
    const bool backslashes = file != named;
    const auto letter = static_cast<char>(file.empty() ? 0 : file[0] | 0x20);
    const bool drive = file.size() >= 2 && file[1] == ':' && letter >= 'a' && letter <= 'z';
    bool& outside = lookup.outside;
    outside = drive || file.starts_with('/');
    std::vector<std::string> parts;
    for (std::size_t at = drive ? 2 : 0; at <= file.size();) {
        std::size_t end = file.find('/', at);
        if (end == std::string::npos) end = file.size();
        const std::string part = file.substr(at, end - at);
        at = end + 1;
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            outside = true;
        } else {
            parts.push_back(part);
        }
    }
    if (parts.empty() || named.find('\0') != std::string_view::npos) return lookup;
    if (!outside) {
        std::string below = parts.front();
        for (std::size_t k = 1; k < parts.size(); ++k) below += "/" + parts[k];
        lookup.paths.push_back(below);
    }
    if (outside || (backslashes && parts.size() > 1)) lookup.paths.push_back(parts.back());
    return lookup;
}

std::optional<std::int64_t> sector_bytes_of(std::string_view type) {
    if (type == "MODE1/2048") return 2048;
    if (type == "AUDIO" || type == "MODE1/2352" || type == "MODE2/2352" || type == "CDI/2352") return 2352;
    if (type == "MODE2/2336" || type == "CDI/2336") return 2336;
    if (type == "CDG") return 2448;
    return std::nullopt;
}

namespace {

std::runtime_error track_error(const CueTrack& t, const std::string& what) {
    return std::runtime_error("track " + std::to_string(t.number) + " (" + t.type + ") " + what);
}

// The frame where a track begins in its file: its INDEX 00 when it has
// one (the pregap lies in the file), else its INDEX 01.
std::int64_t first_frame(const CueTrack& t) { return t.index0 >= 0 ? t.index0 : t.index1; }

// The first track of the run of tracks in one FILE that track k ends.
std::size_t first_in_file(const CueSheet& sheet, std::size_t k) {
    std::size_t j = k;
    while (j > 0 && sheet.tracks[j - 1].file == sheet.tracks[k].file) --j;
    return j;
}

// Where frame `frame` of the file of track k lies, in bytes, reached by
// tracks first..k of that file: the frames before each track's first frame
// are counted at the size of the track they lie in (those before the
// first track at its size). Throws naming the track that stands in the way.
std::int64_t byte_of_frame(const CueSheet& sheet, std::size_t first, std::size_t k, std::int64_t frame) {
    // Far past any file; frames and sizes are small, so no product wraps.
    constexpr std::int64_t kFarthest = std::int64_t{1} << 56;
    std::int64_t offset = 0;
    std::int64_t pos = 0;
    for (std::size_t j = first; j <= k; ++j) {
        const CueTrack& t = sheet.tracks[j];
        const std::int64_t start = j == k ? frame : first_frame(t);
        if (start < 0) throw track_error(t, "has no INDEX 01");
        if (start < pos) throw track_error(t, "starts before the track ahead of it in its FILE");
        if (start == pos) continue;
        // The frames from `pos` to `start` lie in the track before this one.
        const CueTrack& in = j == first ? t : sheet.tracks[j - 1];
        const std::optional<std::int64_t> bytes = sector_bytes_of(in.type);
        if (!bytes) throw track_error(in, "lies before the data track in its FILE, and its sector size is not known");
        offset += (start - pos) * *bytes;
        if (offset > kFarthest) throw track_error(t, "starts too far into its FILE");
        pos = start;
    }
    return offset;
}

}  // namespace

DataTrack first_data_track(const CueSheet& sheet) {
    std::string seen;
    for (std::size_t k = 0; k < sheet.tracks.size(); ++k) {
        const CueTrack& t = sheet.tracks[k];
        SectorLayout layout;
        if (t.type == "MODE1/2048") {
            layout = SectorLayout::Cooked;
        } else if (t.type == "MODE1/2352") {
            layout = SectorLayout::Mode1Raw;
        } else if (t.type == "MODE2/2352") {
            layout = SectorLayout::Mode2Raw;
        } else {
            if (!seen.empty()) seen += ", ";
            seen += t.type;
            continue;
        }
        if (t.index1 < 0) {
            throw std::runtime_error("track " + std::to_string(t.number) + " has no INDEX 01");
        }
        if (t.index0 > t.index1) throw track_error(t, "has its INDEX 00 after its INDEX 01");
        const std::int64_t bytes = *sector_bytes_of(t.type);
        DataTrack d{t.file, t.number, k, layout, 0, t.index1 * bytes};
        const std::size_t first = first_in_file(sheet, k);
        // Up to the track's first frame by the tracks before it, then its
        // pregap (between INDEX 00 and 01) at its own size.
        d.start_byte = byte_of_frame(sheet, first, k, first_frame(t)) + (t.index1 - first_frame(t)) * bytes;
        return d;
    }
    throw std::runtime_error("no data track that can be read (the sheet has " + seen + ")");
}

std::optional<std::int64_t> file_frames(const CueSheet& sheet, const std::string& file, std::int64_t bytes) {
    std::optional<std::size_t> last;
    for (std::size_t k = 0; k < sheet.tracks.size(); ++k) {
        if (sheet.tracks[k].file == file) last = k;
    }
    if (!last) return std::nullopt;
    const CueTrack& t = sheet.tracks[*last];
    const std::optional<std::int64_t> size = sector_bytes_of(t.type);
    if (!size || first_frame(t) < 0) return std::nullopt;
    std::int64_t at = 0;
    try {
        at = byte_of_frame(sheet, first_in_file(sheet, *last), *last, first_frame(t));
    } catch (const std::runtime_error&) {
        return std::nullopt;
    }
    if (bytes < at) return std::nullopt;
    return first_frame(t) + (bytes - at) / *size;
}

std::optional<std::int64_t> disc_address(
    const CueSheet& sheet, const DataTrack& track,
    const std::function<std::optional<std::int64_t>(const std::string&)>& frames_of) {
    if (sheet.tracks.empty() || sheet.tracks[0].index1 < 0) return std::nullopt;
    // The frames of each FILE before the track's own, once each.
    std::int64_t before = 0;
    std::string previous;
    for (std::size_t k = 0; k < first_in_file(sheet, track.index); ++k) {
        const std::string& file = sheet.tracks[k].file;
        if (k > 0 && file == previous) continue;
        previous = file;
        const std::optional<std::int64_t> frames = frames_of(file);
        if (!frames) return std::nullopt;
        before += *frames;
    }
    const std::int64_t address = before + sheet.tracks[track.index].index1 - sheet.tracks[0].index1;
    if (address < 0) return std::nullopt;
    return address;
}

}  // namespace vorkel::frontend
