#pragma once
// Connection points: the sink table of one outgoing interface, the connection point that lives
// inside the object offering it, a container's two answers over a list of connection points,
// and the enumerators of connections and of connection points.
//
// A sink table keeps its sinks in slots: none while empty, one slot without an array for the
// first connection, an array of 4 for the second, doubled whenever no slot is free; a new
// connection takes the lowest free slot. Each connection gets a cookie of its own, never 0 and
// never reused while the table lives (a reused value could disconnect the sink that took a
// departed one's slot).
//
// A table may be used from any thread (events may arrive on threads of their own). Sinks are
// called, and released, with no lock held, so a sink may advise, unadvise or raise while it is
// called. Once unadvise has returned, its sink is not called again: it waits for calls that
// other threads are making into that sink (not for one this thread is making: a sink may
// unadvise itself while it hears). The table must outlive every pass over it: its owner keeps
// it alive across a delivery.
#include <condition_variable>
#include <cstddef>
#include <initializer_list>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/com_ptr.h"
#include "platform/errors.h"
#include "platform/inner_object.h"
#include "platform/objidl.h"

namespace platform {

class sink_table {
public:
    static constexpr std::size_t no_limit = std::numeric_limits<std::size_t>::max();

    // A table holds at most `limit` connections; Advise beyond it is CONNECT_E_ADVISELIMIT
    // (a limit of 0 refuses every sink).
    explicit sink_table(const IID& iid, std::size_t limit = no_limit) noexcept : iid_(iid), limit_(limit) {}
    // Releases every sink still connected, without calling it.
    ~sink_table();
    sink_table(const sink_table&) = delete;
    sink_table& operator=(const sink_table&) = delete;
    // Moving hands the connections over; the moved-from table is empty. Not while a pass runs.
    sink_table(sink_table&& other) noexcept;
    sink_table& operator=(sink_table&& other) noexcept;

    const IID& iid() const noexcept { return iid_; }

    // Asks the sink for the table's interface and keeps what it answers. E_POINTER for a missing
    // sink or cookie slot; CONNECT_E_CANNOTCONNECT when the sink does not answer the interface;
    // another failure of its QueryInterface is passed on; CONNECT_E_ADVISELIMIT at the table's
    // limit or without memory.
    [[nodiscard]] HRESULT advise(IUnknown* sink, DWORD* cookie) noexcept;
    // CONNECT_E_NOCONNECTION for a cookie that names no connection (0 never does).
    [[nodiscard]] HRESULT unadvise(DWORD cookie) noexcept;
    // The connections as they are now, each sink with a new reference, in slot order.
    [[nodiscard]] HRESULT enum_connections(IEnumConnections** out) const noexcept;

    // The number of slots, empty ones included: the bound of a delivery pass.
    std::size_t slot_count() const noexcept;
    // The sink in `slot` (as the table's interface, seen as IUnknown) with a reference added;
    // null for an empty slot or one beyond the table.
    com_ptr<IUnknown> sink_at(std::size_t slot) const noexcept;
    // The number of sinks connected.
    std::size_t connected() const noexcept;

    // Calls `call(ISink*)` for each connected sink in slot order. The slot count is read once;
    // each slot is read afresh when visited, so a sink that leaves during the pass is not called
    // later and one that joins beyond the first count is not called in this pass. The sink keeps
    // a reference of the pass across its call. A sink that cannot be noted as being called (no
    // memory) is passed over.
    template <class ISink, class F>
    void for_each(F&& call) const noexcept {
        const std::size_t n = slot_count();
        for (std::size_t i = 0; i < n; ++i) {
            const pass_call current(*this, i);
            if (current.sink) call(static_cast<ISink*>(current.sink.get()));
        }
    }

private:
    struct slot {
        IUnknown* sink = nullptr;
        DWORD cookie = 0;
    };
    struct active_call {
        DWORD cookie;
        std::thread::id caller;
    };
    // One sink being called by a pass: noted as called while it lives, then released unlocked.
    struct pass_call {
        pass_call(const sink_table& table, std::size_t at) noexcept;
        ~pass_call();
        pass_call(const pass_call&) = delete;
        pass_call& operator=(const pass_call&) = delete;

        const sink_table& table;
        com_ptr<IUnknown> sink;  // null when the slot is empty
        DWORD cookie = 0;
    };

    slot* slots() noexcept { return size_ == 1 ? &single_ : slots_.get(); }
    const slot* slots() const noexcept { return size_ == 1 ? &single_ : slots_.get(); }
    // These expect the lock to be held (or the table to be out of every other thread's reach).
    std::size_t connected_locked() const noexcept;
    bool cookie_in_use(DWORD cookie) const noexcept;
    DWORD next_cookie() noexcept;
    // Stores a sink in the lowest free slot, growing the table; throws std::bad_alloc.
    void store(IUnknown* sink, DWORD cookie);
    // Takes the connections of `other` over, leaving it empty.
    void take_from(sink_table& other) noexcept;
    void release_all() noexcept;

