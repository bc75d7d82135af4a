// Streams over a file: one open file shared by a stream and its clones, each with its own
// seek pointer, so every read and write names its offset (pread/pwrite).
// The platform headers come first: <fcntl.h> defines LOCK_WRITE as a macro, which would
// break the LOCKTYPE enumeration declared there.
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/alloc.h"
#include "platform/implements.h"
#include "platform/stream.h"
#include "platform/strings.h"
#include "stream/stream_common.h"

namespace platform {
namespace {

using stream_detail::hresult_from_errno;

FILETIME filetime_from(const timespec& t) noexcept {
    // FILETIME counts 100 ns ticks from 1601-01-01.
    constexpr long long seconds_1601_to_1970 = 11644473600LL;
    const long long ticks = (static_cast<long long>(t.tv_sec) + seconds_1601_to_1970) * 10000000LL + t.tv_nsec / 100;
    const auto u = static_cast<ULONGLONG>(ticks < 0 ? 0 : ticks);
    return FILETIME{static_cast<DWORD>(u), static_cast<DWORD>(u >> 32)};
}

struct open_file {
    int fd = -1;
    std::string path;
    DWORD mode = 0;
    bool delete_on_release = false;

    open_file() = default;
    open_file(const open_file&) = delete;
    open_file& operator=(const open_file&) = delete;
    ~open_file() {
        if (fd >= 0) ::close(fd);
        if (delete_on_release) ::unlink(path.c_str());
    }
    bool can_read() const noexcept { return (mode & 3) != STGM_WRITE; }
    bool can_write() const noexcept { return (mode & 3) != STGM_READ; }
};

class file_stream final : public implements<file_stream, IStream> {
public:
    file_stream(std::shared_ptr<open_file> file, ULONGLONG position) noexcept
        : file_(std::move(file)), position_(position) {}

    HRESULT Read(void* pv, ULONG cb, ULONG* pcbRead) noexcept override {
        if (pcbRead) *pcbRead = 0;
        RETURN_HR_IF(STG_E_INVALIDPOINTER, pv == nullptr && cb != 0);
        RETURN_HR_IF(STG_E_ACCESSDENIED, !file_->can_read());
        ULONG done = 0;
        HRESULT hr = S_OK;
        while (done < cb) {
            const ssize_t n =
                ::pread(file_->fd, static_cast<BYTE*>(pv) + done, cb - done, static_cast<off_t>(position_ + done));
            if (n < 0) {
                if (errno == EINTR) continue;
                hr = hresult_from_errno(errno, STG_E_READFAULT);
                break;
            }
            if (n == 0) break;  // end of file: a short read is a successful one
            done += static_cast<ULONG>(n);
        }
        position_ += done;
        if (pcbRead) *pcbRead = done;
        return hr;
    }

    HRESULT Write(const void* pv, ULONG cb, ULONG* pcbWritten) noexcept override {
        if (pcbWritten) *pcbWritten = 0;
        RETURN_HR_IF(STG_E_ACCESSDENIED, !file_->can_write());
        if (cb == 0) return S_OK;
        RETURN_HR_IF(STG_E_INVALIDPOINTER, pv == nullptr);
        RETURN_HR_IF(STG_E_MEDIUMFULL, position_ + cb > stream_detail::max_position);
        ULONG done = 0;
        HRESULT hr = S_OK;
        while (done < cb) {
            const ssize_t n = ::pwrite(file_->fd, static_cast<const BYTE*>(pv) + done, cb - done,
                                       static_cast<off_t>(position_ + done));
            if (n < 0) {
                if (errno == EINTR) continue;
                hr = hresult_from_errno(errno, STG_E_WRITEFAULT);
                break;
            }
            if (n == 0) {
                hr = STG_E_MEDIUMFULL;
                break;
            }
            done += static_cast<ULONG>(n);
        }
        position_ += done;
        if (pcbWritten) *pcbWritten = done;
        return hr;
    }

    HRESULT Seek(LARGE_INTEGER dlibMove, DWORD dwOrigin, ULARGE_INTEGER* plibNewPosition) noexcept override {
        ULONGLONG size = 0;
        if (dwOrigin == STREAM_SEEK_END) RETURN_IF_FAILED(file_size(&size));
        ULONGLONG target = 0;
        RETURN_IF_FAILED(stream_detail::seek_target(position_, size, dlibMove, dwOrigin, &target));
        position_ = target;
        if (plibNewPosition) plibNewPosition->QuadPart = target;
        return S_OK;
    }

    HRESULT SetSize(ULARGE_INTEGER libNewSize) noexcept override {
        RETURN_HR_IF(STG_E_ACCESSDENIED, !file_->can_write());
        RETURN_HR_IF(STG_E_MEDIUMFULL, libNewSize.QuadPart > stream_detail::max_position);
        while (::ftruncate(file_->fd, static_cast<off_t>(libNewSize.QuadPart)) != 0) {
            if (errno == EINTR) continue;
            return hresult_from_errno(errno == EINVAL ? EFBIG : errno, STG_E_WRITEFAULT);
        }
        return S_OK;
    }

    HRESULT CopyTo(IStream* pstm, ULARGE_INTEGER cb, ULARGE_INTEGER* pcbRead,
                   ULARGE_INTEGER* pcbWritten) noexcept override {
        return stream_detail::copy_by_chunks(this, pstm, cb, pcbRead, pcbWritten);
    }

