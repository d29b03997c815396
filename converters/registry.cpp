#include "converters/registry.h"

#include <algorithm>
#include <array>

#include "core/input_file.h"
#include "core/toolbox.h"
#include "core/work_buffers.h"

namespace vorkel {
namespace {

bool is_raw_screen(std::string_view b) { return b.size() >= 4 && b[3] == '_' && (b[2] == 'D' || b[2] == 'E'); }
bool is_opening(std::string_view b) { return b.starts_with("OPENING"); }
bool is_title(std::string_view b) { return b.starts_with("TITLE"); }
bool is_gal(std::string_view b) { return b.starts_with("GAL"); }
bool is_tibi(std::string_view b) { return b.starts_with("TIBI"); }

bool has_screen_offset(std::string_view b) {
    std::int64_t unused = 0;
    return raw_screen_offset(b, unused);
}

constexpr std::array<ConverterKind, 5> kKinds = {{
    // kind, name, sample base, naming rule, further condition, converter, pictures,
    // own folder, frames, label, part, sheet per part, encoder
    {InputKind::RawScreen, "raw_screen", "ABD_0", is_raw_screen, has_screen_offset, convert_raw_screen, 1, false, false,
     "raw screen", "", false, encode_raw_screen},
    {InputKind::Opening, "opening", "OPENING", is_opening, nullptr, convert_opening, 13, true, false,
     "opening sequence", "", false, encode_opening},
    {InputKind::Title, "title", "TITLE", is_title, nullptr, convert_title, 1, false, false, "title screen", "", false,
     encode_title},
    {InputKind::Gal, "gal", "GAL", is_gal, nullptr, convert_gal, -1, true, true, "GAL archive", "segment", true,
     nullptr},
    {InputKind::Tibi, "tibi", "TIBI", is_tibi, nullptr, convert_tibi, -1, true, true, "TIBI archive", "chunk", false,
     nullptr},
}};

}  // namespace

std::string base_name_of(std::string_view name) {
    std::string base;
    for (char c : name) {
        if (c == '.' || c == '\0') break;
        if (c == ':' || c == '\\' || c == '/') {
            base.clear();
            continue;
        }
        base += ascii_upper(c);
    }
    return base;
}

std::span<const ConverterKind> converter_kinds() { return kKinds; }

InputKind classify(std::string_view base_name) {
    for (const ConverterKind& k : kKinds) {
        if (k.matches(base_name)) return k.kind;
    }
    return InputKind::NotConvertible;
}

const ConverterKind* converter_for(std::string_view base_name) {
    const ConverterKind* k = converter_kind(classify(base_name));
    if (k == nullptr || (k->accepts != nullptr && !k->accepts(base_name))) return nullptr;
    return k;
}

const ConverterKind* converter_kind(InputKind kind) {
    for (const ConverterKind& k : kKinds) {
        if (k.kind == kind) return &k;
    }
    return nullptr;
}

const ConverterKind* converter_named(std::string_view name) {
    for (const ConverterKind& k : kKinds) {
        if (k.name == name) return &k;
    }
    return nullptr;
}

std::int64_t convert_bytes(const ConverterKind& kind, std::string_view base_name, ConstByteSpan bytes,
                           ConstByteSpan bank, PictureSink& sink) {
    WorkBuffers b = WorkBuffers::allocated();
    std::copy_n(bank.begin(), std::min(bank.size(), b.palette_bank.size()), b.palette_bank.begin());
    InputFile input;
    input.attach_memory(bytes);
    kind.convert(b, input, base_name, sink);
    return input.tell();
}

}  // namespace vorkel