    mutable std::mutex mutex_;
    mutable std::condition_variable call_ended_;
    mutable std::vector<active_call> calls_;  // sinks being called now, and by which thread
    IID iid_;
    std::size_t limit_ = no_limit;
    slot single_;                    // the table while it holds one connection and no array
    std::unique_ptr<slot[]> slots_;  // the table from the second connection on
    std::size_t size_ = 0;           // number of slots: 0, 1 (single_), or the array's length
    DWORD last_cookie_ = 0;
};

// A connection point over a sink table, living inside the object that offers it (its
// container): it has an identity of its own but counts on its container. The table may be
// the connection point's own or live elsewhere with the container's state.
class connection_point : public implements_inner<connection_point, IConnectionPoint> {
public:
    connection_point(IConnectionPointContainer* container, sink_table& sinks) noexcept
        : implements_inner(container), container_(container), sinks_(&sinks) {}
    // Classes of the component add to it, and a container may hold one by value.
    virtual ~connection_point() = default;

    HRESULT GetConnectionInterface(IID* pIID) noexcept override;
    HRESULT GetConnectionPointContainer(IConnectionPointContainer** ppCPC) noexcept override;
    HRESULT Advise(IUnknown* pUnkSink, DWORD* pdwCookie) noexcept override;
    HRESULT Unadvise(DWORD dwCookie) noexcept override;
    HRESULT EnumConnections(IEnumConnections** ppEnum) noexcept override;

    const IID& connection_interface() const noexcept { return sinks_->iid(); }
    sink_table& sinks() const noexcept { return *sinks_; }
    // The container, with a reference added: a raise holds it for the whole delivery, since a
    // sink may drop the last other reference to the container while it is being called.
    com_ptr<IConnectionPointContainer> owner() const noexcept { return com_ptr<IConnectionPointContainer>(container_); }

    // Calls `call(ISink*)` for each sink, as sink_table::for_each does, with the container
    // kept alive across the pass.
    template <class ISink, class F>
    void for_each_sink(F&& call) const noexcept {
        const auto keep_owner = owner();
        sinks_->for_each<ISink>(call);
    }

private:
    IConnectionPointContainer* container_;
    sink_table* sinks_;
};

// IConnectionPointContainer's two answers over a container's connection points, named in the
// order EnumConnectionPoints reports them. FindConnectionPoint gives CONNECT_E_NOCONNECTION
// for an identifier none of them carries (every identifier, for an empty list).
[[nodiscard]] HRESULT find_connection_point(std::initializer_list<IConnectionPoint*> points, REFIID riid,
                                            IConnectionPoint** ppCP) noexcept;
[[nodiscard]] HRESULT enum_connection_points(std::initializer_list<IConnectionPoint*> points,
                                             IEnumConnectionPoints** ppEnum) noexcept;

// The enumerators: each walks a snapshot taken when it was made, holding a reference to every
// entry. Next without a count slot for more than one element is E_POINTER.
class CEnumConnections final : public implements<CEnumConnections, IEnumConnections> {
public:
    struct entry {
        com_ptr<IUnknown> sink;
        DWORD cookie;
    };
    using snapshot = std::shared_ptr<const std::vector<entry>>;

    explicit CEnumConnections(snapshot entries, std::size_t next = 0) noexcept
        : entries_(std::move(entries)), next_(next) {}

    HRESULT Next(ULONG cConnections, CONNECTDATA* rgcd, ULONG* pcFetched) noexcept override;
    HRESULT Skip(ULONG cConnections) noexcept override;
    HRESULT Reset() noexcept override;
    HRESULT Clone(IEnumConnections** ppEnum) noexcept override;

private:
    snapshot entries_;
    std::size_t next_;
};

class CEnumConnectionPoints final : public implements<CEnumConnectionPoints, IEnumConnectionPoints> {
public:
    using snapshot = std::shared_ptr<const std::vector<com_ptr<IConnectionPoint>>>;

    explicit CEnumConnectionPoints(snapshot points, std::size_t next = 0) noexcept
        : points_(std::move(points)), next_(next) {}

    HRESULT Next(ULONG cConnections, IConnectionPoint** ppCP, ULONG* pcFetched) noexcept override;
    HRESULT Skip(ULONG cConnections) noexcept override;
    HRESULT Reset() noexcept override;
    HRESULT Clone(IEnumConnectionPoints** ppEnum) noexcept override;

private:
    snapshot points_;
    std::size_t next_;
};

}  // namespace platform
