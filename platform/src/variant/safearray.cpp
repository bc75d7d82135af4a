// SAFEARRAY: creation, element access, locking, copying, resizing and destruction.
//
// A descriptor is allocated with a 16-byte prefix that holds the element interface
// identifier (FADF_HAVEIID) or, in its last four bytes, the element VARTYPE
// (FADF_HAVEVARTYPE), as the platform lays it out. The descriptor's bounds are stored
// in reverse: rgsabound[cDims - 1] is the first dimension, which varies fastest.
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <utility>

#include "platform/dispatch.h"
#include "platform/errors.h"
#include "variant/vartype.h"

using namespace platform::variant_detail;

namespace {

constexpr std::size_t kPrefix = 16;
constexpr ULONG kMaxLocks = 0xFFFF;

std::size_t descriptor_size(UINT cDims) noexcept { return sizeof(SAFEARRAY) + (cDims - 1) * sizeof(SAFEARRAYBOUND); }

char* prefix_of(SAFEARRAY* psa) noexcept { return reinterpret_cast<char*>(psa) - kPrefix; }

SAFEARRAY* alloc_descriptor(UINT cDims) noexcept {
    auto* raw = static_cast<char*>(std::calloc(1, kPrefix + descriptor_size(cDims)));
    if (!raw) return nullptr;
    auto* psa = reinterpret_cast<SAFEARRAY*>(raw + kPrefix);
    psa->cDims = static_cast<USHORT>(cDims);
    return psa;
}

void free_descriptor(SAFEARRAY* psa) noexcept { std::free(prefix_of(psa)); }

void set_vartype(SAFEARRAY* psa, VARTYPE vt) noexcept {
    psa->fFeatures = 0;
    if (vt == VT_DISPATCH || vt == VT_UNKNOWN) {
        const IID& iid = vt == VT_DISPATCH ? IID_IDispatch : IID_IUnknown;
        std::memcpy(prefix_of(psa), &iid, sizeof(IID));
        psa->fFeatures = FADF_HAVEIID | (vt == VT_DISPATCH ? FADF_DISPATCH : FADF_UNKNOWN);
        return;
    }
    const DWORD stored = vt;
    std::memcpy(prefix_of(psa) + kPrefix - sizeof(DWORD), &stored, sizeof(DWORD));
    psa->fFeatures = FADF_HAVEVARTYPE;
    if (vt == VT_BSTR) psa->fFeatures |= FADF_BSTR;
    if (vt == VT_VARIANT) psa->fFeatures |= FADF_VARIANT;
}

// Number of elements, or false when it does not fit in memory.
bool element_count(const SAFEARRAY* psa, std::size_t& count) noexcept {
    count = 1;
    for (USHORT i = 0; i < psa->cDims; ++i) {
        const std::size_t n = psa->rgsabound[i].cElements;
        if (n != 0 && count > std::numeric_limits<std::size_t>::max() / n) return false;
        count *= n;
    }
    return true;
}

// Releases whatever the elements own (strings, interfaces, variants) in [first, first+n).
void release_elements(SAFEARRAY* psa, std::size_t first, std::size_t n) noexcept {
    if (!psa->pvData) return;
    char* base = static_cast<char*>(psa->pvData) + first * psa->cbElements;
    if (psa->fFeatures & FADF_BSTR) {
        auto* p = reinterpret_cast<BSTR*>(base);
        for (std::size_t i = 0; i < n; ++i) SysFreeString(std::exchange(p[i], nullptr));
    } else if (psa->fFeatures & (FADF_UNKNOWN | FADF_DISPATCH)) {
        auto* p = reinterpret_cast<IUnknown**>(base);
        for (std::size_t i = 0; i < n; ++i)
            if (IUnknown* u = std::exchange(p[i], nullptr)) u->Release();
    } else if (psa->fFeatures & FADF_VARIANT) {
        auto* p = reinterpret_cast<VARIANT*>(base);
        for (std::size_t i = 0; i < n; ++i) (void)VariantClear(&p[i]);
    }
}

// Offset in elements of the element at rgIndices (first dimension first), or DISP_E_BADINDEX.
[[nodiscard]] HRESULT element_offset(const SAFEARRAY* psa, const LONG* rgIndices, std::size_t& offset) noexcept {
    offset = 0;
    std::size_t stride = 1;
    for (USHORT d = 0; d < psa->cDims; ++d) {
        const SAFEARRAYBOUND& b = psa->rgsabound[psa->cDims - 1 - d];
        const LONGLONG rel = LONGLONG(rgIndices[d]) - b.lLbound;
        RETURN_HR_IF(DISP_E_BADINDEX, rel < 0 || rel >= LONGLONG(b.cElements));
        offset += std::size_t(rel) * stride;
        stride *= b.cElements;
    }
    return S_OK;
}

// Copies element storage from `src` into zeroed `dst` of the same shape, deep.
[[nodiscard]] HRESULT copy_elements(const SAFEARRAY* src, SAFEARRAY* dst, std::size_t count) noexcept {
    if (!src->pvData || count == 0) return S_OK;
    if (src->fFeatures & FADF_BSTR) {
        auto* from = static_cast<BSTR*>(src->pvData);
        auto* to = static_cast<BSTR*>(dst->pvData);
        for (std::size_t i = 0; i < count; ++i) {
            if (!from[i]) continue;
            to[i] = SysAllocStringByteLen(reinterpret_cast<const char*>(from[i]), SysStringByteLen(from[i]));
            RETURN_HR_IF_NULL(E_OUTOFMEMORY, to[i]);
        }
    } else if (src->fFeatures & (FADF_UNKNOWN | FADF_DISPATCH)) {
        auto* from = static_cast<IUnknown**>(src->pvData);
        auto* to = static_cast<IUnknown**>(dst->pvData);
        for (std::size_t i = 0; i < count; ++i) {
            to[i] = from[i];
            if (to[i]) to[i]->AddRef();
        }
    } else if (src->fFeatures & FADF_VARIANT) {
        auto* from = static_cast<VARIANT*>(src->pvData);
        auto* to = static_cast<VARIANT*>(dst->pvData);
        for (std::size_t i = 0; i < count; ++i) {
            VariantInit(&to[i]);
            RETURN_IF_FAILED(VariantCopy(&to[i], &from[i]));
        }
    } else {
        std::memcpy(dst->pvData, src->pvData, count * src->cbElements);
    }
    return S_OK;
}

}  // namespace

