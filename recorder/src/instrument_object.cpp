// The root object: what a new instance of the host root class shows. Each creation makes a
// fresh root; all of them show the one instrument of the process.
#include "host_object.h"
#include "objects.h"
#include "recorder/host.h"
#include "values.h"

namespace vsrec {
namespace {

// CInstrument is the root object over root_state. Its object getters hand out fresh views through
// the new_* helpers. Channel reads and writes one channel's level under state_mutex(), and
// ApplyPendingChanges pulls in what other processes wrote to the state file. new_instrument_object
// builds one root over the instrument's root piece and returns the interface the caller asked for,
// so every root shares the same channels and sinks.
class CInstrument final : public host_object<CInstrument, root_state, IVsInstrument> {
public:
    static constexpr const char16_t* source = u"VsRecorder.Instrument";
    using host_object::host_object;

    HRESULT get_Camera(IVsCamera** p) noexcept override { return new_camera(p); }
    HRESULT get_Stage(IVsStage** p) noexcept override { return new_stage(p); }
    HRESULT get_Lasers(IVsLasers** p) noexcept override { return new_lasers(p); }
    HRESULT get_Shutters(IVsShutters** p) noexcept override { return new_shutters(p); }
    HRESULT get_Channel(VARIANT name, LONG* p) noexcept override {
        RETURN_HR_IF_NULL(E_POINTER, p);
        {
            std::lock_guard lock(state_mutex());
            // The lookup and the read happen under one lock. The error is raised only after the
            // lock scope has ended.
            if (channel_state* c = find(name)) {
                *p = c->level;
                return S_OK;
            }
        }
        return fail(DISP_E_BADINDEX, u"No such channel");
    }
    HRESULT put_Channel(VARIANT name, LONG v) noexcept override {
        // The channel's existence is checked before the level's range. An unknown name therefore
        // gives DISP_E_BADINDEX even with a level such as 150, and a known name with 150 gives
        // E_INVALIDARG.
        bool found = false;
        {
            std::lock_guard lock(state_mutex());
            found = find(name) != nullptr;
        }
        if (!found) return fail(DISP_E_BADINDEX, u"No such channel");
        if (v < 0 || v > 100) return fail(E_INVALIDARG, u"Channel levels lie between 0 and 100");
        {
            std::lock_guard lock(state_mutex());
            // The pointer from the first lookup is not kept across the unlocked gap, so find runs
            // again here. If the channel has gone meanwhile, nothing is written, but the change is
            // still reported.
            if (channel_state* c = find(name)) c->level = v;
        }
        // This runs outside any lock, because sinks must never be called with state_mutex() held.
        changed(dispid::root_channel);
        return S_OK;
    }
    HRESULT get_Filter(IVsFilter** p) noexcept override { return new_filter(p); }
    HRESULT get_Parameters(IVsParameters** p) noexcept override { return new_parameters(p); }
    HRESULT get_Faults(IVsFaults** p) noexcept override { return new_faults(p); }
    HRESULT get_Application(IVsApplication** p) noexcept override { return get_application(p); }
    HRESULT get_Name(BSTR* p) noexcept override { return out_bstr(p, u"Simulated instrument"); }
    HRESULT get_Acquisition(IVsAcquisition** p) noexcept override { return new_acquisition(p); }
    HRESULT get_Thermometer(IVsThermometer** p) noexcept override { return new_thermometer(p); }
    HRESULT get_Lamp(IVsLamp** p) noexcept override { return new_lamp(p); }
    HRESULT get_Laser(VARIANT index, IVsLaser** p) noexcept override {
        RETURN_HR_IF_NULL(E_POINTER, p);
        *p = nullptr;
        // This is the same lookup as Lasers.Item, so Laser(2) and Lasers(2) reach the same
        // laser_state.
        auto laser = item_of(index, the_instrument().lasers);
        if (!laser) return fail(DISP_E_BADINDEX, u"No such laser");
        return new_laser(std::move(laser), p);
    }
    // The state file's watch: what another process writes arrives through it. Owned by the host.
    HRESULT get_ChangeHandle(LONG* p) noexcept override { return out_value(p, LONG{instrument_change_fd()}); }
    // Whichever root it is called on, it applies what is pending for every object of the process.
    HRESULT ApplyPendingChanges(VARIANT_BOOL* p) noexcept override {
        RETURN_HR_IF_NULL(E_POINTER, p);
        *p = VARIANT_FALSE;
        const HRESULT hr = apply_pending_changes();
        if (FAILED(hr)) return fail(hr, u"The changes other processes made cannot be read");
        *p = to_variant_bool(hr == S_OK);
        return S_OK;
    }

private:
    // Channels are named ('Red'); a number counts from 1. Call under state_mutex().
    channel_state* find(const VARIANT& name) noexcept {
        auto& channels = state().channels;
        const VARIANT* v = &name;
        // One level of by-reference variant is unwrapped, which is how script engines pass
        // arguments.
        if (v->vt == (VT_BYREF | VT_VARIANT) && v->pvarVal) v = v->pvarVal;
        // Names match without regard to case. A text that matches no name still goes on to to_long
        // below.
        if (v->vt == VT_BSTR)
            for (auto& c : channels)
                if (platform::equals_nocase(c.name, platform::bstr_view(v->bstrVal))) return &c;
        LONG n = 0;
        // Numbers count from 1. With three channels, 3 gives channels[2], while 0 or 4 gives null.
        if (FAILED(to_long(*v, n)) || n < 1 || static_cast<std::size_t>(n) > channels.size()) return nullptr;
        return &channels[static_cast<std::size_t>(n - 1)];
    }
};

}  // namespace

HRESULT new_instrument_object(REFIID riid, void** out) noexcept {
    RETURN_HR_IF_NULL(E_POINTER, out);
    *out = nullptr;
    try {
        // make may throw; CATCH_RETURN turns the exception into an HRESULT, so nothing escapes the
        // noexcept function.
        return platform::make<CInstrument>(the_instrument().root).as(riid, out);
    }
    CATCH_RETURN()
}

}  // namespace vsrec
