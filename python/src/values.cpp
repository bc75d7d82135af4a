// Automation values to Python objects and back.
#include "values.h"

// The datetime C API is per translation unit: every use of it stays in this file.
#include <cmath>
#include <cstring>
#include <datetime.h>
#include <string>
#include <vector>

#include "dispatch_object.h"
#include "platform/owners.h"

namespace vsauto {
namespace {

// A reference held for the process. decimal_from_text and to_variant read it, so init_values must
// have run before any conversion.
PyObject* g_decimal_type = nullptr;  // decimal.Decimal
// The single MissingType instance. to_variant sends it as VT_ERROR DISP_E_PARAMNOTFOUND, and
// from_variant maps that code back to it.
PyObject* g_missing = nullptr;

// --- dates ------------------------------------------------------------------------------
// Day numbers are counted from 1970-01-01 in the proleptic Gregorian calendar; the automation
// date counts days from 1899-12-30 with the time of day as the fraction, always added forward
// (-1.25 is 1899-12-29 06:00).

long long days_from_civil(long long y, unsigned m, unsigned d) {
    // Counts years from March, so the leap day falls at the end of a year; 146097 is the number of
    // days in a 400-year Gregorian era. Worked example: 1970-01-01 gives y 1969, era 4, yoe 369,
    // doy 306 and doe 135080, and 4 * 146097 + 135080 - 719468 = 0.
    y -= m <= 2;
    // Rounds the era toward negative infinity for negative years, where plain division would
    // truncate toward zero.
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<long long>(doe) - 719468;
}

// Inverse of days_from_civil. It adds back the same offset, splits the count into 400-year eras,
// then into year of era and day of year, and maps the March-based month back to one that starts in
// January.
void civil_from_days(long long z, int& y, int& m, int& d) {
    z += 719468;
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    y = static_cast<int>(static_cast<long long>(yoe) + era * 400 + (m <= 2));
}

// The day number of automation date zero, so a whole automation day count plus this constant is a
// day count from 1970.
const long long k_date_epoch = days_from_civil(1899, 12, 30);
constexpr long long k_micros_per_day = 86400LL * 1000000LL;

PyObject* date_to_python(DATE date) {
    // The range the platform's dates cover: years 100 to 9999.
    if (!std::isfinite(date) || date < -657434.0 || date >= 2958466.0) {
        // PyErr_Format has no conversion for a double: the number is written as Python writes it.
        char* number = PyOS_double_to_string(date, 'r', 0, Py_DTSF_ADD_DOT_0, nullptr);
        // PyOS_double_to_string has set the Python error when it fails.
        if (!number) return nullptr;
        PyErr_Format(PyExc_OverflowError, "automation date %s is outside years 100 to 9999", number);
        PyMem_Free(number);
        return nullptr;
    }
    // The whole part is truncated toward zero and the fraction is taken by magnitude, so the time
    // is always added forward: -1.25 gives day -1 plus 0.25 of a day, which is 06:00.
    long long whole = static_cast<long long>(std::trunc(date));
    long long micros =
        std::llround(std::fabs(date - static_cast<double>(whole)) * static_cast<double>(k_micros_per_day));
    // For example, 0.99999999999999 rounds to 86400000000 microseconds, which becomes 00:00 of day
    // 1 instead of an hour of 24.
    if (micros >= k_micros_per_day) {  // rounded up into the next day
        micros -= k_micros_per_day;
        whole += 1;
    }
    int y, m, d;
    civil_from_days(whole + k_date_epoch, y, m, d);
    const int seconds = static_cast<int>(micros / 1000000);
    return PyDateTime_FromDateAndTime(y, m, d, seconds / 3600, seconds / 60 % 60, seconds % 60,
                                      static_cast<int>(micros % 1000000));
}

bool date_from_python(PyObject* o, DATE* out) {
    // Works for both date and datetime, since datetime is a subclass of date and the GET_YEAR
    // macros read both.
    const long long days =
        days_from_civil(PyDateTime_GET_YEAR(o), PyDateTime_GET_MONTH(o), PyDateTime_GET_DAY(o)) - k_date_epoch;
    double fraction = 0;
    if (PyDateTime_Check(o) && reinterpret_cast<PyDateTime_DateTime*>(o)->hastzinfo) {
        // An automation date has no zone: a silent conversion would move the time.
        PyErr_SetString(PyExc_ValueError, "an automation date has no time zone: pass a naive datetime");
        return false;
    }
    if (PyDateTime_Check(o)) {
        const long long micros = (PyDateTime_DATE_GET_HOUR(o) * 3600LL + PyDateTime_DATE_GET_MINUTE(o) * 60LL +
                                  PyDateTime_DATE_GET_SECOND(o)) *
                                     1000000LL +
                                 PyDateTime_DATE_GET_MICROSECOND(o);
        fraction = static_cast<double>(micros) / static_cast<double>(k_micros_per_day);
    }
    // Checked on the day count alone, against the same day range that date_to_python accepts.
    if (days < -657434 || days > 2958465) {
        PyErr_SetString(PyExc_OverflowError, "an automation date covers years 100 to 9999");
        return false;
    }
    *out = days >= 0 ? static_cast<double>(days) + fraction : static_cast<double>(days) - fraction;
    return true;
}

// --- decimals ---------------------------------------------------------------------------

PyObject* decimal_from_text(const std::string& text) {
    // Converting through text keeps every digit exact. A null result leaves the Decimal
    // constructor's error set.
    return PyObject_CallFunction(g_decimal_type, "s", text.c_str());
}

// "-123.4567" from a magnitude, a sign and a count of decimal places.
std::string decimal_text(unsigned __int128 magnitude, bool negative, int scale) {
    std::string digits;
    do {
        digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(magnitude % 10)));
        magnitude /= 10;
    } while (magnitude);
    if (scale > 0) {
        // Pads with leading zeros so that one digit stays before the point: magnitude 5 at scale 4
        // becomes "00005", then "0.0005".
        if (static_cast<int>(digits.size()) <= scale)
            digits.insert(0, static_cast<std::size_t>(scale + 1) - digits.size(), '0');
        digits.insert(digits.size() - static_cast<std::size_t>(scale), 1, '.');
    }
    return negative ? "-" + digits : digits;
}

