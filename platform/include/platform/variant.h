#pragma once
// Automation values: VARIANT, SAFEARRAY, CY, DECIMAL, DATE and the functions over them.
#include <utility>

#include "platform/bstr.h"
#include "platform/unknown.h"

struct IDispatch;
struct IRecordInfo;

enum VARENUM : VARTYPE {
    VT_EMPTY = 0,
    VT_NULL = 1,
    VT_I2 = 2,
    VT_I4 = 3,
    VT_R4 = 4,
    VT_R8 = 5,
    VT_CY = 6,
    VT_DATE = 7,
    VT_BSTR = 8,
    VT_DISPATCH = 9,
    VT_ERROR = 10,
    VT_BOOL = 11,
    VT_VARIANT = 12,
    VT_UNKNOWN = 13,
    VT_DECIMAL = 14,
    VT_I1 = 16,
    VT_UI1 = 17,
    VT_UI2 = 18,
    VT_UI4 = 19,
    VT_I8 = 20,
    VT_UI8 = 21,
    VT_INT = 22,
    VT_UINT = 23,
    VT_VOID = 24,
    VT_HRESULT = 25,
    VT_PTR = 26,
    VT_SAFEARRAY = 27,
    VT_CARRAY = 28,
    VT_USERDEFINED = 29,
    VT_LPSTR = 30,
    VT_LPWSTR = 31,
    VT_RECORD = 36,
    VT_INT_PTR = 37,
    VT_UINT_PTR = 38,
    VT_FILETIME = 64,
    VT_BLOB = 65,
    VT_STREAM = 66,
    VT_STORAGE = 67,
    VT_STREAMED_OBJECT = 68,
    VT_STORED_OBJECT = 69,
    VT_BLOB_OBJECT = 70,
    VT_CF = 71,
    VT_CLSID = 72,
    VT_VERSIONED_STREAM = 73,
    VT_BSTR_BLOB = 0x0fff,
    VT_VECTOR = 0x1000,
    VT_ARRAY = 0x2000,
    VT_BYREF = 0x4000,
    VT_RESERVED = 0x8000,
    VT_ILLEGAL = 0xffff,
    VT_ILLEGALMASKED = 0x0fff,
    VT_TYPEMASK = 0x0fff,
};

// Currency: a 64-bit integer scaled by 10,000.
union CY {
    struct {
        ULONG Lo;
        LONG Hi;
    } s;
    LONGLONG int64;
};

// 96-bit integer, scale 0..28, sign 0 or DECIMAL_NEG.
struct DECIMAL {
    USHORT wReserved;
    union {
        struct {
            BYTE scale;
            BYTE sign;
        } s;
        USHORT signscale;
    };
    ULONG Hi32;
    union {
        struct {
            ULONG Lo32;
            ULONG Mid32;
        } s2;
        ULONGLONG Lo64;
    };
};
inline constexpr BYTE DECIMAL_NEG = 0x80;

struct SAFEARRAYBOUND {
    ULONG cElements;
    LONG lLbound;
};

// rgsabound[0] is the rightmost (last) dimension as the platform lays it out;
// in storage the first dimension varies fastest.
struct SAFEARRAY {
    USHORT cDims;
    USHORT fFeatures;
    ULONG cbElements;
    ULONG cLocks;
    void* pvData;
    SAFEARRAYBOUND rgsabound[1];
};
using LPSAFEARRAY = SAFEARRAY*;

inline constexpr USHORT FADF_AUTO = 0x0001;
inline constexpr USHORT FADF_STATIC = 0x0002;
inline constexpr USHORT FADF_EMBEDDED = 0x0004;
inline constexpr USHORT FADF_FIXEDSIZE = 0x0010;
inline constexpr USHORT FADF_RECORD = 0x0020;
inline constexpr USHORT FADF_HAVEIID = 0x0040;
inline constexpr USHORT FADF_HAVEVARTYPE = 0x0080;
inline constexpr USHORT FADF_BSTR = 0x0100;
inline constexpr USHORT FADF_UNKNOWN = 0x0200;
inline constexpr USHORT FADF_DISPATCH = 0x0400;
inline constexpr USHORT FADF_VARIANT = 0x0800;

struct VARIANT;
using VARIANTARG = VARIANT;

