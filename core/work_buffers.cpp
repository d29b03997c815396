/*
 * Allocates one conversion's buffers zero-filled and wipes them in place, so a worker can reuse
 * one set for file after file.
 */
#include "core/work_buffers.h"

#include <cstring>
#include <new>

namespace vorkel {

void Buffer::allocate(std::size_t size) {
    void* p = std::calloc(size, 1);
    if (p == nullptr) throw std::bad_alloc();
    // Freed only now, so a failed allocation leaves the old contents in place.
    std::free(data_);
    data_ = static_cast<std::uint8_t*>(p);
    size_ = size;
}

WorkBuffers WorkBuffers::allocated() {
    WorkBuffers b;
    b.canvas.pixels.allocate(kCanvasBytes);
    b.packed.allocate(kPackedBytes);
    b.work.allocate(kWorkBytes);
    b.palette_bank.allocate(kPaletteBankBytes);
    b.decode_scratch.allocate(kDecodeScratchBytes);
    return b;
}

void WorkBuffers::reset() {
    canvas.width = 0;
    canvas.height = 0;
    for (Buffer* buffer : {&canvas.pixels, &work, &packed, &palette_bank}) {
        // An unallocated buffer holds a null pointer, which memset must not get.
        if (!buffer->empty()) std::memset(buffer->data(), 0, buffer->size());
    }
    palette.fill(0);
    history_ring.fill(0);
}

}  // namespace vorkel