SAFEARRAY* SafeArrayCreate(VARTYPE vt, UINT cDims, const SAFEARRAYBOUND* rgsabound) noexcept {
    const ULONG size = element_size(vt);
    if (size == 0 || cDims == 0 || cDims > 0xFFFF || !rgsabound) return nullptr;
    SAFEARRAY* psa = alloc_descriptor(cDims);
    if (!psa) return nullptr;
    psa->cbElements = size;
    set_vartype(psa, vt);
    for (UINT i = 0; i < cDims; ++i) psa->rgsabound[cDims - 1 - i] = rgsabound[i];
    std::size_t count = 0;
    if (!element_count(psa, count) || count > std::numeric_limits<std::size_t>::max() / size) {
        free_descriptor(psa);
        return nullptr;
    }
    if (count != 0) {
        psa->pvData = std::calloc(count, size);
        if (!psa->pvData) {
            free_descriptor(psa);
            return nullptr;
        }
    }
    return psa;
}

SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lLbound, ULONG cElements) noexcept {
    SAFEARRAYBOUND bound{cElements, lLbound};
    return SafeArrayCreate(vt, 1, &bound);
}

HRESULT SafeArrayDestroy(SAFEARRAY* psa) noexcept {
    if (!psa) return S_OK;
    RETURN_HR_IF(DISP_E_ARRAYISLOCKED, psa->cLocks > 0);
    std::size_t count = 0;
    if (element_count(psa, count)) release_elements(psa, 0, count);
    // Data the caller placed (stack, static or embedded storage) is not ours to free.
    if (!(psa->fFeatures & (FADF_AUTO | FADF_STATIC | FADF_EMBEDDED))) std::free(psa->pvData);
    psa->pvData = nullptr;
    free_descriptor(psa);
    return S_OK;
}

