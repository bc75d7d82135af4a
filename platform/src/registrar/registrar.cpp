// The registrar object: replacements, script sources (text, file, library resource),
// and one registry transaction per call.
#include "platform/registrar.h"

#include <fstream>
#include <iterator>

#include "platform/error_text.h"
#include "platform/errorinfo.h"
#include "platform/errors.h"
#include "platform/implements.h"
#include "platform/resources.h"
#include "platform/strings.h"
#include "registrar/script.h"

namespace platform::registrar {

namespace {

void set_error(const std::string& description) noexcept {
    try {
        com_ptr<ICreateErrorInfo> create;
        if (FAILED(CreateErrorInfo(create.put()))) return;
        std::u16string text = utf8_to_utf16(description);
        std::u16string source = u"Registrar";
        create->SetGUID(uuidof<IRegistrar>());
        create->SetSource(source.data());
        create->SetDescription(text.data());
        com_ptr<IErrorInfo> info;
        if (SUCCEEDED(create->QueryInterface(uuidof<IErrorInfo>(), info.put_void()))) SetErrorInfo(0, info.get());
    } catch (...) {
    }
}

class CRegistrar final : public implements<CRegistrar, IRegistrar> {
public:
    HRESULT AddReplacement(LPCOLESTR key, LPCOLESTR item) noexcept override try {
        RETURN_HR_IF_NULL(E_INVALIDARG, key);
        RETURN_HR_IF_NULL(E_INVALIDARG, item);
        for (auto& [k, v] : items_) {
            if (equals_nocase(k, key)) {
                v = item;
                return S_OK;
            }
        }
        items_.emplace_back(key, item);
        return S_OK;
    }
    CATCH_RETURN()

    HRESULT ClearReplacements() noexcept override {
        items_.clear();
        return S_OK;
    }

    HRESULT ResourceRegisterSz(LPCOLESTR resFileName, LPCOLESTR szID, LPCOLESTR szType) noexcept override {
        return from_resource(resFileName, szID, 0, szType, true);
    }
    HRESULT ResourceUnregisterSz(LPCOLESTR resFileName, LPCOLESTR szID, LPCOLESTR szType) noexcept override {
        return from_resource(resFileName, szID, 0, szType, false);
    }
    HRESULT ResourceRegister(LPCOLESTR resFileName, UINT nID, LPCOLESTR szType) noexcept override {
        return from_resource(resFileName, nullptr, nID, szType, true);
    }
    HRESULT ResourceUnregister(LPCOLESTR resFileName, UINT nID, LPCOLESTR szType) noexcept override {
        return from_resource(resFileName, nullptr, nID, szType, false);
    }
    HRESULT FileRegister(LPCOLESTR fileName) noexcept override { return from_file(fileName, true); }
    HRESULT FileUnregister(LPCOLESTR fileName) noexcept override { return from_file(fileName, false); }
    HRESULT StringRegister(LPCOLESTR data) noexcept override {
        RETURN_HR_IF_NULL(E_INVALIDARG, data);
        return run(data, true);
    }
    HRESULT StringUnregister(LPCOLESTR data) noexcept override {
        RETURN_HR_IF_NULL(E_INVALIDARG, data);
        return run(data, false);
    }

private:
    HRESULT run(std::u16string_view text, bool do_register) noexcept try {
        script parsed;
        if (auto error = parse_script(text, items_, parsed)) {
            set_error("registry script line " + std::to_string(error->line) + ": " + error->message);
            return DISP_E_EXCEPTION;
        }
        std::string message;
        const LSTATUS r = registry::transaction([&] { return run_script(parsed, do_register, message); });
        if (r != ERROR_SUCCESS) {
            set_error(message.empty() ? "registry script: " + platform::describe_status(r)
                                      : "registry script " + message);
            return HRESULT_FROM_WIN32(static_cast<std::uint32_t>(r));
        }
        return S_OK;
    }
    CATCH_RETURN()

    HRESULT from_file(LPCOLESTR fileName, bool do_register) noexcept try {
        RETURN_HR_IF_NULL(E_INVALIDARG, fileName);
        std::ifstream in(utf16_to_utf8(fileName), std::ios::binary);
        if (!in) {
            set_error("registry script file '" + utf16_to_utf8(fileName) + "' cannot be read");
            return HRESULT_FROM_WIN32(static_cast<std::uint32_t>(ERROR_FILE_NOT_FOUND));
        }
        const std::vector<BYTE> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        return run(decode_script(bytes), do_register);
    }
    CATCH_RETURN()

    HRESULT from_resource(LPCOLESTR file, LPCOLESTR name, UINT id, LPCOLESTR type, bool do_register) noexcept try {
        RETURN_HR_IF_NULL(E_INVALIDARG, file);
        const std::u16string_view kind = type && *type ? std::u16string_view(type) : std::u16string_view(u"REGISTRY");
        std::vector<BYTE> bytes;
        HRESULT hr;
        if (name && name[0] == u'#') {
            // "#123" names a numeric resource.
            const std::string digits = utf16_to_utf8(name + 1);
            if (digits.empty() || digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos)
                return E_INVALIDARG;
            hr = load_resource(utf16_to_utf8(file), kind, std::stoi(digits), bytes);
        } else if (name) {
            hr = load_resource(utf16_to_utf8(file), kind, std::u16string_view(name), bytes);
        } else {
            hr = load_resource(utf16_to_utf8(file), kind, static_cast<int>(id), bytes);
        }
        if (FAILED(hr)) {
            set_error("registry script resource of '" + utf16_to_utf8(file) + "' cannot be loaded");
            return hr;
        }
        return run(decode_script(bytes), do_register);
    }
    CATCH_RETURN()

    replacements items_;
};

}  // namespace

}  // namespace platform::registrar

namespace platform {

HRESULT create_registrar(IRegistrar** out) noexcept try {
    RETURN_HR_IF_NULL(E_POINTER, out);
    *out = nullptr;
    *out = make<registrar::CRegistrar>().detach();
    return S_OK;
}
CATCH_RETURN()

}  // namespace platform
