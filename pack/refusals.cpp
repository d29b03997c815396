/*
 * Turns a refusal held in a variant into a message id and its text arguments. std::visit picks the
 * lambda for the alternative held, and that lambda formats the numbers and looks up picture names
 * through small helpers shared by the whole visit. Some refusals have a message of their own;
 * others go through `cannot_pack`, which puts an English reason into one general message. The
 * arguments carry no labels, so their order is what ties them to a message's placeholders.
 */
#include "pack/refusals.h"

#include <cstdio>
#include <variant>

namespace vorkel::pack {
namespace {

// The two overloads make a plain int ambiguous, as it converts equally well to either type. That
// is why callers below widen with `std::int64_t{...}` first.
std::string str(std::int64_t v) { return std::to_string(v); }
std::string str(std::size_t v) { return std::to_string(v); }
// 0xRRGGBB as "(r, g, b)".
std::string rgb_text(std::uint32_t c) {
    // The top byte of `c` has to be zero, since the first number is shifted down without a mask.
    // 0xFF8000 gives "(255, 128, 0)".
    char text[48];
    std::snprintf(text, sizeof text, "(%u, %u, %u)", static_cast<unsigned>(c >> 16),
                  static_cast<unsigned>((c >> 8) & 0xFF), static_cast<unsigned>(c & 0xFF));
    return text;
}

// One call operator for each refusal: a refusal without one does not compile.
template <typename... F>
struct Overloaded : F... {
    using F::operator()...;
};
// Deduces the bases from the lambdas in the braces, whose closure types have no names to write
// out.
template <typename... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace

// The result owns all its strings: the helpers capture by reference but return copies, and they
// run only before the return.
Refusal refusal_of(const EncodeProblem& problem, const RefusalNames& names) {
    const std::string& file = names.file;
    const auto screen = [&](std::size_t s) { return names.screen ? names.screen(s) : file; };
    const auto frame = [&](std::int64_t f) { return names.frame ? names.frame(f) : file; };
    // {picture} {x} {y} {value}, as the frames' messages begin after {file}.
    const auto pixel = [&](const FramePixel& p, int value) {
        // Braces evaluate left to right, and callers append to this order, so a change here shifts
        // the arguments of each message built on it.
        return std::vector<std::string>{frame(p.frame), str(p.x), str(p.y), str(std::int64_t{value})};
    };
    // Takes the list by value, so a temporary from `pixel` is moved in and extended in place.
    const auto with_file = [&](std::vector<std::string> args) {
        args.insert(args.begin(), file);
        return args;
    };
    const auto cannot_pack = [&](std::string reason) { return Refusal{Msg::CannotEncode, {file, std::move(reason)}}; };

    return std::visit(
        Overloaded{
            [&](const ScreenCount& r) {
                return Refusal{Msg::VerifyCount, {file, str(r.count), str(r.expected)}};
            },
            [&](const ScreenNotWhole& r) { return cannot_pack("screen " + str(r.screen) + " is not 320 x 240"); },
            [&](const NoScreenOffset&) {
                return Refusal{Msg::CannotReadInput, {file, "no screen offset"}};
            },
            [&](const PaletteBeyondFile& r) {
                // The picture's name stands first here, not the file's; the two agree only when
                // `names.screen` is empty.
                return Refusal{Msg::PaletteBeyondFile, {screen(r.screen), str(std::int64_t{r.entry})}};
            },
            [&](const PixelBeyondFile& r) {
                return Refusal{Msg::PixelBeyondFile, {screen(r.screen), str(r.x), str(r.y)}};
            },
            [&](const TitleTooLarge& r) {
                return Refusal{Msg::TitleTooLarge, {file, str(r.bytes)}};
            },
            [&](const ZeroOverNonZero& r) {
                return Refusal{Msg::ZeroOverNonZero, {screen(r.screen), str(r.x), str(r.y)}};
            },
            [&](const StreamNotPackable& r) { return cannot_pack(r.reason); },
            [&](const FileGrows& r) {
                return Refusal{Msg::OpeningGrows, {file, str(r.bytes)}};
            },
            [&](const TooManyFrames& r) {
                return Refusal{Msg::TooManyFrames, {file, str(r.counted), str(r.limit)}};
            },
            [&](const NoSuchFrame& r) {
                return cannot_pack("frame " + str(r.frame) + " is given but the archive makes " + str(r.count));
            },
            [&](const FrameGivenTwice& r) { return cannot_pack("frame " + str(r.frame) + " is given twice"); },
            [&](const FrameSize& r) {
                return cannot_pack("frame " + str(r.frame) + " has " + str(r.pixels) + " pixels, not " +
                                   str(r.expected));
            },
            [&](const NoFrameSource&) { return cannot_pack("frames to load are given without a frame source"); },
            [&](const NoPieceThere& r) {
                return Refusal{Msg::NoPieceThere, with_file(pixel(r.at, r.value))};
            },
            [&](const OutsideSubPalette& r) {
                std::vector<std::string> args = with_file(pixel(r.at, r.value));
                args.push_back(str(std::int64_t{r.first_allowed}));
                // The allowed range is 15 entries with both ends included: a first entry of 17 is
                // reported as 17 to 31.
                args.push_back(str(std::int64_t{r.first_allowed} + 14));
                return Refusal{Msg::OutsideSubPalette, std::move(args)};
            },
            [&](const SharedPixelDiffers& r) {
                std::vector<std::string> args = with_file(pixel(r.at, r.value));
                // Gives nine arguments: the file, then picture, x, y and value for each of the two
                // pixels.
                for (std::string& a : pixel(r.other, r.other_value)) args.push_back(std::move(a));
                return Refusal{Msg::SharedPixelDiffers, std::move(args)};
            },
            [&](const PixelNotStored& r) {
                return Refusal{Msg::PixelNotStored, with_file(pixel(r.at, r.value))};
            },
            [&](const GalTooLarge&) { return cannot_pack("a GAL file of 256 MiB or more cannot be rebuilt"); },
            [&](const SegmentNotPackable& r) {
                return cannot_pack("segment " + str(std::int64_t{r.segment}) + " cannot be packed: " + r.reason);
            },
            [&](const FramesDisagree& r) {
                std::string pictures;
                // The separator goes before each name but the first, so two frames read "a, b".
                // Without `names.frame` the file's name is repeated once per frame.
                for (const std::int64_t f : r.frames) pictures += (pictures.empty() ? "" : ", ") + frame(f);
                return Refusal{Msg::FramesDisagree,
                               {file, pictures, frame(r.at.frame), str(r.at.x), str(r.at.y), str(std::int64_t{r.shown}),
                                str(std::int64_t{r.wanted})}};
            },
            [&](const FrameCountChanged& r) {
                return Refusal{Msg::VerifyCount, {file, str(r.made), str(r.expected)}};
            },
            [&](const ColourNotAllowed& r) {
                std::string nearest;
                for (const NearEntry& n : r.nearest) {
                    // Each entry reads as its index and colour, such as "5 (255, 128, 0)"; with no
                    // near entries the argument stays an empty string but keeps its place.
                    nearest += (nearest.empty() ? "" : ", ") + str(std::int64_t{n.entry}) + " " + rgb_text(n.colour);
                }
                // Starts with the picture and leaves the file out, so `with_file` is not used.
                return Refusal{Msg::ColourNotAllowed,
                               {frame(r.at.frame), str(r.at.x), str(r.at.y), rgb_text(r.colour), nearest}};
            },
            [&](const PartlyTransparent& r) {
                return Refusal{Msg::PartlyTransparent,
                               {frame(r.at.frame), str(r.at.x), str(r.at.y), str(std::int64_t{r.alpha})}};
            },
        },
        problem);
}

}  // namespace vorkel::pack
