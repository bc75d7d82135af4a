// The fault half of guarded calls: per-thread jump frames, process-wide signal handlers
// installed once, and an alternate signal stack per thread so that running out of stack
// inside a guard is caught too.
#include <csetjmp>
#include <csignal>
#include <sys/mman.h>
#include <unistd.h>

#include "platform/guard.h"

namespace platform::guard_detail {
namespace {

struct frame {
    sigjmp_buf env;
    frame* previous = nullptr;
    volatile int signal = 0;
    const void* volatile address = nullptr;
};

// This thread's alternate signal stack, made on its first guarded call unless the thread
// already has one (a sanitizer runtime gives each thread its own).
class alternate_stack {
public:
    void ensure() noexcept {
        if (checked_) return;
        checked_ = true;
        stack_t current{};
        if (sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE)) return;
        long min = sysconf(_SC_MINSIGSTKSZ);
        size_ = std::size_t(min > 0 ? min : 0) + k_size;
        void* p = mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
        if (p == MAP_FAILED) return;
        stack_t s{};
        s.ss_sp = p;
        s.ss_size = size_;
        if (sigaltstack(&s, nullptr) != 0) {
            munmap(p, size_);
            return;
        }
        memory_ = p;
    }
    ~alternate_stack() {
        if (!memory_) return;
        stack_t current{};
        if (sigaltstack(nullptr, &current) == 0 && current.ss_sp == memory_) {
            stack_t off{};
            off.ss_flags = SS_DISABLE;
            sigaltstack(&off, nullptr);
        }
        munmap(memory_, size_);
    }

private:
    static constexpr std::size_t k_size = 128 * 1024;
    bool checked_ = false;
    void* memory_ = nullptr;
    std::size_t size_ = 0;
};

// What a thread keeps for its guards, in one thread-local object: each guarded call reaches
// it once (in a shared library every thread-local access is a call into the loader).
struct thread_state {
    frame* top = nullptr;  // the innermost guard
    alternate_stack stack;
};
// Touched by run_guarded before any fault can occur, so reading it from the handler never
// allocates thread-local storage.
thread_local thread_state t_state;

constexpr int k_signals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL};
// The actions in place before ours, written once before our handlers go in.
struct sigaction g_previous[NSIG];

void reset_to_default(int sig) noexcept {
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(sig, &dfl, nullptr);
}

// A fault nobody guards: hand it to whoever handled it before us, or let it end the process.
void chain(int sig, siginfo_t* info, void* ucontext) noexcept {
    const struct sigaction& prev = g_previous[sig];
    if (prev.sa_flags & SA_SIGINFO) {
        if (prev.sa_sigaction) {
            prev.sa_sigaction(sig, info, ucontext);
            return;
        }
    } else if (prev.sa_handler != SIG_DFL && prev.sa_handler != SIG_IGN) {
        prev.sa_handler(sig);
        return;
    }
    // Ignoring a real fault would only fault again forever: take the default action.
    reset_to_default(sig);
    // A fault re-executes the instruction on return and dies; a sent signal must be sent again.
    if (!info || info->si_code <= 0) raise(sig);
}

void on_fault(int sig, siginfo_t* info, void* ucontext) noexcept {
    frame* f = t_state.top;
    // Only faults the kernel raised on this thread's own instructions; a signal sent with
    // kill() or raise() is not a fault of the guarded code.
    if (f && info && info->si_code > 0) {
        f->signal = sig;
        f->address = info->si_addr;
        siglongjmp(f->env, 1);
    }
    chain(sig, info, ucontext);
}

void install_handlers() noexcept {
    for (int sig : k_signals) {
        struct sigaction sa {};
        sa.sa_sigaction = &on_fault;
        sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
        sigemptyset(&sa.sa_mask);
        sigaction(sig, nullptr, &g_previous[sig]);
        sigaction(sig, &sa, nullptr);
    }
}

}  // namespace

HRESULT run_guarded(HRESULT (*body)(void*), void* context, guard_outcome* outcome) noexcept {
    // Once per process; a function-local static costs one load per call after that (no lock,
    // no thread-local state, unlike call_once).
    static const bool installed = (install_handlers(), true);
    (void)installed;
    thread_state& state = t_state;
    state.stack.ensure();
    if (outcome) *outcome = {};

    frame f;
    f.previous = state.top;
    // No signal mask is saved here (that would cost a system call per guarded call); the
    // fault path unblocks its own signal below instead.
    if (sigsetjmp(f.env, 0) == 0) {
        state.top = &f;
        HRESULT hr = body(context);
        state.top = f.previous;
        return hr;
    }
    state.top = f.previous;
    const int sig = f.signal;
    sigset_t unblock;
    sigemptyset(&unblock);
    sigaddset(&unblock, sig);
    pthread_sigmask(SIG_UNBLOCK, &unblock, nullptr);
    if (outcome) {
        outcome->kind = guard_outcome::fault;
        outcome->signal = sig;
        outcome->address = f.address;
    }
    return E_GUARD_FAULT;
}

}  // namespace platform::guard_detail
