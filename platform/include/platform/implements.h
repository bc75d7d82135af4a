#pragma once
// The object kit. A class names the interfaces it implements once:
//
//     class CFoo : public platform::implements<CFoo, IFoo, ISupportErrorInfo> { ... };
//
// and gets QueryInterface (answering for each listed interface and every interface
// it derives from), AddRef and Release. Objects are born with one reference, owned by
// the com_ptr that make<T>() returns. make_aggregated<T>(outer) creates an aggregated
// inner object and returns its non-delegating IUnknown.
//
// Optional hooks in the derived class:
//   HRESULT query_extra(REFIID, void**) noexcept   answers interfaces not in the list
//   static void final_release(std::unique_ptr<Derived>) noexcept
//                                                  receives the object when the count reaches zero; it ends
//                                                  when the pointer does (at once, or later, after work that
//                                                  must run before the destructor)
//
// While the object ends (final_release and the destructor) its count is pinned at one, so a sink
// or callback that takes and drops a reference to it then cannot start a second teardown.
#include <atomic>
#include <memory>
#include <new>
#include <type_traits>

#include "platform/com_ptr.h"

namespace platform {

// Objects of the kit alive in the process; tests assert it returns to where it started.
long live_objects() noexcept;
namespace kit_detail {
void object_born() noexcept;
void object_died() noexcept;

template <class I, class Self>
bool find_interface(REFIID riid, Self* self, void** ppv) noexcept {
    I* p = static_cast<I*>(self);
    if (riid == uuidof<I>()) {
        *ppv = p;
        return true;
    }
    using Base = typename interface_traits<I>::base;
    if constexpr (!std::is_void_v<Base> && !std::is_same_v<Base, IUnknown>) return find_interface<Base>(riid, p, ppv);
    else return false;
}

template <class First, class...>
struct first_of {
    using type = First;
};
}  // namespace kit_detail

template <class Derived, class... Interfaces>
class implements : public Interfaces... {
    static_assert(sizeof...(Interfaces) > 0, "an object implements at least one interface");
    using first_interface = typename kit_detail::first_of<Interfaces...>::type;

public:
    HRESULT QueryInterface(REFIID riid, void** ppv) noexcept override {
        if (outer_) return outer_->QueryInterface(riid, ppv);
        return non_delegating_query(riid, ppv);
    }
    ULONG AddRef() noexcept override {
        if (outer_) return outer_->AddRef();
        return non_delegating_addref();
    }
    ULONG Release() noexcept override {
        if (outer_) return outer_->Release();
        return non_delegating_release();
    }

    implements(const implements&) = delete;
    implements& operator=(const implements&) = delete;

protected:
    implements() noexcept { kit_detail::object_born(); }
    virtual ~implements() { kit_detail::object_died(); }

    // This object's own IUnknown: the identity of the object, or of its outer object when aggregated.
    IUnknown* identity() noexcept {
        return outer_ ? outer_ : static_cast<IUnknown*>(static_cast<first_interface*>(this));
    }
    IUnknown* outer() const noexcept { return outer_; }
    ULONG ref_count() const noexcept { return refs_.load(std::memory_order_relaxed); }

private:
    template <class T, class... Args>
    friend com_ptr<T> make(Args&&...);
    template <class T, class... Args>
    friend com_ptr<IUnknown> make_aggregated(IUnknown*, Args&&...);

    HRESULT non_delegating_query(REFIID riid, void** ppv) noexcept {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        if (riid == uuidof<IUnknown>()) {
            // The inner object of an aggregate answers IUnknown with its non-delegating unknown.
            *ppv =
                outer_ ? static_cast<IUnknown*>(&inner_) : static_cast<IUnknown*>(static_cast<first_interface*>(this));
        } else if (!(kit_detail::find_interface<Interfaces>(riid, this, ppv) || ...)) {
            if constexpr (requires(Derived * d) { d->query_extra(riid, ppv); }) {
                return static_cast<Derived*>(this)->query_extra(riid, ppv);
            } else {
                return E_NOINTERFACE;
            }
        }
        // Interfaces of an aggregated object count on the outer object; only the
        // non-delegating unknown counts on this one.
        if (outer_ && *ppv != static_cast<void*>(&inner_)) outer_->AddRef();
        else non_delegating_addref();
        return S_OK;
    }
    ULONG non_delegating_addref() noexcept { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }
    ULONG non_delegating_release() noexcept {
        const ULONG r = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (r == 0) {
            refs_.store(1, std::memory_order_relaxed);
            std::unique_ptr<Derived> owned(static_cast<Derived*>(this));
            if constexpr (requires { Derived::final_release(std::move(owned)); })
                Derived::final_release(std::move(owned));
        }
        return r;
    }

    // The non-delegating IUnknown handed to the outer object of an aggregate.
    struct inner_unknown final : IUnknown {
        implements* self = nullptr;
        HRESULT QueryInterface(REFIID riid, void** ppv) noexcept override {
            return self->non_delegating_query(riid, ppv);
        }
        ULONG AddRef() noexcept override { return self->non_delegating_addref(); }
        ULONG Release() noexcept override { return self->non_delegating_release(); }
    };

    std::atomic<ULONG> refs_{1};
    IUnknown* outer_ = nullptr;
    inner_unknown inner_;
};

// Creates an object of the kit with one reference, owned by the returned pointer.
template <class T, class... Args>
com_ptr<T> make(Args&&... args) {
    com_ptr<T> r;
    r.attach(new T(std::forward<Args>(args)...));
    return r;
}

// Creates T as the inner object of an aggregate: its interfaces delegate to `outer`;
// the returned pointer is its non-delegating IUnknown, which the outer object keeps.
template <class T, class... Args>
com_ptr<IUnknown> make_aggregated(IUnknown* outer, Args&&... args) {
    T* obj = new T(std::forward<Args>(args)...);
    obj->outer_ = outer;
    obj->inner_.self = obj;
    com_ptr<IUnknown> r;
    r.attach(&obj->inner_);
    return r;
}

}  // namespace platform
