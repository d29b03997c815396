// What the screen encoders share: checking the screens they are given and
// writing the palette words that changed.
#include "converters/converters.h"

namespace vorkel {

// The count is tested first; after that the first screen whose original or wanted pixels are not
// exactly kScreenPixels long is reported by its index.
std::optional<EncodeProblem> check_screen_edits(const EncodeRequest& request, std::size_t expected) {
    if (request.screens.size() != expected) {
        return ScreenCount{static_cast<std::int64_t>(request.screens.size()), static_cast<std::int64_t>(expected)};
    }
    for (std::size_t i = 0; i < request.screens.size(); ++i) {
        const ScreenEdit& s = request.screens[i];
        if (s.original.size() != kScreenPixels || s.wanted.size() != kScreenPixels) return ScreenNotWhole{i};
    }
    return std::nullopt;
}

// Returns -1 when every changed word was written, else the index of the first that did not fit;
// changed words before it are already in `file`.
int put_palette_words(std::vector<std::uint8_t>& file, std::int64_t base, const ScreenEdit& edit, bool grow) {
    for (std::size_t i = 0; i < edit.wanted_words.size(); ++i) {
        // An unchanged word is never range-checked, so it may lie past the end of the file.
        if (edit.wanted_words[i] == edit.original_words[i]) continue;
        const std::int64_t at = base + 2 * static_cast<std::int64_t>(i);
        if (!range_inside(at, 2, file.size())) {
            if (!grow || base < 0) return static_cast<int>(i);
            // Makes room for 256 words at once: with base 100 and a 104-byte file, word 3 belongs
            // at 106, so the file becomes 612 bytes, the new ones zero.
            file.resize(static_cast<std::size_t>(base) + 512, 0);
        }
        // High byte first: 0x0123 is stored as 01 23.
        file[static_cast<std::size_t>(at)] = static_cast<std::uint8_t>(edit.wanted_words[i] >> 8);
        file[static_cast<std::size_t>(at) + 1] = static_cast<std::uint8_t>(edit.wanted_words[i] & 0xFF);
    }
    return -1;
}

}  // namespace vorkel
