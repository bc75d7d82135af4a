#pragma once
// Type information: ITypeLib and ITypeInfo with their description structures, and the
// process-wide table of loaded type libraries that LoadRegTypeLib searches.
//
// Descriptions handed out by GetTypeAttr, GetFuncDesc, GetVarDesc and GetLibAttr stay
// owned by the type information; they live as long as the ITypeInfo (or ITypeLib) they
// came from, and the Release* members accept them for symmetry with the platform.
#include <mutex>
#include <vector>

#include "platform/com_ptr.h"
#include "platform/dispatch.h"

struct ITypeLib;
struct ITypeComp;

using HREFTYPE = DWORD;
inline constexpr MEMBERID MEMBERID_NIL = DISPID_UNKNOWN;

enum TYPEKIND : INT {
    TKIND_ENUM = 0,
    TKIND_RECORD = 1,
    TKIND_MODULE = 2,
    TKIND_INTERFACE = 3,
    TKIND_DISPATCH = 4,
    TKIND_COCLASS = 5,
    TKIND_ALIAS = 6,
    TKIND_UNION = 7,
    TKIND_MAX = 8,
};

enum SYSKIND : INT { SYS_WIN16 = 0, SYS_WIN32 = 1, SYS_MAC = 2, SYS_WIN64 = 3 };

enum CALLCONV : INT {
    CC_FASTCALL = 0,
    CC_CDECL = 1,
    CC_MSCPASCAL = 2,
    CC_PASCAL = CC_MSCPASCAL,
    CC_MACPASCAL = 3,
    CC_STDCALL = 4,
    CC_FPFASTCALL = 5,
    CC_SYSCALL = 6,
    CC_MPWCDECL = 7,
    CC_MPWPASCAL = 8,
    CC_MAX = 9,
};

enum FUNCKIND : INT { FUNC_VIRTUAL = 0, FUNC_PUREVIRTUAL = 1, FUNC_NONVIRTUAL = 2, FUNC_STATIC = 3, FUNC_DISPATCH = 4 };

enum INVOKEKIND : INT {
    INVOKE_FUNC = 1,
    INVOKE_PROPERTYGET = 2,
    INVOKE_PROPERTYPUT = 4,
    INVOKE_PROPERTYPUTREF = 8,
};

enum VARKIND : INT { VAR_PERINSTANCE = 0, VAR_STATIC = 1, VAR_CONST = 2, VAR_DISPATCH = 3 };

enum DESCKIND : INT {
    DESCKIND_NONE = 0,
    DESCKIND_FUNCDESC,
    DESCKIND_VARDESC,
    DESCKIND_TYPECOMP,
    DESCKIND_IMPLICITAPPOBJ,
    DESCKIND_MAX
};

struct ARRAYDESC;

struct TYPEDESC {
    union {
        TYPEDESC* lptdesc;   // VT_PTR, VT_SAFEARRAY: the element type
        ARRAYDESC* lpadesc;  // VT_CARRAY
        HREFTYPE hreftype;   // VT_USERDEFINED: resolve with ITypeInfo::GetRefTypeInfo
    };
    VARTYPE vt;
};

struct ARRAYDESC {
    TYPEDESC tdescElem;
    USHORT cDims;
    SAFEARRAYBOUND rgbounds[1];
};

inline constexpr USHORT IDLFLAG_NONE = 0;
inline constexpr USHORT IDLFLAG_FIN = 0x1;
inline constexpr USHORT IDLFLAG_FOUT = 0x2;
inline constexpr USHORT IDLFLAG_FLCID = 0x4;
inline constexpr USHORT IDLFLAG_FRETVAL = 0x8;

struct IDLDESC {
    std::uintptr_t dwReserved;
    USHORT wIDLFlags;
};

struct PARAMDESCEX {
    ULONG cBytes;
    VARIANTARG varDefaultValue;
};

inline constexpr USHORT PARAMFLAG_NONE = 0;
inline constexpr USHORT PARAMFLAG_FIN = 0x1;
inline constexpr USHORT PARAMFLAG_FOUT = 0x2;
inline constexpr USHORT PARAMFLAG_FLCID = 0x4;
inline constexpr USHORT PARAMFLAG_FRETVAL = 0x8;
inline constexpr USHORT PARAMFLAG_FOPT = 0x10;
inline constexpr USHORT PARAMFLAG_FHASDEFAULT = 0x20;
inline constexpr USHORT PARAMFLAG_FHASCUSTDATA = 0x40;

