#include "platform/bstr.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace {

constexpr std::size_t kPrefix = sizeof(std::uint32_t);
// Largest byte length the 32-bit prefix can hold, leaving room for prefix and terminator.
constexpr std::size_t kMaxBytes = 0xFFFFFFFFu - kPrefix - sizeof(OLECHAR);

std::uint32_t* header(BSTR b) noexcept {
    return reinterpret_cast<std::uint32_t*>(reinterpret_cast<char*>(b) - kPrefix);
}

// Allocates room for `bytes` bytes plus the terminator; copies `src` when given.
BSTR alloc_bytes(const void* src, std::size_t bytes) noexcept {
    if (bytes > kMaxBytes) return nullptr;
    auto* raw = static_cast<char*>(std::malloc(kPrefix + bytes + sizeof(OLECHAR)));
    if (!raw) return nullptr;
    std::uint32_t len = static_cast<std::uint32_t>(bytes);
    std::memcpy(raw, &len, kPrefix);
    if (src) std::memcpy(raw + kPrefix, src, bytes);
    else std::memset(raw + kPrefix, 0, bytes);
    // The terminator: a whole NUL code unit after the last byte, even for an odd byte count.
    raw[kPrefix + bytes] = 0;
    raw[kPrefix + bytes + 1] = 0;
    return reinterpret_cast<BSTR>(raw + kPrefix);
}

std::size_t wide_length(const OLECHAR* s) noexcept {
    std::size_t n = 0;
    while (s[n]) ++n;
    return n;
}

}  // namespace

BSTR SysAllocString(const OLECHAR* psz) noexcept {
    if (!psz) return nullptr;
    return alloc_bytes(psz, wide_length(psz) * sizeof(OLECHAR));
}

BSTR SysAllocStringLen(const OLECHAR* pch, UINT cch) noexcept {
    return alloc_bytes(pch, std::size_t(cch) * sizeof(OLECHAR));
}

BSTR SysAllocStringByteLen(const char* psz, UINT len) noexcept { return alloc_bytes(psz, len); }

INT SysReAllocStringLen(BSTR* pbstr, const OLECHAR* psz, UINT len) noexcept {
    if (!pbstr) return FALSE;
    // The source may point into the old string, so copy before freeing.
    BSTR fresh = alloc_bytes(psz, std::size_t(len) * sizeof(OLECHAR));
    if (!fresh) return FALSE;
    SysFreeString(*pbstr);
    *pbstr = fresh;
    return TRUE;
}

INT SysReAllocString(BSTR* pbstr, const OLECHAR* psz) noexcept {
    if (!pbstr) return FALSE;
    if (!psz) {
        SysFreeString(*pbstr);
        *pbstr = nullptr;
        return TRUE;
    }
    return SysReAllocStringLen(pbstr, psz, static_cast<UINT>(wide_length(psz)));
}

void SysFreeString(BSTR bstr) noexcept {
    if (bstr) std::free(header(bstr));
}

UINT SysStringLen(BSTR bstr) noexcept { return bstr ? *header(bstr) / sizeof(OLECHAR) : 0; }

UINT SysStringByteLen(BSTR bstr) noexcept { return bstr ? *header(bstr) : 0; }

namespace platform {
unique_bstr::unique_bstr(std::u16string_view s) : b_(SysAllocStringLen(s.data(), static_cast<UINT>(s.size()))) {
    if (!b_) throw std::bad_alloc();
}
}  // namespace platform