PyObject* currency_to_python(CY cy) {
    const bool negative = cy.int64 < 0;
    // Negated as a 128-bit value, so the most negative int64 gets its magnitude without overflow.
    const unsigned __int128 magnitude = negative ? static_cast<unsigned __int128>(-static_cast<__int128>(cy.int64))
                                                 : static_cast<unsigned __int128>(cy.int64);
    // Currency is a count of ten-thousandths, so an int64 of 12345 gives Decimal('1.2345').
    return decimal_from_text(decimal_text(magnitude, negative, 4));
}

PyObject* decimal_to_python(const DECIMAL& d) {
    // A DECIMAL holds at most 28 places, so a larger scale is refused rather than printed.
    if (d.s.scale > 28) {
        PyErr_SetString(PyExc_ValueError, "a DECIMAL with a scale above 28");
        return nullptr;
    }
    const unsigned __int128 magnitude = (static_cast<unsigned __int128>(d.Hi32) << 64) | d.Lo64;
    return decimal_from_text(decimal_text(magnitude, (d.s.sign & DECIMAL_NEG) != 0, d.s.scale));
}

// A decimal.Decimal as DECIMAL: 96 bits and at most 28 places; further places are rounded
// half to even (the type holds no more), a magnitude beyond 96 bits is an OverflowError.
bool decimal_from_python(PyObject* o, DECIMAL* out) {
    // as_tuple gives (sign, digits, exponent), and the value is the digits times 10 to the
    // exponent, negated when sign is 1.
    PyObject* t = PyObject_CallMethod(o, "as_tuple", nullptr);
    if (!t) return false;
    PyObject* sign = PyTuple_GetItem(t, 0);
    PyObject* digits = PyTuple_GetItem(t, 1);
    PyObject* exponent = PyTuple_GetItem(t, 2);
    // For NaN and infinity the exponent is a string rather than an int, and this test refuses it.
    if (!sign || !digits || !exponent || !PyLong_Check(exponent)) {
        Py_DECREF(t);
        if (!PyErr_Occurred()) PyErr_SetString(PyExc_ValueError, "NaN and infinity have no DECIMAL form");
        return false;
    }
    const bool negative = PyLong_AsLong(sign) != 0;
    long exp = PyLong_AsLong(exponent);
    std::string text;
    const Py_ssize_t n = PyTuple_Size(digits);
    for (Py_ssize_t i = 0; i < n; ++i)
        text.push_back(static_cast<char>('0' + PyLong_AsLong(PyTuple_GetItem(digits, i))));
    Py_DECREF(t);
    if (PyErr_Occurred()) return false;

    // Two to the 96th: one past the largest magnitude a DECIMAL stores.
    const unsigned __int128 limit = static_cast<unsigned __int128>(1) << 96;
    long scale = exp < 0 ? -exp : 0;
    // Places beyond what the type holds (28, and 29 digits at most) are dropped with rounding.
    long drop = 0;
    // Worked example: 15E-29 has digits "15" at scale 29, so drop is 1, keep is 1 and m is 1. The
    // dropped 5 has no sticky digits after it and m is odd, so m becomes 2 and the result is
    // 2E-28; 25E-29 also stays at 2E-28.
    if (scale > 28) drop = scale - 28;
    if (static_cast<long>(text.size()) - drop > 29) drop = static_cast<long>(text.size()) - 29;
    if (drop > scale) drop = scale;  // whole digits are never dropped
    unsigned __int128 m = 0;
    const long keep = static_cast<long>(text.size()) - drop;
    if (keep > 29) {
        PyErr_SetString(PyExc_OverflowError, "the value is too large for a DECIMAL");
        return false;
    }
    for (long i = 0; i < keep; ++i) m = m * 10 + static_cast<unsigned>(text[static_cast<std::size_t>(i)] - '0');
    // Rounds half to even: up above 5, and at exactly 5 only when a later dropped digit is
    // non-zero or m is odd.
    auto round_off = [&](int first_dropped, bool sticky) {
        if (first_dropped > 5 || (first_dropped == 5 && (sticky || (m & 1)))) ++m;
    };
    if (drop > 0 && keep >= 0) {
        bool sticky = false;
        for (std::size_t i = static_cast<std::size_t>(keep) + 1; i < text.size(); ++i) sticky |= text[i] != '0';
        round_off(text[static_cast<std::size_t>(keep)] - '0', sticky);
    }
    scale -= drop;
    // Twenty-nine digits can exceed 96 bits. While a place remains, one more digit is dropped and
    // rounded; at scale 0 the check below raises OverflowError instead.
    if (m >= limit && scale > 0) {
        const int last = static_cast<int>(m % 10);
        m /= 10;
        round_off(last, false);
        --scale;
    }
    // A positive exponent appends zeros, so 1E+3 gives m 1000 at scale 0. The loop stops once m
    // passes the limit, long before 128 bits could overflow.
    for (long e = exp; e > 0; --e) {
        m *= 10;
        if (m >= limit) break;
    }
    if (m >= limit) {
        PyErr_SetString(PyExc_OverflowError, "the value is too large for a DECIMAL");
        return false;
    }
    std::memset(out, 0, sizeof *out);
    out->s.scale = static_cast<BYTE>(scale);
    out->s.sign = negative ? DECIMAL_NEG : 0;
    out->Hi32 = static_cast<ULONG>(m >> 64);
    out->Lo64 = static_cast<ULONGLONG>(m);
    return true;
}

