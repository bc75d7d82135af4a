// The sink table of one connection point: slots, cookies, and the snapshot its enumerator walks.
#include <utility>

#include "platform/connection_points.h"

namespace platform {

sink_table::~sink_table() { release_all(); }

sink_table::sink_table(sink_table&& other) noexcept
    : iid_(other.iid_),
      single_(std::exchange(other.single_, {})),
      slots_(std::move(other.slots_)),
      size_(std::exchange(other.size_, 0)),
      last_cookie_(other.last_cookie_) {}

sink_table& sink_table::operator=(sink_table&& other) noexcept {
    if (this == &other) return *this;
    // The departing sinks are released after the table holds its new connections: a sink's end may call back.
    sink_table departing(std::move(*this));
    iid_ = other.iid_;
    single_ = std::exchange(other.single_, {});
    slots_ = std::move(other.slots_);
    size_ = std::exchange(other.size_, 0);
    last_cookie_ = other.last_cookie_;
    return *this;
}

void sink_table::release_all() noexcept {
    slot* s = slots();
    const std::size_t n = std::exchange(size_, 0);
    for (std::size_t i = 0; i < n; ++i)
        if (IUnknown* sink = std::exchange(s[i].sink, nullptr)) sink->Release();
}

HRESULT sink_table::advise(IUnknown* sink, DWORD* cookie) noexcept {
    if (cookie) *cookie = 0;
    RETURN_HR_IF(E_POINTER, sink == nullptr || cookie == nullptr);

    void* sink_interface = nullptr;
    const HRESULT hr = sink->QueryInterface(iid_, &sink_interface);
    RETURN_HR_IF(CONNECT_E_CANNOTCONNECT, hr == E_NOINTERFACE);
    RETURN_IF_FAILED(hr);
    RETURN_HR_IF(CONNECT_E_CANNOTCONNECT, sink_interface == nullptr);

    // Every interface derives from IUnknown alone: the pointer is its own IUnknown. It holds the
    // reference QueryInterface gave.
    auto* connected = static_cast<IUnknown*>(sink_interface);
    const DWORD given = next_cookie();
    try {
        store(connected, given);
    } catch (...) {
        connected->Release();
        return CONNECT_E_ADVISELIMIT;
    }
    *cookie = given;
    return S_OK;
}

HRESULT sink_table::unadvise(DWORD cookie) noexcept {
    RETURN_HR_IF(CONNECT_E_NOCONNECTION, cookie == 0);
    slot* s = slots();
    for (std::size_t i = 0; i < size_; ++i) {
        if (!s[i].sink || s[i].cookie != cookie) continue;
        IUnknown* leaving = std::exchange(s[i].sink, nullptr);
        s[i].cookie = 0;
        if (size_ == 1) size_ = 0;  // the lone connection held no array
        // Released with the table already consistent: the sink's end may call back.
        leaving->Release();
        return S_OK;
    }
    return CONNECT_E_NOCONNECTION;
}

HRESULT sink_table::enum_connections(IEnumConnections** out) const noexcept {
    RETURN_HR_IF_NULL(E_POINTER, out);
    *out = nullptr;
    try {
        auto entries = std::make_shared<std::vector<CEnumConnections::entry>>();
        const slot* s = slots();
        for (std::size_t i = 0; i < size_; ++i)
            if (s[i].sink) entries->push_back({com_ptr<IUnknown>(s[i].sink), s[i].cookie});
        *out = make<CEnumConnections>(std::move(entries)).detach();
        return S_OK;
    }
    CATCH_RETURN()
}

com_ptr<IUnknown> sink_table::sink_at(std::size_t slot) const noexcept {
    if (slot >= size_) return nullptr;
    return com_ptr<IUnknown>(slots()[slot].sink);
}

std::size_t sink_table::connected() const noexcept {
    std::size_t n = 0;
    const slot* s = slots();
    for (std::size_t i = 0; i < size_; ++i)
        if (s[i].sink) ++n;
    return n;
}

bool sink_table::cookie_in_use(DWORD cookie) const noexcept {
    const slot* s = slots();
    for (std::size_t i = 0; i < size_; ++i)
        if (s[i].sink && s[i].cookie == cookie) return true;
    return false;
}

DWORD sink_table::next_cookie() noexcept {
    // After 2^32 connections the counter wraps; it then skips 0 and every cookie still in use.
    do {
        ++last_cookie_;
    } while (last_cookie_ == 0 || cookie_in_use(last_cookie_));
    return last_cookie_;
}

void sink_table::store(IUnknown* sink, DWORD cookie) {
    if (size_ == 0) {
        single_ = {sink, cookie};
        size_ = 1;
        return;
    }
    if (size_ == 1) {
        auto array = std::make_unique<slot[]>(4);
        array[0] = single_;
        array[1] = {sink, cookie};
        slots_ = std::move(array);
        single_ = {};
        size_ = 4;
        return;
    }
    for (std::size_t i = 0; i < size_; ++i) {
        if (!slots_[i].sink) {
            slots_[i] = {sink, cookie};
            return;
        }
    }
    auto grown = std::make_unique<slot[]>(size_ * 2);
    for (std::size_t i = 0; i < size_; ++i) grown[i] = slots_[i];
    grown[size_] = {sink, cookie};
    slots_ = std::move(grown);
    size_ *= 2;
}

}  // namespace platform