struct VARIANT {
    union {
        struct {
            VARTYPE vt;
            WORD wReserved1;
            WORD wReserved2;
            WORD wReserved3;
            union {
                LONGLONG llVal;
                LONG lVal;
                BYTE bVal;
                SHORT iVal;
                float fltVal;
                double dblVal;
                VARIANT_BOOL boolVal;
                SCODE scode;
                CY cyVal;
                DATE date;
                BSTR bstrVal;
                IUnknown* punkVal;
                IDispatch* pdispVal;
                SAFEARRAY* parray;
                BYTE* pbVal;
                SHORT* piVal;
                LONG* plVal;
                LONGLONG* pllVal;
                float* pfltVal;
                double* pdblVal;
                VARIANT_BOOL* pboolVal;
                SCODE* pscode;
                CY* pcyVal;
                DATE* pdate;
                BSTR* pbstrVal;
                IUnknown** ppunkVal;
                IDispatch** ppdispVal;
                SAFEARRAY** pparray;
                VARIANT* pvarVal;
                void* byref;
                CHAR cVal;
                USHORT uiVal;
                ULONG ulVal;
                ULONGLONG ullVal;
                INT intVal;
                UINT uintVal;
                DECIMAL* pdecVal;
                CHAR* pcVal;
                USHORT* puiVal;
                ULONG* pulVal;
                ULONGLONG* pullVal;
                INT* pintVal;
                UINT* puintVal;
                struct {
                    void* pvRecord;
                    IRecordInfo* pRecInfo;
                } brecVal;
            };
        };
        DECIMAL decVal;
    };
};
static_assert(sizeof(VARIANT) == 24);

// Accessors in the platform's macro spelling.
#define V_VT(v) ((v)->vt)
#define V_ISBYREF(v) (V_VT(v) & VT_BYREF)
#define V_ISARRAY(v) (V_VT(v) & VT_ARRAY)
#define V_I2(v) ((v)->iVal)
#define V_I4(v) ((v)->lVal)
#define V_R4(v) ((v)->fltVal)
#define V_R8(v) ((v)->dblVal)
#define V_BOOL(v) ((v)->boolVal)
#define V_BSTR(v) ((v)->bstrVal)
#define V_DISPATCH(v) ((v)->pdispVal)
#define V_UNKNOWN(v) ((v)->punkVal)
#define V_ARRAY(v) ((v)->parray)
#define V_ERROR(v) ((v)->scode)
#define V_DATE(v) ((v)->date)
#define V_CY(v) ((v)->cyVal)
#define V_DECIMAL(v) ((v)->decVal)

// VariantChangeType flags.
inline constexpr USHORT VARIANT_NOVALUEPROP = 0x01;
inline constexpr USHORT VARIANT_ALPHABOOL = 0x02;
inline constexpr USHORT VARIANT_NOUSEROVERRIDE = 0x04;
inline constexpr USHORT VARIANT_CALENDAR_HIJRI = 0x08;
inline constexpr USHORT VARIANT_LOCALBOOL = 0x10;
inline constexpr USHORT VARIANT_CALENDAR_THAI = 0x20;
inline constexpr USHORT VARIANT_CALENDAR_GREGORIAN = 0x40;
inline constexpr USHORT VARIANT_USE_NLS = 0x80;

// Types a VARIANT holds: the scalar VARENUM codes up to VT_UINT (not VT_VARIANT alone),
// VT_BYREF | any of them or VT_VARIANT, and VT_ARRAY (optionally | VT_BYREF) of them.
// Anything else (VT_VECTOR, VT_RECORD, VT_LPSTR, ...) is DISP_E_BADVARTYPE.
// VariantCopy and VariantCopyInd build the copy before releasing the destination, so a
// failed copy leaves the destination as it was; a copy of a reference is a reference.
// VariantChangeType(Ex) leaves the destination untouched on failure (also when it is
// the source); null destination: E_POINTER, null source: E_INVALIDARG.
void VariantInit(VARIANT* pvarg) noexcept;
HRESULT VariantClear(VARIANT* pvarg) noexcept;
HRESULT VariantCopy(VARIANT* pvargDest, const VARIANT* pvargSrc) noexcept;
HRESULT VariantCopyInd(VARIANT* pvarDest, const VARIANT* pvargSrc) noexcept;
HRESULT VariantChangeType(VARIANT* pvargDest, const VARIANT* pvarSrc, USHORT wFlags, VARTYPE vt) noexcept;
HRESULT VariantChangeTypeEx(VARIANT* pvargDest, const VARIANT* pvarSrc, LCID lcid, USHORT wFlags, VARTYPE vt) noexcept;

