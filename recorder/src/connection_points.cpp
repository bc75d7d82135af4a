// Sink lists, connection points and their enumerators.
#include "connection_points.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>

#include "platform/dual.h"

namespace vsrec {

using platform::com_ptr;

namespace {

// One lock for every sink list: calls into sinks happen outside it, so it is held only for
// a few steps at a time. `call_ended` wakes an Unadvise waiting for a call to finish.
std::mutex& sinks_mutex() {
    static std::mutex* const m = new std::mutex;  // kept for good: sinks may fire at exit
    return *m;
}
std::condition_variable& call_ended() {
    static std::condition_variable* const cv = new std::condition_variable;
    return *cv;
}

}  // namespace

sink_list::sink_list(const IID& iid, bool refuses) : iid_(iid), refuses_(refuses), table_(std::make_shared<table>()) {}

HRESULT sink_list::advise(IUnknown* sink, DWORD* cookie) noexcept {
    RETURN_HR_IF_NULL(E_POINTER, cookie);
    *cookie = 0;
    RETURN_HR_IF_NULL(E_POINTER, sink);
    RETURN_HR_IF(CONNECT_E_ADVISELIMIT, refuses_);
    try {
        auto c = std::make_shared<connection>();
        if (FAILED(sink->QueryInterface(iid_, c->sink.put_void())) || !c->sink) return CONNECT_E_CANNOTCONNECT;
        std::lock_guard lock(sinks_mutex());
        c->cookie = table_->next_cookie++;
        table_->connections.push_back(c);
        *cookie = c->cookie;
        return S_OK;
    }
    CATCH_RETURN()
}

HRESULT sink_list::unadvise(DWORD cookie) noexcept {
    com_ptr<IUnknown> gone;
    {
        std::unique_lock lock(sinks_mutex());
        auto& list = table_->connections;
        auto it = std::find_if(list.begin(), list.end(), [&](const auto& c) { return c->cookie == cookie; });
        RETURN_HR_IF(CONNECT_E_NOCONNECTION, it == list.end());
        std::shared_ptr<connection> c = *it;
        list.erase(it);
        c->advised = false;
        // A call that this thread is making (the sink unadvising itself) cannot be waited for.
        const auto self = std::this_thread::get_id();
        call_ended().wait(lock, [&] {
            return std::all_of(c->callers.begin(), c->callers.end(), [&](auto id) { return id == self; });
        });
        gone = std::move(c->sink);
    }
    // Released outside the lock: the sink's destructor may call back into the list.
    return S_OK;
}

std::size_t sink_list::size() const noexcept {
    std::lock_guard lock(sinks_mutex());
    return table_->connections.size();
}

std::vector<std::shared_ptr<sink_list::connection>> sink_list::table::begin_delivery() const {
    std::lock_guard lock(sinks_mutex());
    return connections;
}

bool sink_list::table::enter(connection& c) const {
    std::lock_guard lock(sinks_mutex());
    if (!c.advised) return false;
    c.callers.push_back(std::this_thread::get_id());
    return true;
}

void sink_list::table::leave(connection& c) const {
    {
        std::lock_guard lock(sinks_mutex());
        c.callers.erase(std::find(c.callers.begin(), c.callers.end(), std::this_thread::get_id()));
    }
    call_ended().notify_all();
}

std::vector<CONNECTDATA> sink_list::connections() const {
    std::vector<CONNECTDATA> r;
    std::lock_guard lock(sinks_mutex());
    r.reserve(table_->connections.size());
    for (const auto& c : table_->connections) {
        c->sink->AddRef();
        r.push_back({c->sink.get(), c->cookie});
    }
    return r;
}

void fire_property_changed(const sink_list& sinks, DISPID dispid) noexcept {
    try {
        sinks.for_each([&](IUnknown* s) { (void)static_cast<IPropertyNotifySink*>(s)->OnChanged(dispid); });
    } catch (...) {
        // A notification that cannot be sent (no memory for the list) is dropped.
    }
}

void fire_dispatch_event(const sink_list& sinks, DISPID dispid) noexcept {
    try {
        sinks.for_each([&](IUnknown* s) { (void)platform::invoke_sink(static_cast<IDispatch*>(s), dispid); });
    } catch (...) {
    }
}

namespace {

class CEnumConnections final : public platform::implements<CEnumConnections, IEnumConnections> {
public:
    explicit CEnumConnections(std::vector<CONNECTDATA> items) noexcept : items_(std::move(items)) {}
    ~CEnumConnections() override {
        for (auto& c : items_) c.pUnk->Release();
    }
    HRESULT Next(ULONG count, CONNECTDATA* out, ULONG* fetched) noexcept override {
        RETURN_HR_IF_NULL(E_POINTER, out);
        RETURN_HR_IF(E_INVALIDARG, count != 1 && !fetched);
        ULONG n = 0;
        for (; n < count && pos_ < items_.size(); ++n, ++pos_) {
            out[n] = items_[pos_];
            out[n].pUnk->AddRef();
        }
        if (fetched) *fetched = n;
        return n == count ? S_OK : S_FALSE;
    }
    HRESULT Skip(ULONG count) noexcept override {
        const std::size_t left = items_.size() - pos_;
        pos_ += std::min<std::size_t>(count, left);
        return count <= left ? S_OK : S_FALSE;
    }
    HRESULT Reset() noexcept override {
        pos_ = 0;
        return S_OK;
    }
    HRESULT Clone(IEnumConnections** out) noexcept override {
        RETURN_HR_IF_NULL(E_POINTER, out);
        *out = nullptr;
        try {
            for (auto& c : items_) c.pUnk->AddRef();
            auto copy = platform::make<CEnumConnections>(items_);
            copy->pos_ = pos_;
            *out = copy.detach();
            return S_OK;
        }
        CATCH_RETURN()
    }

private:
    std::vector<CONNECTDATA> items_;
    std::size_t pos_ = 0;
};

class CConnectionPoint final : public platform::implements<CConnectionPoint, IConnectionPoint> {
public:
    CConnectionPoint(IConnectionPointContainer* container, std::shared_ptr<void> owner, sink_list& sinks) noexcept
        : container_(container), owner_(std::move(owner)), sinks_(sinks) {}

