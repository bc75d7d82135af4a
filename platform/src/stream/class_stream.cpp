// Class identifiers in streams (16 bytes, the GUID's little-endian memory layout, whatever
// the machine's byte order) and on storages.
#include "platform/errors.h"
#include "platform/stream.h"

namespace {

void put_le(BYTE* p, std::uint64_t v, int n) noexcept {
    for (int i = 0; i < n; ++i) p[i] = static_cast<BYTE>(v >> (8 * i));
}
std::uint64_t get_le(const BYTE* p, int n) noexcept {
    std::uint64_t v = 0;
    for (int i = 0; i < n; ++i) v |= std::uint64_t(p[i]) << (8 * i);
    return v;
}

}  // namespace

HRESULT WriteClassStm(IStream* pStm, REFCLSID rclsid) noexcept {
    RETURN_HR_IF_NULL(E_INVALIDARG, pStm);
    BYTE bytes[16];
    put_le(bytes, rclsid.Data1, 4);
    put_le(bytes + 4, rclsid.Data2, 2);
    put_le(bytes + 6, rclsid.Data3, 2);
    for (int i = 0; i < 8; ++i) bytes[8 + i] = rclsid.Data4[i];
    ULONG written = 0;
    RETURN_IF_FAILED(pStm->Write(bytes, sizeof bytes, &written));
    return written == sizeof bytes ? S_OK : STG_E_MEDIUMFULL;
}

HRESULT ReadClassStm(IStream* pStm, CLSID* pclsid) noexcept {
    RETURN_HR_IF_NULL(E_INVALIDARG, pclsid);
    *pclsid = CLSID_NULL;
    RETURN_HR_IF_NULL(E_INVALIDARG, pStm);
    BYTE bytes[16];
    ULONG read = 0;
    RETURN_IF_FAILED(pStm->Read(bytes, sizeof bytes, &read));
    RETURN_HR_IF(STG_E_READFAULT, read != sizeof bytes);
    CLSID clsid;
    clsid.Data1 = static_cast<std::uint32_t>(get_le(bytes, 4));
    clsid.Data2 = static_cast<std::uint16_t>(get_le(bytes + 4, 2));
    clsid.Data3 = static_cast<std::uint16_t>(get_le(bytes + 6, 2));
    for (int i = 0; i < 8; ++i) clsid.Data4[i] = bytes[8 + i];
    *pclsid = clsid;
    return S_OK;
}

HRESULT ReadClassStg(IStorage* pStg, CLSID* pclsid) noexcept {
    RETURN_HR_IF_NULL(E_INVALIDARG, pclsid);
    *pclsid = CLSID_NULL;
    RETURN_HR_IF_NULL(E_INVALIDARG, pStg);
    STATSTG stat{};
    RETURN_IF_FAILED(pStg->Stat(&stat, STATFLAG_NONAME));
    *pclsid = stat.clsid;
    return S_OK;
}

HRESULT WriteClassStg(IStorage* pStg, REFCLSID rclsid) noexcept {
    RETURN_HR_IF_NULL(E_INVALIDARG, pStg);
    return pStg->SetClass(rclsid);
}
