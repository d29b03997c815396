#include "frontend/interrupt.h"

namespace vorkel::frontend {
namespace {

// Set from the signal handler, so it must never take a lock.
std::atomic<bool> g_interrupted{false};
static_assert(std::atomic<bool>::is_always_lock_free);

extern "C" void on_signal(int) { g_interrupted = true; }

}  // namespace

bool interrupted() { return g_interrupted; }

const std::atomic<bool>& interrupt_flag() { return g_interrupted; }

InterruptGuard::InterruptGuard() {
    g_interrupted = false;
    struct sigaction sa {};
    sa.sa_handler = on_signal;
    ::sigemptyset(&sa.sa_mask);
    ::sigaction(SIGINT, &sa, &old_int_);
    ::sigaction(SIGTERM, &sa, &old_term_);
}

InterruptGuard::~InterruptGuard() {
    ::sigaction(SIGINT, &old_int_, nullptr);
    ::sigaction(SIGTERM, &old_term_, nullptr);
}

}  // namespace vorkel::frontend