struct PARAMDESC {
    PARAMDESCEX* pparamdescex;  // set when PARAMFLAG_FHASDEFAULT
    USHORT wParamFlags;
};

struct ELEMDESC {
    TYPEDESC tdesc;
    union {
        IDLDESC idldesc;
        PARAMDESC paramdesc;
    };
};

inline constexpr WORD TYPEFLAG_FAPPOBJECT = 0x1;
inline constexpr WORD TYPEFLAG_FCANCREATE = 0x2;
inline constexpr WORD TYPEFLAG_FLICENSED = 0x4;
inline constexpr WORD TYPEFLAG_FPREDECLID = 0x8;
inline constexpr WORD TYPEFLAG_FHIDDEN = 0x10;
inline constexpr WORD TYPEFLAG_FCONTROL = 0x20;
inline constexpr WORD TYPEFLAG_FDUAL = 0x40;
inline constexpr WORD TYPEFLAG_FNONEXTENSIBLE = 0x80;
inline constexpr WORD TYPEFLAG_FOLEAUTOMATION = 0x100;
inline constexpr WORD TYPEFLAG_FRESTRICTED = 0x200;
inline constexpr WORD TYPEFLAG_FAGGREGATABLE = 0x400;
inline constexpr WORD TYPEFLAG_FREPLACEABLE = 0x800;
inline constexpr WORD TYPEFLAG_FDISPATCHABLE = 0x1000;
inline constexpr WORD TYPEFLAG_FREVERSEBIND = 0x2000;
inline constexpr WORD TYPEFLAG_FPROXY = 0x4000;

inline constexpr WORD FUNCFLAG_FRESTRICTED = 0x1;
inline constexpr WORD FUNCFLAG_FSOURCE = 0x2;
inline constexpr WORD FUNCFLAG_FBINDABLE = 0x4;
inline constexpr WORD FUNCFLAG_FREQUESTEDIT = 0x8;
inline constexpr WORD FUNCFLAG_FDISPLAYBIND = 0x10;
inline constexpr WORD FUNCFLAG_FDEFAULTBIND = 0x20;
inline constexpr WORD FUNCFLAG_FHIDDEN = 0x40;
inline constexpr WORD FUNCFLAG_FUSESGETLASTERROR = 0x80;
inline constexpr WORD FUNCFLAG_FDEFAULTCOLLELEM = 0x100;
inline constexpr WORD FUNCFLAG_FUIDEFAULT = 0x200;
inline constexpr WORD FUNCFLAG_FNONBROWSABLE = 0x400;
inline constexpr WORD FUNCFLAG_FREPLACEABLE = 0x800;
inline constexpr WORD FUNCFLAG_FIMMEDIATEBIND = 0x1000;

inline constexpr WORD VARFLAG_FREADONLY = 0x1;
inline constexpr WORD VARFLAG_FSOURCE = 0x2;
inline constexpr WORD VARFLAG_FBINDABLE = 0x4;
inline constexpr WORD VARFLAG_FREQUESTEDIT = 0x8;
inline constexpr WORD VARFLAG_FDISPLAYBIND = 0x10;
inline constexpr WORD VARFLAG_FDEFAULTBIND = 0x20;
inline constexpr WORD VARFLAG_FHIDDEN = 0x40;
inline constexpr WORD VARFLAG_FRESTRICTED = 0x80;
inline constexpr WORD VARFLAG_FDEFAULTCOLLELEM = 0x100;
inline constexpr WORD VARFLAG_FUIDEFAULT = 0x200;
inline constexpr WORD VARFLAG_FNONBROWSABLE = 0x400;
inline constexpr WORD VARFLAG_FREPLACEABLE = 0x800;
inline constexpr WORD VARFLAG_FIMMEDIATEBIND = 0x1000;

inline constexpr INT IMPLTYPEFLAG_FDEFAULT = 0x1;
inline constexpr INT IMPLTYPEFLAG_FSOURCE = 0x2;
inline constexpr INT IMPLTYPEFLAG_FRESTRICTED = 0x4;
inline constexpr INT IMPLTYPEFLAG_FDEFAULTVTABLE = 0x8;

inline constexpr WORD LIBFLAG_FRESTRICTED = 0x1;
inline constexpr WORD LIBFLAG_FCONTROL = 0x2;
inline constexpr WORD LIBFLAG_FHIDDEN = 0x4;
inline constexpr WORD LIBFLAG_FHASDISKIMAGE = 0x8;

