#include "progress.h"

#include <unistd.h>

#include <cstdio>

namespace acqmode {

progress::progress(std::string what, std::size_t total)
    : what_(std::move(what)), total_(total), terminal_(::isatty(STDERR_FILENO) == 1),
      start_(std::chrono::steady_clock::now()), last_(start_) {}

progress::~progress() {
    if (shown_) std::fprintf(stderr, "\r\033[K");
}

void progress::step() {
    ++done_;
    if (!terminal_) return;
    auto now = std::chrono::steady_clock::now();
    // Short work stays quiet: nothing is shown in the first half second.
    if (now - start_ < std::chrono::milliseconds(500) || now - last_ < std::chrono::milliseconds(100)) return;
    last_ = now;
    shown_ = true;
    if (total_) std::fprintf(stderr, "\r%s %zu/%zu\033[K", what_.c_str(), done_, total_);
    else std::fprintf(stderr, "\r%s %zu\033[K", what_.c_str(), done_);
    std::fflush(stderr);
}

}  // namespace acqmode
