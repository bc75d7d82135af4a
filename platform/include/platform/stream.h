#pragma once
// Streams on memory and on files, and the class and object stream functions.
#include <cstddef>
#include <span>

#include "platform/storage.h"

// Writes the class identifier as 16 bytes in the GUID's little-endian memory layout.
HRESULT WriteClassStm(IStream* pStm, REFCLSID rclsid) noexcept;
// Reads 16 bytes written by WriteClassStm; STG_E_READFAULT when the stream ends first.
HRESULT ReadClassStm(IStream* pStm, CLSID* pclsid) noexcept;
// The class identifier of a storage (IStorage::Stat) and setting it (IStorage::SetClass).
HRESULT ReadClassStg(IStorage* pStg, CLSID* pclsid) noexcept;
HRESULT WriteClassStg(IStorage* pStg, REFCLSID rclsid) noexcept;

// Writes the object's class identifier, then the object through IPersistStream::Save(pStm, TRUE).
// A null object writes CLSID_NULL alone.
HRESULT OleSaveToStream(IPersistStream* pPStm, IStream* pStm) noexcept;
// Reads a class identifier, creates the object in process (CoCreateInstance) and loads it
// through IPersistStream, or IPersistStreamInit when that is all it answers. A stored
// CLSID_NULL (a null object) gives S_FALSE and a null *ppvObj.
HRESULT OleLoadFromStream(IStream* pStm, REFIID iidInterface, void** ppvObj) noexcept;

namespace platform {

// Memory streams grow as they are written and hold at most 0xFFFFFFFF bytes; a write or
// SetSize past that gives STG_E_MEDIUMFULL, an allocation that fails E_OUTOFMEMORY. Clones
// share the bytes and keep their own seek pointer. Stat gives no name. Commit and Revert
// have nothing to do (memory streams are always direct).
inline constexpr ULONGLONG memory_stream_max_size = 0xFFFFFFFFull;

// An empty memory stream.
HRESULT create_memory_stream(IStream** ppstm) noexcept;
// A memory stream holding a copy of size bytes at data, with its seek pointer at 0.
HRESULT create_memory_stream(const void* data, std::size_t size, IStream** ppstm) noexcept;

// The bytes of a memory stream made above (shared with its clones). E_NOINTERFACE for any
// other stream. The view stays valid until the next Write or SetSize through any clone.
HRESULT memory_stream_bytes(IStream* stream, std::span<const BYTE>* bytes) noexcept;
// The same, empty for a stream that is not a memory stream.
std::span<const BYTE> memory_stream_bytes(IStream* stream) noexcept;

// A stream over a file. grfMode:
//   access   STGM_READ (reads only), STGM_WRITE (writes only), STGM_READWRITE; an access
//            the stream was not opened for gives STG_E_ACCESSDENIED.
//   creation STGM_CREATE creates the file or empties an existing one (it needs write
//            access); otherwise the file must exist (STG_E_FILENOTFOUND).
//   STGM_DELETEONRELEASE removes the file when the last stream over it is released.
// Sharing flags are accepted and not enforced. Writes go straight to the file; Commit
// flushes it to the disk, Revert has nothing to undo. Stat names the path as given.
HRESULT create_file_stream(const char* path, DWORD grfMode, IStream** ppstm) noexcept;

}  // namespace platform
