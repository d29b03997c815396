// TIBI archives: 13 uncompressed chunks, each a 4-bit pixel area followed by
// a one-group frame directory; frames are drawn on a 64 x 64 canvas with the
// 256-colour palette from file `0`.
#include <cstring>
#include <vector>

#include "converters/converters.h"
#include "converters/frame_directory.h"
#include "converters/tibi_tables.h"
#include "image/blit.h"

namespace vorkel {

std::int64_t begin_tibi(WorkBuffers& b) {
    set_canvas_size(b.canvas, kTibiFrameSize, kTibiFrameSize);
    // One palette for every frame: the 256 colours taken from file `0`.
    std::memcpy(b.palette.data(), b.palette_bank.data() + kFullPaletteOffset, kPaletteBytes);
    return 0;
}

void read_tibi_chunk(WorkBuffers& b, InputFile& input, int chunk) {
    if (chunk < 0 || chunk >= kTibiChunks) return;
    // The chunks follow each other with nothing between them, so plain
    // sequential reads find them; there is never a seek. A short read
    // leaves the bytes it did not fill as they were.
    const auto i = static_cast<std::size_t>(chunk);
    input.read_into(b.work, 0, tibi_pixel_bytes[i]);
    input.read_into(b.work, kTibiDirectoryOffset, tibi_directory_bytes[i]);
}

void convert_tibi_chunk(WorkBuffers& b, std::string_view base_name, int chunk, std::int64_t& frame, PictureSink& sink) {
    const ConstByteSpan work(b.work);
    // Always 0x6800 packed bytes are expanded. Past a shorter chunk's end
    // the WorkBuffer still holds the previous chunk's expanded pixels
    // (values 0 to 15), and those are expanded a second time.
    expand_nibbles(b.work, 0, kTibiExpandedBytes);

    // The directory is one group: F at 0xD001, the frame entries from
    // 0xD002, the piece records right after them, frame after frame.
    // Piece pixels start at 16 x A of the expanded area; bit 4 of the
    // record's flags byte mirrors the piece.
    std::vector<DrawnPiece> drawn;
    int index = 0;
    walk_group(work, kTibiDirectoryOffset, [&](std::int64_t records, int pieces) {
        clear_canvas(b.canvas);
        drawn.clear();
        for (int n = 0; n < pieces; ++n) {
            const PieceRecord piece = read_piece_record(work, records + kPieceRecordBytes * n);
            drawn.push_back(draw_piece(b.canvas, work, piece, 16 * std::int64_t{piece.a}, kTibiOrigin, kTibiOrigin,
                                       (piece.flags & 0x10) != 0));
        }
        Picture picture = canvas_picture(b.canvas, b.palette, base_name, InputKind::Tibi);
        picture.numbering = Numbering::Frame;
        picture.number = frame;
        picture.segment = chunk;
        picture.group = 0;
        picture.index = index++;
        picture.origin_x = kTibiOrigin;
        picture.origin_y = kTibiOrigin;
        picture.pieces = drawn;
        picture.bank_offset = static_cast<std::int64_t>(kFullPaletteOffset);
        picture.bank_bytes = static_cast<std::int64_t>(kPaletteBytes);
        sink.picture(picture);
        ++frame;
    });
}

std::optional<NibbleSource> tibi_nibble_source(int chunk, std::int64_t offset) {
    if (chunk < 0 || chunk >= kTibiChunks) return std::nullopt;
    return nibble_source(0, tibi_pixel_bytes[static_cast<std::size_t>(chunk)], offset);
}

NibbleRange tibi_nibble_range(int chunk) {
    if (chunk < 0 || chunk >= kTibiChunks) return {};
    return nibble_range(0, tibi_pixel_bytes[static_cast<std::size_t>(chunk)]);
}

void convert_tibi(WorkBuffers& b, InputFile& input, std::string_view base_name, PictureSink& sink) {
    std::int64_t frame = begin_tibi(b);  // counts frames across all chunks
    for (int i = 0; i < kTibiChunks; ++i) {
        sink.progress(kTibiChunks - 1 - i);
        read_tibi_chunk(b, input, i);
        convert_tibi_chunk(b, base_name, i, frame, sink);
    }
}

std::int64_t count_tibi_frames(WorkBuffers& b, InputFile& input, std::int64_t stop_after) {
    // A chunk's frame count is the second byte of its directory, which the
    // pixels' expansion never reaches (it fills the bytes below it). So the
    // count needs only the first two bytes of each directory, read where
    // the conversion's sequential reads find them; a directory cut short by
    // the end of the file leaves what the one before left, as there.
    std::uint8_t head[2] = {byte_at(ConstByteSpan(b.work), kTibiDirectoryOffset),
                            byte_at(ConstByteSpan(b.work), kTibiDirectoryOffset + 1)};
    std::int64_t frames = 0;
    std::int64_t chunk_start = 0;
    for (int i = 0; i < kTibiChunks && frames <= stop_after; ++i) {
        const auto c = static_cast<std::size_t>(i);
        input.seek(chunk_start + tibi_pixel_bytes[c]);
        input.read(ByteSpan(head, 2));
        frames += head[1];
        chunk_start += tibi_pixel_bytes[c] + tibi_directory_bytes[c];
    }
    return frames;
}

}  // namespace vorkel
