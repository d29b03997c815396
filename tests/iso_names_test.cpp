// ISO 9660 names as a disc image's directory records hold them, made into
// the names the front ends show and match: the version after the last ';'
// goes whatever its number, with the dot a name without extension keeps;
// anything after ';' that is not a number is part of the name.
#include <gtest/gtest.h>

#include <string>

#include "frontend/disc_image.h"

namespace vorkel::frontend {
namespace {

TEST(IsoNames, VersionsOfAnyNumberAreDropped) {
    const struct {
        const char* recorded;
        const char* shown;
    } cases[] = {
        {"GAL.BIN;1", "GAL.BIN"},
        {"GAL.BIN;2", "GAL.BIN"},
        {"GAL.BIN;32767", "GAL.BIN"},
        {"ABC.;01", "ABC"},
        {"0.;1", "0"},
        {"0.", "0."},          // no version: the dot stays
        {"A.;", "A.;"},        // nothing after ';' is no version
        {"X;abc", "X;abc"},    // nor are letters
        {"X;1a", "X;1a"},      // nor a number with more after it
        {"A.B;1;2", "A.B;1"},  // only the last ';' starts a version
        {"README", "README"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(plain_iso_name(c.recorded), c.shown) << c.recorded;
}

}  // namespace
}  // namespace vorkel::frontend