// rgsabound lists the dimensions first to last (rgsabound[0] is the dimension that varies
// fastest); the descriptor stores them reversed. Element types: the fixed-size scalars,
// VT_BSTR, VT_VARIANT, VT_UNKNOWN and VT_DISPATCH; owned elements are released on destroy.
SAFEARRAY* SafeArrayCreate(VARTYPE vt, UINT cDims, const SAFEARRAYBOUND* rgsabound) noexcept;
SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lLbound, ULONG cElements) noexcept;
// A locked array (SafeArrayLock, SafeArrayAccessData) refuses with DISP_E_ARRAYISLOCKED.
HRESULT SafeArrayDestroy(SAFEARRAY* psa) noexcept;
UINT SafeArrayGetDim(SAFEARRAY* psa) noexcept;
UINT SafeArrayGetElemsize(SAFEARRAY* psa) noexcept;
HRESULT SafeArrayGetLBound(SAFEARRAY* psa, UINT nDim, LONG* plLbound) noexcept;
HRESULT SafeArrayGetUBound(SAFEARRAY* psa, UINT nDim, LONG* plUbound) noexcept;
HRESULT SafeArrayGetVartype(SAFEARRAY* psa, VARTYPE* pvt) noexcept;
// rgIndices[0] is the index of the first dimension (the one that varies fastest).
HRESULT SafeArrayGetElement(SAFEARRAY* psa, const LONG* rgIndices, void* pv) noexcept;
// pv is the BSTR itself for string arrays and the interface pointer itself for object
// arrays (both copied or counted); otherwise it points at the value to copy in.
HRESULT SafeArrayPutElement(SAFEARRAY* psa, const LONG* rgIndices, void* pv) noexcept;
HRESULT SafeArrayAccessData(SAFEARRAY* psa, void** ppvData) noexcept;
HRESULT SafeArrayUnaccessData(SAFEARRAY* psa) noexcept;
HRESULT SafeArrayLock(SAFEARRAY* psa) noexcept;
HRESULT SafeArrayUnlock(SAFEARRAY* psa) noexcept;
HRESULT SafeArrayCopy(SAFEARRAY* psa, SAFEARRAY** ppsaOut) noexcept;
HRESULT SafeArrayPtrOfIndex(SAFEARRAY* psa, const LONG* rgIndices, void** ppvData) noexcept;
// Changes the last dimension (rgsabound[0] of the descriptor), keeping the other elements.
HRESULT SafeArrayRedim(SAFEARRAY* psa, SAFEARRAYBOUND* psaboundNew) noexcept;

// The Var*From* conversions behind VariantChangeType, in the platform's names, e.g.
// VarI4FromStr, VarBstrFromR8, VarDateFromStr, VarR8FromDec. They are declared in
// platform/varconv.h.

namespace platform {

// A VT_BSTR VARIANT that refers to `text` without owning it (never to be cleared): a string
// argument passed on where a VARIANT is taken.
inline VARIANT bstr_variant_view(BSTR text) noexcept {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BSTR;
    v.bstrVal = text;
    return v;
}

// Owns one VARIANT and clears it on destruction. Movable: a move hands the value over and
// leaves VT_EMPTY behind, so a member can build a new value aside and swap it in.
class unique_variant : public VARIANT {
public:
    unique_variant() noexcept { VariantInit(this); }
    // Adopts the value `v` holds (the caller's VARIANT is left VT_EMPTY).
    explicit unique_variant(VARIANT&& v) noexcept : VARIANT(v) { VariantInit(&v); }
    unique_variant(unique_variant&& o) noexcept : VARIANT(static_cast<const VARIANT&>(o)) { VariantInit(&o); }
    unique_variant& operator=(unique_variant&& o) noexcept {
        if (this != &o) {
            unique_variant departing(std::move(*this));
            static_cast<VARIANT&>(*this) = static_cast<const VARIANT&>(o);
            VariantInit(&o);
        }
        return *this;
    }
    unique_variant(const unique_variant&) = delete;
    unique_variant& operator=(const unique_variant&) = delete;
    ~unique_variant() { (void)VariantClear(this); }

    VARIANT* get() noexcept { return this; }
    const VARIANT* get() const noexcept { return this; }
    void reset() noexcept { (void)VariantClear(this); }
    // Clears the value and hands out the VARIANT for an out-parameter.
    VARIANT* put() noexcept {
        reset();
        return this;
    }
    // Hands the value over to the caller's VARIANT, leaving this one VT_EMPTY.
    void release_to(VARIANT* out) noexcept {
        *out = static_cast<const VARIANT&>(*this);
        VariantInit(this);
    }
    void swap(unique_variant& o) noexcept {
        VARIANT held = static_cast<const VARIANT&>(*this);
        static_cast<VARIANT&>(*this) = static_cast<const VARIANT&>(o);
        static_cast<VARIANT&>(o) = held;
    }
};

}  // namespace platform
