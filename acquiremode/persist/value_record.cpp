#include "persist/value_record.h"

#include <bit>
#include <cstring>
#include <limits>
#include <vector>

#include "platform/owners.h"
#include "platform/stream.h"

namespace acquiremode::persist {
namespace {

static_assert(std::endian::native == std::endian::little, "the stored form is little-endian, as the values in memory");

constexpr std::uint64_t unlimited = std::numeric_limits<std::uint64_t>::max();

// Payload bytes of a fixed-size type; 0 for the others.
constexpr ULONG fixed_size(VARTYPE base) noexcept {
    switch (base) {
    case VT_I1:
    case VT_UI1: return 1;
    case VT_I2:
    case VT_BOOL:
    case VT_UI2: return 2;
    case VT_I4:
    case VT_R4:
    case VT_ERROR:
    case VT_UI4:
    case VT_INT:
    case VT_UINT: return 4;
    case VT_R8:
    case VT_CY:
    case VT_DATE: return 8;
    default: return 0;
    }
}

// Base types the record holds; a variant only as the element type of an array.
constexpr bool accepted_base(VARTYPE base, bool array) noexcept {
    return fixed_size(base) != 0 || base == VT_BSTR || base == VT_DISPATCH || base == VT_UNKNOWN ||
           (array && base == VT_VARIANT);
}

// The fewest stored bytes an element of the base type can take: what bounds a count read from input.
constexpr std::uint64_t least_element_bytes(VARTYPE base) noexcept {
    if (ULONG size = fixed_size(base)) return size;
    if (base == VT_BSTR) return 4;
    if (base == VT_VARIANT) return 2;
    return 16;  // an object: at least its class identifier
}

// Arrays of variants and objects nested in one another, on this thread (an object's own
// loading may read records again).
thread_local unsigned t_nesting = 0;

class nesting_guard {
public:
    nesting_guard() noexcept : entered_(t_nesting < max_value_depth) {
        if (entered_) ++t_nesting;
    }
    ~nesting_guard() {
        if (entered_) --t_nesting;
    }
    nesting_guard(const nesting_guard&) = delete;
    nesting_guard& operator=(const nesting_guard&) = delete;
    bool entered() const noexcept { return entered_; }

private:
    bool entered_;
};

[[nodiscard]] HRESULT write_bytes(IStream* stream, const void* data, std::uint64_t size) noexcept {
    const auto* bytes = static_cast<const BYTE*>(data);
    while (size > 0) {
        const ULONG chunk = static_cast<ULONG>(std::min<std::uint64_t>(size, 0x40000000));
        ULONG written = 0;
        RETURN_IF_FAILED(stream->Write(bytes, chunk, &written));
        RETURN_HR_IF(STG_E_MEDIUMFULL, written != chunk);
        bytes += chunk;
        size -= chunk;
    }
    return S_OK;
}

template <class T>
[[nodiscard]] HRESULT write_value(IStream* stream, T value) noexcept {
    return write_bytes(stream, &value, sizeof value);
}

[[nodiscard]] HRESULT write_string(IStream* stream, BSTR text) noexcept {
    if (!text) return write_value<std::uint32_t>(stream, 0);
    // Up to the first NUL only, then one NUL.
    const UINT length = SysStringLen(text);
    UINT units = 0;
    while (units < length && text[units] != 0) ++units;
    const std::uint64_t bytes = (std::uint64_t{units} + 1) * 2;
    RETURN_HR_IF(E_FAIL, bytes > std::numeric_limits<std::uint32_t>::max());
    RETURN_IF_FAILED(write_value(stream, static_cast<std::uint32_t>(bytes)));
    RETURN_IF_FAILED(write_bytes(stream, text, std::uint64_t{units} * 2));
    return write_value<std::uint16_t>(stream, 0);
}

[[nodiscard]] HRESULT write_object(IStream* stream, IUnknown* object) noexcept {
    if (!object) return WriteClassStm(stream, CLSID_NULL);
    platform::com_ptr<IPersistStream> persist;
    RETURN_IF_FAILED(object->QueryInterface(uuidof<IPersistStream>(), persist.put_void()));
    return OleSaveToStream(persist.get(), stream);
}

// The dimensions of an array, first dimension first.
std::vector<SAFEARRAYBOUND> dimensions(const SAFEARRAY* array) {
    std::vector<SAFEARRAYBOUND> dims(array->cDims);
    for (USHORT i = 0; i < array->cDims; ++i) dims[i] = array->rgsabound[array->cDims - 1 - i];
    return dims;
}

[[nodiscard]] HRESULT write_array_elements(IStream* stream, VARTYPE base, SAFEARRAY* array,
                                           std::uint64_t count) noexcept {
    RETURN_HR_IF(E_FAIL, count > 0 && !array->pvData);
    if (ULONG size = fixed_size(base)) {
        // The array must hold what its type code says, or the block would be read past its end.
        RETURN_HR_IF(E_FAIL, array->cbElements != size);
        return write_bytes(stream, array->pvData, count * size);
    }
    VARTYPE element_type = VT_EMPTY;
    RETURN_HR_IF(E_FAIL, FAILED(SafeArrayGetVartype(array, &element_type)) ||
                             (element_type != base && !(base == VT_UNKNOWN && element_type == VT_DISPATCH)));
    for (std::uint64_t i = 0; i < count; ++i) {
        if (base == VT_BSTR) {
            RETURN_IF_FAILED(write_string(stream, static_cast<BSTR*>(array->pvData)[i]));
        } else if (base == VT_VARIANT) {
            RETURN_IF_FAILED(WriteValueRecord(stream, static_cast<VARIANT*>(array->pvData)[i]));
        } else {
            RETURN_IF_FAILED(write_object(stream, static_cast<IUnknown**>(array->pvData)[i]));
        }
    }
    return S_OK;
}

[[nodiscard]] HRESULT write_array(IStream* stream, VARTYPE base, SAFEARRAY* array) noexcept try {
    // An array-typed value without an array: four zero bytes, which read back as a dimension
    // count of 0 and its two padding bytes.
    if (!array) return write_value<std::uint32_t>(stream, 0);
    const auto dims = dimensions(array);
    RETURN_IF_FAILED(write_value(stream, static_cast<std::uint16_t>(dims.size())));
    std::uint64_t count = dims.empty() ? 0 : 1;
    for (const auto& d : dims) {
        RETURN_IF_FAILED(write_value(stream, d.lLbound));
        RETURN_IF_FAILED(write_value(stream, d.cElements));
        count = d.cElements == 0 ? 0 : count * d.cElements;
    }
    if (count == 0) return S_OK;
    RETURN_IF_FAILED(SafeArrayLock(array));
    const HRESULT hr = write_array_elements(stream, base, array, count);
    (void)SafeArrayUnlock(array);
    return hr;
}
CATCH_RETURN()

}  // namespace

HRESULT WriteValueRecord(IStream* stream, const VARIANT& value) noexcept {
    RETURN_HR_IF_NULL(E_POINTER, stream);
    if (value.vt & VT_ARRAY) {
        // An array is refused before anything is written when its element type is one the
        // reader refuses, also when it is empty or absent: a record that saves but cannot be
        // read back would take the properties after it along. A reference to an array is
        // written as the array it refers to.
        const VARTYPE base = value.vt & ~(VT_ARRAY | VT_BYREF);
        RETURN_HR_IF(E_FAIL, !accepted_base(base, true));
        SAFEARRAY* array = value.parray;
        if (value.vt & VT_BYREF) {
            RETURN_HR_IF_NULL(E_POINTER, value.pparray);
            array = *value.pparray;
        }
        RETURN_IF_FAILED(write_value<std::uint16_t>(stream, static_cast<VARTYPE>(VT_ARRAY | base)));
        return write_array(stream, base, array);
    }
    RETURN_IF_FAILED(write_value<std::uint16_t>(stream, value.vt));
    const VARTYPE base = value.vt;
    RETURN_HR_IF(E_FAIL, !accepted_base(base, false));
    if (ULONG size = fixed_size(base)) return write_bytes(stream, &value.llVal, size);
    if (base == VT_BSTR) return write_string(stream, value.bstrVal);
    return write_object(stream, value.punkVal);
}

HRESULT ReadValueRecord(IStream* stream, VARIANT* value) noexcept {
    RETURN_HR_IF_NULL(E_POINTER, value);
    RETURN_HR_IF_NULL(E_POINTER, stream);
    value_record_reader reader(stream);
    return reader.read_value(value);
}

value_record_reader::value_record_reader(IStream* stream) noexcept : stream_(stream) { measure(); }

void value_record_reader::measure() noexcept {
    remaining_ = unlimited;
    STATSTG stat{};
    ULARGE_INTEGER position{};
    if (FAILED(stream_->Stat(&stat, STATFLAG_NONAME))) return;
    if (FAILED(stream_->Seek(LARGE_INTEGER{}, STREAM_SEEK_CUR, &position))) return;
    remaining_ = stat.cbSize.QuadPart > position.QuadPart ? stat.cbSize.QuadPart - position.QuadPart : 0;
}

HRESULT value_record_reader::read_bytes(void* data, std::uint64_t size) noexcept {
    // What the stream cannot hold is refused without reading into the buffer.
    RETURN_HR_IF(E_FAIL, size > remaining_);
    auto* bytes = static_cast<BYTE*>(data);
    while (size > 0) {
        const ULONG chunk = static_cast<ULONG>(std::min<std::uint64_t>(size, 0x40000000));
        ULONG read = 0;
        RETURN_IF_FAILED(stream_->Read(bytes, chunk, &read));
        if (remaining_ != unlimited) remaining_ -= read;
        RETURN_HR_IF(E_FAIL, read != chunk);
        bytes += chunk;
        size -= chunk;
    }
    return S_OK;
}

HRESULT value_record_reader::read_value(VARIANT* value) noexcept {
    RETURN_HR_IF_NULL(E_POINTER, value);
    RETURN_IF_FAILED(VariantClear(value));
    std::uint16_t type = 0;
    RETURN_IF_FAILED(read_bytes(&type, sizeof type));
    const VARTYPE base = type & ~VT_ARRAY;
    if (type & VT_ARRAY) return read_array(type, value);
    RETURN_HR_IF(E_FAIL, !accepted_base(base, false));
    if (ULONG size = fixed_size(base)) {
        VARIANT v;
        VariantInit(&v);
        RETURN_IF_FAILED(read_bytes(&v.llVal, size));
        v.vt = base;
        *value = v;
        return S_OK;
    }
    if (base == VT_BSTR) {
        BSTR text = nullptr;
        RETURN_IF_FAILED(read_string(&text));
        value->vt = VT_BSTR;
        value->bstrVal = text;
        return S_OK;
    }
    IUnknown* object = nullptr;
    RETURN_IF_FAILED(read_object(base, &object));
    value->vt = base;
    value->punkVal = object;
    return S_OK;
}

HRESULT value_record_reader::read_string(BSTR* text) noexcept {
    *text = nullptr;
    std::uint32_t bytes = 0;
    RETURN_IF_FAILED(read_bytes(&bytes, sizeof bytes));
    if (bytes == 0) return S_OK;  // the null string
    RETURN_HR_IF(E_FAIL, bytes % 2 != 0 || bytes > remaining_);
    // The stored units and their terminator land in the string's buffer, which has room for
    // the terminator; the terminator is then set whatever was stored.
    BSTR s = SysAllocStringLen(nullptr, bytes / 2 - 1);
    RETURN_HR_IF_NULL(E_OUTOFMEMORY, s);
    const HRESULT hr = read_bytes(s, bytes);
    if (FAILED(hr)) {
        SysFreeString(s);
        return hr;
    }
    s[bytes / 2 - 1] = 0;
    *text = s;
    return S_OK;
}

HRESULT value_record_reader::read_object(VARTYPE type, IUnknown** object) noexcept {
    *object = nullptr;
    nesting_guard nesting;
    RETURN_HR_IF(E_FAIL, !nesting.entered());
    RETURN_HR_IF(E_FAIL, remaining_ < 16);
    const HRESULT hr = OleLoadFromStream(stream_, type == VT_DISPATCH ? IID_IDispatch : IID_IUnknown,
                                         reinterpret_cast<void**>(object));
    // The object read what it wanted; what is left is measured again.
    measure();
    if (FAILED(hr)) {
        if (*object) (*object)->Release();
        *object = nullptr;
        return hr;
    }
    return S_OK;  // S_FALSE from the object stream is a null reference
}

HRESULT value_record_reader::read_array(VARTYPE type, VARIANT* value) noexcept try {
    const VARTYPE base = type & ~VT_ARRAY;
    std::uint16_t dim_count = 0;
    RETURN_IF_FAILED(read_bytes(&dim_count, sizeof dim_count));
    if (dim_count == 0) {
        // The form of an array-typed value without an array: two more zero bytes.
        std::uint16_t padding = 1;
        RETURN_IF_FAILED(read_bytes(&padding, sizeof padding));
        RETURN_HR_IF(E_FAIL, padding != 0 || !accepted_base(base, true));
        value->vt = type;
        value->parray = nullptr;
        return S_OK;
    }
    RETURN_HR_IF(E_FAIL, !accepted_base(base, true));
    RETURN_HR_IF(E_FAIL, std::uint64_t{dim_count} * 8 > remaining_);
    std::vector<SAFEARRAYBOUND> dims(dim_count);
    std::uint64_t count = 1;
    for (auto& d : dims) {
        RETURN_IF_FAILED(read_bytes(&d.lLbound, sizeof d.lLbound));
        RETURN_IF_FAILED(read_bytes(&d.cElements, sizeof d.cElements));
        // Saturates instead of overflowing: the bound below refuses it either way.
        if (d.cElements == 0 || count == 0) count = 0;
        else if (count > unlimited / d.cElements) count = unlimited;
        else count *= d.cElements;
    }
    const std::uint64_t least = least_element_bytes(base);
    RETURN_HR_IF(E_FAIL, count > remaining_ / least);

    nesting_guard nesting;
    RETURN_HR_IF(E_FAIL, (base == VT_VARIANT || base == VT_DISPATCH || base == VT_UNKNOWN) && !nesting.entered());

    platform::unique_safearray array(SafeArrayCreate(base, dim_count, dims.data()));
    RETURN_HR_IF_NULL(E_FAIL, array.get());
    void* const data = array.get()->pvData;
    HRESULT hr = S_OK;
    if (count > 0) {
        if (ULONG size = fixed_size(base)) {
            hr = read_bytes(data, count * size);
        } else {
            for (std::uint64_t i = 0; i < count && SUCCEEDED(hr); ++i) {
                if (base == VT_BSTR) hr = read_string(&static_cast<BSTR*>(data)[i]);
                else if (base == VT_VARIANT) hr = read_value(&static_cast<VARIANT*>(data)[i]);
                else hr = read_object(base, &static_cast<IUnknown**>(data)[i]);
            }
        }
    }
    if (FAILED(hr)) return hr;
    value->vt = type;
    value->parray = array.release();
    return S_OK;
}
CATCH_RETURN()

}  // namespace acquiremode::persist