// --- strings ----------------------------------------------------------------------------

bool bstr_from_python(PyObject* o, BSTR* out) {
    // Lone surrogates are kept, as a BSTR may hold them.
    PyObject* bytes = PyUnicode_AsEncodedString(o, "utf-16-le", "surrogatepass");
    if (!bytes) return false;
    const Py_ssize_t size = PyBytes_GET_SIZE(bytes);
    *out = SysAllocStringLen(reinterpret_cast<const OLECHAR*>(PyBytes_AS_STRING(bytes)), static_cast<UINT>(size / 2));
    Py_DECREF(bytes);
    if (!*out) {
        PyErr_NoMemory();
        return false;
    }
    return true;
}

// --- arrays -----------------------------------------------------------------------------

constexpr std::size_t k_max_dims = 32;

// A sequence that becomes an array (not text, bytes or a mapping).
bool is_array_source(PyObject* o) {
    // Lists and tuples are taken directly. Other objects must act as a sequence with a length and
    // no keys. Automation objects stay objects even when they support indexing.
    if (PyList_Check(o) || PyTuple_Check(o)) return true;
    if (PyUnicode_Check(o) || PyBytes_Check(o) || PyByteArray_Check(o) || PyDict_Check(o) || is_object(o)) return false;
    return PySequence_Check(o) && PyObject_HasAttrString(o, "__len__") && !PyObject_HasAttrString(o, "keys");
}

