// The application object (exported as g_pApplication) and the macro recorder it leads to.
#include "host_object.h"
#include "objects.h"
#include "replay.h"
#include "state_text.h"

namespace vsrec {
namespace {

// A recorder object over the instrument's shared macro_recorder_state. Every member reads or
// writes that state under state_mutex(), directly or through read and store, so all recorder
// objects handed out see the same text, state, fail codes and counter.
class CRecorder final : public host_object<CRecorder, macro_recorder_state, IVsMacroRecorder> {
public:
    static constexpr const char16_t* source = u"VsRecorder.Recorder";
    using host_object::host_object;

    // Start and Stop store only 1 or 0 through set_state, which also notifies recorder_state; a
    // later put_State may store any other value.
    HRESULT Start() noexcept override { return set_state(1); }
    HRESULT Stop() noexcept override { return set_state(0); }
    HRESULT get_Text(BSTR* p) noexcept override {
        try {
            // CATCH_RETURN turns any exception from copying or converting the text into a failure
            // code, since the member is noexcept.
            return out_bstr(p, read(state().text));
        }
        CATCH_RETURN()
    }
    HRESULT get_State(LONG* p) noexcept override { return out_value(p, read(state().state)); }
    HRESULT NewVariableNumber(LONG* number) noexcept override {
        RETURN_HR_IF_NULL(E_POINTER, number);
        std::lock_guard lock(state_mutex());
        // A code set through NewVariableFailCode makes the call fail before anything is handed
        // out, leaving *number and the counter unchanged.
        if (FAILED(state().variable_fail_code)) return state().variable_fail_code;
        // The request is a count of numbers to reserve, at least one. With next_variable 5 and
        // *number 3 the caller gets 5 and the counter moves to 8; *number 0 or -2 reserves one.
        const LONG wanted = *number > 1 ? *number : 1;
        // Written as a subtraction so that the check itself cannot overflow: with next_variable
        // 0x7FFFFFFE and wanted 2 the sum would pass LONG's maximum, so the call fails and nothing
        // changes.
        RETURN_HR_IF(E_INVALIDARG, state().next_variable > LONG(0x7FFFFFFF) - wanted);
        *number = state().next_variable;
        state().next_variable += wanted;
        return S_OK;
    }
    HRESULT Write(BSTR text) noexcept override {
        try {
            {
                std::lock_guard lock(state_mutex());
                // The fault code is checked inside the same lock as the append, so a failing Write
                // leaves the text untouched.
                if (FAILED(state().write_fail_code)) return state().write_fail_code;
                state().text += platform::bstr_view(text);
            }
            // The change is announced only after the lock's scope has ended, so no sink runs while
            // state_mutex() is held.
            changed(dispid::recorder_text);
            return S_OK;
        }
        CATCH_RETURN()
    }
    HRESULT put_State(LONG v) noexcept override { return set_state(v); }
    HRESULT Clear() noexcept override {
        {
            std::lock_guard lock(state_mutex());
            state().text.clear();
        }
        // As in Write, the notification follows the release of the lock.
        changed(dispid::recorder_text);
        return S_OK;
    }
    HRESULT get_WriteFailCode(LONG* p) noexcept override { return out_value(p, read(state().write_fail_code)); }
    HRESULT put_WriteFailCode(LONG v) noexcept override {
        return store(state().write_fail_code, v, dispid::recorder_write_fail_code);
    }
    HRESULT get_NewVariableFailCode(LONG* p) noexcept override {
        return out_value(p, read(state().variable_fail_code));
    }
    HRESULT put_NewVariableFailCode(LONG v) noexcept override {
        return store(state().variable_fail_code, v, dispid::recorder_variable_fail_code);
    }
    HRESULT get_NextVariableNumber(LONG* p) noexcept override { return out_value(p, read(state().next_variable)); }
    HRESULT put_NextVariableNumber(LONG v) noexcept override {
        // Values below 1 are refused, so every number NewVariableNumber hands out is at least 1.
        if (v < 1) return fail(E_INVALIDARG, u"Variable numbers start at 1");
        return store(state().next_variable, v, dispid::recorder_next_variable_number);
    }
    HRESULT Replay(BSTR text) noexcept override {
        try {
            std::u16string error;
            // replay_macro fills error with the reason when it fails, and fail passes that text on
            // with the code; a success code is returned as it came and may be other than S_OK.
            HRESULT hr = replay_macro(platform::bstr_view(text), &error);
            if (FAILED(hr)) return fail(hr, error);
            return hr;
        }
        CATCH_RETURN()
    }

private:
    HRESULT set_state(LONG v) noexcept { return store(state().state, v, dispid::recorder_state); }
};

// An application object over a piece of its own that holds no values: it hands out the recorder, a
// new instrument root, a fixed name and the instrument's state text.
class CApplication final : public host_object<CApplication, piece, IVsApplication> {
public:
    [[maybe_unused]] static constexpr const char16_t* source = u"VsRecorder.Application";
    using host_object::host_object;

    HRESULT get_Recorder(IMipRecorder** p) noexcept override { return new_recorder(p); }
    HRESULT get_Instrument(IVsInstrument** p) noexcept override {
        return new_instrument_object(IID_IVsInstrument, reinterpret_cast<void**>(p));
    }
    HRESULT get_Name(BSTR* p) noexcept override { return out_bstr(p, u"VsRecorder"); }
    HRESULT get_StateText(BSTR* p) noexcept override {
        try {
            return out_bstr(p, instrument_state_text());
        }
        CATCH_RETURN()
    }
};

}  // namespace

HRESULT new_recorder(IMipRecorder** out) noexcept {
    return out_view<CRecorder>(out, instrument_without_state().recorder);
}

HRESULT get_application(IVsApplication** out) noexcept {
    RETURN_HR_IF_NULL(E_POINTER, out);
    // One for the process, made with the instrument and kept for good (g_pApplication).
    static IVsApplication* const app = [] {
        IVsApplication* a = nullptr;
        (void)out_view<CApplication>(&a, instrument_without_state().application);
        return a;
    }();
    *out = app;
    // *out is already null when creation failed, and because the static is initialised only once,
    // that failure makes every later call return E_OUTOFMEMORY too.
    if (!app) return E_OUTOFMEMORY;
    // Each caller gets its own reference; the one taken at creation stays with the static and is
    // never released here.
    app->AddRef();
    return S_OK;
}

}  // namespace vsrec
