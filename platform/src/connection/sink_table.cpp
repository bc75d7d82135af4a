// The sink table of one connection point: slots, cookies, the calls a pass is making, and the
// snapshot its enumerator walks.
#include <algorithm>
#include <utility>

#include "platform/connection_points.h"

namespace platform {

sink_table::~sink_table() { release_all(); }

void sink_table::take_from(sink_table& other) noexcept {
    iid_ = other.iid_;
    limit_ = other.limit_;
    single_ = std::exchange(other.single_, {});
    slots_ = std::move(other.slots_);
    size_ = std::exchange(other.size_, 0);
    last_cookie_ = other.last_cookie_;
}

sink_table::sink_table(sink_table&& other) noexcept : iid_(other.iid_) {
    std::lock_guard lock(other.mutex_);
    take_from(other);
}

sink_table& sink_table::operator=(sink_table&& other) noexcept {
    if (this == &other) return *this;
    // The departing sinks are released after the table holds its new connections, and unlocked:
    // a sink's end may call back.
    sink_table departing(iid_);
    {
        std::scoped_lock lock(mutex_, other.mutex_);
        departing.take_from(*this);
        take_from(other);
    }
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
    RETURN_HR_IF(CONNECT_E_ADVISELIMIT, limit_ == 0);

    void* sink_interface = nullptr;
    const HRESULT hr = sink->QueryInterface(iid_, &sink_interface);
    RETURN_HR_IF(CONNECT_E_CANNOTCONNECT, hr == E_NOINTERFACE);
    RETURN_IF_FAILED(hr);
    RETURN_HR_IF(CONNECT_E_CANNOTCONNECT, sink_interface == nullptr);

    // Every interface derives from IUnknown alone: the pointer is its own IUnknown. It holds the
    // reference QueryInterface gave, released (unlocked) when the table cannot take it.
    com_ptr<IUnknown> connected;
    connected.attach(static_cast<IUnknown*>(sink_interface));
    std::lock_guard lock(mutex_);
    if (connected_locked() >= limit_) return CONNECT_E_ADVISELIMIT;
    const DWORD given = next_cookie();
    try {
        store(connected.get(), given);
    } catch (...) {
        return CONNECT_E_ADVISELIMIT;
    }
    (void)connected.detach();
    *cookie = given;
    return S_OK;
}

HRESULT sink_table::unadvise(DWORD cookie) noexcept {
    RETURN_HR_IF(CONNECT_E_NOCONNECTION, cookie == 0);
    com_ptr<IUnknown> leaving;  // released after the lock: the sink's end may call back
    std::unique_lock lock(mutex_);
    slot* s = slots();
    for (std::size_t i = 0; i < size_; ++i) {
        if (!s[i].sink || s[i].cookie != cookie) continue;
        leaving.attach(std::exchange(s[i].sink, nullptr));
        s[i].cookie = 0;
        if (size_ == 1) size_ = 0;  // the lone connection held no array
        const auto self = std::this_thread::get_id();
        call_ended_.wait(lock, [&] {
            return std::none_of(calls_.begin(), calls_.end(),
                                [&](const active_call& c) { return c.cookie == cookie && c.caller != self; });
        });
        lock.unlock();
        return S_OK;
    }
    return CONNECT_E_NOCONNECTION;
}

sink_table::pass_call::pass_call(const sink_table& t, std::size_t at) noexcept : table(t) {
    std::lock_guard lock(table.mutex_);
    if (at >= table.size_ || !table.slots()[at].sink) return;
    const slot& s = table.slots()[at];
    try {
        table.calls_.push_back({s.cookie, std::this_thread::get_id()});
    } catch (...) {
        return;  // not noted, so not called
    }
    sink = com_ptr<IUnknown>(s.sink);
    cookie = s.cookie;
}

sink_table::pass_call::~pass_call() {
    if (!sink) return;
    {
        std::lock_guard lock(table.mutex_);
        const auto self = std::this_thread::get_id();
        auto& calls = table.calls_;
        calls.erase(std::find_if(calls.begin(), calls.end(),
                                 [&](const active_call& c) { return c.cookie == cookie && c.caller == self; }));
    }
    table.call_ended_.notify_all();
}

HRESULT sink_table::enum_connections(IEnumConnections** out) const noexcept {
    RETURN_HR_IF_NULL(E_POINTER, out);
    *out = nullptr;
    try {
        // Declared ahead of the lock: should making the enumerator fail, the references are
        // given back unlocked.
        auto entries = std::make_shared<std::vector<CEnumConnections::entry>>();
        {
            std::lock_guard lock(mutex_);
            entries->reserve(connected_locked());
            const slot* s = slots();
            for (std::size_t i = 0; i < size_; ++i)
                if (s[i].sink) entries->push_back({com_ptr<IUnknown>(s[i].sink), s[i].cookie});
        }
        *out = make<CEnumConnections>(std::move(entries)).detach();
        return S_OK;
    }
    CATCH_RETURN()
}

std::size_t sink_table::slot_count() const noexcept {
    std::lock_guard lock(mutex_);
    return size_;
}

com_ptr<IUnknown> sink_table::sink_at(std::size_t slot) const noexcept {
    std::lock_guard lock(mutex_);
    if (slot >= size_) return nullptr;
    return com_ptr<IUnknown>(slots()[slot].sink);
}

std::size_t sink_table::connected() const noexcept {
    std::lock_guard lock(mutex_);
    return connected_locked();
}

std::size_t sink_table::connected_locked() const noexcept {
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