// The shape of a rectangular nesting of sequences; empty when the nesting is ragged.
bool shape_of(PyObject* o, std::size_t dim, std::vector<Py_ssize_t>& shape, bool& ragged) {
    PyObject* seq = PySequence_Fast(o, "an array is made from a sequence");
    if (!seq) return false;
    const Py_ssize_t n = PySequence_Fast_GET_SIZE(seq);
    bool ok = true;
    // The first sequence reached at a dimension sets that dimension's length, and later sequences
    // at the same depth must match it.
    if (dim == shape.size()) {
        shape.push_back(n);
        // The next dimension exists when every element is a sequence.
        bool all_sequences = n > 0;
        for (Py_ssize_t i = 0; i < n && all_sequences; ++i)
            all_sequences = is_array_source(PySequence_Fast_GET_ITEM(seq, i));
        // At most 32 dimensions are recorded. Deeper nesting stays inside the innermost elements,
        // which convert on their own.
        if (all_sequences && shape.size() < k_max_dims)
            for (Py_ssize_t i = 0; i < n && ok && !ragged; ++i)
                ok = shape_of(PySequence_Fast_GET_ITEM(seq, i), dim + 1, shape, ragged);
    } else if (shape[dim] != n) {
        // For example, with [[1, 2], [3]] the first row sets shape [2, 2], and the second row's
        // length of 1 marks the nesting ragged.
        ragged = true;
    } else if (dim + 1 < shape.size()) {
        for (Py_ssize_t i = 0; i < n && ok && !ragged; ++i) {
            PyObject* item = PySequence_Fast_GET_ITEM(seq, i);
            if (!is_array_source(item)) ragged = true;
            else ok = shape_of(item, dim + 1, shape, ragged);
        }
    } else {
        // At the last recorded dimension, a sequence where the first element held scalars is
        // ragged: [[1, 2], [[3], 4]] records [2, 2] and then meets [3].
        for (Py_ssize_t i = 0; i < n && !ragged; ++i) ragged = is_array_source(PySequence_Fast_GET_ITEM(seq, i));
    }
    Py_DECREF(seq);
    return ok;
}

// Stores the elements of `o` (dimension `dim`) at `base` + index * stride[dim].
bool fill(PyObject* o, std::size_t dim, const std::vector<Py_ssize_t>& shape, const std::vector<std::size_t>& stride,
          std::size_t base, VARIANT* data) {
    PyObject* seq = PySequence_Fast(o, "an array is made from a sequence");
    if (!seq) return false;
    bool ok = true;
    for (Py_ssize_t i = 0; i < shape[dim] && ok; ++i) {
        PyObject* item = PySequence_Fast_GET_ITEM(seq, i);
        // Dimension 0 has stride 1, and each later stride is the product of the earlier lengths.
        // For shape [2, 3], element (i, j) sits at i + 2 * j.
        const std::size_t at = base + static_cast<std::size_t>(i) * stride[dim];
        ok = dim + 1 < shape.size() ? fill(item, dim + 1, shape, stride, at, data) : to_variant(item, &data[at]);
    }
    Py_DECREF(seq);
    return ok;
}

// How deep sequences may nest in one value: far beyond any array a member takes, and far
// within the stack (each level of an array of arrays is a few frames of the conversion).
constexpr std::size_t k_max_nesting = 1000;

// The sequences being converted on this thread, outermost first: a value that contains itself
// would otherwise be converted until the stack ends.
thread_local std::vector<PyObject*> t_converting;
thread_local std::size_t t_nesting = 0;

