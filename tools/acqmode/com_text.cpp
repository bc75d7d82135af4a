#include "com_text.h"

#include <fmt/format.h>

#include "failure.h"

namespace acqmode {

std::string utf8(std::u16string_view s) { return platform::utf16_to_utf8(s); }
std::string utf8(BSTR b) { return platform::utf16_to_utf8(platform::bstr_view(b)); }
std::u16string utf16(std::string_view s) { return platform::utf8_to_utf16(s); }
platform::unique_bstr bstr(std::string_view utf8_text) { return platform::unique_bstr(utf16(utf8_text)); }

std::string code_text(HRESULT hr) {
    struct known {
        HRESULT hr;
        const char* text;
    };
    static const known table[] = {
        {E_FAIL, "failed (E_FAIL)"},
        {E_INVALIDARG, "invalid argument (E_INVALIDARG)"},
        {E_OUTOFMEMORY, "out of memory"},
        {E_POINTER, "null pointer (E_POINTER)"},
        {E_NOINTERFACE, "interface not supported (E_NOINTERFACE)"},
        {E_NOTIMPL, "not implemented (E_NOTIMPL)"},
        {E_ACCESSDENIED, "access denied"},
        {E_UNEXPECTED, "unexpected failure (E_UNEXPECTED)"},
        {REGDB_E_CLASSNOTREG, "class not registered"},
        {CLASS_E_CLASSNOTAVAILABLE, "class not available from its library"},
        {CO_E_DLLNOTFOUND, "library not found"},
        {CO_E_ERRORINDLL, "library cannot be loaded"},
        {DISP_E_MEMBERNOTFOUND, "no such member"},
        {DISP_E_UNKNOWNNAME, "unknown name"},
        {DISP_E_TYPEMISMATCH, "type mismatch"},
        {DISP_E_OVERFLOW, "value out of range for its type"},
        {DISP_E_BADINDEX, "index out of range"},
        {DISP_E_EXCEPTION, "exception in the host"},
        {DISP_E_BADPARAMCOUNT, "wrong number of arguments"},
        {DISP_E_BADVARTYPE, "unsupported value type"},
        {make_hresult(0xE0020003), "the value cannot be converted to the property's type"},
        {make_hresult(0xE0020008), "the value is not among the allowed values"},
        {STG_E_FILENOTFOUND, "file not found"},
        {STG_E_PATHNOTFOUND, "folder not found"},
        {STG_E_ACCESSDENIED, "access denied"},
        {STG_E_WRITEFAULT, "cannot write the file"},
        {STG_E_READFAULT, "cannot read the file"},
        {STG_E_MEDIUMFULL, "the disk is full"},
        {STG_E_SHAREVIOLATION, "the file is in use"},
        {STG_E_LOCKVIOLATION, "the file is locked"},
        {STG_E_FILEALREADYEXISTS, "the file already exists"},
        {STG_E_INVALIDHEADER, "not a compound file, or its header is damaged"},
        {STG_E_INVALIDNAME, "bad element name"},
        {STG_E_DOCFILECORRUPT, "damaged compound file"},
        {STG_E_INSUFFICIENTMEMORY, "out of memory"},
    };
    for (const auto& k : table)
        if (k.hr == hr) return fmt::format("{} (0x{:08X})", k.text, static_cast<std::uint32_t>(hr));
    return fmt::format("error 0x{:08X}", static_cast<std::uint32_t>(hr));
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
