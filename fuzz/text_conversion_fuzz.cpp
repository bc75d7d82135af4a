// Fuzz target: text to number, date, currency, decimal and boolean through VariantChangeType.
// A text that converts must format back to text, and that text must convert and format again
// to the very same text (a fixed point after one step). Left out of that check: single-precision
// numbers, whose text keeps 7 digits, one more than a float is sure to keep; and currency, which
// reads text through a double as the reference conversion does, so a long text loses places.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz_text.h"
#include "platform/com.h"

namespace {

using platform::unique_variant;

bool to_text(const VARIANT& value, unique_variant& text) {
    return SUCCEEDED(VariantChangeType(&text, &value, 0, VT_BSTR)) && text.vt == VT_BSTR;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) { return 0; }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::u16string text = fuzz::text_of(data, size);
    unique_variant source;
    source.vt = VT_BSTR;
    source.bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    if (!source.bstrVal) return 0;

    static constexpr VARTYPE targets[] = {VT_I1,  VT_I2,   VT_I4, VT_I8, VT_UI1, VT_UI2,  VT_UI4,     VT_UI8,
                                          VT_INT, VT_UINT, VT_R4, VT_R8, VT_CY,  VT_DATE, VT_DECIMAL, VT_BOOL};
    for (const VARTYPE vt : targets) {
        unique_variant value;
        if (FAILED(VariantChangeType(&value, &source, 0, vt))) continue;
        if (value.vt != vt) std::abort();
        unique_variant first;
        if (!to_text(value, first)) std::abort();
        if (vt == VT_R4 || vt == VT_CY) continue;
        unique_variant again, second;
        if (FAILED(VariantChangeType(&again, &first, 0, vt)) || !to_text(again, second)) std::abort();
        if (std::u16string_view(first.bstrVal, SysStringLen(first.bstrVal)) !=
            std::u16string_view(second.bstrVal, SysStringLen(second.bstrVal)))
            std::abort();
    }
    // The boolean words and the locale's names too.
    unique_variant flag;
    (void)VariantChangeType(&flag, &source, VARIANT_ALPHABOOL | VARIANT_LOCALBOOL, VT_BOOL);
    return 0;
}