// Marks `o` as being converted, `levels` deeper than its container; refuses a cycle and a
// nesting beyond the bound with the Python error set.
class nesting_scope {
public:
    // Only a sequence that is still open counts as a cycle; the same list appearing twice side by
    // side is converted twice.
    nesting_scope(PyObject* o, std::size_t levels) {
        for (PyObject* open : t_converting)
            if (open == o) {
                PyErr_SetString(PyExc_ValueError, "the value contains itself: an automation array cannot hold it");
                return;
            }
        // levels is the array's dimension count, so a three-dimensional array nested in another
        // uses three of the 1000 levels.
        if (t_nesting + levels > k_max_nesting) {
            PyErr_Format(PyExc_RecursionError, "the value nests sequences more than %zu levels deep", k_max_nesting);
            return;
        }
        t_converting.push_back(o);
        t_nesting += levels;
        levels_ = levels;
        entered_ = true;
    }
    ~nesting_scope() {
        if (!entered_) return;
        t_converting.pop_back();
        t_nesting -= levels_;
    }
    nesting_scope(const nesting_scope&) = delete;
    nesting_scope& operator=(const nesting_scope&) = delete;
    bool entered() const noexcept { return entered_; }

private:
    std::size_t levels_ = 0;
    bool entered_ = false;
};

bool array_from_python(PyObject* o, VARIANT* out) {
    std::vector<Py_ssize_t> shape;
    bool ragged = false;
    if (!shape_of(o, 0, shape, ragged)) return false;
    // Keeps only the outer length: [[1, 2], [3]] becomes a two-element array whose items are
    // arrays of two and one elements.
    if (ragged) shape.resize(1);  // an array of arrays: each element converts on its own
    // Entered after the shape is read and before fill. A list a = [a] reaches this scope again
    // through to_variant at its innermost element, and is refused there.
    const nesting_scope scope(o, shape.size());
    if (!scope.entered()) return false;
    std::vector<SAFEARRAYBOUND> bounds(shape.size());
    std::vector<std::size_t> stride(shape.size());
    std::size_t total = 1;
    for (std::size_t k = 0; k < shape.size(); ++k) {
        bounds[k] = {static_cast<ULONG>(shape[k]), 0};
        stride[k] = total;
        total *= static_cast<std::size_t>(shape[k]);
    }
    platform::unique_safearray array(SafeArrayCreate(VT_VARIANT, static_cast<UINT>(bounds.size()), bounds.data()));
    if (!array.get()) {
        PyErr_NoMemory();
        return false;
    }
    void* data = nullptr;
    const bool accessed = SUCCEEDED(SafeArrayAccessData(array.get(), &data));
    // With no elements, fill is skipped, so [] becomes an empty one-dimensional array.
    const bool ok = accessed && (total == 0 || fill(o, 0, shape, stride, 0, static_cast<VARIANT*>(data)));
    // Unlocked before the owner may destroy it, even with no elements: a locked array cannot be destroyed.
    if (accessed) (void)SafeArrayUnaccessData(array.get());
    if (!ok) {
        // A failed SafeArrayAccessData sets no Python error, so one is supplied here.
        if (!PyErr_Occurred()) PyErr_SetString(PyExc_MemoryError, "the array could not be filled");
        return false;
    }
    // out is written only on success; on failure it keeps whatever the caller gave it.
    out->vt = VT_ARRAY | VT_VARIANT;
    out->parray = array.release();
    return true;
}

bool bytes_from_python(PyObject* o, VARIANT* out) {
    char* bytes = nullptr;
    Py_ssize_t size = 0;
    if (PyBytes_Check(o)) {
        bytes = PyBytes_AS_STRING(o);
        size = PyBytes_GET_SIZE(o);
    } else {
        bytes = PyByteArray_AS_STRING(o);
        size = PyByteArray_GET_SIZE(o);
    }
    // Precondition: o is bytes or bytearray, since anything that is not bytes is read as a
    // bytearray.
    platform::unique_safearray array(SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(size)));
    if (!array.get()) {
        PyErr_NoMemory();
        return false;
    }
    void* data = nullptr;
    if (size > 0) {
        if (FAILED(SafeArrayAccessData(array.get(), &data))) {
            PyErr_NoMemory();
            return false;
        }
        std::memcpy(data, bytes, static_cast<std::size_t>(size));
        (void)SafeArrayUnaccessData(array.get());
    }
    out->vt = VT_ARRAY | VT_UI1;
    out->parray = array.release();
    return true;
}

