#pragma once
// Owners for what the platform hands out to be freed by a function of its own: one template
// over the value and the function that gives it back, and the owners made of it (safe arrays;
// the counted arrays of task-allocated strings and of cookies that per-property browsing
// fills). A vector of values that clears them as it ends is std::vector<unique_variant>.
#include <utility>

#include "platform/alloc.h"
#include "platform/types.h"
#include "platform/variant.h"

namespace platform {

// Owns one value of type T; Free gives back what the value holds, and a value-initialised T
// holds nothing.
template <class T, void (*Free)(T&) noexcept>
class unique_owner {
public:
    unique_owner() noexcept : value_{} {}
    explicit unique_owner(T value) noexcept : value_(value) {}
    unique_owner(unique_owner&& o) noexcept : value_(std::exchange(o.value_, T{})) {}
    unique_owner& operator=(unique_owner&& o) noexcept {
        if (this != &o) reset(std::exchange(o.value_, T{}));
        return *this;
    }
    unique_owner(const unique_owner&) = delete;
    unique_owner& operator=(const unique_owner&) = delete;
    ~unique_owner() { Free(value_); }

    T& get() noexcept { return value_; }
    const T& get() const noexcept { return value_; }
    // Gives back what is held and hands out the value for an out-parameter.
    T* put() noexcept {
        reset();
        return &value_;
    }
    void reset(T value = T{}) noexcept {
        Free(value_);
        value_ = value;
    }
    [[nodiscard]] T release() noexcept { return std::exchange(value_, T{}); }

private:
    T value_;
};

namespace owner_detail {

inline void destroy_safearray(SAFEARRAY*& array) noexcept {
    if (array) (void)SafeArrayDestroy(array);
}
inline void free_task_strings(CALPOLESTR& strings) noexcept {
    if (strings.pElems)
        for (ULONG i = 0; i < strings.cElems; ++i) CoTaskMemFree(strings.pElems[i]);
    CoTaskMemFree(strings.pElems);
}
inline void free_task_cookies(CADWORD& cookies) noexcept { CoTaskMemFree(cookies.pElems); }

}  // namespace owner_detail

// A vector of them is an array of VARIANTs (DISPPARAMS::rgvarg) that clears its values.
static_assert(sizeof(unique_variant) == sizeof(VARIANT));

using unique_safearray = unique_owner<SAFEARRAY*, &owner_detail::destroy_safearray>;
// Each string and the array are task-allocated.
using unique_task_strings = unique_owner<CALPOLESTR, &owner_detail::free_task_strings>;
using unique_task_cookies = unique_owner<CADWORD, &owner_detail::free_task_cookies>;

}  // namespace platform
