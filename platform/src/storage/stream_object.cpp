#include <algorithm>
#include <cstring>

#include "platform/alloc.h"
#include "platform/errors.h"
#include "storage/objects.h"
#include "stream/stream_common.h"

namespace platform::storage {
namespace {

// Two mini sectors: a stream of one small record gets its room in one allocation.
constexpr std::uint64_t first_capacity = 128;

}  // namespace

stream_object::stream_object(std::shared_ptr<document> doc, std::uint32_t node, DWORD mode) noexcept
    : doc_(std::move(doc)), node_(node), uid_(doc_->nodes[node].uid), mode_(mode) {
    ++doc_->nodes[node_].open_count;
    ++doc_->open_streams;
}

stream_object::~stream_object() {
    if (doc_->valid(node_, uid_)) {
        --doc_->nodes[node_].open_count;
        --doc_->open_streams;
        doc_->unload_if_clean(node_);
    }
}

// Inlined: a record is written a few bytes at a time, and this runs for every piece.
[[gnu::always_inline]] inline HRESULT stream_object::check(bool for_write, bool for_read, node*& out) const noexcept {
    out = nullptr;
    RETURN_HR_IF(STG_E_REVERTED, !doc_->valid(node_, uid_));
    RETURN_HR_IF(STG_E_ACCESSDENIED, for_write && !can_write(mode_));
    RETURN_HR_IF(STG_E_ACCESSDENIED, for_read && !can_read(mode_));
    node& x = doc_->nodes[node_];
    if (x.state == data_state::source) RETURN_IF_FAILED(doc_->load(node_));
    out = &x;
    return S_OK;
}

HRESULT stream_object::Read(void* pv, ULONG cb, ULONG* pcbRead) noexcept try {
    if (pcbRead) *pcbRead = 0;
    RETURN_HR_IF(STG_E_INVALIDPOINTER, pv == nullptr && cb > 0);
    node* x;
    RETURN_IF_FAILED(check(false, true, x));
    ULONG n = 0;
    if (pos_ < x->size) n = static_cast<ULONG>(std::min<std::uint64_t>(cb, x->size - pos_));
    if (n) std::memcpy(pv, x->data.data() + pos_, n);
    pos_ += n;
    if (pcbRead) *pcbRead = n;
    return S_OK;
}
CATCH_RETURN()

HRESULT stream_object::Write(const void* pv, ULONG cb, ULONG* pcbWritten) noexcept try {
    if (pcbWritten) *pcbWritten = 0;
    RETURN_HR_IF(STG_E_INVALIDPOINTER, pv == nullptr && cb > 0);
    node* x;
    RETURN_IF_FAILED(check(true, false, x));
    if (cb == 0) return S_OK;
    const std::uint64_t end = pos_ + cb;
    if (end > x->size) {
        // Grow geometrically so that many small writes stay linear; a stream written in small
        // pieces (a record's fields) starts with room for a typical small stream. Room already
        // granted was checked against the size limit when it was granted.
        if (end > x->data.capacity()) {
            RETURN_HR_IF(STG_E_MEDIUMFULL, end > max_stream_size(*doc_));
            x->data.reserve(doc_->arena, static_cast<std::size_t>(
                                             std::max({end, first_capacity, std::uint64_t{x->data.capacity()} * 2})));
        }
        const std::uint64_t old = x->size;
        x->data.overwrite(doc_->arena, static_cast<std::size_t>(end));
        // The new bytes are zeros only where the write leaves a gap past the old end.
        if (pos_ > old) std::memset(x->data.data() + old, 0, static_cast<std::size_t>(pos_ - old));
        x->size = end;
    }
    std::memcpy(x->data.data() + pos_, pv, cb);
    x->state = data_state::owned;
    doc_->dirty = true;
    pos_ = end;
    if (pcbWritten) *pcbWritten = cb;
    return S_OK;
}
CATCH_RETURN()

HRESULT stream_object::Seek(LARGE_INTEGER dlibMove, DWORD dwOrigin, ULARGE_INTEGER* plibNewPosition) noexcept try {
    RETURN_HR_IF(STG_E_REVERTED, !doc_->valid(node_, uid_));
    ULONGLONG target = 0;
    RETURN_IF_FAILED(stream_detail::seek_target(pos_, doc_->nodes[node_].size, dlibMove, dwOrigin, &target));
    pos_ = target;
    if (plibNewPosition) plibNewPosition->QuadPart = pos_;
    return S_OK;
}
CATCH_RETURN()

HRESULT stream_object::SetSize(ULARGE_INTEGER libNewSize) noexcept try {
    node* x;
    RETURN_IF_FAILED(check(true, false, x));
    const std::uint64_t size = libNewSize.QuadPart;
    RETURN_HR_IF(STG_E_MEDIUMFULL, size > max_stream_size(*doc_));
    x->data.resize(doc_->arena, static_cast<std::size_t>(size));  // new bytes are zeros
    x->size = size;
    x->state = data_state::owned;
    doc_->dirty = true;
    return S_OK;
}
CATCH_RETURN()

HRESULT stream_object::CopyTo(IStream* pstm, ULARGE_INTEGER cb, ULARGE_INTEGER* pcbRead,
                              ULARGE_INTEGER* pcbWritten) noexcept try {
    if (pcbRead) pcbRead->QuadPart = 0;
    if (pcbWritten) pcbWritten->QuadPart = 0;
    RETURN_HR_IF_NULL(STG_E_INVALIDPOINTER, pstm);
    node* x;
    RETURN_IF_FAILED(check(false, true, x));
    std::uint64_t left = cb.QuadPart, read = 0, written = 0;
    // Copied through a buffer: the target may be a clone of this very stream.
    std::vector<std::uint8_t> buf(std::min<std::uint64_t>(left, 1u << 16));
    while (left) {
        ULONG got = 0;
        RETURN_IF_FAILED(Read(buf.data(), static_cast<ULONG>(std::min<std::uint64_t>(left, buf.size())), &got));
        if (got == 0) break;
        read += got;
        left -= got;
        ULONG put = 0;
        HRESULT hr = pstm->Write(buf.data(), got, &put);
        written += put;
        if (FAILED(hr)) {
            if (pcbRead) pcbRead->QuadPart = read;
            if (pcbWritten) pcbWritten->QuadPart = written;
            return hr;
        }
    }
    if (pcbRead) pcbRead->QuadPart = read;
    if (pcbWritten) pcbWritten->QuadPart = written;
    return S_OK;
}
CATCH_RETURN()

// A stream's changes go straight into its storage, which commits or reverts them.
HRESULT stream_object::Commit(DWORD) noexcept {
    RETURN_HR_IF(STG_E_REVERTED, !doc_->valid(node_, uid_));
    return S_OK;
}
HRESULT stream_object::Revert() noexcept {
    RETURN_HR_IF(STG_E_REVERTED, !doc_->valid(node_, uid_));
    return S_OK;
}
HRESULT stream_object::LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) noexcept { return STG_E_INVALIDFUNCTION; }
HRESULT stream_object::UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) noexcept { return STG_E_INVALIDFUNCTION; }