// Builds one list per dimension and walks the data with the same strides that array_from_python
// writes, so a round trip keeps the shape.
PyObject* nested_list(VARTYPE vt, const std::vector<ULONG>& counts, std::size_t dim, std::size_t base,
                      const std::vector<std::size_t>& stride, const unsigned char* data, std::size_t elem_size) {
    PyObject* list = PyList_New(static_cast<Py_ssize_t>(counts[dim]));
    if (!list) return nullptr;
    for (ULONG i = 0; i < counts[dim]; ++i) {
        const std::size_t at = base + i * stride[dim];
        PyObject* item = nullptr;
        if (dim + 1 < counts.size()) {
            item = nested_list(vt, counts, dim + 1, at, stride, data, elem_size);
        } else if (vt == VT_VARIANT) {
            item = from_variant(*reinterpret_cast<const VARIANT*>(data + at * elem_size));
        } else {
            VARIANT v;
            std::memset(&v, 0, sizeof v);
            // A DECIMAL spans the whole VARIANT, including its vt field, so vt is set only after
            // the copy.
            if (vt == VT_DECIMAL) std::memcpy(&v.decVal, data + at * elem_size, sizeof(DECIMAL));
            else std::memcpy(&v.llVal, data + at * elem_size, elem_size < sizeof v.llVal ? elem_size : sizeof v.llVal);
            v.vt = vt;
            item = from_variant(v);  // borrowed contents: nothing to clear
        }
        if (!item) {
            Py_DECREF(list);
            return nullptr;
        }
        PyList_SET_ITEM(list, static_cast<Py_ssize_t>(i), item);
    }
    return list;
}

PyObject* array_to_python(SAFEARRAY* psa) {
    if (!psa) return PyList_New(0);
    VARTYPE vt = VT_EMPTY;
    if (FAILED(SafeArrayGetVartype(psa, &vt))) {
        PyErr_SetString(PyExc_TypeError, "an array of an unknown element type");
        return nullptr;
    }
    const UINT dims = SafeArrayGetDim(psa);
    std::vector<ULONG> counts(dims);
    std::vector<std::size_t> stride(dims);
    std::size_t total = 1;
    for (UINT k = 0; k < dims; ++k) {
        LONG lower = 0, upper = -1;
        if (FAILED(SafeArrayGetLBound(psa, k + 1, &lower)) || FAILED(SafeArrayGetUBound(psa, k + 1, &upper))) {
            PyErr_SetString(PyExc_ValueError, "an array whose bounds cannot be read");
            return nullptr;
        }
        // Bounds are inclusive and may start anywhere: lower 1 and upper 3 give 3 elements, and an
        // upper below the lower gives 0.
        counts[k] = upper >= lower ? static_cast<ULONG>(static_cast<long long>(upper) - lower + 1) : 0;
        stride[k] = total;
        total *= counts[k];
    }
    const std::size_t elem_size = SafeArrayGetElemsize(psa);
    void* data = nullptr;
    if (FAILED(SafeArrayAccessData(psa, &data))) {
        PyErr_SetString(PyExc_ValueError, "the array is locked");
        return nullptr;
    }
    PyObject* result = nullptr;
    // A one-dimensional byte array becomes bytes, the inverse of bytes_from_python. More
    // dimensions give nested lists of ints.
    if (dims == 1 && vt == VT_UI1)
        result = PyBytes_FromStringAndSize(static_cast<const char*>(data), static_cast<Py_ssize_t>(total));
    else if (dims == 0) result = PyList_New(0);
    else result = nested_list(vt, counts, 0, 0, stride, static_cast<const unsigned char*>(data), elem_size);
    (void)SafeArrayUnaccessData(psa);
    return result;
}

}  // namespace

