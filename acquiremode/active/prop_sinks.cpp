#include "active/prop_sinks.h"

#include "active/active_profiles_events.h"
#include "active/connection_advice.h"
#include "active/mip_param_sink.h"
#include "active/property_notify_sink.h"
#include "settings/variant_equals.h"

namespace acquiremode {

CPropSinks::CPropSinks(IAcquireProfile* profile, active_profiles_events* events) noexcept
    : profile_(profile), events_(events) {}

CPropSinks::~CPropSinks() { (void)Disconnect(); }

HRESULT CPropSinks::Create(IAcquireProfile* profile, active_profiles_events* events,
                           platform::com_ptr<CPropSinks>* out) noexcept try {
    RETURN_HR_IF_NULL(E_POINTER, out);
    *out = nullptr;
    RETURN_HR_IF_NULL(E_POINTER, profile);
    auto tracker = platform::make<CPropSinks>(profile, events);
    (void)tracker->Connect();
    *out = std::move(tracker);
    return S_OK;
}
CATCH_RETURN()

HRESULT CPropSinks::Connect() noexcept try {
    (void)Disconnect();
    if (!events_) return S_OK;  // detached
    (void)profile_->get_Category(category_.put());

    for (LONG position = 1;; ++position) {
        VARIANT index;
        index.vt = VT_I4;
        index.lVal = position;
        platform::com_ptr<IAcquireSetting> setting;
        if (profile_->get_Item(index, setting.put()) != S_OK) break;
        if (setting) watch(setting.get());
    }
    // The lookup one past the last setting is how the walk ends, not a failure to report.
    (void)SetErrorInfo(0, nullptr);

    if (FAILED(advise_on(profile_, IID_IAcquireProfileEvents, static_cast<IAcquireProfileEvents*>(this), &cookie_)))
        cookie_ = k_not_connected;
    return S_OK;
}
CATCH_RETURN()

void CPropSinks::watch(IAcquireSetting* setting) {
    platform::com_ptr<IDispatch> object;
    if (FAILED(setting->get_Object(object.put())) || !object) return;

    // A sink that cannot advise is kept all the same: it holds no source and hears nothing.
    if (auto parameter = object.try_as<IMipParameter>()) {
        auto sink = platform::make<CMipParamSink>(this, setting);
        (void)sink->Connect(parameter.get());
        sinks_.emplace_back(std::move(sink));
    } else {
        LONG dispid = DISPID_UNKNOWN;
        (void)setting->get_PropertyID(&dispid);
        auto sink = platform::make<CPropertyNotifySink>(this, setting);
        (void)sink->Connect(object.get(), dispid);
        sinks_.emplace_back(std::move(sink));
    }
}

HRESULT CPropSinks::Disconnect() noexcept {
    if (cookie_ != k_not_connected) {
        (void)unadvise_from(profile_, IID_IAcquireProfileEvents, std::exchange(cookie_, k_not_connected));
    }
    // Taken out first, so that a sink's end that calls back finds an empty sequence.
    std::vector<CPropSinkPtr> leaving;
    leaving.swap(sinks_);
    for (auto& sink : leaving) {
        (void)sink->Disconnect();
        sink->forget_owner();
    }
    leaving.clear();
    category_.reset();
    return S_OK;
}

void CPropSinks::Detach() noexcept {
    events_ = nullptr;
    (void)Disconnect();
}

void CPropSinks::OnSinkChanged(CPropSink* sink) noexcept {
    platform::unique_variant current;
    if (FAILED(sink->setting()->get_CurrentValue(&current))) current.reset();
    if (VariantEquals(&current, &sink->last_value())) return;

    // The client may remove the profile from inside the event, which drops this tracker.
    platform::com_ptr<CPropSinks> keep(this);
    VARIANT& last = sink->last_value();
    if (const HRESULT hr = VariantCopy(&last, &current); FAILED(hr)) {
        (void)VariantClear(&last);
        last.vt = VT_ERROR;
        last.scode = hr;
    }
    // Updated also while events are suppressed, so that a change made then is not reported later.
    if (events_) events_->FireProfileValueChange(category_.get(), profile_, sink->setting());
}

HRESULT CPropSinks::OnRemoveSetting(IAcquireSetting* pSetting) noexcept {
    platform::com_ptr<CPropSinks> keep(this);
    if (events_) events_->FireRemoveSetting(category_.get(), profile_, pSetting);
    (void)Connect();
    return S_OK;
}

HRESULT CPropSinks::OnAddSetting(IAcquireSetting* pSetting) noexcept {
    platform::com_ptr<CPropSinks> keep(this);
    if (events_) events_->FireAddSetting(category_.get(), profile_, pSetting);
    (void)Connect();
    return S_OK;
}

HRESULT CPropSinks::OnClear() noexcept {
    platform::com_ptr<CPropSinks> keep(this);
    if (events_) events_->FireClearProfile(category_.get(), profile_);
    (void)Connect();
    return S_OK;
}

}  // namespace acquiremode
