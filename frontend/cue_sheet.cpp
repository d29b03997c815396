#include "frontend/cue_sheet.h"

#include <stdexcept>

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
        }
    }
    if (sheet.tracks.empty()) {
        throw std::runtime_error("holds no TRACK");
    }
    return sheet;
}

DataTrack first_data_track(const CueSheet& sheet) {
    std::string seen;
    for (const CueTrack& t : sheet.tracks) {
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
        return DataTrack{t.file, layout, t.index1};
    }
    throw std::runtime_error("no data track that can be read (the sheet has " + seen + ")");
}

}  // namespace vorkel::frontend