    HRESULT GetConnectionInterface(IID* iid) noexcept override {
        RETURN_HR_IF_NULL(E_POINTER, iid);
        *iid = sinks_.iid();
        return S_OK;
    }
    HRESULT GetConnectionPointContainer(IConnectionPointContainer** out) noexcept override {
        RETURN_HR_IF_NULL(E_POINTER, out);
        container_.copy_to(out);
        return S_OK;
    }
    HRESULT Advise(IUnknown* sink, DWORD* cookie) noexcept override { return sinks_.advise(sink, cookie); }
    HRESULT Unadvise(DWORD cookie) noexcept override { return sinks_.unadvise(cookie); }
    HRESULT EnumConnections(IEnumConnections** out) noexcept override {
        RETURN_HR_IF_NULL(E_POINTER, out);
        *out = nullptr;
        try {
            auto items = sinks_.connections();
            try {
                *out = platform::make<CEnumConnections>(std::move(items)).detach();
            } catch (...) {
                for (auto& c : items) c.pUnk->Release();
                throw;
            }
            return S_OK;
        }
        CATCH_RETURN()
    }

private:
    com_ptr<IConnectionPointContainer> container_;
    std::shared_ptr<void> owner_;
    sink_list& sinks_;
};

class CEnumConnectionPoints final : public platform::implements<CEnumConnectionPoints, IEnumConnectionPoints> {
public:
    explicit CEnumConnectionPoints(std::vector<com_ptr<IConnectionPoint>> items) noexcept : items_(std::move(items)) {}
    HRESULT Next(ULONG count, IConnectionPoint** out, ULONG* fetched) noexcept override {
        RETURN_HR_IF_NULL(E_POINTER, out);
        RETURN_HR_IF(E_INVALIDARG, count != 1 && !fetched);
        ULONG n = 0;
        for (; n < count && pos_ < items_.size(); ++n, ++pos_) items_[pos_].copy_to(&out[n]);
        if (fetched) *fetched = n;
        return n == count ? S_OK : S_FALSE;
    }
    HRESULT Skip(ULONG count) noexcept override {
        const std::size_t left = items_.size() - pos_;
        pos_ += std::min<std::size_t>(count, left);
        return count <= left ? S_OK : S_FALSE;
    }
    HRESULT Reset() noexcept override {
        pos_ = 0;
        return S_OK;
    }
    HRESULT Clone(IEnumConnectionPoints** out) noexcept override {
        RETURN_HR_IF_NULL(E_POINTER, out);
        *out = nullptr;
        try {
            auto copy = platform::make<CEnumConnectionPoints>(items_);
            copy->pos_ = pos_;
            *out = copy.detach();
            return S_OK;
        }
        CATCH_RETURN()
    }

private:
    std::vector<com_ptr<IConnectionPoint>> items_;
    std::size_t pos_ = 0;
};

}  // namespace

HRESULT make_connection_point(IConnectionPointContainer* container, std::shared_ptr<void> owner, sink_list& sinks,
                              IConnectionPoint** out) noexcept {
    RETURN_HR_IF_NULL(E_POINTER, out);
    *out = nullptr;
    try {
        *out = platform::make<CConnectionPoint>(container, std::move(owner), sinks).detach();
        return S_OK;
    }
    CATCH_RETURN()
}

HRESULT make_connection_point_enum(std::vector<com_ptr<IConnectionPoint>> points, IEnumConnectionPoints** out) noexcept {
    RETURN_HR_IF_NULL(E_POINTER, out);
    *out = nullptr;
    try {
        *out = platform::make<CEnumConnectionPoints>(std::move(points)).detach();
        return S_OK;
    }
    CATCH_RETURN()
}

}  // namespace vsrec
