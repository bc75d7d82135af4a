#pragma once
// Where a compound file's bytes come from and go to: a file descriptor or a buffer in memory.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/errors.h"

namespace platform::storage {

// Random-access reading of the bytes of an existing compound file.
class byte_source {
public:
    virtual ~byte_source() = default;
    virtual std::uint64_t size() const noexcept = 0;
    // Reads exactly n bytes at off; false when the range is not all there or the read fails.
    virtual bool read_at(std::uint64_t off, void* buf, std::size_t n) noexcept = 0;
};

class memory_source final : public byte_source {
public:
    explicit memory_source(std::vector<std::uint8_t> bytes) noexcept : bytes_(std::move(bytes)) {}
    std::uint64_t size() const noexcept override { return bytes_.size(); }
    bool read_at(std::uint64_t off, void* buf, std::size_t n) noexcept override;

private:
    std::vector<std::uint8_t> bytes_;
};

class file_source final : public byte_source {
public:
    // Takes ownership of fd.
    file_source(int fd, std::uint64_t size) noexcept : fd_(fd), size_(size) {}
    ~file_source() override;
    std::uint64_t size() const noexcept override { return size_; }
    bool read_at(std::uint64_t off, void* buf, std::size_t n) noexcept override;

private:
    int fd_;
    std::uint64_t size_;
};

// Opens a file for reading: STG_E_FILENOTFOUND, STG_E_ACCESSDENIED or S_OK.
[[nodiscard]] HRESULT open_file_source(const std::string& path, std::unique_ptr<byte_source>& out);

// Sequential writing of a new compound file.
class byte_sink {
public:
    virtual ~byte_sink() = default;
    [[nodiscard]] virtual HRESULT write(const void* p, std::size_t n) noexcept = 0;
    [[nodiscard]] HRESULT zeros(std::size_t n) noexcept;
};

class vector_sink final : public byte_sink {
public:
    explicit vector_sink(std::vector<std::uint8_t>& out) noexcept : out_(out) {}
    [[nodiscard]] HRESULT write(const void* p, std::size_t n) noexcept override;

private:
    std::vector<std::uint8_t>& out_;
};

// Buffers writes to a file descriptor it does not own; flush() before closing. The buffer is
// small enough to come from the heap's reused memory: a fresh mapping for every commit would
// cost a page fault per 4 KiB, more than the copying it saves.
class fd_sink final : public byte_sink {
public:
    explicit fd_sink(int fd);
    [[nodiscard]] HRESULT write(const void* p, std::size_t n) noexcept override;
    [[nodiscard]] HRESULT flush() noexcept;
    std::uint64_t written() const noexcept { return written_; }

private:
    static constexpr std::size_t buffer_size = 64 * 1024;
    int fd_;
    std::unique_ptr<std::uint8_t[]> buf_;
    std::size_t used_ = 0;
    std::uint64_t written_ = 0;
};

// The code for a failed write: a full disk or file-size limit is STG_E_MEDIUMFULL.
HRESULT hresult_from_write_errno(int err) noexcept;

}  // namespace platform::storage
