/*
 * Provides event sinks and connection-point containers for the event tests. Each sink turns an
 * event into a text entry and appends it to a log that several sinks can share, so one vector
 * records the order of delivery across sinks and kinds. A hook in sink_behaviour lets a test act
 * inside an event, and the containers wire the component's own connection-point code to a plain
 * object.
 */
#pragma once
// Event sinks and connection-point containers for the event tests. Each sink writes what
// it hears into a shared log, so tests can check delivery order across sinks and kinds.
#include <functional>
#include <string>
#include <vector>

#include "acquiremode/interfaces.h"
#include "active/active_profiles_events.h"
#include "active/connection_point_container.h"
#include "active/profile_events_proxy.h"
#include "platform/com.h"

namespace vstest {

using event_log = std::vector<std::string>;

// Asks for a setting first, then a profile; a null object is logged as "nothing", and a setting's
// or profile's get_Name result is not checked.
inline std::string name_of(IDispatch* object) {
    if (!object) return "nothing";
    platform::com_ptr<IDispatch> d(object);
    platform::unique_bstr name;
    if (auto s = d.try_as<IAcquireSetting>()) (void)s->get_Name(name.put());
    else if (auto p = d.try_as<IAcquireProfile>()) (void)p->get_Name(name.put());
    return platform::utf16_to_utf8(name.view());
}
// A null string is logged as "null", so it stays distinct from an empty one.
inline std::string text_of(BSTR b) { return b ? platform::utf16_to_utf8(platform::bstr_view(b)) : "null"; }

// What every test sink shares: a label, the log, a result to return and a hook that runs
// inside the event (to advise, unadvise or misbehave there).
struct sink_behaviour {
    std::string label;
    event_log* log = nullptr;
    HRESULT result = S_OK;
    std::function<void()> during_event;

    // Logs first, then runs the hook, then returns the configured result, so any entry the hook
    // causes comes after this one; with no log nothing is recorded, but the hook still runs.
    HRESULT heard(std::string what) {
        if (log) log->push_back(label + ":" + what);
        if (during_event) during_event();
        return result;
    }
};

// Logs, for example, "OnAddSetting(Gain)" after the label and a colon.
class CProfileSink final : public platform::implements<CProfileSink, IAcquireProfileEvents>, public sink_behaviour {
public:
    HRESULT OnRemoveSetting(IAcquireSetting* s) noexcept override {
        return heard("OnRemoveSetting(" + name_of(s) + ")");
    }
    HRESULT OnAddSetting(IAcquireSetting* s) noexcept override { return heard("OnAddSetting(" + name_of(s) + ")"); }
    HRESULT OnClear() noexcept override { return heard("OnClear()"); }
    ULONG refs() const noexcept { return ref_count(); }
};

// Every event is logged with its category string and the profile's name, and setting events add
// the setting's name.
class CActiveSink final : public platform::implements<CActiveSink, IAcquireActiveProfilesEvents>,
                          public sink_behaviour {
public:
    HRESULT OnProfileChange(BSTR c, IAcquireProfile* p) noexcept override {
        return heard(two("OnProfileChange", c, p));
    }
    HRESULT OnProfileValueChange(BSTR c, IAcquireProfile* p, IAcquireSetting* s) noexcept override {
        return heard(three("OnProfileValueChange", c, p, s));
    }
    HRESULT BeforeProfileApply(BSTR c, IAcquireProfile* p) noexcept override {
        return heard(two("BeforeProfileApply", c, p));
    }
    HRESULT AfterProfileApply(BSTR c, IAcquireProfile* p) noexcept override {
        return heard(two("AfterProfileApply", c, p));
    }
    HRESULT OnRemoveSetting(BSTR c, IAcquireProfile* p, IAcquireSetting* s) noexcept override {
        return heard(three("OnRemoveSetting", c, p, s));
    }
    HRESULT OnAddSetting(BSTR c, IAcquireProfile* p, IAcquireSetting* s) noexcept override {
        return heard(three("OnAddSetting", c, p, s));
    }
    HRESULT OnClearProfile(BSTR c, IAcquireProfile* p) noexcept override { return heard(two("OnClearProfile", c, p)); }

private:
    // With label "a", category "Camera" and a profile named "Fast", the entry is
    // "a:OnProfileChange(Camera,Fast)".
    static std::string two(const char* m, BSTR c, IAcquireProfile* p) {
        return std::string(m) + "(" + text_of(c) + "," + name_of(p) + ")";
    }
    static std::string three(const char* m, BSTR c, IAcquireProfile* p, IAcquireSetting* s) {
        return std::string(m) + "(" + text_of(c) + "," + name_of(p) + "," + name_of(s) + ")";
    }
};

// A dispatch sink of _IAcquireActiveProfilesEvents: it answers the event DIID with its
// IDispatch and logs each Invoke as "dispid(arg0 type:value, ...)" in the array's own order.
class CDispatchSink final : public platform::implements<CDispatchSink, IDispatch>, public sink_behaviour {
public:
    // Answers only the events DIID, with its IDispatch pointer and an added reference as
    // QueryInterface requires; every other IID gets E_NOINTERFACE.
    HRESULT query_extra(REFIID riid, void** ppv) noexcept {
        if (riid != DIID__IAcquireActiveProfilesEvents) return E_NOINTERFACE;
        *ppv = static_cast<IDispatch*>(this);
        AddRef();
        return S_OK;
    }
    HRESULT GetTypeInfoCount(UINT*) noexcept override { return E_NOTIMPL; }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) noexcept override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) noexcept override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* excep,
                   UINT* arg_err) noexcept override {
        std::string call = std::to_string(id) + "(";
        // rgvarg holds arguments last-first, so the logged text lists an event's last parameter
        // first.
        for (UINT i = 0; params && i < params->cArgs; ++i) {
            const VARIANT& a = params->rgvarg[i];
            if (i) call += ",";
            if (a.vt == VT_BSTR) call += "BSTR:" + text_of(a.bstrVal);
            else if (a.vt == VT_DISPATCH) call += "DISPATCH:" + name_of(a.pdispVal);
            else call += "vt" + std::to_string(a.vt);
        }
        call += ")";
        // The calling convention of event delivery, checked on every call.
        const bool conventional = riid == IID_NULL && lcid == LOCALE_USER_DEFAULT && flags == DISPATCH_METHOD &&
                                  params && params->cNamedArgs == 0 && !params->rgdispidNamedArgs && result &&
                                  result->vt == VT_EMPTY && !excep && !arg_err;
        if (!conventional) call += " unconventional";
        if (result) {  // leave something behind: the source must clear it before the next sink
            result->vt = VT_BSTR;
            result->bstrVal = SysAllocString(u"left behind");
        }
        // Overwrites every argument with VT_I4 666 and zeroes the count, so a test can see what
        // the source does with its array after a sink has changed it.
        if (params && scribble_on_arguments) {
            for (UINT i = 0; i < params->cArgs; ++i) {
                (void)VariantClear(&params->rgvarg[i]);
                params->rgvarg[i].vt = VT_I4;
                params->rgvarg[i].lVal = 666;
            }
            params->cArgs = 0;
        }
        // When knows_after_apply is false, dispid 4 is logged with " unknown" and returns
        // DISP_E_MEMBERNOTFOUND whatever result is configured.
        if (id == 4 && !knows_after_apply) {
            heard(call + " unknown");
            return DISP_E_MEMBERNOTFOUND;
        }
        return heard(call);
    }
    ULONG refs() const noexcept { return ref_count(); }

    bool scribble_on_arguments = false;
    bool knows_after_apply = true;
};

