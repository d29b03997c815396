// SIGINT and SIGTERM as the newer front ends take them. While an
// InterruptGuard lives, either signal only sets a flag; the program looks
// at it where stopping leaves nothing half done (between pictures, between
// files, between the steps of one file's rebuild), ends the run there and
// says so in its own words. A file being written when the signal comes is
// finished and renamed into place, or removed, before the run ends, so no
// temporary file is left and every file written so far is whole.
//
// The handler is installed without SA_RESTART, so a system call that waits
// (none should: inputs are opened without blocking and only regular files
// are read) returns EINTR rather than holding the run.
#pragma once

#include <signal.h>

#include <atomic>

namespace vorkel::frontend {

// True once SIGINT or SIGTERM came while a guard lived; cleared when the
// next guard is made.
bool interrupted();
// The same flag, for the parts of a run that keep a reference to it.
const std::atomic<bool>& interrupt_flag();

// Catches SIGINT and SIGTERM while it lives and puts back the handlers
// there were when it ends; one guard at a time.
class InterruptGuard {
public:
    InterruptGuard();
    ~InterruptGuard();
    InterruptGuard(const InterruptGuard&) = delete;
    InterruptGuard& operator=(const InterruptGuard&) = delete;

private:
    struct sigaction old_int_ {};
    struct sigaction old_term_ {};
};

}  // namespace vorkel::frontend
