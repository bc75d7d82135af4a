#pragma once
// Error returns that show the hidden return in their name, and the exception boundary of ABI members.
#include <exception>
#include <new>
#include <stdexcept>
#include <type_traits>

#include "platform/hresult.h"

// Each macro checks its arguments when it is compiled: an HRESULT where an HRESULT is expected and a
// real condition (bool) where a condition is expected, so swapped arguments or a bare flag mask do
// not compile. A build without NDEBUG notes file, line and expression of each failure it returns
// through the trace sink.
#define RETURN_IF_FAILED(expr)                                                                                         \
    do {                                                                                                               \
        const HRESULT vs_hr_ = ::platform::error_detail::verify_hresult(expr);                                         \
        if (FAILED(vs_hr_)) return VS_NOTE_FAILURE(vs_hr_, #expr);                                                     \
    } while (0)
#define RETURN_HR_IF(hr, condition)                                                                                    \
    do {                                                                                                               \
        if (::platform::error_detail::verify_bool(condition))                                                          \
            return VS_NOTE_FAILURE(::platform::error_detail::verify_hresult(hr), #condition);                          \
    } while (0)
#define RETURN_HR_IF_NULL(hr, ptr)                                                                                     \
    do {                                                                                                               \
        if ((ptr) == nullptr) return VS_NOTE_FAILURE(::platform::error_detail::verify_hresult(hr), #ptr " is null");   \
    } while (0)
#define RETURN_HR(hr) return VS_NOTE_FAILURE(::platform::error_detail::verify_hresult(hr), #hr)

#ifdef NDEBUG
#define VS_NOTE_FAILURE(hr, expr) (hr)
#else
#define VS_NOTE_FAILURE(hr, expr) ::platform::error_detail::note_failure((hr), __FILE__, __LINE__, (expr))
#endif

namespace platform {
namespace error_detail {

template <class T>
constexpr HRESULT verify_hresult(T hr) noexcept {
    static_assert(std::is_same_v<T, HRESULT>, "an HRESULT is expected here");
    return hr;
}
template <class T>
constexpr bool verify_bool(T condition) noexcept {
    static_assert(std::is_same_v<T, bool>,
                  "a condition is expected here: compare a flag mask with != 0 and a pointer with nullptr");
    return condition;
}

// Writes "file(line): 0x........ from expr" to the trace sink when `hr` is a failure; returns `hr`.
HRESULT note_failure(HRESULT hr, const char* file, int line, const char* expr) noexcept;

}  // namespace error_detail
}  // namespace platform

namespace platform {

// Thrown inside a member to leave it with a given code through the boundary.
class hresult_error : public std::exception {
public:
    explicit hresult_error(HRESULT hr) noexcept : hr_(hr) {}
    HRESULT code() const noexcept { return hr_; }
    const char* what() const noexcept override { return "HRESULT failure"; }

private:
    HRESULT hr_;
};

inline void throw_if_failed(HRESULT hr) {
    if (FAILED(hr)) throw hresult_error(hr);
}

// Call inside a catch block: the code that stands for the exception in flight.
inline HRESULT hresult_from_caught_exception() noexcept {
    try {
        throw;
    } catch (const hresult_error& e) {
        return e.code();
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (const std::invalid_argument&) {
        return E_INVALIDARG;
    } catch (const std::out_of_range&) {
        return E_INVALIDARG;
    } catch (...) {
        return E_FAIL;
    }
}

}  // namespace platform

// Closes a try block at an ABI member: `try { ... } CATCH_RETURN()`.
#define CATCH_RETURN()                                                                                                 \
    catch (...) {                                                                                                      \
        return ::platform::hresult_from_caught_exception();                                                            \
    }
