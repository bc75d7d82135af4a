/*
 * Keeps a mutex-guarded queue of work and an eventfd counter: post appends to the queue and adds
 * one to the counter to wake the apartment's loop, and run_pending resets the counter and then
 * drains the queue on the apartment's thread.
 */
#include "serve_apartment.h"

#include <cerrno>
#include <cstdint>
#include <sys/eventfd.h>
#include <system_error>
#include <unistd.h>

namespace acqmode {

apartment::apartment() : wake_fd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
    if (wake_fd_ < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
}

apartment::~apartment() { ::close(wake_fd_); }

void apartment::post(std::function<void()> work) {
    {
        std::lock_guard guard(lock_);
        queue_.push_back(std::move(work));
    }
    const std::uint64_t one = 1;
    (void)!::write(wake_fd_, &one, sizeof one);
}

void apartment::run_pending() {
    std::uint64_t count = 0;
    (void)!::read(wake_fd_, &count, sizeof count);
    while (true) {
        std::function<void()> work;
        {
            std::lock_guard guard(lock_);
            if (queue_.empty()) return;
            work = std::move(queue_.front());
            queue_.pop_front();
        }
        work();  // a packaged task: what it throws goes to its caller
    }
}

}  // namespace acqmode
