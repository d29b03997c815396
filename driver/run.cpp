/*
 * Carries one run from the command line to a finished conversion: the input path and base name
 * come from the first argument, the palettes from the drive in the second, and the base name's
 * prefix picks the converter. All steps share one RunState, whose buffers must exist before the
 * palettes are read into them. A check that fails throws Fatal, so the first problem met ends the
 * run.
 */
#include "driver/run.h"

#include <cstdio>

#include "converters/converters.h"
#include "driver/fatal.h"
#include "driver/messages.h"

namespace vorkel {
namespace {

// PAL.BIN fills the bank up to kFullPaletteOffset and file 0 supplies the 512 bytes after it:
// 0x6260 + 0x200 = 0x6460, the whole bank.
constexpr std::size_t kPalBinBytes = 0x6260;  // 25184
constexpr std::int64_t kZeroPaletteOffset = 0x38416;  // 230422

void load_palette_bank(RunState& state, const std::string& drive, EnvLookup env) {
    std::FILE* pal = open_dos_path(drive + ":\\PAL.BIN", env);
    if (pal == nullptr) throw Fatal(std::string(messages::kNoPalBin));
    // Short reads go unnoticed: the bytes not read stay zero.
    std::fread(state.palette_bank.data(), 1, kPalBinBytes, pal);
    std::fclose(pal);

    std::FILE* zero = open_dos_path(drive + ":\\0", env);
    if (zero == nullptr) throw Fatal(std::string(messages::kNoZeroFile));
    InputFile file;
    file.attach(zero);
    file.seek(kZeroPaletteOffset);
    file.read_into(state.palette_bank, kFullPaletteOffset, kPaletteBytes);
}

}  // namespace

InputNames derive_input_names(std::string_view argument) {
    // Upper-case a to z byte by byte up to the first '.', which ends the
    // name wherever it stands, inside a directory name too.
    std::string name;
    for (char c : argument) {
        if (c == '.' || c == '\0') break;
        name += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    }
    // Stays 0 when the name has no separator, so all of it is the base name. With a backslash as
    // separator, dir\gal1.bin gives DIR\GAL1.BIN and GAL1.
    std::size_t start = 0;
    for (std::size_t i = name.size(); i > 0; --i) {
        if (is_separator(name[i - 1])) {
            start = i;
            break;
        }
    }
    return {name + ".BIN", name.substr(start)};
}

// Expects the upper-case name that derive_input_names makes. No name passes two of these tests, so
// their order does not matter.
InputKind classify(std::string_view b) {
    if (b.size() >= 4 && b[3] == '_' && (b[2] == 'D' || b[2] == 'E')) return InputKind::RawScreen;
    if (b.starts_with("OPENING")) return InputKind::Opening;
    if (b.starts_with("TITLE")) return InputKind::Title;
    if (b.starts_with("GAL")) return InputKind::Gal;
    if (b.starts_with("TIBI")) return InputKind::Tibi;
    return InputKind::NotConvertible;
}

void run_vorkel(RunState& state, const std::string& exe_path, int argc, const char* const* argv,
                EnvLookup env) {
    if (argc < 3) throw Fatal(std::string(messages::kUsage));
    const InputNames names = derive_input_names(argv[1]);
    const std::string drive = argv[2][0] == '\0' ? std::string() : std::string(1, argv[2][0]);
    state.program_directory = directory_part(exe_path);
    allocate_buffers(state);

    // Loaded before the name is judged, so a missing palette file is reported ahead of a name that
    // cannot be converted.
    load_palette_bank(state, drive, env);

    const InputKind kind = classify(names.base_name);
    std::int64_t unused = 0;
    // A raw screen's name must also yield an offset; only the yes or no counts here, not the
    // value.
    if (kind == InputKind::NotConvertible ||
        (kind == InputKind::RawScreen && !raw_screen_offset(names.base_name, unused))) {
        throw Fatal(messages::not_convertible(names.input_path));
    }

    std::FILE* input = open_dos_path(names.input_path, env);
    if (input == nullptr) throw Fatal(messages::cannot_read(names.input_path));
    state.input.attach(input);

    switch (kind) {
        case InputKind::RawScreen: convert_raw_screen(state, names.base_name); break;
        case InputKind::Opening: convert_opening(state, names.base_name); break;
        case InputKind::Title: convert_title(state, names.base_name); break;
        case InputKind::Gal: convert_gal(state, names.base_name); break;
        case InputKind::Tibi: convert_tibi(state, names.base_name); break;
        case InputKind::NotConvertible: break;
    }
    state.input.close();
}

}  // namespace vorkel
