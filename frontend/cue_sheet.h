// CUE sheets: which file holds a disc image's first data track, where the
// track starts and how its sectors are laid out.
#pragma once

#include <cstdint>
#include <functional>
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
    std::int64_t index0 = -1;  // INDEX 00 (the pregap's start) in frames, -1 when missing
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

// Where the file that FILE `named` names is looked for, from the sheet's
// folder: the relative paths ('/' between their parts) to try in turn.
// A sheet's files lie at or below its folder ("bins/DISC.bin"); a name that
// would lead out of it (an absolute path, a Windows path with a drive
// letter, a path that climbs with "..") is looked for beside the sheet by
// its last part only, as the sheet was moved without its folder's paths.
// Backslashes separate parts as '/' does; a relative name written with
// them ("bins\\DISC.bin") is also looked for by its last part beside the
// sheet. None for a name that has no last part or holds a NUL byte.
struct SheetFileLookup {
    std::vector<std::string> paths;
    bool outside = false;  // the name leads out of the sheet's folder
};
SheetFileLookup sheet_file_lookup(std::string_view named);

// The bytes of one sector of a track of this type, nullopt for a type not known.
std::optional<std::int64_t> sector_bytes_of(std::string_view type);

struct DataTrack {
    std::string file;
    int number = 0;
    std::size_t index = 0;  // in sheet.tracks
    SectorLayout layout = SectorLayout::Cooked;
    // Where its INDEX 01 lies in its file, in bytes: the frames before it
    // counted at the sector size of the track each lies in (an audio track
    // before a MODE1/2048 track takes 2352 bytes a frame).
    std::int64_t start_byte = 0;
    // The same frames all counted at this track's sector size, as sheets
    // written by hand for one track may mean; the same as start_byte when
    // every track before it in its file has its sector size.
    std::int64_t start_byte_alike = 0;
};

// The first track the reader can read (MODE1/2048, MODE1/2352, MODE2/2352).
// Throws std::runtime_error naming what the sheet holds instead, or the
// track before it whose size cannot be told.
DataTrack first_data_track(const CueSheet& sheet);

// How many frames (sectors) FILE `file` of `bytes` bytes holds, by the
// sector sizes of its tracks; nullopt when they cannot be told.
std::optional<std::int64_t> file_frames(const CueSheet& sheet, const std::string& file, std::int64_t bytes);

// The disc address of the data track's INDEX 01 (0 where the first
// track's INDEX 01 lies), given the frames each FILE before its own holds
// (`frames_of`, nullopt when it cannot be told); nullopt when unknown.
std::optional<std::int64_t> disc_address(
    const CueSheet& sheet, const DataTrack& track,
    const std::function<std::optional<std::int64_t>(const std::string&)>& frames_of);

}  // namespace vorkel::frontend
