#pragma once
// The serve command's apartment: the component's and the host's objects are apartment-threaded,
// so one thread makes every call into them. The HTTP threads hand it their work through a queue
// and an eventfd the apartment's loop polls beside the host's change descriptor; the caller
// waits for the result, and an exception thrown by the work reaches the caller.
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <type_traits>

namespace acqmode {

class apartment {
public:
    apartment();
    ~apartment();
    apartment(const apartment&) = delete;
    apartment& operator=(const apartment&) = delete;

    // Readable when work is waiting.
    int wake_fd() const noexcept { return wake_fd_; }

    // From any thread but the apartment's: runs `work` there and returns what it returns.
    template <class Work>
    auto call(Work&& work) -> std::invoke_result_t<Work> {
        using result = std::invoke_result_t<Work>;
        auto task = std::make_shared<std::packaged_task<result()>>(std::forward<Work>(work));
        std::future<result> done = task->get_future();
        post([task] { (*task)(); });
        return done.get();
    }

    // On the apartment's thread: runs the work handed in so far.
    void run_pending();

private:
    void post(std::function<void()> work);

    int wake_fd_ = -1;
    std::mutex lock_;
    std::deque<std::function<void()>> queue_;
};

}  // namespace acqmode
