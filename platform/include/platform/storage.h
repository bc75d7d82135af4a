#pragma once
// Streams and storages (structured storage).
#include <cstdint>
#include <vector>

#include "platform/objidl.h"

inline constexpr DWORD STGM_DIRECT = 0x00000000;
inline constexpr DWORD STGM_TRANSACTED = 0x00010000;
inline constexpr DWORD STGM_SIMPLE = 0x08000000;
inline constexpr DWORD STGM_READ = 0x00000000;
inline constexpr DWORD STGM_WRITE = 0x00000001;
inline constexpr DWORD STGM_READWRITE = 0x00000002;
inline constexpr DWORD STGM_SHARE_DENY_NONE = 0x00000040;
inline constexpr DWORD STGM_SHARE_DENY_READ = 0x00000030;
inline constexpr DWORD STGM_SHARE_DENY_WRITE = 0x00000020;
inline constexpr DWORD STGM_SHARE_EXCLUSIVE = 0x00000010;
inline constexpr DWORD STGM_PRIORITY = 0x00040000;
inline constexpr DWORD STGM_DELETEONRELEASE = 0x04000000;
inline constexpr DWORD STGM_NOSCRATCH = 0x00100000;
inline constexpr DWORD STGM_CREATE = 0x00001000;
inline constexpr DWORD STGM_CONVERT = 0x00020000;
inline constexpr DWORD STGM_FAILIFTHERE = 0x00000000;
inline constexpr DWORD STGM_NOSNAPSHOT = 0x00200000;
inline constexpr DWORD STGM_DIRECT_SWMR = 0x00400000;

enum STGTY : DWORD { STGTY_STORAGE = 1, STGTY_STREAM = 2, STGTY_LOCKBYTES = 3, STGTY_PROPERTY = 4 };
enum STREAM_SEEK : DWORD { STREAM_SEEK_SET = 0, STREAM_SEEK_CUR = 1, STREAM_SEEK_END = 2 };
enum STATFLAG : DWORD { STATFLAG_DEFAULT = 0, STATFLAG_NONAME = 1, STATFLAG_NOOPEN = 2 };
enum STGC : DWORD {
    STGC_DEFAULT = 0,
    STGC_OVERWRITE = 1,
    STGC_ONLYIFCURRENT = 2,
    STGC_DANGEROUSLYCOMMITMERELYTODISKCACHE = 4,
    STGC_CONSOLIDATE = 8
};
enum STGMOVE : DWORD { STGMOVE_MOVE = 0, STGMOVE_COPY = 1, STGMOVE_SHALLOWCOPY = 2 };
// <fcntl.h> under _GNU_SOURCE defines an obsolete LOCK_WRITE macro; the platform's name wins.
#ifdef LOCK_WRITE
#undef LOCK_WRITE
#endif
enum LOCKTYPE : DWORD { LOCK_WRITE = 1, LOCK_EXCLUSIVE = 2, LOCK_ONLYONCE = 4 };

struct STATSTG {
    LPOLESTR pwcsName;  // from the task allocator; null with STATFLAG_NONAME
    DWORD type;
    ULARGE_INTEGER cbSize;
    FILETIME mtime;
    FILETIME ctime;
    FILETIME atime;
    DWORD grfMode;
    DWORD grfLocksSupported;
    CLSID clsid;
    DWORD grfStateBits;
    DWORD reserved;
};

using SNB = LPOLESTR*;

struct ISequentialStream : IUnknown {
    virtual HRESULT Read(void* pv, ULONG cb, ULONG* pcbRead) noexcept = 0;
    virtual HRESULT Write(const void* pv, ULONG cb, ULONG* pcbWritten) noexcept = 0;
};
PLATFORM_INTERFACE(ISequentialStream, IUnknown, "0C733A30-2A1C-11CE-ADE5-00AA0044773D");

struct IStream : ISequentialStream {
    virtual HRESULT Seek(LARGE_INTEGER dlibMove, DWORD dwOrigin, ULARGE_INTEGER* plibNewPosition) noexcept = 0;
    virtual HRESULT SetSize(ULARGE_INTEGER libNewSize) noexcept = 0;
    virtual HRESULT CopyTo(IStream* pstm, ULARGE_INTEGER cb, ULARGE_INTEGER* pcbRead,
                           ULARGE_INTEGER* pcbWritten) noexcept = 0;
    virtual HRESULT Commit(DWORD grfCommitFlags) noexcept = 0;
    virtual HRESULT Revert() noexcept = 0;
    virtual HRESULT LockRegion(ULARGE_INTEGER libOffset, ULARGE_INTEGER cb, DWORD dwLockType) noexcept = 0;
    virtual HRESULT UnlockRegion(ULARGE_INTEGER libOffset, ULARGE_INTEGER cb, DWORD dwLockType) noexcept = 0;
    virtual HRESULT Stat(STATSTG* pstatstg, DWORD grfStatFlag) noexcept = 0;
    virtual HRESULT Clone(IStream** ppstm) noexcept = 0;
};
PLATFORM_INTERFACE(IStream, ISequentialStream, "0000000C-0000-0000-C000-000000000046");

