// The enumerators of connections and of connection points over their snapshots.
#include <algorithm>

#include "platform/connection_points.h"

namespace platform {
namespace {

// The shared walk of both enumerators: `give(i, k)` hands entry i out as the k-th result.
template <class Give>
HRESULT next_of(std::size_t size, std::size_t& next, ULONG requested, ULONG* fetched, Give give) noexcept {
    // Hands out entries until the request is met or the snapshot ends. With size 5, next 3 and 4
    // requested, entries 3 and 4 are given, *fetched is 2, next becomes 5 and the result is
    // S_FALSE.
    ULONG n = 0;
    while (n < requested && next < size) give(next++, n++);
    if (fetched) *fetched = n;
    return n < requested ? S_FALSE : S_OK;
}

HRESULT skip_of(std::size_t size, std::size_t& next, ULONG count) noexcept {
    // min keeps a position past the end from wrapping the unsigned subtraction. With size 5, next
    // 3 and count 4, left is 2, so next goes to 5 and the result is S_FALSE.
    const std::size_t left = size - std::min(next, size);
    if (count > left) {
        next = size;
        return S_FALSE;
    }
    next += count;
    return S_OK;
}

}  // namespace

HRESULT CEnumConnections::Next(ULONG cConnections, CONNECTDATA* rgcd, ULONG* pcFetched) noexcept {
    RETURN_HR_IF_NULL(E_POINTER, rgcd);
    // A null count pointer is allowed only when exactly one item is asked for.
    RETURN_HR_IF(E_POINTER, cConnections != 1 && !pcFetched);
    return next_of(entries_->size(), next_, cConnections, pcFetched, [&](std::size_t i, ULONG k) {
        const entry& e = (*entries_)[i];
        e.sink.copy_to(&rgcd[k].pUnk);
        rgcd[k].dwCookie = e.cookie;
    });
}

HRESULT CEnumConnections::Skip(ULONG cConnections) noexcept { return skip_of(entries_->size(), next_, cConnections); }

// Rewinds over the same snapshot; a connection made or broken since is not picked up.
HRESULT CEnumConnections::Reset() noexcept {
    next_ = 0;
    return S_OK;
}

HRESULT CEnumConnections::Clone(IEnumConnections** ppEnum) noexcept {
    RETURN_HR_IF_NULL(E_POINTER, ppEnum);
    *ppEnum = nullptr;
    try {
        *ppEnum = make<CEnumConnections>(entries_, next_).detach();
        return S_OK;
    }
    CATCH_RETURN()
}

HRESULT CEnumConnectionPoints::Next(ULONG cConnections, IConnectionPoint** ppCP, ULONG* pcFetched) noexcept {
    RETURN_HR_IF_NULL(E_POINTER, ppCP);
    RETURN_HR_IF(E_POINTER, cConnections != 1 && !pcFetched);
    return next_of(points_->size(), next_, cConnections, pcFetched,
                   [&](std::size_t i, ULONG k) { (*points_)[i].copy_to(&ppCP[k]); });
}

HRESULT CEnumConnectionPoints::Skip(ULONG cConnections) noexcept {
    return skip_of(points_->size(), next_, cConnections);
}

HRESULT CEnumConnectionPoints::Reset() noexcept {
    next_ = 0;
    return S_OK;
}

HRESULT CEnumConnectionPoints::Clone(IEnumConnectionPoints** ppEnum) noexcept {
    RETURN_HR_IF_NULL(E_POINTER, ppEnum);
    *ppEnum = nullptr;
    try {
        *ppEnum = make<CEnumConnectionPoints>(points_, next_).detach();
        return S_OK;
    }
    CATCH_RETURN()
}

}  // namespace platform
