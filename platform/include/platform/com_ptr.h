#pragma once
// The counted interface pointer.
#include <utility>

#include "platform/unknown.h"

namespace platform {

template <class T>
class com_ptr {
public:
    com_ptr() noexcept = default;
    com_ptr(std::nullptr_t) noexcept {}
    // Takes a new reference to p.
    explicit com_ptr(T* p) noexcept : p_(p) {
        if (p_) p_->AddRef();
    }
    com_ptr(const com_ptr& o) noexcept : com_ptr(o.p_) {}
    com_ptr(com_ptr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
    template <class U>
    requires std::is_convertible_v<U*, T*> com_ptr(const com_ptr<U>& o)
    noexcept : com_ptr(static_cast<T*>(o.get())) {}
    template <class U>
    requires std::is_convertible_v<U*, T*> com_ptr(com_ptr<U>&& o)
    noexcept : p_(static_cast<T*>(o.detach())) {}
    ~com_ptr() { reset(); }

    com_ptr& operator=(const com_ptr& o) noexcept {
        com_ptr(o).swap(*this);
        return *this;
    }
    com_ptr& operator=(com_ptr&& o) noexcept {
        com_ptr(std::move(o)).swap(*this);
        return *this;
    }
    com_ptr& operator=(std::nullptr_t) noexcept {
        reset();
        return *this;
    }

    T* get() const noexcept { return p_; }
    T* operator->() const noexcept { return p_; }
    T& operator*() const noexcept { return *p_; }
    explicit operator bool() const noexcept { return p_ != nullptr; }

    void reset() noexcept {
        if (T* p = std::exchange(p_, nullptr)) p->Release();
    }
    // Releases what is held and hands out the address for an out-parameter.
    T** put() noexcept {
        reset();
        return &p_;
    }
    void** put_void() noexcept { return reinterpret_cast<void**>(put()); }
    // Adopts a reference the caller already owns.
    void attach(T* p) noexcept {
        reset();
        p_ = p;
    }
    [[nodiscard]] T* detach() noexcept { return std::exchange(p_, nullptr); }
    // Hands a new reference to an out-parameter.
    void copy_to(T** out) const noexcept {
        *out = p_;
        if (p_) p_->AddRef();
    }
    void swap(com_ptr& o) noexcept { std::swap(p_, o.p_); }

    // QueryInterface; an empty pointer when the object does not answer.
    template <class I>
    com_ptr<I> try_as() const noexcept {
        com_ptr<I> r;
        if (p_) p_->QueryInterface(uuidof<I>(), r.put_void());
        return r;
    }
    template <class I>
    HRESULT as(I** out) const noexcept {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (!p_) return E_POINTER;
        return p_->QueryInterface(uuidof<I>(), reinterpret_cast<void**>(out));
    }
    HRESULT as(REFIID riid, void** out) const noexcept {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (!p_) return E_POINTER;
        return p_->QueryInterface(riid, out);
    }

    friend bool operator==(const com_ptr& a, const com_ptr& b) noexcept { return a.p_ == b.p_; }
    friend bool operator==(const com_ptr& a, std::nullptr_t) noexcept { return a.p_ == nullptr; }

private:
    T* p_ = nullptr;
};

// Adopts an existing reference.
template <class T>
com_ptr<T> adopt(T* p) noexcept {
    com_ptr<T> r;
    r.attach(p);
    return r;
}

}  // namespace platform