bool init_values(PyObject* module) {
    PyDateTime_IMPORT;
    // When datetime cannot be imported, PyDateTime_IMPORT leaves PyDateTimeAPI null with the error
    // set.
    if (!PyDateTimeAPI) return false;
    PyObject* decimal = PyImport_ImportModule("decimal");
    if (!decimal) return false;
    g_decimal_type = PyObject_GetAttrString(decimal, "Decimal");
    Py_DECREF(decimal);
    if (!g_decimal_type) return false;
    // A plain marker object with a name of its own.
    PyObject* builtins = PyEval_GetBuiltins();
    PyObject* type_fn = builtins ? PyDict_GetItemString(builtins, "type") : nullptr;
    if (!type_fn) return false;
    // Calls type(name, bases, dict) to create a class that derives from object and has its own
    // docstring.
    PyObject* cls =
        PyObject_CallFunction(type_fn, "s(O){ss}", "MissingType", reinterpret_cast<PyObject*>(&PyBaseObject_Type),
                              "__doc__", "An omitted optional argument.");
    if (!cls) return false;
    // The lambda is evaluated in the module's namespace and installed as __repr__, so the marker
    // prints as vsauto.Missing.
    PyObject* repr = PyRun_String("lambda self: 'vsauto.Missing'", Py_eval_input, PyModule_GetDict(module), nullptr);
    if (!repr || PyObject_SetAttrString(cls, "__repr__", repr) < 0) {
        Py_XDECREF(repr);
        Py_DECREF(cls);
        return false;
    }
    Py_DECREF(repr);
    // The single instance is kept for the process, and it keeps its class alive.
    g_missing = PyObject_CallNoArgs(cls);
    Py_DECREF(cls);
    return g_missing != nullptr;
}

PyObject* missing() { return g_missing; }

PyObject* bstr_to_python(BSTR b) {
    // A null BSTR is read as an empty string.
    if (!b) return PyUnicode_FromStringAndSize("", 0);
    int byteorder = -1;  // little-endian, as the platform's char16_t is here
    return PyUnicode_DecodeUTF16(reinterpret_cast<const char*>(b), static_cast<Py_ssize_t>(SysStringLen(b)) * 2,
                                 "surrogatepass", &byteorder);
}

PyObject* from_variant(const VARIANT& in) {
    const VARIANT* v = &in;
    // Follows references to variants down to a direct value; a null reference anywhere gives None.
    while (v->vt == (VT_BYREF | VT_VARIANT)) {
        v = v->pvarVal;
        if (!v) Py_RETURN_NONE;
    }
    const VARTYPE vt = v->vt;
    // An array held directly or by reference. A null array reference goes to array_to_python as
    // null and becomes an empty list.
    if (vt & VT_ARRAY) return array_to_python((vt & VT_BYREF) ? (v->pparray ? *v->pparray : nullptr) : v->parray);
    if (vt & VT_BYREF) {
        platform::unique_variant direct;
        // Copies the value the reference points at into an owned variant, converts that copy, and
        // direct frees it on return.
        const HRESULT hr = VariantCopyInd(&direct, v);
        if (FAILED(hr)) {
            PyErr_Format(PyExc_TypeError, "a reference of type 0x%04X cannot be read", static_cast<unsigned>(vt));
            return nullptr;
        }
        return from_variant(direct);
    }
    switch (vt) {
    case VT_EMPTY:
    case VT_NULL: Py_RETURN_NONE;
    case VT_I1: return PyLong_FromLong(v->cVal);
    case VT_UI1: return PyLong_FromLong(v->bVal);
    case VT_I2: return PyLong_FromLong(v->iVal);
    case VT_UI2: return PyLong_FromLong(v->uiVal);
    case VT_I4: return PyLong_FromLong(v->lVal);
    case VT_UI4: return PyLong_FromUnsignedLong(v->ulVal);
    case VT_INT: return PyLong_FromLong(v->intVal);
    case VT_UINT: return PyLong_FromUnsignedLong(v->uintVal);
    case VT_I8: return PyLong_FromLongLong(v->llVal);
    case VT_UI8: return PyLong_FromUnsignedLongLong(v->ullVal);
    case VT_R4: return PyFloat_FromDouble(v->fltVal);
    case VT_R8: return PyFloat_FromDouble(v->dblVal);
    case VT_BOOL: return PyBool_FromLong(v->boolVal != VARIANT_FALSE);
    case VT_BSTR: return bstr_to_python(v->bstrVal);
    case VT_DATE: return date_to_python(v->date);
    case VT_CY: return currency_to_python(v->cyVal);
    case VT_DECIMAL: return decimal_to_python(v->decVal);
    case VT_ERROR:
        // The omitted-argument code comes back as vsauto.Missing. Any other error code comes back
        // as its unsigned 32-bit value.
        if (v->scode == DISP_E_PARAMNOTFOUND) return Py_NewRef(g_missing);
        return PyLong_FromUnsignedLong(static_cast<std::uint32_t>(v->scode));
    case VT_DISPATCH:
        if (!v->pdispVal) Py_RETURN_NONE;
        return wrap(v->pdispVal);
    case VT_UNKNOWN:
        if (!v->punkVal) Py_RETURN_NONE;
        return wrap(v->punkVal);
    default:
        PyErr_Format(PyExc_TypeError, "no Python form for an automation value of type 0x%04X",
                     static_cast<unsigned>(vt));
        return nullptr;
    }
}

