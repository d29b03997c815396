// CUE sheets: which file holds a disc image's first data track, where the
// track starts and how its sectors are laid out.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorkel::frontend {

// How a data track's sectors are stored.
enum class SectorLayout {
    Cooked,    // 2048 bytes of user data per sector (an ISO file, MODE1/2048)
    Mode1Raw,  // 2352-byte sectors, sync and mode 1, user data at 16
    Mode2Raw,  // 2352-byte sectors, sync and mode 2 Form 1, user data at 24
};

struct CueTrack {
    std::string file;  // as written in the sheet
    int number = 0;
    std::string type;          // MODE1/2352, AUDIO, ...
    std::int64_t index1 = -1;  // INDEX 01 in frames (75 per second), -1 when missing
};

struct CueSheet {
    std::vector<CueTrack> tracks;
};

// Parses the sheet (a set-up step): throws std::runtime_error with the
// line number and what is wrong for a line it cannot read. Unknown commands (REM, TITLE, PREGAP, ...) are
// skipped, and so is a UTF-8 byte order mark before the first line; lines
// end in LF or CR LF. Lines are bounded by the text, so any bytes end.
CueSheet parse_cue(std::string_view text);

struct DataTrack {
    std::string file;
    SectorLayout layout = SectorLayout::Cooked;
    std::int64_t start_sector = 0;  // the track's first sector in its file
};

// The first track the reader can read (MODE1/2048, MODE1/2352, MODE2/2352).
// Throws std::runtime_error naming what the sheet holds instead.
DataTrack first_data_track(const CueSheet& sheet);

}  // namespace vorkel::frontend
