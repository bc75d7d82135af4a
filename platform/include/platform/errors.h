#pragma once
// Error returns that show the hidden return in their name, and the exception boundary of ABI members.
#include <exception>
#include <new>
#include <stdexcept>

#include "platform/hresult.h"

#define RETURN_IF_FAILED(expr)                    \
    do {                                          \
        const HRESULT vs_hr_ = (expr);            \
        if (FAILED(vs_hr_)) return vs_hr_;        \
    } while (0)
#define RETURN_HR_IF(hr, condition)               \
    do {                                          \
        if (condition) return (hr);               \
    } while (0)
#define RETURN_HR_IF_NULL(hr, ptr)                \
    do {                                          \
        if ((ptr) == nullptr) return (hr);        \
    } while (0)
#define RETURN_HR(hr) return (hr)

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
#define CATCH_RETURN() \
    catch (...) { return ::platform::hresult_from_caught_exception(); }
