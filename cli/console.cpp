/*
 * Splits text at its line feeds and passes the pieces between them to stdio whole, where they may
 * stay buffered until flush is called.
 */
#include "cli/console.h"

namespace vorkel {

void Console::write(std::string_view text) {
    if (out_ == nullptr) return;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\n') continue;
        std::fwrite(text.data() + start, 1, i - start, out_);
        std::fwrite("\r\n", 1, 2, out_);
        start = i + 1;
    }
    std::fwrite(text.data() + start, 1, text.size() - start, out_);
}

void Console::flush() {
    if (out_ != nullptr) std::fflush(out_);
}

}  // namespace vorkel
