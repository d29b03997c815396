// vorkel-extract's messages: English, or Japanese when the locale's
// language is Japanese, written in UTF-8 or converted to the locale's code
// set. Paths inside messages are passed through as they are.
#pragma once

#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>

namespace vorkel::frontend {

enum class Msg {
    CannotReadSource,   // {path} {reason}
    NoPalettes,         // {path}: PAL.BIN or 0 missing
    CannotMakeOutdir,   // {path} {reason}
    CannotReadInput,    // {path} {reason}
    ReadError,          // {path}
    LeftAlone,          // {input path} {count}
    WriteFailed,        // {path} {reason}
    SameOutputs,        // {path} {other}
    SheetTooLarge,      // {path}
    CannotListDir,      // {path} {reason}
    Interrupted,
    Summary,            // {files} {pictures} {failed} {left}
};

class Messages {
public:
    // Chooses the language and code set from the environment (LC_ALL,
    // LC_MESSAGES, LANG, the first one set, as the C library does).
    Messages();
    bool japanese() const { return japanese_; }

    // The message with its {} places filled in order, as UTF-8.
    std::string text(Msg id, std::initializer_list<std::string_view> args = {}) const;
    // The message's own text converted to the locale's code set, the
    // places filled with the arguments as they are (paths stay bytes).
    std::string local_text(Msg id, std::initializer_list<std::string_view> args = {}) const;
    // The message on standard error, as local_text gives it, with a line feed.
    void say(Msg id, std::initializer_list<std::string_view> args = {});
    // Draws the one-line status (progress) on standard error, over the last
    // one; an empty text clears it. Messages said meanwhile clear it first.
    void status(std::string_view text);
    // Text converted from UTF-8 to the locale's code set.
    std::string to_locale(std::string_view utf8) const;

private:
    bool japanese_ = false;
    std::string codeset_;
    std::mutex mutex_;
    bool status_shown_ = false;
};

}  // namespace vorkel::frontend
