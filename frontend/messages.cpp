/*
 * Turns message ids into text and writes it out: an id is looked up in the catalog, its English or
 * Japanese pattern is chosen, and fill puts the escaped arguments in. The constructors settle
 * language and code set once, and every later call reads them. Text for the terminal has its
 * pattern converted by to_locale first. The lines said go through write_line, which shares mutex_
 * and status_shown_ with status so that a message can clear a progress line before it prints.
 */
#include "frontend/messages.h"

#include "core/ascii_case.h"
#include "core/file_names.h"
#include "core/utf8.h"

#include <iconv.h>
#include <langinfo.h>

#include <clocale>
#include <cstdlib>
#include <vector>

namespace vorkel::frontend {
namespace {

// The pattern with its {} places filled. The arguments (names from a disc
// among them) are escaped: a message stays one line and cannot send the
// terminal an escape sequence (escape_control_bytes); what goes to the
// terminal is escaped with escape_for_terminal, so that no name shows as
// another either.
using Escape = std::string (*)(std::string_view);
std::string fill(const char* pattern, std::span<const std::string_view> args, Escape escape) {
    std::string out;
    auto arg = args.begin();
    for (const char* p = pattern; *p != 0; ++p) {
        if (p[0] == '{' && p[1] == '}') {
            // An argument is appended to the output and never scanned again, so a path holding
            // "{}" stays as it is. Places beyond the last argument become empty, and surplus
            // arguments are dropped.
            if (arg != args.end()) out += escape(*arg++);
            ++p;
        } else {
            out += *p;
        }
    }
    return out;
}

// The views borrow the strings' memory, so args must outlive the result.
std::vector<std::string_view> views(const std::vector<std::string>& args) { return {args.begin(), args.end()}; }

}  // namespace

Messages::Messages(std::span<const MessageText> catalog) : catalog_(catalog) {
    std::string lang;
    for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* v = std::getenv(var);
        if (v != nullptr && *v != 0) {
            lang = v;
            break;
        }
    }
    // A prefix test: "ja_JP.UTF-8" and plain "ja" both match, and an empty lang means English.
    japanese_ = lang.rfind("ja", 0) == 0;
    // nl_langinfo reports the environment's code set only once setlocale has adopted it. Language
    // and code set are looked up apart, so LC_MESSAGES=ja_JP with LC_CTYPE=en_US.UTF-8 gives
    // Japanese in UTF-8.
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
        // A modifier is cut off: in "de_DE.ISO-8859-15@euro" the dot is at 5 and the @ at 17, so
        // 11 characters are taken. Without an @ the count wraps to a huge value and substr stops
        // at the end.
        codeset_ = dot == std::string::npos ? "UTF-8" : ctype.substr(dot + 1, ctype.find('@') - dot - 1);
    }
}

Messages::Messages(std::span<const MessageText> catalog, bool japanese)
    : catalog_(catalog), japanese_(japanese), codeset_("UTF-8") {}

// The sink is copied as it stands now; the mutex and the status flag are the new object's own.
Messages::Messages(std::span<const MessageText> catalog, const Messages& like)
    : catalog_(catalog), japanese_(like.japanese_), codeset_(like.codeset_), sink_(like.sink_) {}

const MessageText* Messages::find(int id) const {
    for (const MessageText& t : catalog_) {
        if (t.id == id) return &t;
    }
    return nullptr;
}

std::string Messages::text(int id, std::initializer_list<std::string_view> args) const {
    const MessageText* t = find(id);
    return t == nullptr ? std::string()
                        : fill(japanese_ ? t->ja : t->en, std::span(args.begin(), args.size()), escape_control_bytes);
}

std::string Messages::text(int id, const std::vector<std::string>& args) const {
    const MessageText* t = find(id);
    return t == nullptr ? std::string() : fill(japanese_ ? t->ja : t->en, views(args), escape_control_bytes);
}

std::string Messages::local_text(int id, std::span<const std::string_view> args) const {
    const MessageText* t = find(id);
    // Only the pattern is converted, before the filling, so that iconv never touches the bytes of
    // a path.
    return t == nullptr ? std::string() : fill(to_locale(japanese_ ? t->ja : t->en).c_str(), args, escape_for_terminal);
}

std::string Messages::local_text(int id, std::initializer_list<std::string_view> args) const {
    return local_text(id, std::span(args.begin(), args.size()));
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
    // With no converter for the code set, the text goes out as UTF-8 rather than being lost.
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::string(utf8);
    std::string in(utf8);
    std::vector<char> out(in.size() * 4 + 16);
    char* src = in.data();
    std::size_t src_left = in.size();
    char* dst = out.data();
    std::size_t dst_left = out.size();
    // iconv moves the pointers and counts past what it converted, so after an error the loop
    // resumes just where it stopped.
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

void Messages::say(int id, std::initializer_list<std::string_view> args) {
    write_line(local_text(id, std::span(args.begin(), args.size())));
}

void Messages::say(int id, const std::vector<std::string>& args) { write_line(local_text(id, views(args))); }

void Messages::write_line(const std::string& message) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (sink_) {
        // The sink runs with mutex_ held, so it must not call say or out on this same object.
        sink_(true, message);
        return;
    }
    std::string line;
    // Goes back to the first column and erases the progress text, which would otherwise show
    // behind a shorter message.
    if (status_shown_) line.append("\r\033[K");
    line.append(message).append("\n");
    status_shown_ = false;
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

void Messages::out(const std::string& line) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (sink_) {
        sink_(false, line);
        return;
    }
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void Messages::status(std::string_view text) {
    if (sink_) return;
    std::string line("\r");
    // Erasing after the text removes the tail of a longer earlier status; with an empty text it
    // clears the whole line.
    line.append(to_locale(text)).append("\033[K");
    std::lock_guard<std::mutex> lock(mutex_);
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
    status_shown_ = !text.empty();
}

}  // namespace vorkel::frontend
