/*
 * Reads and writes raw bytes for compound files. memory_source and file_source read an exact range
 * at an offset; file_source uses pread, so it keeps no file position. The sinks take sequential
 * writes. zeros feeds the virtual write from a static zero block. fd_sink collects writes in a 64
 * KiB buffer until flush() writes it out, and hresult_from_write_errno turns write errors into
 * storage codes.
 */
#include "storage/byte_io.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::storage {

bool memory_source::read_at(std::uint64_t off, void* buf, std::size_t n) noexcept {
    // The test is written as n > size - off, not off + n > size, so it cannot overflow; off <=
    // size stops the subtraction from wrapping. For example, with size 10, off 8 and n 3, 3 > 2
    // fails.
    if (off > bytes_.size() || n > bytes_.size() - off) return false;
    if (n) std::memcpy(buf, bytes_.data() + off, n);
    return true;
}

file_source::~file_source() { ::close(fd_); }

bool file_source::read_at(std::uint64_t off, void* buf, std::size_t n) noexcept {
    if (off > size_ || n > size_ - off) return false;
    auto* p = static_cast<char*>(buf);
    while (n) {
        // pread may return fewer bytes than asked, so the loop moves on by r; r == 0 means the
        // file ended before size_, and the read fails.
        ssize_t r = ::pread(fd_, p, n, static_cast<off_t>(off));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        p += r;
        off += static_cast<std::uint64_t>(r);
        n -= static_cast<std::size_t>(r);
    }
    return true;
}

HRESULT open_file_source(const std::string& path, std::unique_ptr<byte_source>& out) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // Any open error other than EACCES or EPERM is reported as not found.
    if (fd < 0) return errno == EACCES || errno == EPERM ? STG_E_ACCESSDENIED : STG_E_FILENOTFOUND;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return STG_E_FILENOTFOUND;
    }
    out = std::make_unique<file_source>(fd, static_cast<std::uint64_t>(st.st_size));
    return S_OK;
}

HRESULT byte_sink::zeros(std::size_t n) noexcept {
    static const std::uint8_t z[4096] = {};
    while (n) {
        std::size_t k = n < sizeof z ? n : sizeof z;
        RETURN_IF_FAILED(write(z, k));
        n -= k;
    }
    return S_OK;
}

HRESULT vector_sink::write(const void* p, std::size_t n) noexcept try {
    auto* b = static_cast<const std::uint8_t*>(p);
    out_.insert(out_.end(), b, b + n);
    return S_OK;
} catch (...) {
    return E_OUTOFMEMORY;
}

fd_sink::fd_sink(int fd) : fd_(fd), buf_(new std::uint8_t[buffer_size]) {}

HRESULT fd_sink::write(const void* p, std::size_t n) noexcept {
    auto* b = static_cast<const std::uint8_t*>(p);
    while (n) {
        // Flushes only when the buffer is full, so the last partial buffer waits for an explicit
        // flush().
        if (used_ == buffer_size) RETURN_IF_FAILED(flush());
        // k is the smaller of the free space and n: with used_ 65000 and n 1000, k is 536.
        std::size_t k = buffer_size - used_ < n ? buffer_size - used_ : n;
        std::memcpy(buf_.get() + used_, b, k);
        used_ += k;
        b += k;
        n -= k;
    }
    return S_OK;
}

HRESULT fd_sink::flush() noexcept {
    std::size_t off = 0;
    while (off < used_) {
        ssize_t r = ::write(fd_, buf_.get() + off, used_ - off);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return hresult_from_write_errno(errno);
        if (r == 0) return STG_E_WRITEFAULT;
        off += static_cast<std::size_t>(r);
    }
    written_ += used_;
    used_ = 0;
    return S_OK;
}

HRESULT hresult_from_write_errno(int err) noexcept {
    switch (err) {
    case ENOSPC:
    case EFBIG:
    case EDQUOT: return STG_E_MEDIUMFULL;
    case EACCES:
    case EPERM:
    case EROFS: return STG_E_ACCESSDENIED;
    default: return STG_E_WRITEFAULT;
    }
}

}  // namespace platform::storage