UINT SafeArrayGetDim(SAFEARRAY* psa) noexcept { return psa ? psa->cDims : 0; }

UINT SafeArrayGetElemsize(SAFEARRAY* psa) noexcept { return psa ? psa->cbElements : 0; }

HRESULT SafeArrayGetLBound(SAFEARRAY* psa, UINT nDim, LONG* plLbound) noexcept {
    RETURN_HR_IF_NULL(E_INVALIDARG, psa);
    RETURN_HR_IF_NULL(E_POINTER, plLbound);
    *plLbound = 0;
    RETURN_HR_IF(DISP_E_BADINDEX, nDim == 0 || nDim > psa->cDims);
    *plLbound = psa->rgsabound[psa->cDims - nDim].lLbound;
    return S_OK;
}

HRESULT SafeArrayGetUBound(SAFEARRAY* psa, UINT nDim, LONG* plUbound) noexcept {
    RETURN_HR_IF_NULL(E_INVALIDARG, psa);
    RETURN_HR_IF_NULL(E_POINTER, plUbound);
    *plUbound = 0;
    RETURN_HR_IF(DISP_E_BADINDEX, nDim == 0 || nDim > psa->cDims);
    const SAFEARRAYBOUND& b = psa->rgsabound[psa->cDims - nDim];
    *plUbound = static_cast<LONG>(LONGLONG(b.lLbound) + LONGLONG(b.cElements) - 1);
    return S_OK;
}

HRESULT SafeArrayGetVartype(SAFEARRAY* psa, VARTYPE* pvt) noexcept {
    RETURN_HR_IF_NULL(E_INVALIDARG, psa);
    RETURN_HR_IF_NULL(E_POINTER, pvt);
    *pvt = VT_EMPTY;
    if (psa->fFeatures & FADF_HAVEVARTYPE) {
        DWORD stored = 0;
        std::memcpy(&stored, prefix_of(psa) + kPrefix - sizeof(DWORD), sizeof(DWORD));
        *pvt = static_cast<VARTYPE>(stored);
    } else if (psa->fFeatures & FADF_RECORD) {
        *pvt = VT_RECORD;
    } else if (psa->fFeatures & FADF_DISPATCH) {
        *pvt = VT_DISPATCH;
    } else if (psa->fFeatures & (FADF_UNKNOWN | FADF_HAVEIID)) {
        *pvt = VT_UNKNOWN;
    } else if (psa->fFeatures & FADF_BSTR) {
        *pvt = VT_BSTR;
    } else if (psa->fFeatures & FADF_VARIANT) {
        *pvt = VT_VARIANT;
    } else {
        return E_INVALIDARG;
    }
    return S_OK;
}

HRESULT SafeArrayLock(SAFEARRAY* psa) noexcept {
    RETURN_HR_IF_NULL(E_INVALIDARG, psa);
    RETURN_HR_IF(E_UNEXPECTED, psa->cLocks >= kMaxLocks);
    ++psa->cLocks;
    return S_OK;
}

HRESULT SafeArrayUnlock(SAFEARRAY* psa) noexcept {
    RETURN_HR_IF_NULL(E_INVALIDARG, psa);
    RETURN_HR_IF(E_UNEXPECTED, psa->cLocks == 0);
    --psa->cLocks;
    return S_OK;
}

HRESULT SafeArrayAccessData(SAFEARRAY* psa, void** ppvData) noexcept {
    RETURN_HR_IF_NULL(E_INVALIDARG, psa);
    RETURN_HR_IF_NULL(E_POINTER, ppvData);
    *ppvData = nullptr;
    RETURN_IF_FAILED(SafeArrayLock(psa));
    *ppvData = psa->pvData;
    return S_OK;
}

