/*
 * Draws a counter line on stderr with a carriage return and an erase-to-end escape, so each draw
 * overwrites the last; the destructor and interrupt erase it the same way.
 */
#include "progress.h"

#include <cstdio>
#include <unistd.h>

namespace acqmode {

progress::progress(std::string what, std::size_t total)
    : what_(std::move(what)), total_(total), terminal_(::isatty(STDERR_FILENO) == 1),
      last_(std::chrono::steady_clock::now()) {}

progress::~progress() {
    if (shown_) std::fprintf(stderr, "\r\033[K");
}

void progress::interrupt() {
    if (!shown_) return;
    std::fprintf(stderr, "\r\033[K");
    shown_ = false;
}

void progress::step() {
    ++done_;
    if (!terminal_) return;
    if (done_ < 200) return;
    auto now = std::chrono::steady_clock::now();
    // Redraws within 100 ms of the last are skipped, except the first draw and the step where
    // done_ reaches total_, so the final count always shows.
    if (shown_ && now - last_ < std::chrono::milliseconds(100) && done_ != total_) return;
    last_ = now;
    shown_ = true;
    if (total_) std::fprintf(stderr, "\r%s %zu/%zu\033[K", what_.c_str(), done_, total_);
    else std::fprintf(stderr, "\r%s %zu\033[K", what_.c_str(), done_);
    std::fflush(stderr);
}

}  // namespace acqmode
