/*
 * Gives a run its buffers and its console output. The buffers come from the constructor or from a
 * later allocate_buffers call, and console text is dropped when no stream is set.
 */
#include "driver/run_state.h"

#include <new>
#include <string>

#include "driver/fatal.h"
#include "driver/messages.h"

namespace vorkel {

RunState::RunState(bool allocate) {
    if (allocate) allocate_buffers(*this);
}

void Buffer::allocate(std::size_t size) {
    void* p = std::calloc(size, 1);
    if (p == nullptr) throw std::bad_alloc();
    std::free(data_);
    data_ = static_cast<std::uint8_t*>(p);
    size_ = size;
}

void allocate_buffers(RunState& state) {
    try {
        state.canvas.pixels.allocate(kCanvasBytes);
        state.packed.allocate(kPackedBytes);
        state.work.allocate(kWorkBytes);
        state.palette_bank.allocate(kPaletteBankBytes);
    } catch (const std::bad_alloc&) {
        // Turned into Fatal because that is what main catches and prints.
        throw Fatal(std::string(messages::kOutOfMemory));
    }
}

void console_write(RunState& state, std::string_view text) {
    if (state.console == nullptr) return;
    // Marks the first byte not yet written: for a, line feed, b the loop writes a and CR LF, and
    // the last call writes b.
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\n') continue;
        std::fwrite(text.data() + start, 1, i - start, state.console);
        std::fwrite("\r\n", 1, 2, state.console);
        start = i + 1;
    }
    std::fwrite(text.data() + start, 1, text.size() - start, state.console);
}

void console_flush(RunState& state) {
    if (state.console != nullptr) std::fflush(state.console);
}

}  // namespace vorkel