HRESULT stream_object::Stat(STATSTG* pstatstg, DWORD grfStatFlag) noexcept try {
    RETURN_HR_IF_NULL(STG_E_INVALIDPOINTER, pstatstg);
    std::memset(pstatstg, 0, sizeof *pstatstg);
    RETURN_HR_IF(STG_E_INVALIDFLAG, grfStatFlag > STATFLAG_NOOPEN);
    RETURN_HR_IF(STG_E_REVERTED, !doc_->valid(node_, uid_));
    return fill_stat(*doc_, node_, pstatstg, grfStatFlag, mode_);
}
CATCH_RETURN()

HRESULT stream_object::Clone(IStream** ppstm) noexcept try {
    RETURN_HR_IF_NULL(STG_E_INVALIDPOINTER, ppstm);
    *ppstm = nullptr;
    RETURN_HR_IF(STG_E_REVERTED, !doc_->valid(node_, uid_));
    auto c = make<stream_object>(doc_, node_, mode_);
    c->set_position(pos_);
    *ppstm = c.detach();
    return S_OK;
}
CATCH_RETURN()

HRESULT enum_statstg::Next(ULONG celt, STATSTG* rgelt, ULONG* pceltFetched) noexcept try {
    if (pceltFetched) *pceltFetched = 0;
    RETURN_HR_IF_NULL(STG_E_INVALIDPOINTER, rgelt);
    RETURN_HR_IF(STG_E_INVALIDPARAMETER, celt > 1 && !pceltFetched);
    ULONG got = 0;
    while (got < celt && pos_ < items_->size()) {
        auto [n, uid] = (*items_)[pos_++];
        if (!doc_->valid(n, uid)) continue;  // destroyed since the enumeration began
        HRESULT hr = fill_stat(*doc_, n, &rgelt[got], STATFLAG_DEFAULT, 0);
        if (FAILED(hr)) {
            for (ULONG i = 0; i < got; ++i) CoTaskMemFree(rgelt[i].pwcsName);
            return hr;
        }
        ++got;
    }
    if (pceltFetched) *pceltFetched = got;
    return got == celt ? S_OK : S_FALSE;
}
CATCH_RETURN()

HRESULT enum_statstg::Skip(ULONG celt) noexcept {
    std::size_t left = items_->size() - pos_;
    if (celt > left) {
        pos_ = items_->size();
        return S_FALSE;
    }
    pos_ += celt;
    return S_OK;
}

HRESULT enum_statstg::Reset() noexcept {
    pos_ = 0;
    return S_OK;
}

HRESULT enum_statstg::Clone(IEnumSTATSTG** ppenum) noexcept try {
    RETURN_HR_IF_NULL(STG_E_INVALIDPOINTER, ppenum);
    *ppenum = make<enum_statstg>(doc_, items_, pos_).detach();
    return S_OK;
}
CATCH_RETURN()

}  // namespace platform::storage