// A profile-shaped event source: a container with the profile's one connection point.
class CProfileEventSource final : public platform::implements<CProfileEventSource, IConnectionPointContainer> {
public:
    // The profile has a single connection point, the proxy below, for both enumeration and lookup.
    HRESULT EnumConnectionPoints(IEnumConnectionPoints** ppEnum) noexcept override {
        return acquiremode::enum_connection_points({&events}, ppEnum);
    }
    HRESULT FindConnectionPoint(REFIID riid, IConnectionPoint** ppCP) noexcept override {
        return acquiremode::find_connection_point({&events}, riid, ppCP);
    }
    // Owned by value and given this container, so it lives exactly as long as the source.
    acquiremode::CProxyIAcquireProfileEvents events{this};
};

// An active-profiles-shaped event source: both connection points and the seven events.
class CActiveEventSource final : public platform::implements<CActiveEventSource, IConnectionPointContainer> {
public:
    // Both connection points live in active_profiles_events, so enumeration and lookup are handed
    // to it.
    HRESULT EnumConnectionPoints(IEnumConnectionPoints** ppEnum) noexcept override {
        return events.EnumConnectionPoints(ppEnum);
    }
    HRESULT FindConnectionPoint(REFIID riid, IConnectionPoint** ppCP) noexcept override {
        return events.FindConnectionPoint(riid, ppCP);
    }
    acquiremode::active_profiles_events events{this};
};

// A class without connection points.
class CNoEventSource final : public platform::implements<CNoEventSource, IConnectionPointContainer> {
public:
    // Enumerating yields no points, and FindConnectionPoint answers every IID through
    // find_no_connection_point.
    HRESULT EnumConnectionPoints(IEnumConnectionPoints** ppEnum) noexcept override {
        return acquiremode::enum_no_connection_points(ppEnum);
    }
    HRESULT FindConnectionPoint(REFIID riid, IConnectionPoint** ppCP) noexcept override {
        return acquiremode::find_no_connection_point(riid, ppCP);
    }
};

}  // namespace vstest
