#pragma once
// Guarded calls: run code that may misbehave (a host's member, a foreign library) so that a
// C++ exception or a machine fault (SIGSEGV, SIGBUS, SIGFPE, SIGILL) raised inside it becomes a
// failure code on the calling thread and the process goes on.
//
//     HRESULT hr = platform::guarded_call([&] { return host->Invoke(...); });
//
// Guards nest and are per thread. A fault outside any guard takes the action that was in
// place before the platform installed its handlers (usually: the process ends with a core).
// Leaving through a fault skips the destructors of the frames between the fault and the
// guard, so what those frames owned leaks; that is the price of going on at all.
#include <functional>
#include <type_traits>
#include <utility>

#include "platform/errors.h"

namespace platform {

// The code a guarded call returns when a machine fault ended it.
inline constexpr HRESULT E_GUARD_FAULT = E_FAIL;

// What ended a guarded call, for callers that trace it.
struct guard_outcome {
    enum kind_t { returned, exception, fault } kind = returned;
    int signal = 0;                 // the fault's signal number
    const void* address = nullptr;  // the faulting address the kernel reported
};

namespace guard_detail {
// Runs body(context) under a fault guard (the C++ part is caught inside body itself).
[[nodiscard]] HRESULT run_guarded(HRESULT (*body)(void*), void* context, guard_outcome* outcome) noexcept;
}  // namespace guard_detail

// Calls f() and returns its HRESULT (S_OK when f returns void). An exception gives the code
// that stands for it (hresult_error's own code, E_OUTOFMEMORY, E_FAIL...), a fault gives
// E_GUARD_FAULT. `outcome`, when given, says which of the three happened.
template <class F>
[[nodiscard]] HRESULT guarded_call(F&& f, guard_outcome* outcome = nullptr) noexcept {
    using callable = std::remove_reference_t<F>;
    struct context_t {
        callable* f;
        guard_outcome* outcome;
    } context{&f, outcome};
    auto body = [](void* p) noexcept -> HRESULT {
        auto* c = static_cast<context_t*>(p);
        try {
            if constexpr (std::is_void_v<std::invoke_result_t<callable&>>) {
                (*c->f)();
                return S_OK;
            } else {
                return static_cast<HRESULT>((*c->f)());
            }
        } catch (...) {
            if (c->outcome) c->outcome->kind = guard_outcome::exception;
            return hresult_from_caught_exception();
        }
    };
    return guard_detail::run_guarded(body, &context, outcome);
}

}  // namespace platform
