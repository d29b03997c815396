// The newer front ends' messages: English, or Japanese when the locale's
// language is Japanese, written in UTF-8 or converted to the locale's code
// set. The arguments put into a message (paths among them) keep their
// bytes, but control characters (C0, DEL, C1) and bytes that are not
// UTF-8, which could forge a line or drive the terminal, are shown as \xNN
// (escape_control_bytes); in what goes to the terminal (local_text, say)
// so are the bidirectional formatting characters, which could make a name
// show as another (escape_for_terminal). Each program brings its own catalog.
#pragma once

#include <cstdio>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace vorkel::frontend {

// One message of a program's catalog: its id (the program's own enum) and
// its English and Japanese texts, with {} where the arguments go.
struct MessageText {
    int id;
    const char* en;
    const char* ja;
};

class Messages {
public:
    // Chooses the language and code set from the environment (LC_ALL,
    // LC_MESSAGES, LANG, the first one set, as the C library does).
    explicit Messages(std::span<const MessageText> catalog);
    // English or Japanese as given, in UTF-8 whatever the environment says
    // (the page, which has no locale).
    Messages(std::span<const MessageText> catalog, bool japanese);
    // Another catalog said as `like` says its own: its language, code set
    // and where its lines go.
    Messages(std::span<const MessageText> catalog, const Messages& like);
    bool japanese() const { return japanese_; }

    // Where the lines go instead of the console, each without its line
    // feed: `error` for those said (standard error), not for those put
    // out (standard output). The status line is not sent.
    using LineSink = std::function<void(bool error, const std::string& line)>;
    void send_lines_to(LineSink sink) { sink_ = std::move(sink); }
    // A line on standard output (a text local_text gave), with a line
    // feed, flushed at once.
    void out(const std::string& line);

    // The message with its {} places filled in order, as UTF-8: for a file
    // or the page, the arguments escaped by escape_control_bytes.
    std::string text(int id, std::initializer_list<std::string_view> args = {}) const;
    // The message's own text converted to the locale's code set, the
    // places filled with the arguments as bytes (paths stay as they are,
    // but for what escape_for_terminal escapes): for the terminal.
    std::string local_text(int id, std::initializer_list<std::string_view> args = {}) const;
    // The message on standard error, as local_text gives it, with a line feed.
    void say(int id, std::initializer_list<std::string_view> args = {});
    // The same with the arguments in a vector, for messages put together
    // before they are said.
    std::string text(int id, const std::vector<std::string>& args) const;
    void say(int id, const std::vector<std::string>& args);
    // The same with a program's enum as the id.
    template <typename E>
    requires std::is_enum_v<E> std::string text(E id, std::initializer_list<std::string_view> args = {})
    const { return text(static_cast<int>(id), args); }
    template <typename E>
    requires std::is_enum_v<E> std::string local_text(E id, std::initializer_list<std::string_view> args = {})
    const { return local_text(static_cast<int>(id), args); }
    template <typename E>
    requires std::is_enum_v<E>
    void say(E id, std::initializer_list<std::string_view> args = {}) { say(static_cast<int>(id), args); }
    template <typename E>
    requires std::is_enum_v<E> std::string text(E id, const std::vector<std::string>& args)
    const { return text(static_cast<int>(id), args); }
    template <typename E>
    requires std::is_enum_v<E>
    void say(E id, const std::vector<std::string>& args) { say(static_cast<int>(id), args); }
    // Draws the one-line status (progress) on standard error, over the last
    // one; an empty text clears it. Messages said meanwhile clear it first.
    void status(std::string_view text);
    // Text converted from UTF-8 to the locale's code set.
    std::string to_locale(std::string_view utf8) const;

private:
    const MessageText* find(int id) const;
    std::string local_text(int id, std::span<const std::string_view> args) const;
    void write_line(const std::string& message);

    std::span<const MessageText> catalog_;
    bool japanese_ = false;
    std::string codeset_;
    std::mutex mutex_;
    bool status_shown_ = false;
    LineSink sink_;
};

}  // namespace vorkel::frontend
