// Streams over a growable block of memory shared by a stream and its clones.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

#include "platform/implements.h"
#include "platform/stream.h"
#include "stream/stream_common.h"

namespace platform {
namespace {

// How memory_stream_bytes recognises our streams behind any IStream pointer.
struct IMemoryStreamBytes : IUnknown {
    virtual HRESULT GetBytes(std::span<const BYTE>* bytes) noexcept = 0;
};
PLATFORM_INTERFACE(IMemoryStreamBytes, IUnknown, "44FCC9C9-7179-4B9C-9CA3-0B208BF40D6A");

// One calloc block whose bytes past `size` are always zero: growing then only moves the
// size, and a large SetSize takes address space rather than touched memory until written.
class memory_block {
public:
    std::mutex lock;

    memory_block() = default;
    memory_block(const memory_block&) = delete;
    memory_block& operator=(const memory_block&) = delete;
    ~memory_block() { std::free(data_); }

    BYTE* data() const noexcept { return data_; }
    std::size_t size() const noexcept { return size_; }

    // Called with the lock held.
    [[nodiscard]] HRESULT resize(ULONGLONG size) noexcept {
        if (size <= size_) {
            if (size < size_) std::memset(data_ + size, 0, size_ - static_cast<std::size_t>(size));
            size_ = static_cast<std::size_t>(size);
            return S_OK;
        }
        if (size > memory_stream_max_size) return STG_E_MEDIUMFULL;
        const auto wanted = static_cast<std::size_t>(size);
        if (wanted > capacity_) {
            // Doubling keeps a run of small writes linear; when the doubled block cannot be
            // had, the exact size may still be.
            std::size_t capacity = std::max(wanted, std::min<std::size_t>(capacity_ * 2, memory_stream_max_size));
            auto* fresh = static_cast<BYTE*>(std::calloc(capacity, 1));
            if (!fresh && capacity != wanted) fresh = static_cast<BYTE*>(std::calloc(capacity = wanted, 1));
            if (!fresh) return E_OUTOFMEMORY;
            if (size_) std::memcpy(fresh, data_, size_);
            std::free(data_);
            data_ = fresh;
            capacity_ = capacity;
        }
        size_ = wanted;
        return S_OK;
    }

private:
    BYTE* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

class memory_stream final : public implements<memory_stream, IStream, IMemoryStreamBytes> {
public:
    memory_stream(std::shared_ptr<memory_block> block, ULONGLONG position) noexcept
        : block_(std::move(block)), position_(position) {}

    HRESULT Read(void* pv, ULONG cb, ULONG* pcbRead) noexcept override {
        if (pcbRead) *pcbRead = 0;
        RETURN_HR_IF(STG_E_INVALIDPOINTER, pv == nullptr && cb != 0);
        std::lock_guard guard(block_->lock);
        const ULONGLONG size = block_->size();
        const ULONG n = position_ >= size ? 0 : static_cast<ULONG>(std::min<ULONGLONG>(cb, size - position_));
        if (n) std::memcpy(pv, block_->data() + position_, n);
        position_ += n;
        if (pcbRead) *pcbRead = n;
        return S_OK;
    }

    HRESULT Write(const void* pv, ULONG cb, ULONG* pcbWritten) noexcept override {
        if (pcbWritten) *pcbWritten = 0;
        if (cb == 0) return S_OK;
        RETURN_HR_IF(STG_E_INVALIDPOINTER, pv == nullptr);
        std::lock_guard guard(block_->lock);
        const ULONGLONG end = position_ + cb;  // position_ <= max_position: no wrap
        if (end > block_->size()) RETURN_IF_FAILED(block_->resize(end));
        std::memcpy(block_->data() + position_, pv, cb);
        position_ = end;
        if (pcbWritten) *pcbWritten = cb;
        return S_OK;
    }

