// The instrument under threads: sinks advised and unadvised on some threads while others
// change values through the hardware calls. No sink is called after its Unadvise returned,
// and a sink that stays advised hears every change.
#include <atomic>
#include <thread>

#include "host/host_contract.h"
#include "recorder/host.h"
#include "support/host_support.h"

namespace {

using namespace vstest;
using platform::com_ptr;

// Counts what it hears (from any thread); notes a call after it was unadvised.
class CountingSink final : public platform::implements<CountingSink, IPropertyNotifySink, IDispatch> {
public:
    std::atomic<int> heard{0}, heard_x{0}, heard_after_unadvise{0};
    std::atomic<bool> unadvised{false}, in_call{false};
    DISPID x = DISPID_UNKNOWN;
    // Set (cookie first): unadvises itself from inside its next call, which may already be running.
    std::atomic<IConnectionPoint*> self_point{nullptr};
    std::atomic<DWORD> self_cookie{0};

    HRESULT OnChanged(DISPID id) noexcept override { return hear(id); }
    HRESULT OnRequestEdit(DISPID) noexcept override { return S_OK; }
    HRESULT GetTypeInfoCount(UINT*) noexcept override { return E_NOTIMPL; }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) noexcept override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) noexcept override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) noexcept override {
        return hear(id);
    }
    HRESULT query_extra(REFIID riid, void** ppv) noexcept {
        if (riid != IID_IMipParameterEvents) return E_NOINTERFACE;
        *ppv = static_cast<IDispatch*>(this);
        AddRef();
        return S_OK;
    }

private:
    HRESULT hear(DISPID id) noexcept {
        if (unadvised) ++heard_after_unadvise;
        in_call = true;
        ++heard;
        if (id == x) ++heard_x;
        // A call still running when Unadvise returned counts as a late one too.
        for (int i = 0; i < 10; ++i) std::this_thread::yield();
        if (unadvised) ++heard_after_unadvise;
        in_call = false;
        if (IConnectionPoint* p = self_point.exchange(nullptr)) {
            if (SUCCEEDED(p->Unadvise(self_cookie))) unadvised = true;
        }
        return S_OK;
    }
};

TEST(Threads, SinksComeAndGoWhileTheHardwareChangesValues) {
    use_in_process_host();
    vsrec::reset_instrument();
    constexpr int k_changes = 2000;  // per changing thread
    constexpr int k_churners = 3;

    // The steady sinks stay advised throughout, on objects of this thread.
    auto root = new_root();
    auto stage = object(root.get(), u"Stage");
    auto voltage = object(object(root.get(), u"Parameters").get(), u"Item", {var(u"Voltage")});
    ASSERT_TRUE(stage && voltage);
    auto steady = platform::make<CountingSink>();
    steady->x = dispid_of(stage.get(), u"X");
    auto steady_events = platform::make<CountingSink>();
    steady_events->x = host_contract::DISPID_MipParameterChanged;
    Advised on_stage(stage.get(), IID_IPropertyNotifySink, static_cast<IPropertyNotifySink*>(steady.get()));
    Advised on_voltage(voltage.get(), IID_IMipParameterEvents, static_cast<IDispatch*>(steady_events.get()));
    ASSERT_EQ(on_stage.hr, S_OK);
    ASSERT_EQ(on_voltage.hr, S_OK);

    std::atomic<bool> changing{true};
    std::atomic<int> late_calls{0}, churn_rounds{0}, failures{0};
    std::vector<std::thread> threads;
    for (int c = 0; c < k_churners; ++c) {
        threads.emplace_back([&, c] {
            // Objects of this thread, over the same pieces of the instrument.
            auto own_root = new_root();
            com_ptr<IDispatch> object =
                c == 0 ? vstest::object(vstest::object(own_root.get(), u"Parameters").get(), u"Item", {var(u"Voltage")})
                       : vstest::object(own_root.get(), u"Stage");
            if (!object) {
                ++failures;
                return;
            }
            const IID iid = c == 0 ? IID_IMipParameterEvents : IID_IPropertyNotifySink;
            while (changing) {
                auto sink = platform::make<CountingSink>();
                IUnknown* as = c == 0 ? static_cast<IUnknown*>(static_cast<IDispatch*>(sink.get()))
                                      : static_cast<IUnknown*>(static_cast<IPropertyNotifySink*>(sink.get()));
                Advised advised(object.get(), iid, as);
                if (FAILED(advised.hr)) {
                    ++failures;
                    return;
                }
                if (c == 2) {  // this one unadvises itself from inside its first notification
                    sink->self_cookie = advised.cookie;
                    sink->self_point = advised.point.get();
                    while (changing && !sink->unadvised) std::this_thread::yield();
                    advised.hr = E_FAIL;  // already gone
                    sink->self_point = nullptr;
                } else {
                    // Unadvised while another thread is calling it, as often as the timing allows.
                    while (changing && !sink->in_call) std::this_thread::yield();
                    if (FAILED(advised.point->Unadvise(advised.cookie))) ++failures;
                    advised.hr = E_FAIL;
                }
                sink->unadvised = true;
                for (int i = 0; i < 3; ++i) std::this_thread::yield();
                late_calls += sink->heard_after_unadvise.load();
                ++churn_rounds;
            }
        });
    }
    std::thread stage_changer([&] {
        for (int i = 1; i <= k_changes; ++i)
            if (FAILED(vsrec::hardware_set(u"Stage.X", static_cast<double>(i)))) ++failures;
    });
    std::thread voltage_changer([&] {
        for (int i = 1; i <= k_changes; ++i)
            if (FAILED(vsrec::hardware_set(u"Parameters('Voltage')", static_cast<double>(i % 30)))) ++failures;
    });
    stage_changer.join();
    voltage_changer.join();
    changing = false;
    for (auto& t : threads) t.join();

    EXPECT_EQ(failures, 0);
    EXPECT_EQ(late_calls, 0) << "sinks called after their Unadvise returned";
    EXPECT_GT(churn_rounds, 0);
    EXPECT_EQ(steady->heard_x, k_changes);
    EXPECT_EQ(steady->heard, k_changes);
    EXPECT_EQ(steady_events->heard_x, k_changes);
}

}  // namespace
