#pragma once
// What every stream of this folder shares: seek arithmetic, Stat validation, CopyTo by chunks.
#include "platform/errors.h"
#include "platform/storage.h"

namespace platform::stream_detail {

// Seek pointers stay within what a signed 64-bit file offset can name.
inline constexpr ULONGLONG max_position = 0x7FFFFFFFFFFFFFFFull;

// The position a Seek lands on. STREAM_SEEK_SET takes dlibMove as an absolute position, so
// a negative value is a position before the start, like any other result below 0:
// STG_E_INVALIDFUNCTION, as is an unknown origin.
[[nodiscard]] HRESULT seek_target(ULONGLONG current, ULONGLONG size, LARGE_INTEGER move, DWORD origin,
                                  ULONGLONG* target) noexcept;

// The storage code for a failed system call; `fallback` for errors without a closer one.
[[nodiscard]] HRESULT hresult_from_errno(int err, HRESULT fallback) noexcept;

[[nodiscard]] HRESULT check_stat_flag(DWORD flag) noexcept;

// Reads from src and writes to dst in bounded chunks until cb bytes are read or src ends.
// The counts report what was moved even when a write fails part-way.
[[nodiscard]] HRESULT copy_by_chunks(IStream* src, IStream* dst, ULARGE_INTEGER cb, ULARGE_INTEGER* pcbRead,
                                     ULARGE_INTEGER* pcbWritten) noexcept;

}  // namespace platform::stream_detail
