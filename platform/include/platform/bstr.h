#pragma once
// Length-prefixed wide strings. Layout: a 32-bit byte count, the characters, then a
// NUL code unit; the BSTR points at the first character. A null BSTR is a valid empty
// string for every reader but stays distinguishable from an allocated empty one.
#include <string_view>
#include <utility>

#include "platform/types.h"

BSTR SysAllocString(const OLECHAR* psz) noexcept;
BSTR SysAllocStringLen(const OLECHAR* pch, UINT cch) noexcept;
BSTR SysAllocStringByteLen(const char* psz, UINT len) noexcept;
INT SysReAllocString(BSTR* pbstr, const OLECHAR* psz) noexcept;
INT SysReAllocStringLen(BSTR* pbstr, const OLECHAR* psz, UINT len) noexcept;
void SysFreeString(BSTR bstr) noexcept;
UINT SysStringLen(BSTR bstr) noexcept;
UINT SysStringByteLen(BSTR bstr) noexcept;

namespace platform {

// The characters of a BSTR as a view (empty for null).
inline std::u16string_view bstr_view(BSTR b) noexcept {
    return b ? std::u16string_view(b, SysStringLen(b)) : std::u16string_view();
}

// Owns one BSTR.
class unique_bstr {
public:
    unique_bstr() noexcept = default;
    explicit unique_bstr(BSTR b) noexcept : b_(b) {}
    // Allocates a copy; throws std::bad_alloc when the allocation fails.
    explicit unique_bstr(std::u16string_view s);
    unique_bstr(unique_bstr&& o) noexcept : b_(std::exchange(o.b_, nullptr)) {}
    unique_bstr& operator=(unique_bstr&& o) noexcept {
        if (this != &o) reset(std::exchange(o.b_, nullptr));
        return *this;
    }
    ~unique_bstr() { SysFreeString(b_); }

    BSTR get() const noexcept { return b_; }
    BSTR* put() noexcept {
        reset();
        return &b_;
    }
    void reset(BSTR b = nullptr) noexcept {
        SysFreeString(b_);
        b_ = b;
    }
    [[nodiscard]] BSTR release() noexcept { return std::exchange(b_, nullptr); }
    std::u16string_view view() const noexcept { return bstr_view(b_); }
    UINT length() const noexcept { return SysStringLen(b_); }
    explicit operator bool() const noexcept { return b_ != nullptr; }

private:
    BSTR b_ = nullptr;
};

}  // namespace platform
