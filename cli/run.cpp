/*
 * Carries one conversion from the command line to the finished pictures. run_vorkel checks usage,
 * memory, palette files, converter and input file in that order, and the first failure throws
 * Fatal, so only the earliest problem is reported. The palette bank is filled before the converter
 * receives the buffers.
 */
#include "cli/run.h"

#include <cstdio>
#include <new>

#include "cli/bmp_file_sink.h"
#include "cli/fatal.h"
#include "cli/messages.h"
#include "converters/palette_bank.h"
#include "converters/registry.h"
#include "core/ascii_case.h"
#include "core/input_file.h"

namespace vorkel {
void load_palette_bank(WorkBuffers& buffers, const std::string& drive, EnvLookup env) {
    InputFile pal_bin;
    pal_bin.attach(open_dos_path(drive + ":\\PAL.BIN", env));
    if (!pal_bin.is_open()) throw Fatal(std::string(messages::kNoPalBin));
    InputFile zero;
    zero.attach(open_dos_path(drive + ":\\0", env));
    if (!zero.is_open()) throw Fatal(std::string(messages::kNoZeroFile));
    // Reached only with both files open, so a missing one leaves the buffers untouched.
    fill_palette_bank(buffers, pal_bin, zero);
}

InputNames derive_input_names(std::string_view argument) {
    // Upper-case a to z byte by byte up to the first '.', which ends the
    // name wherever it stands, inside a directory name too.
    std::string name;
    for (char c : argument) {
        // "v1.2\gal" therefore gives the input path "V1.BIN".
        if (c == '.' || c == '\0') break;
        name += ascii_upper(c);
    }
    return {name + ".BIN", base_name_of(argument)};
}

void run_vorkel(Console& console, const std::string& exe_path, int argc, const char* const* argv, EnvLookup env) {
    if (argc < 3) throw Fatal(std::string(messages::kUsage));
    const InputNames names = derive_input_names(argv[1]);
    // Only the first character counts, so "D" and "D:" are the same drive. An empty argument makes
    // a path starting with ':', which map_dos_path refuses, and the run ends with the PAL.BIN
    // message.
    const std::string drive = argv[2][0] == '\0' ? std::string() : std::string(1, argv[2][0]);
    const std::string program_directory = directory_part(exe_path);
    WorkBuffers buffers;
    try {
        buffers = WorkBuffers::allocated();
    } catch (const std::bad_alloc&) {
        throw Fatal(std::string(messages::kOutOfMemory));
    }

    load_palette_bank(buffers, drive, env);

    // Chosen by name before the input is opened, so an unknown name is reported as not convertible
    // even when no such file exists.
    const ConverterKind* kind = converter_for(names.base_name);
    if (kind == nullptr) throw Fatal(messages::not_convertible(names.input_path));

    std::FILE* file = open_dos_path(names.input_path, env);
    if (file == nullptr) throw Fatal(messages::cannot_read(names.input_path));
    InputFile input;
    input.attach(file);

    BmpFileSink sink(program_directory, console);
    kind->convert(buffers, input, names.base_name, sink);
    sink.finish();
}

}  // namespace vorkel