struct TYPEATTR {
    GUID guid;
    LCID lcid;
    DWORD dwReserved;
    MEMBERID memidConstructor;
    MEMBERID memidDestructor;
    LPOLESTR lpstrSchema;
    ULONG cbSizeInstance;
    TYPEKIND typekind;
    WORD cFuncs;
    WORD cVars;
    WORD cImplTypes;
    WORD cbSizeVft;
    WORD cbAlignment;
    WORD wTypeFlags;
    WORD wMajorVerNum;
    WORD wMinorVerNum;
    TYPEDESC tdescAlias;  // TKIND_ALIAS: the aliased type
    IDLDESC idldescType;
};

struct FUNCDESC {
    MEMBERID memid;
    SCODE* lprgscode;
    ELEMDESC* lprgelemdescParam;
    FUNCKIND funckind;
    INVOKEKIND invkind;
    CALLCONV callconv;
    SHORT cParams;
    SHORT cParamsOpt;
    SHORT oVft;  // byte offset of the member in the vtable
    SHORT cScodes;
    ELEMDESC elemdescFunc;
    WORD wFuncFlags;
};

struct VARDESC {
    MEMBERID memid;
    LPOLESTR lpstrSchema;
    union {
        ULONG oInst;
        VARIANT* lpvarValue;  // VAR_CONST
    };
    ELEMDESC elemdescVar;
    WORD wVarFlags;
    VARKIND varkind;
};

struct TLIBATTR {
    GUID guid;
    LCID lcid;
    SYSKIND syskind;
    WORD wMajorVerNum;
    WORD wMinorVerNum;
    WORD wLibFlags;
};

struct ITypeInfo : IUnknown {
    virtual HRESULT GetTypeAttr(TYPEATTR** ppTypeAttr) noexcept = 0;
    virtual HRESULT GetTypeComp(ITypeComp** ppTComp) noexcept = 0;
    virtual HRESULT GetFuncDesc(UINT index, FUNCDESC** ppFuncDesc) noexcept = 0;
    virtual HRESULT GetVarDesc(UINT index, VARDESC** ppVarDesc) noexcept = 0;
    virtual HRESULT GetNames(MEMBERID memid, BSTR* rgBstrNames, UINT cMaxNames, UINT* pcNames) noexcept = 0;
    virtual HRESULT GetRefTypeOfImplType(UINT index, HREFTYPE* pRefType) noexcept = 0;
    virtual HRESULT GetImplTypeFlags(UINT index, INT* pImplTypeFlags) noexcept = 0;
    virtual HRESULT GetIDsOfNames(LPOLESTR* rgszNames, UINT cNames, MEMBERID* pMemId) noexcept = 0;
    virtual HRESULT Invoke(void* pvInstance, MEMBERID memid, WORD wFlags, DISPPARAMS* pDispParams, VARIANT* pVarResult,
                           EXCEPINFO* pExcepInfo, UINT* puArgErr) noexcept = 0;
    virtual HRESULT GetDocumentation(MEMBERID memid, BSTR* pBstrName, BSTR* pBstrDocString, DWORD* pdwHelpContext,
                                     BSTR* pBstrHelpFile) noexcept = 0;
    virtual HRESULT GetDllEntry(MEMBERID memid, INVOKEKIND invKind, BSTR* pBstrDllName, BSTR* pBstrName,
                                WORD* pwOrdinal) noexcept = 0;
    virtual HRESULT GetRefTypeInfo(HREFTYPE hRefType, ITypeInfo** ppTInfo) noexcept = 0;
    virtual HRESULT AddressOfMember(MEMBERID memid, INVOKEKIND invKind, void** ppv) noexcept = 0;
    virtual HRESULT CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppvObj) noexcept = 0;
    virtual HRESULT GetMops(MEMBERID memid, BSTR* pBstrMops) noexcept = 0;
    virtual HRESULT GetContainingTypeLib(ITypeLib** ppTLib, UINT* pIndex) noexcept = 0;
    virtual void ReleaseTypeAttr(TYPEATTR* pTypeAttr) noexcept = 0;
    virtual void ReleaseFuncDesc(FUNCDESC* pFuncDesc) noexcept = 0;
    virtual void ReleaseVarDesc(VARDESC* pVarDesc) noexcept = 0;
};
PLATFORM_INTERFACE(ITypeInfo, IUnknown, "00020401-0000-0000-C000-000000000046");

