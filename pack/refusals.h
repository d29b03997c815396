// Why vorkel-pack does not rebuild a file, as a message of its catalog, and
// the words it gives each refusal of the encoders.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "converters/converters.h"
#include "pack/messages.h"

namespace vorkel::pack {

// Why a file is not rebuilt: a message and its arguments.
struct Refusal {
    Msg id;
    std::vector<std::string> args;
};

// What an encoder's refusal is said with: the file, and the picture file
// of a screen (by its index in the request) or of a frame (by its number).
// An empty function names the file instead.
struct RefusalNames {
    std::string file;
    std::function<std::string(std::size_t screen)> screen;
    std::function<std::string(std::int64_t frame)> frame;
};

// The one place an encoder's refusal is put into vorkel-pack's words.
Refusal refusal_of(const EncodeProblem& problem, const RefusalNames& names);

}  // namespace vorkel::pack
