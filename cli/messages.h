// The program's console messages, as the bytes that go to standard output.
// The Japanese ones are Shift-JIS (code page 932); the text each one stands
// for is in the comment beside it. "\n" becomes CR LF on the way out.
#pragma once

#include <string>
#include <string_view>

namespace vorkel::messages {

inline constexpr std::string_view kUsage = "VORKEL file[.BIN] <CD-DRIVE>\n";

// メモリが足りません。  (not enough memory)
inline constexpr std::string_view kOutOfMemory =
    "\x83\x81\x83\x82\x83\x8a\x82\xaa\x91\xab\x82\xe8\x82\xdc\x82\xb9\x82\xf1\x81\x42\n";

// PAL.BINが見つかりません。  (PAL.BIN not found)
inline constexpr std::string_view kNoPalBin =
    "PAL.BIN\x82\xaa\x8c\xa9\x82\xc2\x82\xa9\x82\xe8\x82\xdc\x82\xb9\x82\xf1\x81\x42\n";

// 0が見つかりません。  (0 not found)
inline constexpr std::string_view kNoZeroFile =
    "0\x82\xaa\x8c\xa9\x82\xc2\x82\xa9\x82\xe8\x82\xdc\x82\xb9\x82\xf1\x81\x42\n";

// "%s は変換できません。"  (%s cannot be converted)
inline std::string not_convertible(std::string_view path) {
    return std::string(path) + "\x20\x82\xcd\x95\xcf\x8a\xb7\x82\xc5\x82\xab\x82\xdc\x82\xb9\x82\xf1\x81\x42\n";
}

// "%s を読めません。"  (%s cannot be read)
inline std::string cannot_read(std::string_view path) {
    return std::string(path) + "\x20\x82\xf0\x93\xc7\x82\xdf\x82\xdc\x82\xb9\x82\xf1\x81\x42\n";
}

// The two output-file messages are English; "errror" is the program's own spelling.
inline std::string file_create_error(std::string_view path) {
    return "file create errror.[" + std::string(path) + "]\n";
}
inline constexpr std::string_view kFileWriteError = "file write error!\n";

}  // namespace vorkel::messages
