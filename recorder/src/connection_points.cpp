// Sink lists, connection points and their enumerators.
#include "connection_points.h"

#include <algorithm>

#include "platform/dual.h"

namespace vsrec {

using platform::com_ptr;

HRESULT sink_list::advise(IUnknown* sink, DWORD* cookie) noexcept {
    RETURN_HR_IF_NULL(E_POINTER, cookie);
    *cookie = 0;
    RETURN_HR_IF_NULL(E_POINTER, sink);
    try {
        com_ptr<IUnknown> typed;
        if (FAILED(sink->QueryInterface(iid_, typed.put_void())) || !typed) return CONNECT_E_CANNOTCONNECT;
        sinks_.emplace_back(next_cookie_, std::move(typed));
        *cookie = next_cookie_++;
        return S_OK;
    }
    CATCH_RETURN()
}

HRESULT sink_list::unadvise(DWORD cookie) noexcept {
    auto it = std::find_if(sinks_.begin(), sinks_.end(), [&](const auto& s) { return s.first == cookie; });
    RETURN_HR_IF(CONNECT_E_NOCONNECTION, it == sinks_.end());
    // Released after leaving the list: the sink's destructor may call back into it.
    com_ptr<IUnknown> gone = std::move(it->second);
    sinks_.erase(it);
    return S_OK;
}

std::vector<com_ptr<IUnknown>> sink_list::snapshot() const {
    std::vector<com_ptr<IUnknown>> r;
    r.reserve(sinks_.size());
    for (const auto& s : sinks_) r.push_back(s.second);
    return r;
}

std::vector<CONNECTDATA> sink_list::connections() const {
    std::vector<CONNECTDATA> r;
    r.reserve(sinks_.size());
    for (const auto& s : sinks_) {
        s.second->AddRef();
        r.push_back({s.second.get(), s.first});
    }
    return r;
}

void fire_property_changed(const sink_list& sinks, DISPID dispid) noexcept {
    try {
        for (const auto& s : sinks.snapshot()) (void)static_cast<IPropertyNotifySink*>(s.get())->OnChanged(dispid);
    } catch (...) {
        // A notification that cannot be sent (no memory for the snapshot) is dropped.
    }
}

void fire_dispatch_event(const sink_list& sinks, DISPID dispid) noexcept {
    try {
        for (const auto& s : sinks.snapshot()) (void)platform::invoke_sink(static_cast<IDispatch*>(s.get()), dispid);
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
