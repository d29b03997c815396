// vorkel-extract's run: every convertible file of a source into an output
// directory, in parallel.
#pragma once

#include "extract/options.h"
#include "frontend/messages.h"

namespace vorkel::extract {

// Exit codes.
inline constexpr int kAllConverted = 0;
inline constexpr int kSomeFailed = 1;
inline constexpr int kCannotStart = 2;

// The whole run; returns the exit code. `progress` draws the status line.
int run_extract(const Options& options, frontend::Messages& messages, bool progress);

}  // namespace vorkel::extract
