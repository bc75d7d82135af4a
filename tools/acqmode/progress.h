#pragma once
// Progress of long work on stderr, only when stderr is a terminal: "what n/total" rewritten in
// place from the 200th step on (short work stays quiet), at most ten times a second, and wiped
// when the work ends.
#include <chrono>
#include <cstddef>
#include <string>

namespace acqmode {

class progress {
public:
    explicit progress(std::string what, std::size_t total = 0);
    ~progress();
    progress(const progress&) = delete;
    progress& operator=(const progress&) = delete;

    void step();
    // Wipes the line so another message can be printed; the next step draws it again.
    void interrupt();

private:
    std::string what_;
    std::size_t total_;
    std::size_t done_ = 0;
    bool shown_ = false;
    bool terminal_;
    std::chrono::steady_clock::time_point last_;
};

}  // namespace acqmode
