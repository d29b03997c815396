// Wraps the 2048-byte sectors of an ISO 9660 image into raw 2352-byte
// sectors, as ripping tools store a data track, and writes a CUE sheet for
// them:
//
//   make_raw_image ISO OUT.bin OUT.cue mode1|mode2 [AUDIO_SECTORS]
//
// mode1: sync, header (address, mode 1), the 2048 bytes, EDC/ECC space.
// mode2: sync, header (mode 2), a Form 1 subheader, the 2048 bytes.
// With AUDIO_SECTORS, that many sectors of silence come first as an audio
// track, and the data track follows as track 02 with its INDEX 01 there.
// EDC and ECC are left zero: the readers here take the user data as it is.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::uint8_t bcd(int v) { return static_cast<std::uint8_t>((v / 10) << 4 | (v % 10)); }

bool write_all(std::FILE* f, const std::uint8_t* data, std::size_t n) { return std::fwrite(data, 1, n, f) == n; }

std::string msf(long frames) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%02ld:%02ld:%02ld", frames / (75 * 60), frames / 75 % 60, frames % 75);
    return buf;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5 && argc != 6) {
        std::fprintf(stderr, "usage: make_raw_image ISO OUT.bin OUT.cue mode1|mode2 [AUDIO_SECTORS]\n");
        return 2;
    }
    const std::string mode = argv[4];
    if (mode != "mode1" && mode != "mode2") {
        std::fprintf(stderr, "make_raw_image: mode must be mode1 or mode2\n");
        return 2;
    }
    const long audio = argc == 6 ? std::strtol(argv[5], nullptr, 10) : 0;
    std::FILE* in = std::fopen(argv[1], "rb");
    std::FILE* out = std::fopen(argv[2], "wb");
    if (in == nullptr || out == nullptr) {
        std::fprintf(stderr, "make_raw_image: cannot open the files\n");
        return 1;
    }
    std::vector<std::uint8_t> raw(2352, 0);
    for (long k = 0; k < audio; ++k) {
        if (!write_all(out, raw.data(), raw.size())) return 1;
    }
    std::uint8_t user[2048];
    long lba = 0;
    for (;;) {
        const std::size_t n = std::fread(user, 1, sizeof user, in);
        if (n == 0) break;
        std::memset(user + n, 0, sizeof user - n);
        std::fill(raw.begin(), raw.end(), 0);
        raw[0] = 0x00;
        std::memset(raw.data() + 1, 0xFF, 10);
        raw[11] = 0x00;
        const long address = lba + 150;  // addresses count from 00:02:00
        raw[12] = bcd(static_cast<int>(address / (75 * 60)));
        raw[13] = bcd(static_cast<int>(address / 75 % 60));
        raw[14] = bcd(static_cast<int>(address % 75));
        if (mode == "mode1") {
            raw[15] = 1;
            std::memcpy(raw.data() + 16, user, sizeof user);
        } else {
            raw[15] = 2;
            raw[18] = raw[22] = 0x08;  // submode: data, Form 1
            std::memcpy(raw.data() + 24, user, sizeof user);
        }
        if (!write_all(out, raw.data(), raw.size())) return 1;
        ++lba;
    }
    std::fclose(in);
    if (std::fclose(out) != 0) return 1;

    std::string bin = argv[2];
    if (const std::size_t slash = bin.rfind('/'); slash != std::string::npos) bin = bin.substr(slash + 1);
    std::string cue = "FILE \"" + bin + "\" BINARY\n";
    int track = 1;
    if (audio > 0) {
        cue += "  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n";
        track = 2;
    }
    char line[64];
    std::snprintf(line, sizeof line, "  TRACK %02d %s\n", track, mode == "mode1" ? "MODE1/2352" : "MODE2/2352");
    cue += line;
    cue += "    INDEX 01 " + msf(audio) + "\n";
    std::FILE* c = std::fopen(argv[3], "wb");
    if (c == nullptr || !write_all(c, reinterpret_cast<const std::uint8_t*>(cue.data()), cue.size()) ||
        std::fclose(c) != 0) {
        std::fprintf(stderr, "make_raw_image: cannot write the CUE sheet\n");
        return 1;
    }
    return 0;
}
