#include "core/utf8.h"

#include <iconv.h>

#include <cstddef>

#include "core/paths.h"

namespace vorkel {

namespace {

// The length of the well-formed UTF-8 sequence at text[at], with its code
// point in `cp`; 0 when the byte there starts none.
std::size_t utf8_sequence(std::string_view text, std::size_t at, char32_t& cp) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(at);
    if (lead < 0x80) {
        cp = lead;
        return 1;
    }
    std::size_t length = 0;
    char32_t least = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        cp = lead & 0x1Fu;
        least = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        cp = lead & 0x0Fu;
        least = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        cp = lead & 0x07u;
        least = 0x10000;
    } else {
        return 0;
    }
    if (text.size() - at < length) return 0;
    for (std::size_t k = 1; k < length; ++k) {
        const unsigned char next = byte(at + k);
        if ((next & 0xC0u) != 0x80u) return 0;
        cp = (cp << 6) | (next & 0x3Fu);
    }
    if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return length;
}

bool is_control(char32_t cp) { return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F); }

// The characters that set or end a run of text of a direction of its own
// (embeddings, overrides, isolates) and the marks that act as a letter of
// one direction: Unicode's Bidi_Control characters.
bool is_bidi_format(char32_t cp) {
    return cp == 0x061C || cp == 0x200E || cp == 0x200F || (cp >= 0x202A && cp <= 0x202E) ||
           (cp >= 0x2066 && cp <= 0x2069);
}

// `text` with each byte of a code point `shown_escaped` picks, and each
// byte that is not part of well-formed UTF-8, as \xNN.
template <typename Pick>
std::string escape_code_points(std::string_view text, Pick shown_escaped) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    auto escape = [&](std::string_view bytes) {
        for (const char c : bytes) {
            const auto b = static_cast<unsigned char>(c);
            out += "\\x";
            out += kHex[b >> 4];
            out += kHex[b & 0x0F];
        }
    };
    char32_t cp = 0;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t n = utf8_sequence(text, at, cp);
        if (n == 0) {
            escape(text.substr(at, 1));
            ++at;
            continue;
        }
        if (shown_escaped(cp)) {
            escape(text.substr(at, n));
        } else {
            out += text.substr(at, n);
        }
        at += n;
    }
    return out;
}

}  // namespace

bool is_utf8(std::string_view text) {
    char32_t cp = 0;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t n = utf8_sequence(text, at, cp);
        if (n == 0) return false;
        at += n;
    }
    return true;
}

std::string escape_control_bytes(std::string_view text) { return escape_code_points(text, is_control); }

std::string escape_for_terminal(std::string_view text) {
    return escape_code_points(text, [](char32_t cp) { return is_control(cp) || is_bidi_format(cp); });
}

std::string name_as_utf8(std::string_view name) {
    if (is_utf8(name)) return std::string(name);
    // glibc's CP932 refuses the bytes code page 932 leaves unassigned (0x80,
    // 0xA0, 0xFD to 0xFF, a lead byte without its trail byte), so a name it
    // converts whole is Shift-JIS.
    iconv_t cd = ::iconv_open("UTF-8", "CP932");
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::string(name);
    std::string in(name);
    // A double-byte character becomes at most 3 bytes, a single byte at most 3.
    std::string out(in.size() * 3 + 4, '\0');
    char* src = in.data();
    std::size_t src_left = in.size();
    char* dst = out.data();
    std::size_t dst_left = out.size();
    const std::size_t done = ::iconv(cd, &src, &src_left, &dst, &dst_left);
    const bool whole = done != static_cast<std::size_t>(-1) && src_left == 0;
    ::iconv_close(cd);
    if (!whole) return std::string(name);
    out.resize(out.size() - dst_left);
    // Checked rather than trusted: a converted name that held '/' or NUL
    // would no longer be one name, and one with C1 controls is no better
    // than the bytes.
    char32_t cp = 0;
    for (std::size_t at = 0; at < out.size();) {
        const std::size_t n = utf8_sequence(out, at, cp);
        if (n == 0 || cp == '/' || cp == 0 || (cp >= 0x80 && cp <= 0x9F)) return std::string(name);
        at += n;
    }
    return out;
}

std::string path_as_utf8(std::string_view path) {
    if (is_utf8(path)) return std::string(path);
    std::string out;
    bool first = true;
    for (const std::string& part : path_components(path)) {
        if (!first) out += '/';
        out += name_as_utf8(part);
        first = false;
    }
    return out;
}

}  // namespace vorkel
