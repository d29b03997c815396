#include "frontend/messages.h"

#include "core/file_names.h"

#include <iconv.h>
#include <langinfo.h>

#include <clocale>
#include <cstdlib>
#include <vector>

namespace vorkel::frontend {
namespace {

struct Text {
    Msg id;
    const char* en;
    const char* ja;
};

constexpr Text kTexts[] = {
    {Msg::CannotReadSource, "cannot read the source {}: {}", "ソース {} を読めません: {}"},
    {Msg::NoPalettes, "the palette files PAL.BIN and 0 are not both in {}", "{} にパレットファイル PAL.BIN と 0 がそろっていません"},
    {Msg::CannotMakeOutdir, "cannot use the output directory {}: {}", "出力ディレクトリ {} を使えません: {}"},
    {Msg::CannotReadInput, "{}: cannot read: {}", "{}: 読めません: {}"},
    {Msg::ReadError, "{}: read error, pictures not written", "{}: 読み込みエラーのため画像を書きませんでした"},
    {Msg::LeftAlone, "{}: {} output file(s) exist already, left alone (--overwrite replaces them, --skip-existing skips them quietly)",
     "{}: 既存の出力ファイル {} 個をそのままにしました (--overwrite で置き換え、--skip-existing で黙って飛ばします)"},
    {Msg::WriteFailed, "{}: cannot write: {}", "{}: 書けません: {}"},
    {Msg::SameOutputs, "{}: gives the same output names as {}, left out", "{}: {} と同じ出力名になるため飛ばしました"},
    {Msg::SheetTooLarge, "{}: sprite sheet too large, not written", "{}: スプライトシートが大きすぎるため書きませんでした"},
    {Msg::CannotListDir, "{}: cannot read the directory: {}", "{}: ディレクトリを読めません: {}"},
    {Msg::Interrupted, "interrupted: no half-written file is left", "中断しました: 書きかけのファイルは残していません"},
    {Msg::Summary, "{} files, {} pictures written; {} failed, {} left alone",
     "{} ファイル、{} 枚の画像を書きました。失敗 {}、既存のため未変更 {}"},
};

std::string fill(const char* pattern, std::initializer_list<std::string_view> args) {
    std::string out;
    auto arg = args.begin();
    for (const char* p = pattern; *p != 0; ++p) {
        if (p[0] == '{' && p[1] == '}') {
            if (arg != args.end()) out += *arg++;
            ++p;
        } else {
            out += *p;
        }
    }
    return out;
}

}  // namespace

Messages::Messages() {
    std::string lang;
    for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* v = std::getenv(var);
        if (v != nullptr && *v != 0) {
            lang = v;
            break;
        }
    }
    japanese_ = lang.rfind("ja", 0) == 0;
    if (std::setlocale(LC_CTYPE, "") != nullptr) {
        const char* codeset = nl_langinfo(CODESET);
        codeset_ = codeset != nullptr ? codeset : "";
    } else {
        // The locale is not installed: take the code set from its name
        // ("ja_JP.eucJP"), UTF-8 when the name gives none.
        const std::string ctype = [] {
            for (const char* var : {"LC_ALL", "LC_CTYPE", "LANG"}) {
                const char* v = std::getenv(var);
                if (v != nullptr && *v != 0) return std::string(v);
            }
            return std::string();
        }();
        const std::size_t dot = ctype.find('.');
        codeset_ = dot == std::string::npos ? "UTF-8" : ctype.substr(dot + 1, ctype.find('@') - dot - 1);
    }
}

std::string Messages::text(Msg id, std::initializer_list<std::string_view> args) const {
    for (const Text& t : kTexts) {
        if (t.id == id) return fill(japanese_ ? t.ja : t.en, args);
    }
    return {};
}

std::string Messages::local_text(Msg id, std::initializer_list<std::string_view> args) const {
    for (const Text& t : kTexts) {
        if (t.id == id) return fill(to_locale(japanese_ ? t.ja : t.en).c_str(), args);
    }
    return {};
}

std::string Messages::to_locale(std::string_view utf8) const {
    if (codeset_.empty() || iequals_ascii(codeset_, "UTF-8") || iequals_ascii(codeset_, "utf8")) {
        return std::string(utf8);
    }
    // Everything below 0x80 is the same in every code set we meet.
    bool ascii = true;
    for (unsigned char c : utf8) ascii = ascii && c < 0x80;
    if (ascii) return std::string(utf8);
    iconv_t cd = iconv_open((codeset_ + "//TRANSLIT").c_str(), "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::string(utf8);
    std::string in(utf8);
    std::vector<char> out(in.size() * 4 + 16);
    char* src = in.data();
    std::size_t src_left = in.size();
    char* dst = out.data();
    std::size_t dst_left = out.size();
    while (src_left > 0) {
        if (iconv(cd, &src, &src_left, &dst, &dst_left) != static_cast<std::size_t>(-1)) break;
        if (dst_left == 0) break;
        // A byte that is not UTF-8 (a path from the disc): pass it on as it is.
        *dst++ = *src++;
        --src_left;
        --dst_left;
    }
    iconv_close(cd);
    return std::string(out.data(), static_cast<std::size_t>(dst - out.data()));
}

void Messages::say(Msg id, std::initializer_list<std::string_view> args) {
    const std::string message = local_text(id, args);
    std::lock_guard<std::mutex> lock(mutex_);
    std::string line;
    if (status_shown_) line.append("\r\033[K");
    line.append(message).append("\n");
    status_shown_ = false;
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

void Messages::status(std::string_view text) {
    std::string line("\r");
    line.append(to_locale(text)).append("\033[K");
    std::lock_guard<std::mutex> lock(mutex_);
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
    status_shown_ = !text.empty();
}

}  // namespace vorkel::frontend