HRESULT SafeArrayUnaccessData(SAFEARRAY* psa) noexcept { return SafeArrayUnlock(psa); }

HRESULT SafeArrayPtrOfIndex(SAFEARRAY* psa, const LONG* rgIndices, void** ppvData) noexcept {
    RETURN_HR_IF_NULL(E_INVALIDARG, psa);
    RETURN_HR_IF_NULL(E_INVALIDARG, rgIndices);
    RETURN_HR_IF_NULL(E_POINTER, ppvData);
    *ppvData = nullptr;
    std::size_t offset = 0;
    RETURN_IF_FAILED(element_offset(psa, rgIndices, offset));
    RETURN_HR_IF_NULL(E_UNEXPECTED, psa->pvData);
    *ppvData = static_cast<char*>(psa->pvData) + offset * psa->cbElements;
    return S_OK;
}

HRESULT SafeArrayGetElement(SAFEARRAY* psa, const LONG* rgIndices, void* pv) noexcept {
    RETURN_HR_IF_NULL(E_INVALIDARG, psa);
    RETURN_HR_IF_NULL(E_INVALIDARG, rgIndices);
    RETURN_HR_IF_NULL(E_POINTER, pv);
    void* element = nullptr;
    RETURN_IF_FAILED(SafeArrayPtrOfIndex(psa, rgIndices, &element));
    if (psa->fFeatures & FADF_BSTR) {
        BSTR s = *static_cast<BSTR*>(element);
        BSTR copy = nullptr;
        if (s) {
            copy = SysAllocStringByteLen(reinterpret_cast<const char*>(s), SysStringByteLen(s));
            RETURN_HR_IF_NULL(E_OUTOFMEMORY, copy);
        }
        *static_cast<BSTR*>(pv) = copy;
    } else if (psa->fFeatures & (FADF_UNKNOWN | FADF_DISPATCH)) {
        IUnknown* p = *static_cast<IUnknown**>(element);
        if (p) p->AddRef();
        *static_cast<IUnknown**>(pv) = p;
    } else if (psa->fFeatures & FADF_VARIANT) {
        auto* out = static_cast<VARIANT*>(pv);
        VARIANT copy;
        VariantInit(&copy);
        RETURN_IF_FAILED(VariantCopy(&copy, static_cast<VARIANT*>(element)));
        *out = copy;  // the caller's variant is an out-parameter: whatever was there is not ours
    } else {
        std::memcpy(pv, element, psa->cbElements);
    }
    return S_OK;
}

HRESULT SafeArrayPutElement(SAFEARRAY* psa, const LONG* rgIndices, void* pv) noexcept {
    RETURN_HR_IF_NULL(E_INVALIDARG, psa);
    RETURN_HR_IF_NULL(E_INVALIDARG, rgIndices);
    void* element = nullptr;
    RETURN_IF_FAILED(SafeArrayPtrOfIndex(psa, rgIndices, &element));
    if (psa->fFeatures & FADF_BSTR) {
        // pv is the string itself; null stores a null string.
        auto s = static_cast<BSTR>(pv);
        BSTR copy = nullptr;
        if (s) {
            copy = SysAllocStringByteLen(reinterpret_cast<const char*>(s), SysStringByteLen(s));
            RETURN_HR_IF_NULL(E_OUTOFMEMORY, copy);
        }
        auto* slot = static_cast<BSTR*>(element);
        SysFreeString(*slot);
        *slot = copy;
    } else if (psa->fFeatures & (FADF_UNKNOWN | FADF_DISPATCH)) {
        // pv is the interface pointer itself.
        auto* p = static_cast<IUnknown*>(pv);
        if (p) p->AddRef();
        auto* slot = static_cast<IUnknown**>(element);
        if (*slot) (*slot)->Release();
        *slot = p;
    } else if (psa->fFeatures & FADF_VARIANT) {
        RETURN_HR_IF_NULL(E_INVALIDARG, pv);
        RETURN_IF_FAILED(VariantCopy(static_cast<VARIANT*>(element), static_cast<VARIANT*>(pv)));
    } else {
        RETURN_HR_IF_NULL(E_INVALIDARG, pv);
        std::memcpy(element, pv, psa->cbElements);
    }
    return S_OK;
}

