/*
 * Converts text between the terminal's UTF-8 and the component's UTF-16 and BSTR strings, escapes
 * control characters before anything reaches a terminal, and turns a failed HRESULT into one line
 * of text. reason() prefers the description the component left in the thread's error object, then
 * falls back to code_text(). code_text() knows two of the component's own codes and otherwise uses
 * the platform's table. Callers run clear_error() before a call whose failure they will describe,
 * so that an older error object is not reported. check() combines reason() with a thrown failure.
 */
#include "com_text.h"

#include <fmt/format.h>

#include "failure.h"
#include "platform/error_text.h"

namespace acqmode {

std::string utf8(std::u16string_view s) { return platform::utf16_to_utf8(s); }
std::string utf8(BSTR b) { return platform::utf16_to_utf8(platform::bstr_view(b)); }
std::u16string utf16(std::string_view s) { return platform::utf8_to_utf16(s); }
platform::unique_bstr bstr(std::string_view utf8_text) { return platform::unique_bstr(utf16(utf8_text)); }

std::string terminal_text(std::string_view text, bool keep_tabs) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7F) {
            if (c == '\t' && keep_tabs) out += '\t';
            else out += fmt::format("\\x{:02x}", c);
        } else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
            // U+0080 to U+009F, the second set of control characters (CSI, OSC, ...).
            out += fmt::format("\\u{:04x}", static_cast<unsigned char>(text[i + 1]));
            // The second byte has already been written as part of the escape, so it is skipped
            // here.
            ++i;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

void print_line(std::string_view line, std::FILE* to) { std::fprintf(to, "%s\n", terminal_text(line).c_str()); }

// Example: the allowed-values code gives "the value is not among the allowed values (0xE0020008)";
// any other code gets the platform's description.
std::string code_text(HRESULT hr) {
    // The component's own codes for values a setting refuses; everything else in the
    // platform's words, the table every tool uses.
    if (hr == make_hresult(0xE0020003))
        return fmt::format("the value cannot be converted to the property's type (0x{:08X})",
                           static_cast<std::uint32_t>(hr));
    if (hr == make_hresult(0xE0020008))
        return fmt::format("the value is not among the allowed values (0x{:08X})", static_cast<std::uint32_t>(hr));
    return platform::describe_error(hr);
}

std::string reason(HRESULT hr) {
    platform::com_ptr<IErrorInfo> info;
    std::string text;
    // GetErrorInfo takes the error object off the thread, and an empty description counts as none.
    if (GetErrorInfo(0, info.put()) == S_OK && info) {
        platform::unique_bstr description;
        if (SUCCEEDED(info->GetDescription(description.put())) && description.length() > 0)
            text = utf8(description.get());
    }
    if (text.empty()) return code_text(hr);
    for (char& c : text)
        if (c == '\n' || c == '\r') c = ' ';
    return text;
}

void clear_error() { (void)SetErrorInfo(0, nullptr); }

// Nothing happens on success. On failure the message reads "<what>: <reason>", with the status the
// caller chose.
void check(HRESULT hr, std::string_view what, int status) {
    if (FAILED(hr)) throw failure(fmt::format("{}: {}", what, reason(hr)), status);
}

}  // namespace acqmode
