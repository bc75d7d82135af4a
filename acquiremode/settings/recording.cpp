#include "settings/recording.h"

#include <array>
#include <cstddef>
#include <dlfcn.h>
#include <string>
#include <utility>

#include "platform/resources.h"
#include "settings/format_text.h"

namespace acquiremode {
namespace {

// The host's application object with a new reference, or null. A host that is the program
// itself (or a library loaded for everyone) is found by the symbol alone; the host library
// loaded as servers are (RTLD_LOCAL) is asked through its own handle, never loaded here.
IDispatch* host_application() noexcept {
    IDispatch* app = nullptr;
    if (auto slot = static_cast<IDispatch**>(dlsym(RTLD_DEFAULT, host_contract::k_application_symbol)); slot && *slot) {
        app = *slot;
        app->AddRef();
        return app;
    }
    void* library = nullptr;
    try {
        library = platform::open_library(host_contract::k_host_library, RTLD_NOW | RTLD_NOLOAD);
    } catch (...) {
        return nullptr;
    }
    if (!library) return nullptr;
    if (auto slot = static_cast<IDispatch**>(dlsym(library, host_contract::k_application_symbol)); slot && *slot) {
        app = *slot;
        app->AddRef();
    }
    dlclose(library);  // only the reference the look-up took
    return app;
}

bool has_text(BSTR text) noexcept { return SysStringLen(text) != 0; }

bool is_ascii_letter(char16_t c) noexcept { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }
bool is_identifier_char(char16_t c) noexcept { return is_ascii_letter(c) || (c >= u'0' && c <= u'9') || c == u'_'; }

// A copy of `text` as a new string object, or E_OUTOFMEMORY.
[[nodiscard]] HRESULT to_bstr(const std::u16string& text, platform::unique_bstr& out) noexcept {
    out.reset(SysAllocStringLen(text.data(), static_cast<UINT>(text.size())));
    return out ? S_OK : E_OUTOFMEMORY;
}

// The path as script text: text indices written 'Red' are quoted with double quotes. Only the
// path: an apostrophe in a value is part of the value.
[[nodiscard]] HRESULT script_path(BSTR path, platform::unique_bstr& out) noexcept try {
    std::u16string text(platform::bstr_view(path));
    for (char16_t& c : text)
        if (c == u'\'') c = u'"';
    return to_bstr(text, out);
}
CATCH_RETURN()

// The inside of a quoted script text: each double quote doubled, as the script reads it back.
[[nodiscard]] HRESULT quoted_inside(BSTR text, platform::unique_bstr& out) noexcept try {
    std::u16string inside;
    for (char16_t c : platform::bstr_view(text)) {
        inside += c;
        if (c == u'"') inside += c;
    }
    return to_bstr(inside, out);
}
CATCH_RETURN()

// The stem of an array variable's name: the setting's name kept to ASCII letters, digits and
// '_', prefixed with V unless it starts with a letter; Value when nothing is left.
[[nodiscard]] HRESULT variable_stem(BSTR name, platform::unique_bstr& out) noexcept try {
    std::u16string stem;
    for (char16_t c : platform::bstr_view(name))
        if (is_identifier_char(c)) stem += c;
    if (stem.empty()) stem = u"Value";
    else if (!is_ascii_letter(stem.front())) stem.insert(stem.begin(), u'V');
    return to_bstr(stem, out);
}
CATCH_RETURN()

// Formats one piece and appends it to `text`.
template <class... Args>
[[nodiscard]] HRESULT append(std::u16string& text, const char16_t* format, const Args&... args) noexcept try {
    platform::unique_bstr piece;
    RETURN_IF_FAILED(FormatText(piece, format, args...));
    text += piece.view();
    return S_OK;
}
CATCH_RETURN()

// One element of the array as text; empty when it cannot be read or converted.
[[nodiscard]] HRESULT element_text(SAFEARRAY* array, VARTYPE type, const LONG* indices,
                                   platform::unique_bstr& text) noexcept {
    text.reset();
    platform::unique_variant element;
    HRESULT read;
    if (type == VT_VARIANT) {
        read = SafeArrayGetElement(array, indices, &element);
    } else if (type == VT_DECIMAL) {
        // A DECIMAL fills the whole VARIANT, its type field included.
        read = SafeArrayGetElement(array, indices, &element.decVal);
        element.vt = VT_DECIMAL;
    } else if (SafeArrayGetElemsize(array) <= sizeof element.llVal) {
        read = SafeArrayGetElement(array, indices, &element.llVal);
        if (SUCCEEDED(read)) element.vt = type;
    } else {
        read = E_INVALIDARG;
    }
    if (FAILED(read)) return S_OK;
    if (element.vt == VT_BSTR) {
        text.reset(std::exchange(element.bstrVal, nullptr));
        element.vt = VT_EMPTY;
        return S_OK;
    }
    platform::unique_variant converted;
    if (SUCCEEDED(VariantChangeType(&converted, &element, 0, VT_BSTR)) && converted.vt == VT_BSTR)
        text.reset(std::exchange(converted.bstrVal, nullptr));
    return S_OK;
}

// The array block: a declaration of a fresh variable, one assignment per element (the last
// dimension varying fastest, each element read at the indices its line names) and the
// assignment of the variable to the property. Nothing for more than six dimensions.
[[nodiscard]] HRESULT array_text(const recorded_setting& setting, BSTR path, SAFEARRAY* array, IMipRecorder* recorder,
                                 platform::unique_bstr& text) noexcept {
    const UINT dims = array ? SafeArrayGetDim(array) : 0;
    if (dims == 0 || dims > max_recorded_dimensions) return S_OK;
    std::array<LONG, max_recorded_dimensions> lower{}, upper{}, index{};
    for (UINT d = 0; d < dims; ++d) {
        RETURN_IF_FAILED(SafeArrayGetLBound(array, d + 1, &lower[d]));
        RETURN_IF_FAILED(SafeArrayGetUBound(array, d + 1, &upper[d]));
    }
    VARTYPE type = VT_EMPTY;
    RETURN_IF_FAILED(SafeArrayGetVartype(array, &type));

    LONG number = 1;
    RETURN_IF_FAILED(recorder->NewVariableNumber(&number));
    platform::unique_bstr stem, name;
    RETURN_IF_FAILED(variable_stem(setting.Name, stem));
    RETURN_IF_FAILED(FormatText(name, u"%ms%d", stem, number));

    std::u16string block;
    RETURN_IF_FAILED(append(block, u"\tDim %ms(", name));
    bool empty = false;
    for (UINT d = 0; d < dims; ++d) {
        RETURN_IF_FAILED(append(block, d == 0 ? u"%d To %d" : u",%d To %d", lower[d], upper[d]));
        empty = empty || upper[d] < lower[d];
    }
    RETURN_IF_FAILED(append(block, u")\r"));

    // An odometer over the indices, the last dimension turning fastest.
    index = lower;
    for (bool more = !empty; more;) {
        platform::unique_bstr value;
        RETURN_IF_FAILED(element_text(array, type, index.data(), value));
        RETURN_IF_FAILED(append(block, u"\t%ms(", name));
        for (UINT d = 0; d < dims; ++d) RETURN_IF_FAILED(append(block, d == 0 ? u"%d" : u",%d", index[d]));
        RETURN_IF_FAILED(append(block, u") = %ls\r", value ? value.get() : u""));

        more = false;
        for (UINT d = dims; d-- > 0;) {
            if (index[d] < upper[d]) {
                ++index[d];
                more = true;
                break;
            }
            index[d] = lower[d];
        }
    }
    RETURN_IF_FAILED(append(block, u"\t%ls = %ms\r", path, name));
    BSTR made = SysAllocStringLen(block.data(), static_cast<UINT>(block.size()));
    RETURN_HR_IF_NULL(E_OUTOFMEMORY, made);
    text.reset(made);
    return S_OK;
}

}  // namespace

HRESULT FindHostRecorder(IMipRecorder** recorder) noexcept {
    RETURN_HR_IF_NULL(E_POINTER, recorder);
    *recorder = nullptr;
    platform::com_ptr<IDispatch> app;
    app.attach(host_application());
    RETURN_HR_IF_NULL(E_FAIL, app);

    LPOLESTR names[] = {const_cast<LPOLESTR>(u"Recorder")};
    DISPID id = DISPID_UNKNOWN;
    RETURN_HR_IF(E_FAIL, FAILED(app->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id)));
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    platform::unique_variant result;
    RETURN_HR_IF(E_FAIL, FAILED(app->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET, &none, &result,
                                            nullptr, nullptr)));
    RETURN_HR_IF(E_FAIL, result.vt != VT_DISPATCH || !result.pdispVal);
    void* found = nullptr;
    RETURN_HR_IF(E_FAIL, FAILED(result.pdispVal->QueryInterface(uuidof<IMipRecorder>(), &found)) || !found);
    *recorder = static_cast<IMipRecorder*>(found);
    return S_OK;
}

