// Opening and creating compound files and memory storages, and the atomic commit of a file.
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/errors.h"
#include "platform/storage.h"
#include "platform/strings.h"
#include "storage/compound_io.h"
#include "storage/format.h"
#include "storage/objects.h"

namespace platform::storage {

std::shared_ptr<document> make_document() {
    return std::shared_ptr<document>(new document, [](document* d) {
        // A direct root's changes reach the file when its last object goes; there is no one left
        // to tell of a failure, and the old file stays whole if it happens.
        if (!d->path.empty() && !d->transacted && d->writable && d->dirty) (void)commit_file(*d);
        delete d;
    });
}

HRESULT commit_file(document& doc, bool durable) noexcept try {
    const std::string& path = doc.path;
    std::string::size_type slash = path.rfind('/');
    std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    std::string tmp = dir + "/." + base + ".XXXXXX";
    int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
    if (fd < 0) return errno == ENOENT || errno == ENOTDIR ? STG_E_PATHNOTFOUND : hresult_from_write_errno(errno);
    auto fail = [&](HRESULT hr) {
        ::close(fd);
        ::unlink(tmp.c_str());
        return hr;
    };
    // The new file keeps the old one's permissions; a new file gets the usual ones.
    struct stat st {};
    mode_t perms = ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0644;
    (void)::fchmod(fd, perms);

    written_layout layout;
    std::uint64_t size = 0;
    {
        fd_sink sink(fd);
        HRESULT hr = write_compound(doc, sink, &layout);
        if (SUCCEEDED(hr)) hr = sink.flush();
        if (FAILED(hr)) return fail(hr);
        size = sink.written();
    }
    if (durable && ::fsync(fd) != 0) return fail(hresult_from_write_errno(errno));
    if (::rename(tmp.c_str(), path.c_str()) != 0) return fail(hresult_from_write_errno(errno));
    if (durable) {
        // The rename itself is made durable through the folder.
        int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dfd >= 0) {
            (void)::fsync(dfd);
            ::close(dfd);
        }
    }
    // The new file is now the source of every stream not held open.
    adopt_layout(doc, layout, std::make_shared<file_source>(fd, size));
    return S_OK;
}
CATCH_RETURN()

namespace {

HRESULT check_root_mode(DWORD grfMode) noexcept {
    RETURN_HR_IF(STG_E_INVALIDFLAG, (grfMode & 3) == 3);
    RETURN_HR_IF(STG_E_INVALIDFLAG,
                 (grfMode & (STGM_CONVERT | STGM_DELETEONRELEASE | STGM_PRIORITY | STGM_SIMPLE)) != 0);
    return S_OK;
}

HRESULT path_of(const OLECHAR* name, std::string& out) {
    RETURN_HR_IF(STG_E_INVALIDNAME, name == nullptr || *name == 0);
    out = utf16_to_utf8(name);
    return S_OK;
}

}  // namespace
}  // namespace platform::storage

using namespace platform::storage;
using platform::com_ptr;
using platform::make;

HRESULT StgCreateDocfile(const OLECHAR* pwcsName, DWORD grfMode, DWORD, IStorage** ppstgOpen) noexcept {
    return platform::create_docfile(pwcsName, grfMode, 512, ppstgOpen);
}

HRESULT platform::create_docfile(const OLECHAR* path, DWORD grfMode, unsigned sector_size, IStorage** ppstg) noexcept
    try {
    RETURN_HR_IF_NULL(STG_E_INVALIDPOINTER, ppstg);
    *ppstg = nullptr;
    RETURN_HR_IF(STG_E_INVALIDPARAMETER, sector_size != 512 && sector_size != 4096);
    RETURN_IF_FAILED(check_root_mode(grfMode));
    RETURN_HR_IF(STG_E_INVALIDFLAG, !can_write(grfMode));
    if (path == nullptr) return create_memory_storage(ppstg, sector_size);
    std::string p;
    RETURN_IF_FAILED(path_of(path, p));
    struct stat st {};
    if (::stat(p.c_str(), &st) == 0) {
        RETURN_HR_IF(STG_E_FILEALREADYEXISTS, (grfMode & STGM_CREATE) == 0);
        RETURN_HR_IF(STG_E_ACCESSDENIED, S_ISDIR(st.st_mode) || ::access(p.c_str(), W_OK) != 0);
    }
    auto doc = make_document();
    doc->sector_size = sector_size;
    doc->path = p;
    doc->transacted = (grfMode & STGM_TRANSACTED) != 0;
    doc->writable = true;
    doc->dirty = true;
    // The file exists, as an empty compound file, from the moment it is created. It is not
    // flushed: until the first commit there is nothing in it to keep.
    if (HRESULT hr = commit_file(*doc, false); FAILED(hr)) {
        doc->dirty = false;  // nothing to write when the last reference goes
        return hr;
    }
    *ppstg = make<storage_object>(doc, doc->root, grfMode & ~STGM_CREATE, true).detach();
    return S_OK;
}
CATCH_RETURN()

