#include "module/errors.h"

#include "platform/activation.h"

namespace acquiremode {

HRESULT raise_error(HRESULT hr, const char16_t* message, REFCLSID clsid) noexcept {
    platform::com_ptr<ICreateErrorInfo> create;
    if (FAILED(CreateErrorInfo(create.put()))) return hr;

    // The source is looked up when the error is raised: registration may change while the library is loaded.
    LPOLESTR progid = nullptr;
    char16_t empty[] = u"";
    if (FAILED(ProgIDFromCLSID(clsid, &progid))) progid = nullptr;
    (void)create->SetGUID(clsid);
    (void)create->SetSource(progid ? progid : empty);
    CoTaskMemFree(progid);
    (void)create->SetDescription(const_cast<LPOLESTR>(message ? message : empty));

    if (auto info = create.try_as<IErrorInfo>()) (void)SetErrorInfo(0, info.get());
    return hr;
}

}  // namespace acquiremode