    HRESULT Commit(DWORD grfCommitFlags) noexcept override {
        if (!file_->can_write() || (grfCommitFlags & STGC_DANGEROUSLYCOMMITMERELYTODISKCACHE)) return S_OK;
        return ::fsync(file_->fd) == 0 ? S_OK : hresult_from_errno(errno, STG_E_WRITEFAULT);
    }
    HRESULT Revert() noexcept override { return S_OK; }
    HRESULT LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) noexcept override { return STG_E_INVALIDFUNCTION; }
    HRESULT UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) noexcept override { return STG_E_INVALIDFUNCTION; }

    HRESULT Stat(STATSTG* pstatstg, DWORD grfStatFlag) noexcept override {
        RETURN_HR_IF_NULL(STG_E_INVALIDPOINTER, pstatstg);
        *pstatstg = STATSTG{};
        RETURN_IF_FAILED(stream_detail::check_stat_flag(grfStatFlag));
        struct stat st {};
        if (::fstat(file_->fd, &st) != 0) return hresult_from_errno(errno, STG_E_READFAULT);
        STATSTG result{};
        result.type = STGTY_STREAM;
        result.cbSize.QuadPart = static_cast<ULONGLONG>(st.st_size);
        result.mtime = filetime_from(st.st_mtim);
        result.ctime = filetime_from(st.st_ctim);
        result.atime = filetime_from(st.st_atim);
        result.grfMode = file_->mode;
        if (!(grfStatFlag & STATFLAG_NONAME)) {
            try {
                const std::u16string name = utf8_to_utf16(file_->path);
                auto* copy = static_cast<LPOLESTR>(CoTaskMemAlloc((name.size() + 1) * sizeof(OLECHAR)));
                RETURN_HR_IF_NULL(STG_E_INSUFFICIENTMEMORY, copy);
                std::memcpy(copy, name.c_str(), (name.size() + 1) * sizeof(OLECHAR));
                result.pwcsName = copy;
            }
            CATCH_RETURN()
        }
        *pstatstg = result;
        return S_OK;
    }

    HRESULT Clone(IStream** ppstm) noexcept override {
        RETURN_HR_IF_NULL(STG_E_INVALIDPOINTER, ppstm);
        *ppstm = nullptr;
        try {
            *ppstm = make<file_stream>(file_, position_).detach();
            return S_OK;
        }
        CATCH_RETURN()
    }

private:
    [[nodiscard]] HRESULT file_size(ULONGLONG* size) const noexcept {
        struct stat st {};
        if (::fstat(file_->fd, &st) != 0) return hresult_from_errno(errno, STG_E_READFAULT);
        *size = static_cast<ULONGLONG>(st.st_size);
        return S_OK;
    }

    std::shared_ptr<open_file> file_;
    ULONGLONG position_;
};

}  // namespace

HRESULT create_file_stream(const char* path, DWORD grfMode, IStream** ppstm) noexcept {
    RETURN_HR_IF_NULL(STG_E_INVALIDPOINTER, ppstm);
    *ppstm = nullptr;
    RETURN_HR_IF_NULL(STG_E_INVALIDPOINTER, path);
    RETURN_HR_IF(STG_E_INVALIDNAME, *path == '\0');
    const DWORD access = grfMode & 3;
    const bool create = grfMode & STGM_CREATE;
    RETURN_HR_IF(STG_E_INVALIDFLAG, access == 3);
    // Truncating a file the stream may not write, or promising transactions a file stream
    // does not keep, would not do what the caller asked.
    RETURN_HR_IF(STG_E_INVALIDFLAG, create && access == STGM_READ);
    RETURN_HR_IF(STG_E_INVALIDFLAG, (grfMode & (STGM_TRANSACTED | STGM_CONVERT)) != 0);
    try {
        auto file = std::make_shared<open_file>();
        file->path = path;
        file->mode = grfMode;
        int flags = O_CLOEXEC | (access == STGM_READ ? O_RDONLY : access == STGM_WRITE ? O_WRONLY : O_RDWR);
        if (create) flags |= O_CREAT | O_TRUNC;
        int fd;
        do fd = ::open(path, flags, 0666);
        while (fd < 0 && errno == EINTR);
        if (fd < 0) {
            const int err = errno;
            // A missing folder on the way is a missing path rather than a missing file.
            if (err == ENOENT) {
                const auto slash = file->path.find_last_of('/');
                struct stat parent {};
                if (slash != std::string::npos && slash > 0 &&
                    ::stat(file->path.substr(0, slash).c_str(), &parent) != 0)
                    return STG_E_PATHNOTFOUND;
            }
            return hresult_from_errno(err, STG_E_ACCESSDENIED);
        }
        file->fd = fd;
        struct stat st {};
        if (::fstat(fd, &st) != 0) return hresult_from_errno(errno, STG_E_READFAULT);
        RETURN_HR_IF(STG_E_ACCESSDENIED, S_ISDIR(st.st_mode));
        RETURN_HR_IF(STG_E_INVALIDFUNCTION, !S_ISREG(st.st_mode));
        file->delete_on_release = grfMode & STGM_DELETEONRELEASE;
        *ppstm = make<file_stream>(std::move(file), 0).detach();
        return S_OK;
    }
    CATCH_RETURN()
}

}  // namespace platform
