#pragma once
// The built form of a type library: an immutable ITypeLib of the object kit owning its
// ITypeInfo objects. A type information object lives inside its library and shares its
// count, so references between the types of one library never form cycles.
#include <atomic>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "platform/implements.h"
#include "platform/inner_object.h"
#include "platform/typeinfo.h"
#include "platform/typelib_builder.h"

namespace platform::typeinfo_detail {

class type_library;

struct built_func {
    FUNCDESC desc{};
    std::vector<ELEMDESC> params;
    std::vector<std::u16string> names;  // the member, then its parameters
    std::u16string help;
    DWORD help_context = 0;
};

struct built_var {
    VARDESC desc{};
    std::u16string name;
    std::u16string help;
    unique_variant value;
};

struct built_impl {
    HREFTYPE href = 0;
    INT flags = 0;
};

class type_info_impl final : public implements_inner<type_info_impl, ITypeInfo> {
public:
    explicit type_info_impl(type_library* lib) noexcept;
    ~type_info_impl() = default;

    HRESULT GetTypeAttr(TYPEATTR** ppTypeAttr) noexcept override;
    HRESULT GetTypeComp(ITypeComp** ppTComp) noexcept override;
    HRESULT GetFuncDesc(UINT index, FUNCDESC** ppFuncDesc) noexcept override;
    HRESULT GetVarDesc(UINT index, VARDESC** ppVarDesc) noexcept override;
    HRESULT GetNames(MEMBERID memid, BSTR* rgBstrNames, UINT cMaxNames, UINT* pcNames) noexcept override;
    HRESULT GetRefTypeOfImplType(UINT index, HREFTYPE* pRefType) noexcept override;
    HRESULT GetImplTypeFlags(UINT index, INT* pImplTypeFlags) noexcept override;
    HRESULT GetIDsOfNames(LPOLESTR* rgszNames, UINT cNames, MEMBERID* pMemId) noexcept override;
    HRESULT Invoke(void* pvInstance, MEMBERID memid, WORD wFlags, DISPPARAMS* pDispParams, VARIANT* pVarResult,
                   EXCEPINFO* pExcepInfo, UINT* puArgErr) noexcept override;
    HRESULT GetDocumentation(MEMBERID memid, BSTR* pBstrName, BSTR* pBstrDocString, DWORD* pdwHelpContext,
                             BSTR* pBstrHelpFile) noexcept override;
    HRESULT GetDllEntry(MEMBERID memid, INVOKEKIND invKind, BSTR* pBstrDllName, BSTR* pBstrName,
                        WORD* pwOrdinal) noexcept override;
    HRESULT GetRefTypeInfo(HREFTYPE hRefType, ITypeInfo** ppTInfo) noexcept override;
    HRESULT AddressOfMember(MEMBERID memid, INVOKEKIND invKind, void** ppv) noexcept override;
    HRESULT CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppvObj) noexcept override;
    HRESULT GetMops(MEMBERID memid, BSTR* pBstrMops) noexcept override;
    HRESULT GetContainingTypeLib(ITypeLib** ppTLib, UINT* pIndex) noexcept override;
    void ReleaseTypeAttr(TYPEATTR* pTypeAttr) noexcept override;
    void ReleaseFuncDesc(FUNCDESC* pFuncDesc) noexcept override;
    void ReleaseVarDesc(VARDESC* pVarDesc) noexcept override;

    // Filled by the compiler.
    type_library* lib_;
    UINT index_ = 0;  // in the library (a dual's vtable view has its dispatch view's index)
    TYPEATTR attr_{};
    std::u16string name_;
    std::u16string help_;
    DWORD help_context_ = 0;
    std::deque<built_func> funcs_;
    std::deque<built_var> vars_;
    std::vector<built_impl> impls_;
    bool has_vtable_view_ = false;  // a dual's dispatch view: implemented type -1 is its vtable view
    HREFTYPE vtable_view_href_ = 0;
    const interface_description* description_ = nullptr;  // a dual declared in C++: Invoke calls through it
};

class type_library final : public implements<type_library, ITypeLib> {
public:
    type_library() = default;
    ~type_library() override;

    UINT GetTypeInfoCount() noexcept override;
    HRESULT GetTypeInfo(UINT index, ITypeInfo** ppTInfo) noexcept override;
    HRESULT GetTypeInfoType(UINT index, TYPEKIND* pTKind) noexcept override;
    HRESULT GetTypeInfoOfGuid(REFGUID guid, ITypeInfo** ppTinfo) noexcept override;
    HRESULT GetLibAttr(TLIBATTR** ppTLibAttr) noexcept override;
    HRESULT GetTypeComp(ITypeComp** ppTComp) noexcept override;
    HRESULT GetDocumentation(INT index, BSTR* pBstrName, BSTR* pBstrDocString, DWORD* pdwHelpContext,
                             BSTR* pBstrHelpFile) noexcept override;
    HRESULT IsName(LPOLESTR szNameBuf, ULONG lHashVal, BOOL* pfName) noexcept override;
    HRESULT FindName(LPOLESTR szNameBuf, ULONG lHashVal, ITypeInfo** ppTInfo, MEMBERID* rgMemId,
                     USHORT* pcFound) noexcept override;
    void ReleaseTLibAttr(TLIBATTR* pTLibAttr) noexcept override;

    // Filled by the compiler.
    TLIBATTR attr_{};
    std::u16string name_, help_, help_file_;
    DWORD help_context_ = 0;
    std::vector<std::unique_ptr<type_info_impl>> types_;  // in index order
    std::vector<std::unique_ptr<type_info_impl>> views_;  // vtable views of duals
    std::vector<ITypeInfo*> refs_;                        // HREFTYPE → type
    std::vector<com_ptr<ITypeLib>> imports_;
    std::vector<com_ptr<ITypeInfo>> held_;  // referenced types of other libraries
    std::deque<TYPEDESC> typedescs_;
    std::deque<PARAMDESCEX> defaults_;

    // Takes the library out of the live-object count for the rest of its life.
    void keep_for_process() noexcept;

private:
    std::atomic<bool> kept_for_process_{false};
};

// What the platform keeps until the process ends (the standard library, the table of loaded
// libraries, the libraries made for duals that have none) is nobody's to give back, so its own
// libraries leave the live-object count once one of those caches holds them; a library that
// tests or clients build and hold stays counted. Libraries of other makers are not counted.
void keep_for_process(ITypeLib* lib) noexcept;

// Copies a string into an optional BSTR out-parameter.
[[nodiscard]] HRESULT bstr_out(std::u16string_view s, BSTR* out) noexcept;

}  // namespace platform::typeinfo_detail
