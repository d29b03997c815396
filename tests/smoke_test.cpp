/*
 * Runs the program from a temporary folder with too few arguments, expecting a usage line.
 */
#include <gtest/gtest.h>

#include "tests/test_support.h"

TEST(Smoke, UsageLineWithCrLf) {
    vorkel::testing::TempDir dir;
    const auto exe = vorkel::testing::install_executable(dir.path());
    const auto r = vorkel::testing::run_program(exe, {"one"});
    EXPECT_EQ(r.exit_code, 1);
    // The match is exact, so a bare LF ending fails.
    EXPECT_EQ(r.out, "VORKEL file[.BIN] <CD-DRIVE>\r\n");
}
