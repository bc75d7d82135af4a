#include "com_text.h"

#include <fmt/format.h>

#include "failure.h"
#include "platform/error_text.h"

namespace acqmode {

std::string utf8(std::u16string_view s) { return platform::utf16_to_utf8(s); }
std::string utf8(BSTR b) { return platform::utf16_to_utf8(platform::bstr_view(b)); }
std::u16string utf16(std::string_view s) { return platform::utf8_to_utf16(s); }
platform::unique_bstr bstr(std::string_view utf8_text) { return platform::unique_bstr(utf16(utf8_text)); }

std::string code_text(HRESULT hr) {
    // The component's own codes for values a setting refuses; everything else in the
    // platform's words, the table every tool uses.
    if (hr == make_hresult(0xE0020003)) return fmt::format("the value cannot be converted to the property's type (0x{:08X})", static_cast<std::uint32_t>(hr));
    if (hr == make_hresult(0xE0020008)) return fmt::format("the value is not among the allowed values (0x{:08X})", static_cast<std::uint32_t>(hr));
    return platform::describe_error(hr);
}

std::string reason(HRESULT hr) {
    platform::com_ptr<IErrorInfo> info;
    std::string text;
    if (GetErrorInfo(0, info.put()) == S_OK && info) {
        platform::unique_bstr description;
        if (SUCCEEDED(info->GetDescription(description.put())) && description.length() > 0) text = utf8(description.get());
    }
    if (text.empty()) return code_text(hr);
    for (char& c : text)
        if (c == '\n' || c == '\r') c = ' ';
    return text;
}

void clear_error() { (void)SetErrorInfo(0, nullptr); }

void check(HRESULT hr, std::string_view what, int status) {
    if (FAILED(hr)) throw failure(fmt::format("{}: {}", what, reason(hr)), status);
}

}  // namespace acqmode
