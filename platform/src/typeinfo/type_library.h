#pragma once
// The built form of a type library: an immutable ITypeLib owning its ITypeInfo objects.
// A type information object shares its library's reference count, so references
// between the types of one library never form cycles.
#include <atomic>
#include <deque>
#include <memory>
#include <string>
#include <vector>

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

class type_info_impl final : public ITypeInfo {
public:
    explicit type_info_impl(type_library* lib) noexcept : lib_(lib) {}
    type_info_impl(const type_info_impl&) = delete;
    type_info_impl& operator=(const type_info_impl&) = delete;

    HRESULT QueryInterface(REFIID riid, void** ppv) noexcept override;
    ULONG AddRef() noexcept override;
    ULONG Release() noexcept override;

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

class type_library final : public ITypeLib {
public:
    type_library() = default;
    ~type_library();
    type_library(const type_library&) = delete;
    type_library& operator=(const type_library&) = delete;

    HRESULT QueryInterface(REFIID riid, void** ppv) noexcept override;
    ULONG AddRef() noexcept override;
    ULONG Release() noexcept override;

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
    std::vector<com_ptr<ITypeInfo>> held_;                // referenced types of other libraries
    std::deque<TYPEDESC> typedescs_;
    std::deque<PARAMDESCEX> defaults_;

private:
    std::atomic<ULONG> refs_count_{1};
};

// Copies a string into an optional BSTR out-parameter.
[[nodiscard]] HRESULT bstr_out(std::u16string_view s, BSTR* out) noexcept;

}  // namespace platform::typeinfo_detail
