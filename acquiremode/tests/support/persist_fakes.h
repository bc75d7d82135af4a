#pragma once
// Test pieces for the stored forms: bytes as hex text, memory streams over such bytes, and an
// object whose properties live in a map by DISPID and are reached through IDispatch only, as
// the property record reaches the component's classes.
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/com.h"
#include "platform/stream.h"

namespace vstest {

inline std::vector<std::uint8_t> from_hex(std::string_view hex) {
    std::vector<std::uint8_t> out;
    int high = -1;
    for (char c : hex) {
        int v = c >= '0' && c <= '9'   ? c - '0'
                : c >= 'a' && c <= 'f' ? c - 'a' + 10
                : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                       : -1;
        if (v < 0) continue;  // spaces group the bytes for the reader
        if (high < 0) {
            high = v;
        } else {
            out.push_back(static_cast<std::uint8_t>(high * 16 + v));
            high = -1;
        }
    }
    return out;
}

inline std::string to_hex(std::span<const BYTE> bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (BYTE b : bytes) {
        s += digits[b >> 4];
        s += digits[b & 15];
    }
    return s;
}

inline platform::com_ptr<IStream> stream_of(std::string_view hex) {
    const auto bytes = from_hex(hex);
    platform::com_ptr<IStream> s;
    EXPECT_EQ(platform::create_memory_stream(bytes.data(), bytes.size(), s.put()), S_OK);
    return s;
}

inline platform::com_ptr<IStream> empty_stream() {
    platform::com_ptr<IStream> s;
    EXPECT_EQ(platform::create_memory_stream(s.put()), S_OK);
    return s;
}

inline std::string hex_of(IStream* stream) { return to_hex(platform::memory_stream_bytes(stream)); }

// Properties by DISPID behind IDispatch: get copies out, put stores a copy, put by reference
// is not offered (as on the component's classes). DISPIDs in `refused` fail both ways.
class CPropertyHolder final : public platform::implements<CPropertyHolder, IDispatch> {
public:
    ~CPropertyHolder() override {
        for (auto& [id, v] : values) (void)VariantClear(&v);
    }
    void set(DISPID id, const VARIANT& v) {
        VARIANT copy;
        VariantInit(&copy);
        ASSERT_EQ(VariantCopy(&copy, &v), S_OK);
        (void)VariantClear(&values[id]);
        values[id] = copy;
    }
    std::map<DISPID, VARIANT> values;
    std::set<DISPID> refused;
    std::vector<DISPID> puts;  // in the order they came

    HRESULT GetTypeInfoCount(UINT* n) noexcept override {
        if (n) *n = 0;
        return S_OK;
    }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) noexcept override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) noexcept override { return DISP_E_UNKNOWNNAME; }
    HRESULT Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO*,
                   UINT*) noexcept override {
        if (refused.count(id)) return DISP_E_EXCEPTION;
        if (flags == DISPATCH_PROPERTYGET) {
            if (!result) return E_POINTER;
            VariantInit(result);
            auto it = values.find(id);
            return it == values.end() ? S_OK : VariantCopy(result, &it->second);
        }
        if (flags != DISPATCH_PROPERTYPUT) return DISP_E_MEMBERNOTFOUND;
        if (!params || params->cArgs != 1 || params->cNamedArgs != 1 ||
            params->rgdispidNamedArgs[0] != DISPID_PROPERTYPUT)
            return DISP_E_BADPARAMCOUNT;
        puts.push_back(id);
        VARIANT copy;
        VariantInit(&copy);
        if (HRESULT hr = VariantCopy(&copy, &params->rgvarg[0]); FAILED(hr)) return hr;
        (void)VariantClear(&values[id]);
        values[id] = copy;
        return S_OK;
    }
};

}  // namespace vstest