struct IEnumSTATSTG : IUnknown {
    virtual HRESULT Next(ULONG celt, STATSTG* rgelt, ULONG* pceltFetched) noexcept = 0;
    virtual HRESULT Skip(ULONG celt) noexcept = 0;
    virtual HRESULT Reset() noexcept = 0;
    virtual HRESULT Clone(IEnumSTATSTG** ppenum) noexcept = 0;
};
PLATFORM_INTERFACE(IEnumSTATSTG, IUnknown, "0000000D-0000-0000-C000-000000000046");

struct IStorage : IUnknown {
    virtual HRESULT CreateStream(const OLECHAR* pwcsName, DWORD grfMode, DWORD reserved1, DWORD reserved2,
                                 IStream** ppstm) noexcept = 0;
    virtual HRESULT OpenStream(const OLECHAR* pwcsName, void* reserved1, DWORD grfMode, DWORD reserved2,
                               IStream** ppstm) noexcept = 0;
    virtual HRESULT CreateStorage(const OLECHAR* pwcsName, DWORD grfMode, DWORD reserved1, DWORD reserved2,
                                  IStorage** ppstg) noexcept = 0;
    virtual HRESULT OpenStorage(const OLECHAR* pwcsName, IStorage* pstgPriority, DWORD grfMode, SNB snbExclude,
                                DWORD reserved, IStorage** ppstg) noexcept = 0;
    virtual HRESULT CopyTo(DWORD ciidExclude, const IID* rgiidExclude, SNB snbExclude, IStorage* pstgDest) noexcept = 0;
    virtual HRESULT MoveElementTo(const OLECHAR* pwcsName, IStorage* pstgDest, const OLECHAR* pwcsNewName,
                                  DWORD grfFlags) noexcept = 0;
    virtual HRESULT Commit(DWORD grfCommitFlags) noexcept = 0;
    virtual HRESULT Revert() noexcept = 0;
    virtual HRESULT EnumElements(DWORD reserved1, void* reserved2, DWORD reserved3, IEnumSTATSTG** ppenum) noexcept = 0;
    virtual HRESULT DestroyElement(const OLECHAR* pwcsName) noexcept = 0;
    virtual HRESULT RenameElement(const OLECHAR* pwcsOldName, const OLECHAR* pwcsNewName) noexcept = 0;
    virtual HRESULT SetElementTimes(const OLECHAR* pwcsName, const FILETIME* pctime, const FILETIME* patime,
                                    const FILETIME* pmtime) noexcept = 0;
    virtual HRESULT SetClass(REFCLSID clsid) noexcept = 0;
    virtual HRESULT SetStateBits(DWORD grfStateBits, DWORD grfMask) noexcept = 0;
    virtual HRESULT Stat(STATSTG* pstatstg, DWORD grfStatFlag) noexcept = 0;
};
PLATFORM_INTERFACE(IStorage, IUnknown, "0000000B-0000-0000-C000-000000000046");

// Compound files on disk. A root opened or created with STGM_TRANSACTED keeps its changes
// until Commit; a direct root writes them at Commit and when its last object is released.
// Either way the file is replaced atomically (new file beside it, flushed, renamed over it).
HRESULT StgCreateDocfile(const OLECHAR* pwcsName, DWORD grfMode, DWORD reserved, IStorage** ppstgOpen) noexcept;
HRESULT StgOpenStorage(const OLECHAR* pwcsName, IStorage* pstgPriority, DWORD grfMode, SNB snbExclude, DWORD reserved,
                       IStorage** ppstgOpen) noexcept;
// S_OK for a compound file, S_FALSE for another file, STG_E_FILENOTFOUND when it cannot be opened.
HRESULT StgIsStorageFile(const OLECHAR* pwcsName) noexcept;

namespace platform {

// StgCreateDocfile with a choice of sector size: 512 (version 3) or 4096 (version 4).
HRESULT create_docfile(const OLECHAR* path, DWORD grfMode, unsigned sector_size, IStorage** ppstg) noexcept;

// A storage held in memory, read-write; sector_size chooses the version of the bytes it saves to.
HRESULT create_memory_storage(IStorage** ppstg, unsigned sector_size = 512) noexcept;
// A storage in memory over a copy of the bytes of a compound file; the bytes are checked as a file's are.
HRESULT open_memory_storage(const void* data, std::size_t size, DWORD grfMode, IStorage** ppstg) noexcept;
// The compound-file bytes of the tree below a root storage made by this platform (memory or file),
// including uncommitted changes. E_INVALIDARG for a storage of another origin or a non-root storage.
HRESULT save_storage_bytes(IStorage* root, std::vector<std::uint8_t>& out) noexcept;

}  // namespace platform
