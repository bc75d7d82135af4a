#pragma once
// A connection point kept inside the object that offers it. It has an identity of its
// own (QueryInterface answers IUnknown and IConnectionPoint with itself) but no count of
// its own: AddRef and Release go to the owning object, so a client holding the
// connection point keeps the owner alive and the owner's end ends the connection point.
//
// Sinks live in a table of slots: none while empty, one slot without an array for the
// first connection, an array of 4 for the second, doubled whenever no slot is free; a new
// connection takes the lowest free slot. Each connection gets a cookie of its own, never
// 0 and never reused while the connection point lives (a pointer does not fit a 32-bit
// cookie, and a reused value could disconnect the sink that took a departed one's slot).
#include <cstddef>
#include <memory>

#include "platform/com.h"

namespace acquiremode {

class connection_point : public IConnectionPoint {
public:
    connection_point(const connection_point&) = delete;
    connection_point& operator=(const connection_point&) = delete;

    HRESULT QueryInterface(REFIID riid, void** ppv) noexcept override;
    ULONG AddRef() noexcept override;
    ULONG Release() noexcept override;

    HRESULT GetConnectionInterface(IID* pIID) noexcept override;
    HRESULT GetConnectionPointContainer(IConnectionPointContainer** ppCPC) noexcept override;
    HRESULT Advise(IUnknown* pUnkSink, DWORD* pdwCookie) noexcept override;
    HRESULT Unadvise(DWORD dwCookie) noexcept override;
    HRESULT EnumConnections(IEnumConnections** ppEnum) noexcept override;

    const IID& connection_interface() const noexcept { return iid_; }

    // The number of slots, empty ones included: the bound of a delivery pass.
    std::size_t slot_count() const noexcept { return size_; }
    // The sink in `slot` with a reference added; null for an empty slot or one beyond the table.
    platform::com_ptr<IUnknown> sink_at(std::size_t slot) const noexcept;

protected:
    // `container` is the owner's container interface; the connection point lives inside the owner.
    connection_point(IConnectionPointContainer* container, const IID& iid) noexcept : container_(container), iid_(iid) {}
    // Releases every sink still connected, without calling it.
    virtual ~connection_point();

    // The sink's interface pointer, as QueryInterface gave it for `iid`, seen as IUnknown.
    virtual IUnknown* as_unknown(void* sink_interface) const noexcept = 0;

private:
    struct slot {
        IUnknown* sink = nullptr;
        DWORD cookie = 0;
    };

    slot* slots() noexcept { return size_ == 1 ? &single_ : slots_.get(); }
    const slot* slots() const noexcept { return size_ == 1 ? &single_ : slots_.get(); }
    bool cookie_in_use(DWORD cookie) const noexcept;
    DWORD next_cookie() noexcept;
    // Stores a sink in the lowest free slot, growing the table; throws std::bad_alloc.
    void store(IUnknown* sink, DWORD cookie);

    IConnectionPointContainer* container_;
    IID iid_;
    slot single_;                     // the table while it holds one connection and no array
    std::unique_ptr<slot[]> slots_;   // the table from the second connection on
    std::size_t size_ = 0;            // number of slots: 0, 1 (single_), or the array's length
    DWORD last_cookie_ = 0;
};

// A connection point whose sinks answer ISink for its interface identifier (for a
// dispatch-only event interface, ISink is IDispatch and the identifier is the DIID).
template <class ISink>
class typed_connection_point : public connection_point {
public:
    // Calls `call(ISink*)` for each connected sink in slot order. The slot count is read once;
    // each slot is read afresh when visited, so a sink that leaves during the pass is not called
    // later and one that joins beyond the first count is not called in this pass. The sink keeps
    // a reference of the pass across its call.
    template <class F>
    void for_each_sink(F&& call) const noexcept {
        const std::size_t n = slot_count();
        for (std::size_t i = 0; i < n; ++i) {
            platform::com_ptr<IUnknown> sink = sink_at(i);
            if (sink) call(static_cast<ISink*>(sink.get()));
        }
    }

protected:
    typed_connection_point(IConnectionPointContainer* container, const IID& iid) noexcept : connection_point(container, iid) {}

private:
    IUnknown* as_unknown(void* sink_interface) const noexcept override { return static_cast<ISink*>(sink_interface); }
};

}  // namespace acquiremode
