#include "module/singleton_object.h"

#include "module/singleton_class_factory.h"

namespace acquiremode {

CMipSingletonObject::CMipSingletonObject(CMipSingletonClassFactory* class_object) noexcept
    : class_object_(class_object) {}

CMipSingletonObject::~CMipSingletonObject() = default;

HRESULT CMipSingletonObject::Create(CMipSingletonClassFactory* class_object, inner_creator create_inner,
                                    CMipSingletonObject** out) noexcept try {
    RETURN_HR_IF_NULL(E_POINTER, out);
    *out = nullptr;
    RETURN_HR_IF_NULL(E_POINTER, create_inner);
    // The instance is not yet known to the class object: if the implementation cannot be
    // made, it ends without leaving anything behind.
    platform::com_ptr<CMipSingletonObject> instance;
    instance.attach(new CMipSingletonObject(nullptr));
    RETURN_IF_FAILED(create_inner(instance.get(), instance->inner_.put()));
    RETURN_HR_IF_NULL(E_UNEXPECTED, instance->inner_.get());
    instance->class_object_ = platform::com_ptr<CMipSingletonClassFactory>(class_object);
    *out = instance.detach();
    return S_OK;
}
CATCH_RETURN()

HRESULT CMipSingletonObject::QueryInterface(REFIID riid, void** ppv) noexcept {
    RETURN_HR_IF_NULL(E_POINTER, ppv);
    *ppv = nullptr;
    if (riid == IID_IUnknown) {
        *ppv = static_cast<IUnknown*>(this);
        AddRef();
        return S_OK;
    }
    // The implementation's non-delegating QueryInterface counts the reference on this object.
    return inner_ ? inner_->QueryInterface(riid, ppv) : E_NOINTERFACE;
}

ULONG CMipSingletonObject::AddRef() noexcept { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }

ULONG CMipSingletonObject::Release() noexcept {
    const ULONG r = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (r == 0) end();
    return r;
}

bool CMipSingletonObject::AddRefUnlessEnding() noexcept {
    ULONG n = refs_.load(std::memory_order_relaxed);
    while (n != 0) {
        if (refs_.compare_exchange_weak(n, n + 1, std::memory_order_acquire, std::memory_order_relaxed)) return true;
    }
    return false;
}

void CMipSingletonObject::end() noexcept {
    // Once the class object has forgotten the instance, nobody can reach it any more; the
    // teardown then runs without the class object's lock, so that an implementation whose
    // end reaches another singleton cannot deadlock against it.
    if (class_object_) class_object_->ForgetInstance(this);
    // Pinned while the implementation ends: a reference it takes and drops meanwhile cannot end it twice.
    refs_.store(1, std::memory_order_relaxed);
    inner_.reset();
    delete this;
}

}  // namespace acquiremode