HRESULT SettingMacroText(const recorded_setting& setting, IMipRecorder* recorder,
                         platform::unique_bstr& text) noexcept {
    text.reset();
    RETURN_HR_IF(E_INVALIDARG, !setting.Value || !setting.object);
    platform::unique_bstr path;
    RETURN_IF_FAILED(script_path(setting.Path, path));
    if (has_text(setting.DisplayString)) {
        // A host parameter takes its display text; other properties their value as text.
        // Quoted text replays to the same text: its double quotes are doubled.
        platform::unique_bstr quoted;
        RETURN_IF_FAILED(quoted_inside(setting.DisplayString, quoted));
        platform::com_ptr<IMipParameter> parameter;
        if (SUCCEEDED(setting.object->QueryInterface(uuidof<IMipParameter>(), parameter.put_void())) && parameter)
            return FormatText(text, u"\t%ms.DisplayString = \"%ms\"\r", path, quoted);
        if (setting.Value->vt == VT_BSTR) return FormatText(text, u"\t%ms = \"%ms\"\r", path, quoted);
        return FormatText(text, u"\t%ms = %ls\r", path, setting.DisplayString);
    }
    platform::unique_variant converted;
    if (SUCCEEDED(VariantChangeType(&converted, setting.Value, 0, VT_BSTR)) && converted.vt == VT_BSTR)
        return FormatText(text, u"\t%ms = %ls\r", path, converted.bstrVal);
    if (!(setting.Value->vt & VT_ARRAY)) return S_OK;
    RETURN_HR_IF_NULL(E_POINTER, recorder);
    SAFEARRAY* array = (setting.Value->vt & VT_BYREF) ? (setting.Value->pparray ? *setting.Value->pparray : nullptr)
                                                      : setting.Value->parray;
    return array_text(setting, path.get(), array, recorder, text);
}

HRESULT RecordSetting(const recorded_setting& setting, IMipRecorder* recorder) noexcept {
    platform::com_ptr<IMipRecorder> found;
    if (!recorder) {
        RETURN_IF_FAILED(FindHostRecorder(found.put()));
        recorder = found.get();
    }
    platform::unique_bstr text;
    RETURN_IF_FAILED(SettingMacroText(setting, recorder, text));
    if (text.length() == 0) return S_OK;
    return recorder->Write(text.get());
}

HRESULT RecordSettings(const std::vector<platform::com_ptr<IAcquireSetting>>& settings,
                       IMipRecorder* recorder) noexcept {
    platform::com_ptr<IMipRecorder> found;
    if (!recorder) {
        RETURN_IF_FAILED(FindHostRecorder(found.put()));
        recorder = found.get();
    }
    LONG state = 0;
    if (FAILED(recorder->get_State(&state)) || state != 1) return S_OK;
    for (std::size_t i = 0; i < settings.size(); ++i) {
        const platform::com_ptr<IAcquireSetting> setting = settings[i];
        if (setting) (void)setting->Record(recorder);
    }
    return S_OK;
}

}  // namespace acquiremode
