#include "stream/stream_common.h"

#include <algorithm>
#include <cerrno>
#include <memory>
#include <new>

namespace platform::stream_detail {

HRESULT seek_target(ULONGLONG current, ULONGLONG size, LARGE_INTEGER move, DWORD origin, ULONGLONG* target) noexcept {
    ULONGLONG base = 0;
    switch (origin) {
    case STREAM_SEEK_SET: base = 0; break;
    case STREAM_SEEK_CUR: base = current; break;
    case STREAM_SEEK_END: base = size; break;
    default: return STG_E_INVALIDFUNCTION;
    }
    // base <= max_position, so the sum cannot wrap in 128 bits nor in this check.
    const __int128 result = static_cast<__int128>(base) + move.QuadPart;
    if (result < 0 || result > static_cast<__int128>(max_position)) return STG_E_INVALIDFUNCTION;
    *target = static_cast<ULONGLONG>(result);
    return S_OK;
}

HRESULT hresult_from_errno(int err, HRESULT fallback) noexcept {
    switch (err) {
    case ENOENT: return STG_E_FILENOTFOUND;
    case ENOTDIR: return STG_E_PATHNOTFOUND;
    case EACCES:
    case EPERM:
    case EISDIR: return STG_E_ACCESSDENIED;
    case EROFS: return STG_E_DISKISWRITEPROTECTED;
    case EMFILE:
    case ENFILE: return STG_E_TOOMANYOPENFILES;
    case ENAMETOOLONG: return STG_E_INVALIDNAME;
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return STG_E_MEDIUMFULL;
    case ENOMEM: return E_OUTOFMEMORY;
    default: return fallback;
    }
}

HRESULT check_stat_flag(DWORD flag) noexcept {
    return (flag & ~DWORD(STATFLAG_NONAME | STATFLAG_NOOPEN)) ? STG_E_INVALIDFLAG : S_OK;
}

HRESULT copy_by_chunks(IStream* src, IStream* dst, ULARGE_INTEGER cb, ULARGE_INTEGER* pcbRead,
                       ULARGE_INTEGER* pcbWritten) noexcept {
    if (pcbRead) pcbRead->QuadPart = 0;
    if (pcbWritten) pcbWritten->QuadPart = 0;
    RETURN_HR_IF(STG_E_INVALIDPOINTER, dst == nullptr);
    constexpr ULONG chunk = 64 * 1024;
    std::unique_ptr<BYTE[]> buffer(new (std::nothrow) BYTE[chunk]);
    RETURN_HR_IF_NULL(E_OUTOFMEMORY, buffer);
    ULONGLONG total_read = 0, total_written = 0;
    HRESULT hr = S_OK;
    while (total_read < cb.QuadPart) {
        const ULONG want = static_cast<ULONG>(std::min<ULONGLONG>(chunk, cb.QuadPart - total_read));
        ULONG got = 0;
        hr = src->Read(buffer.get(), want, &got);
        if (FAILED(hr)) break;
        total_read += got;
        if (got == 0) break;
        ULONG put = 0;
        hr = dst->Write(buffer.get(), got, &put);
        total_written += put;
        if (FAILED(hr)) break;
        if (put < got) {
            hr = STG_E_MEDIUMFULL;
            break;
        }
        if (got < want) break;
    }
    if (pcbRead) pcbRead->QuadPart = total_read;
    if (pcbWritten) pcbWritten->QuadPart = total_written;
    return FAILED(hr) ? hr : S_OK;
}

}  // namespace platform::stream_detail