bool to_variant(PyObject* o, VARIANT* out) {
    // None writes nothing, so out keeps the type the caller gave it.
    if (o == Py_None) return true;
    // Checked before int, because bool is a subclass of int.
    if (PyBool_Check(o)) {
        out->vt = VT_BOOL;
        out->boolVal = o == Py_True ? VARIANT_TRUE : VARIANT_FALSE;
        return true;
    }
    if (PyLong_Check(o)) {
        int overflow = 0;
        const long long x = PyLong_AsLongLongAndOverflow(o, &overflow);
        if (overflow == 0) {
            if (x == -1 && PyErr_Occurred()) return false;
            // A value that fits in 32 bits becomes VT_I4, and any other 64-bit value VT_I8; for
            // example, 2**31 is sent as VT_I8.
            if (x >= INT32_MIN && x <= INT32_MAX) {
                out->vt = VT_I4;
                out->lVal = static_cast<LONG>(x);
            } else {
                out->vt = VT_I8;
                out->llVal = x;
            }
            return true;
        }
        // An int beyond 64 bits is sent as a double, so 2**64 becomes 1.8446744073709552e19. An
        // int too large for a double leaves OverflowError set.
        const double d = PyLong_AsDouble(o);
        if (d == -1.0 && PyErr_Occurred()) return false;
        out->vt = VT_R8;
        out->dblVal = d;
        return true;
    }
    if (PyFloat_Check(o)) {
        out->vt = VT_R8;
        out->dblVal = PyFloat_AS_DOUBLE(o);
        return true;
    }
    if (PyUnicode_Check(o)) {
        BSTR b = nullptr;
        if (!bstr_from_python(o, &b)) return false;
        out->vt = VT_BSTR;
        out->bstrVal = b;
        return true;
    }
    // An automation object is sent as its IDispatch when it has one, otherwise as its IUnknown;
    // the variant takes its own reference.
    if (is_object(o)) {
        if (IDispatch* d = object_dispatch(o)) {
            d->AddRef();
            out->vt = VT_DISPATCH;
            out->pdispVal = d;
        } else {
            IUnknown* u = object_unknown(o);
            u->AddRef();
            out->vt = VT_UNKNOWN;
            out->punkVal = u;
        }
        return true;
    }
    // Compared by identity, so only the single marker instance means an omitted argument.
    if (o == g_missing) {
        out->vt = VT_ERROR;
        out->scode = DISP_E_PARAMNOTFOUND;
        return true;
    }
    if (PyDate_Check(o)) {
        DATE d = 0;
        if (!date_from_python(o, &d)) return false;
        out->vt = VT_DATE;
        out->date = d;
        return true;
    }
    // isinstance can run Python code and fail, and -1 is passed on as an error.
    const int is_decimal = PyObject_IsInstance(o, g_decimal_type);
    if (is_decimal < 0) return false;
    if (is_decimal) {
        DECIMAL d;
        if (!decimal_from_python(o, &d)) return false;
        out->decVal = d;
        out->vt = VT_DECIMAL;
        return true;
    }
    // Bytes-like values become a byte array, not an array of ints.
    if (PyBytes_Check(o) || PyByteArray_Check(o)) return bytes_from_python(o, out);
    // Tested last, after text, bytes and decimals have already been claimed by the checks above.
    if (is_array_source(o)) return array_from_python(o, out);
    PyErr_Format(PyExc_TypeError, "a %.200s has no automation form", Py_TYPE(o)->tp_name);
    return false;
}

}  // namespace vsauto