HRESULT SafeArrayCopy(SAFEARRAY* psa, SAFEARRAY** ppsaOut) noexcept {
    RETURN_HR_IF_NULL(E_POINTER, ppsaOut);
    *ppsaOut = nullptr;
    if (!psa) return S_OK;
    RETURN_HR_IF(E_INVALIDARG, psa->cDims == 0 || psa->cbElements == 0);
    RETURN_HR_IF(E_NOTIMPL, (psa->fFeatures & FADF_RECORD) != 0);
    std::size_t count = 0;
    RETURN_HR_IF(E_OUTOFMEMORY, !element_count(psa, count));
    SAFEARRAY* copy = alloc_descriptor(psa->cDims);
    RETURN_HR_IF_NULL(E_OUTOFMEMORY, copy);
    std::memcpy(prefix_of(copy), prefix_of(psa), kPrefix + descriptor_size(psa->cDims));
    copy->cLocks = 0;
    copy->pvData = nullptr;
    // The copy owns its data whatever the source's allocation was.
    copy->fFeatures &= ~(FADF_AUTO | FADF_STATIC | FADF_EMBEDDED | FADF_FIXEDSIZE);
    if (count != 0) {
        copy->pvData = std::calloc(count, psa->cbElements);
        if (!copy->pvData) {
            free_descriptor(copy);
            return E_OUTOFMEMORY;
        }
    }
    const HRESULT hr = copy_elements(psa, copy, count);
    if (FAILED(hr)) {
        (void)SafeArrayDestroy(copy);
        return hr;
    }
    *ppsaOut = copy;
    return S_OK;
}

HRESULT SafeArrayRedim(SAFEARRAY* psa, SAFEARRAYBOUND* psaboundNew) noexcept {
    RETURN_HR_IF_NULL(E_INVALIDARG, psa);
    RETURN_HR_IF_NULL(E_INVALIDARG, psaboundNew);
    RETURN_HR_IF(DISP_E_ARRAYISLOCKED, psa->cLocks > 0);
    RETURN_HR_IF(E_INVALIDARG, (psa->fFeatures & (FADF_FIXEDSIZE | FADF_AUTO | FADF_STATIC | FADF_EMBEDDED)) != 0);
    // Only the last dimension (slowest in storage) changes, so the data keeps its layout.
    std::size_t old_count = 0;
    RETURN_HR_IF(E_OUTOFMEMORY, !element_count(psa, old_count));
    const std::size_t slice = psa->rgsabound[0].cElements ? old_count / psa->rgsabound[0].cElements : [&] {
        std::size_t s = 1;
        for (USHORT i = 1; i < psa->cDims; ++i) s *= psa->rgsabound[i].cElements;
        return s;
    }();
    const std::size_t new_elements = psaboundNew->cElements;
    RETURN_HR_IF(E_OUTOFMEMORY,
                 slice != 0 && new_elements > std::numeric_limits<std::size_t>::max() / slice / psa->cbElements);
    const std::size_t new_count = slice * new_elements;
    if (new_count < old_count) release_elements(psa, new_count, old_count - new_count);
    if (new_count != old_count) {
        if (new_count == 0) {
            std::free(psa->pvData);
            psa->pvData = nullptr;
        } else {
            void* grown = std::realloc(psa->pvData, new_count * psa->cbElements);
            RETURN_HR_IF_NULL(E_OUTOFMEMORY, grown);
            psa->pvData = grown;
            if (new_count > old_count)
                std::memset(static_cast<char*>(grown) + old_count * psa->cbElements, 0,
                            (new_count - old_count) * psa->cbElements);
        }
    }
    psa->rgsabound[0] = *psaboundNew;
    return S_OK;
}