    HRESULT Seek(LARGE_INTEGER dlibMove, DWORD dwOrigin, ULARGE_INTEGER* plibNewPosition) noexcept override {
        std::lock_guard guard(block_->lock);
        ULONGLONG target = 0;
        RETURN_IF_FAILED(stream_detail::seek_target(position_, block_->size(), dlibMove, dwOrigin, &target));
        position_ = target;
        if (plibNewPosition) plibNewPosition->QuadPart = target;
        return S_OK;
    }

    HRESULT SetSize(ULARGE_INTEGER libNewSize) noexcept override {
        std::lock_guard guard(block_->lock);
        return block_->resize(libNewSize.QuadPart);
    }

    HRESULT CopyTo(IStream* pstm, ULARGE_INTEGER cb, ULARGE_INTEGER* pcbRead,
                   ULARGE_INTEGER* pcbWritten) noexcept override {
        return stream_detail::copy_by_chunks(this, pstm, cb, pcbRead, pcbWritten);
    }

    HRESULT Commit(DWORD) noexcept override { return S_OK; }
    HRESULT Revert() noexcept override { return S_OK; }
    HRESULT LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) noexcept override { return STG_E_INVALIDFUNCTION; }
    HRESULT UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) noexcept override { return STG_E_INVALIDFUNCTION; }

    HRESULT Stat(STATSTG* pstatstg, DWORD grfStatFlag) noexcept override {
        RETURN_HR_IF_NULL(STG_E_INVALIDPOINTER, pstatstg);
        *pstatstg = STATSTG{};
        RETURN_IF_FAILED(stream_detail::check_stat_flag(grfStatFlag));
        std::lock_guard guard(block_->lock);
        pstatstg->type = STGTY_STREAM;
        pstatstg->cbSize.QuadPart = block_->size();
        pstatstg->grfMode = STGM_READWRITE;
        return S_OK;
    }

    HRESULT Clone(IStream** ppstm) noexcept override {
        RETURN_HR_IF_NULL(STG_E_INVALIDPOINTER, ppstm);
        *ppstm = nullptr;
        try {
            ULONGLONG position;
            {
                std::lock_guard guard(block_->lock);
                position = position_;
            }
            *ppstm = make<memory_stream>(block_, position).detach();
            return S_OK;
        }
        CATCH_RETURN()
    }

    HRESULT GetBytes(std::span<const BYTE>* bytes) noexcept override {
        std::lock_guard guard(block_->lock);
        *bytes = std::span<const BYTE>(block_->data(), block_->size());
        return S_OK;
    }

private:
    std::shared_ptr<memory_block> block_;
    ULONGLONG position_;
};

}  // namespace

HRESULT create_memory_stream(IStream** ppstm) noexcept { return create_memory_stream(nullptr, 0, ppstm); }

HRESULT create_memory_stream(const void* data, std::size_t size, IStream** ppstm) noexcept {
    RETURN_HR_IF_NULL(E_POINTER, ppstm);
    *ppstm = nullptr;
    RETURN_HR_IF(E_INVALIDARG, data == nullptr && size != 0);
    RETURN_HR_IF(STG_E_MEDIUMFULL, size > memory_stream_max_size);
    try {
        auto block = std::make_shared<memory_block>();
        if (size) {
            RETURN_IF_FAILED(block->resize(size));
            std::memcpy(block->data(), data, size);
        }
        *ppstm = make<memory_stream>(std::move(block), 0).detach();
        return S_OK;
    }
    CATCH_RETURN()
}

HRESULT memory_stream_bytes(IStream* stream, std::span<const BYTE>* bytes) noexcept {
    RETURN_HR_IF_NULL(E_POINTER, bytes);
    *bytes = {};
    RETURN_HR_IF_NULL(E_INVALIDARG, stream);
    com_ptr<IMemoryStreamBytes> access;
    RETURN_IF_FAILED(stream->QueryInterface(uuidof<IMemoryStreamBytes>(), access.put_void()));
    return access->GetBytes(bytes);
}

std::span<const BYTE> memory_stream_bytes(IStream* stream) noexcept {
    std::span<const BYTE> bytes;
    (void)memory_stream_bytes(stream, &bytes);
    return bytes;
}

}  // namespace platform
