#pragma once
// The "Contents" stream of a storage: where a setting keeps its whole storage form and a
// collection its own properties, as the object's stream form (its property record).
#include "platform/com.h"
#include "platform/storage.h"

namespace acquiremode::persist {

inline constexpr const OLECHAR* contents_stream_name = u"Contents";
inline constexpr DWORD create_element_mode = STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE;
inline constexpr DWORD open_element_mode = STGM_READ | STGM_SHARE_EXCLUSIVE;

// Creates "Contents" and writes the object's stream form into it (sameAsLoad as clearDirty).
// E_FAIL when the object has no IPersistStreamInit; the creation's or the save's failure.
[[nodiscard]] HRESULT SaveContentsStream(IUnknown* object, IStorage* storage, BOOL sameAsLoad) noexcept;

// Opens "Contents" and loads the object's stream form from it. E_FAIL when the object has no
// IPersistStreamInit; the open's failure for a missing stream; otherwise the load's result.
[[nodiscard]] HRESULT LoadContentsStream(IUnknown* object, IStorage* storage) noexcept;

}  // namespace acquiremode::persist
