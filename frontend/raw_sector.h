// Raw 2352-byte CD sectors as a disc image holds them: the layout, the
// header address and the error detection and correction codes that make a
// written Mode 1 or Mode 2 Form 1 sector whole (how they are computed is at
// the top of raw_sector.cpp).
//
// A sector is 12 sync bytes, a 4-byte header (minute, second and frame in
// BCD, then the mode) and then, for Mode 1, 2048 user bytes at 16..2063, the
// EDC at 2064..2067, 8 zero bytes and 276 bytes of P and Q parity at
// 2076..2351; for Mode 2 Form 1, an 8-byte subheader at 16..23, 2048 user
// bytes at 24..2071, the EDC at 2072..2075 and the same P and Q parity.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace vorkel::frontend {

inline constexpr std::size_t kRawSectorBytes = 2352;

// The 12 sync bytes every raw sector starts with.
inline constexpr std::uint8_t kSyncBytes[12] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};

// Sets the EDC, the zero bytes and the P and Q parity of a Mode 1 sector whose sync, header (address,
// mode 1) and user data (bytes 16 to 2063) are in place.
void seal_mode1_sector(std::span<std::uint8_t, kRawSectorBytes> sector);
// The same for a Mode 2 Form 1 sector whose sync, header (mode 2), subheader (bytes 16 to 23, the
// second copy at 20..23 equal) and user data (bytes 24 to 2071) are in place.
void seal_mode2_form1_sector(std::span<std::uint8_t, kRawSectorBytes> sector);
// The header address of sector `lba` counted from the disc's start as the header spells it:
// minute, second, frame in BCD of lba + 150. Throws std::out_of_range for an lba whose address
// is not between 00:00:00 and 99:59:74 (a caller's mistake: no disc holds it).
std::array<std::uint8_t, 3> header_address(std::int64_t lba);
// Whether a sector's EDC matches its bytes (Mode 1 or Mode 2 Form 1, by its mode byte and subheader).
// False for any other mode or form: those carry no EDC this checks.
bool edc_holds(std::span<const std::uint8_t, kRawSectorBytes> sector);

// The other way: the sector number a raw sector header's minutes, seconds
// and frames (BCD) give, counted from 00:02:00, where a disc's first track
// starts. Nullopt for digits that are no BCD or out of range.
std::optional<std::int64_t> msf_address(const std::uint8_t* msf);

}  // namespace vorkel::frontend
