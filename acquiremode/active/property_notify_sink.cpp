#include "active/property_notify_sink.h"

#include "active/connection_advice.h"

namespace acquiremode {

CPropertyNotifySink::~CPropertyNotifySink() { (void)Disconnect(); }

HRESULT CPropertyNotifySink::Connect(IDispatch* object, DISPID dispid) noexcept {
    RETURN_IF_FAILED(advise_on(object, IID_IPropertyNotifySink, static_cast<IPropertyNotifySink*>(this), &cookie_));
    source_ = platform::com_ptr<IDispatch>(object);
    property_dispid_ = dispid;
    return S_OK;
}

HRESULT CPropertyNotifySink::Disconnect() noexcept {
    if (auto source = std::move(source_)) (void)unadvise_from(source.get(), IID_IPropertyNotifySink, cookie_);
    return S_OK;
}

HRESULT CPropertyNotifySink::OnChanged(DISPID dispID) noexcept {
    if (dispID != property_dispid_ || !source_) return S_OK;
    // Kept alive across the call: a client may end the tracker, and with it this sink, from inside the event.
    platform::com_ptr<CPropertyNotifySink> self(this);
    changed();
    return S_OK;
}

HRESULT CPropertyNotifySink::OnRequestEdit(DISPID) noexcept { return S_OK; }

}  // namespace acquiremode