struct ITypeLib : IUnknown {
    virtual UINT GetTypeInfoCount() noexcept = 0;
    virtual HRESULT GetTypeInfo(UINT index, ITypeInfo** ppTInfo) noexcept = 0;
    virtual HRESULT GetTypeInfoType(UINT index, TYPEKIND* pTKind) noexcept = 0;
    virtual HRESULT GetTypeInfoOfGuid(REFGUID guid, ITypeInfo** ppTinfo) noexcept = 0;
    virtual HRESULT GetLibAttr(TLIBATTR** ppTLibAttr) noexcept = 0;
    virtual HRESULT GetTypeComp(ITypeComp** ppTComp) noexcept = 0;
    virtual HRESULT GetDocumentation(INT index, BSTR* pBstrName, BSTR* pBstrDocString, DWORD* pdwHelpContext,
                                     BSTR* pBstrHelpFile) noexcept = 0;
    virtual HRESULT IsName(LPOLESTR szNameBuf, ULONG lHashVal, BOOL* pfName) noexcept = 0;
    virtual HRESULT FindName(LPOLESTR szNameBuf, ULONG lHashVal, ITypeInfo** ppTInfo, MEMBERID* rgMemId,
                             USHORT* pcFound) noexcept = 0;
    virtual void ReleaseTLibAttr(TLIBATTR* pTLibAttr) noexcept = 0;
};
PLATFORM_INTERFACE(ITypeLib, IUnknown, "00020402-0000-0000-C000-000000000046");

// The standard automation library: IUnknown, IDispatch, IEnumVARIANT and OLE_COLOR.
inline constexpr GUID LIBID_stdole = platform::make_guid("00020430-0000-0000-C000-000000000046");
inline constexpr GUID GUID_OLE_COLOR = platform::make_guid("66504301-BE0F-101A-8BBB-00AA00300CAB");
using OLE_COLOR = DWORD;

// Finds a loaded library with this LIBID, the same major version and the highest minor
// version not below wVerMinor; failing that, the registered one (TypeLib\{LIBID}\{ver}\0\win64
// names the library file carrying it, "file\N" its resource N), which is then loaded.
// The standard automation library is always loaded. TYPE_E_LIBNOTREGISTERED when none matches.
HRESULT LoadRegTypeLib(REFGUID rguid, WORD wVerMajor, WORD wVerMinor, LCID lcid, ITypeLib** pptlib) noexcept;
// Writes the registry keys of a library (its version key with the file, FLAGS and HELPDIR,
// and Interface\{IID} for its dispatchable interfaces) in one transaction.
HRESULT RegisterTypeLib(ITypeLib* ptlib, LPCOLESTR szFullPath, LPCOLESTR szHelpDir) noexcept;
HRESULT UnRegisterTypeLib(REFGUID libID, WORD wVerMajor, WORD wVerMinor, LCID lcid, SYSKIND syskind) noexcept;

namespace platform {

// The loaded-library table. Registering a library whose LIBID and version are already
// present replaces the earlier one. The table holds a reference to each library.
HRESULT register_loaded_type_library(ITypeLib* lib) noexcept;

// A type library that a server builds itself, entered in the loaded-library table on its first
// load; every later load answers the outcome of the first. Kept in a static of the server.
class built_type_library {
public:
    explicit built_type_library(HRESULT (*build)(ITypeLib** out)) noexcept : build_(build) {}
    built_type_library(const built_type_library&) = delete;
    built_type_library& operator=(const built_type_library&) = delete;
    [[nodiscard]] HRESULT load() noexcept;

private:
    HRESULT (*build_)(ITypeLib** out);
    std::once_flag once_;
    HRESULT outcome_ = E_UNEXPECTED;
};
HRESULT revoke_loaded_type_library(REFGUID libid, WORD major, WORD minor) noexcept;
// The loaded libraries in a stable order (LIBID, then version).
std::vector<com_ptr<ITypeLib>> loaded_type_libraries();
// The type with this GUID in any loaded library (the newest version of a library first).
HRESULT find_loaded_type_info(REFGUID guid, ITypeInfo** out) noexcept;

// The standard automation library (built once, then shared).
HRESULT standard_type_library(ITypeLib** out) noexcept;

}  // namespace platform
