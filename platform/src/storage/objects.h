#pragma once
// The COM objects over a document: storages, streams and the element enumerator.
#include <memory>
#include <vector>

#include "platform/implements.h"
#include "platform/storage.h"
#include "storage/document.h"

namespace platform::storage {

class storage_object;

// Lets the platform recognise its own storages behind an IStorage pointer.
struct IStorageInternal : IUnknown {
    virtual storage_object* self() noexcept = 0;
};
PLATFORM_INTERFACE(IStorageInternal, IUnknown, "6C0D9A52-3F1B-4E8A-9C77-2B5E1D4F8A10");

// Owns a document; a direct file-backed root is written out when the last object goes.
std::shared_ptr<document> make_document();
// Writes a file-backed document: new file beside it, flushed, renamed over the old one.
// Without `durable` the flushes are left to the system (for the empty file of a new storage).
[[nodiscard]] HRESULT commit_file(document& doc, bool durable = true) noexcept;

class storage_object final : public implements<storage_object, IStorage, IStorageInternal> {
public:
    // The root object (is_root) always stands for doc->root, which Revert may replace.
    storage_object(std::shared_ptr<document> doc, std::uint32_t node, DWORD mode, bool is_root) noexcept;
    ~storage_object() override;

    HRESULT CreateStream(const OLECHAR* pwcsName, DWORD grfMode, DWORD reserved1, DWORD reserved2,
                         IStream** ppstm) noexcept override;
    HRESULT OpenStream(const OLECHAR* pwcsName, void* reserved1, DWORD grfMode, DWORD reserved2,
                       IStream** ppstm) noexcept override;
    HRESULT CreateStorage(const OLECHAR* pwcsName, DWORD grfMode, DWORD reserved1, DWORD reserved2,
                          IStorage** ppstg) noexcept override;
    HRESULT OpenStorage(const OLECHAR* pwcsName, IStorage* pstgPriority, DWORD grfMode, SNB snbExclude, DWORD reserved,
                        IStorage** ppstg) noexcept override;
    HRESULT CopyTo(DWORD ciidExclude, const IID* rgiidExclude, SNB snbExclude, IStorage* pstgDest) noexcept override;
    HRESULT MoveElementTo(const OLECHAR* pwcsName, IStorage* pstgDest, const OLECHAR* pwcsNewName,
                          DWORD grfFlags) noexcept override;
    HRESULT Commit(DWORD grfCommitFlags) noexcept override;
    HRESULT Revert() noexcept override;
    HRESULT EnumElements(DWORD reserved1, void* reserved2, DWORD reserved3, IEnumSTATSTG** ppenum) noexcept override;
    HRESULT DestroyElement(const OLECHAR* pwcsName) noexcept override;
    HRESULT RenameElement(const OLECHAR* pwcsOldName, const OLECHAR* pwcsNewName) noexcept override;
    HRESULT SetElementTimes(const OLECHAR* pwcsName, const FILETIME* pctime, const FILETIME* patime,
                            const FILETIME* pmtime) noexcept override;
    HRESULT SetClass(REFCLSID clsid) noexcept override;
    HRESULT SetStateBits(DWORD grfStateBits, DWORD grfMask) noexcept override;
    HRESULT Stat(STATSTG* pstatstg, DWORD grfStatFlag) noexcept override;

    storage_object* self() noexcept override { return this; }

    document& doc() noexcept { return *doc_; }
    const std::shared_ptr<document>& doc_ptr() const noexcept { return doc_; }
    bool is_root() const noexcept { return is_root_; }
    // The element's node, or nil when it was destroyed or reverted.
    std::uint32_t current() const noexcept;

private:
    [[nodiscard]] HRESULT check(bool for_write, std::uint32_t& n) const noexcept;
    [[nodiscard]] HRESULT child_mode(DWORD grfMode) const noexcept;
    [[nodiscard]] HRESULT open_element(const OLECHAR* name, DWORD grfMode, bool create, std::uint8_t type,
                                       std::uint32_t& out) noexcept;
    [[nodiscard]] HRESULT copy_tree(std::uint32_t from, IStorage* dest, DWORD ciidExclude, const IID* rgiidExclude,
                                    SNB snbExclude);

    std::shared_ptr<document> doc_;
    std::uint32_t node_;
    std::uint64_t uid_;
    DWORD mode_;
    bool is_root_;
};

class stream_object final : public implements<stream_object, IStream> {
public:
    stream_object(std::shared_ptr<document> doc, std::uint32_t node, DWORD mode) noexcept;
    ~stream_object() override;

    HRESULT Read(void* pv, ULONG cb, ULONG* pcbRead) noexcept override;
    HRESULT Write(const void* pv, ULONG cb, ULONG* pcbWritten) noexcept override;
    HRESULT Seek(LARGE_INTEGER dlibMove, DWORD dwOrigin, ULARGE_INTEGER* plibNewPosition) noexcept override;
    HRESULT SetSize(ULARGE_INTEGER libNewSize) noexcept override;
    HRESULT CopyTo(IStream* pstm, ULARGE_INTEGER cb, ULARGE_INTEGER* pcbRead,
                   ULARGE_INTEGER* pcbWritten) noexcept override;
    HRESULT Commit(DWORD grfCommitFlags) noexcept override;
    HRESULT Revert() noexcept override;
    HRESULT LockRegion(ULARGE_INTEGER libOffset, ULARGE_INTEGER cb, DWORD dwLockType) noexcept override;
    HRESULT UnlockRegion(ULARGE_INTEGER libOffset, ULARGE_INTEGER cb, DWORD dwLockType) noexcept override;
    HRESULT Stat(STATSTG* pstatstg, DWORD grfStatFlag) noexcept override;
    HRESULT Clone(IStream** ppstm) noexcept override;

    void set_position(std::uint64_t p) noexcept { pos_ = p; }

private:
    // The stream's node, valid and with its bytes in memory, when the mode allows the access.
    [[nodiscard]] HRESULT check(bool for_write, bool for_read, node*& out) const noexcept;

    std::shared_ptr<document> doc_;
    std::uint32_t node_;
    std::uint64_t uid_;
    DWORD mode_;
    std::uint64_t pos_ = 0;
};

class enum_statstg final : public implements<enum_statstg, IEnumSTATSTG> {
public:
    using item_list = std::vector<std::pair<std::uint32_t, std::uint64_t>>;  // (node, uid)
    enum_statstg(std::shared_ptr<document> doc, std::shared_ptr<const item_list> items, std::size_t pos) noexcept
        : doc_(std::move(doc)), items_(std::move(items)), pos_(pos) {}

    HRESULT Next(ULONG celt, STATSTG* rgelt, ULONG* pceltFetched) noexcept override;
    HRESULT Skip(ULONG celt) noexcept override;
    HRESULT Reset() noexcept override;
    HRESULT Clone(IEnumSTATSTG** ppenum) noexcept override;

private:
    std::shared_ptr<document> doc_;
    std::shared_ptr<const item_list> items_;
    std::size_t pos_;
};

// Fills a STATSTG for an element; the name (unless STATFLAG_NONAME) comes from the task allocator.
[[nodiscard]] HRESULT fill_stat(const document& doc, std::uint32_t n, STATSTG* st, DWORD flag, DWORD mode) noexcept;
// The largest size a stream may have in this document's version.
std::uint64_t max_stream_size(const document& doc) noexcept;

inline bool can_read(DWORD mode) noexcept { return (mode & 3) != STGM_WRITE; }
inline bool can_write(DWORD mode) noexcept { return (mode & 3) == STGM_WRITE || (mode & 3) == STGM_READWRITE; }

}  // namespace platform::storage