HRESULT StgOpenStorage(const OLECHAR* pwcsName, IStorage* pstgPriority, DWORD grfMode, SNB snbExclude, DWORD,
                       IStorage** ppstgOpen) noexcept try {
    RETURN_HR_IF_NULL(STG_E_INVALIDPOINTER, ppstgOpen);
    *ppstgOpen = nullptr;
    RETURN_HR_IF(STG_E_INVALIDFUNCTION, pstgPriority != nullptr || snbExclude != nullptr);
    RETURN_IF_FAILED(check_root_mode(grfMode));
    RETURN_HR_IF(STG_E_INVALIDFLAG, (grfMode & STGM_CREATE) != 0);
    std::string p;
    RETURN_IF_FAILED(path_of(pwcsName, p));
    std::unique_ptr<byte_source> io;
    RETURN_IF_FAILED(open_file_source(p, io));
    if (can_write(grfMode)) {
        // Commit replaces the file, so the folder must be writable as well as the file.
        std::string::size_type slash = p.rfind('/');
        std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : p.substr(0, slash));
        RETURN_HR_IF(STG_E_ACCESSDENIED, ::access(p.c_str(), W_OK) != 0 || ::access(dir.c_str(), W_OK) != 0);
    }
    auto doc = make_document();
    RETURN_IF_FAILED(read_compound(std::shared_ptr<byte_source>(std::move(io)), *doc));
    doc->path = p;
    doc->transacted = (grfMode & STGM_TRANSACTED) != 0;
    doc->writable = can_write(grfMode);
    *ppstgOpen = make<storage_object>(doc, doc->root, grfMode, true).detach();
    return S_OK;
}
CATCH_RETURN()

HRESULT StgIsStorageFile(const OLECHAR* pwcsName) noexcept try {
    std::string p;
    RETURN_IF_FAILED(path_of(pwcsName, p));
    std::unique_ptr<byte_source> io;
    RETURN_IF_FAILED(open_file_source(p, io));
    std::uint8_t sig[8];
    if (io->size() < 8 || !io->read_at(0, sig, 8)) return S_FALSE;
    return std::memcmp(sig, file_signature, 8) == 0 ? S_OK : S_FALSE;
}
CATCH_RETURN()

HRESULT platform::create_memory_storage(IStorage** ppstg, unsigned sector_size) noexcept try {
    RETURN_HR_IF_NULL(STG_E_INVALIDPOINTER, ppstg);
    *ppstg = nullptr;
    RETURN_HR_IF(STG_E_INVALIDPARAMETER, sector_size != 512 && sector_size != 4096);
    auto doc = make_document();
    doc->sector_size = sector_size;
    *ppstg = make<storage_object>(doc, doc->root, STGM_READWRITE | STGM_SHARE_EXCLUSIVE, true).detach();
    return S_OK;
}
CATCH_RETURN()

HRESULT platform::open_memory_storage(const void* data, std::size_t size, DWORD grfMode, IStorage** ppstg) noexcept
    try {
    RETURN_HR_IF_NULL(STG_E_INVALIDPOINTER, ppstg);
    *ppstg = nullptr;
    RETURN_HR_IF(STG_E_INVALIDPOINTER, data == nullptr && size > 0);
    RETURN_IF_FAILED(check_root_mode(grfMode));
    auto* b = static_cast<const std::uint8_t*>(data);
    auto io = std::make_shared<memory_source>(std::vector<std::uint8_t>(b, b + size));
    auto doc = make_document();
    RETURN_IF_FAILED(read_compound(std::move(io), *doc));
    doc->writable = can_write(grfMode);
    *ppstg = make<storage_object>(doc, doc->root, grfMode, true).detach();
    return S_OK;
}
CATCH_RETURN()

HRESULT platform::save_storage_bytes(IStorage* root, std::vector<std::uint8_t>& out) noexcept try {
    RETURN_HR_IF_NULL(E_INVALIDARG, root);
    com_ptr<IStorageInternal> internal;
    RETURN_HR_IF(E_INVALIDARG, FAILED(root->QueryInterface(uuidof<IStorageInternal>(), internal.put_void())));
    storage_object* s = internal->self();
    RETURN_HR_IF(E_INVALIDARG, !s->is_root());
    std::vector<std::uint8_t> bytes;
    vector_sink sink(bytes);
    RETURN_IF_FAILED(write_compound(s->doc(), sink, nullptr));
    out = std::move(bytes);
    return S_OK;
}
CATCH_RETURN()
