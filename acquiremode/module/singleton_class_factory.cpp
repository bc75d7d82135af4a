#include "module/singleton_class_factory.h"

namespace acquiremode {

HRESULT CMipSingletonClassFactory::CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppvObject) noexcept try {
    RETURN_HR_IF_NULL(E_POINTER, ppvObject);
    *ppvObject = nullptr;
    RETURN_HR_IF(CLASS_E_NOAGGREGATION, pUnkOuter != nullptr);

    platform::com_ptr<CMipSingletonObject> instance;
    {
        std::lock_guard<std::mutex> lock(singleton_lock_);
        if (instance_ && instance_->AddRefUnlessEnding()) {
            instance.attach(instance_);
        } else {
            // None yet, or the one known is ending (its final release waits for this lock
            // and then ends it): a fresh instance takes its place.
            RETURN_IF_FAILED(CMipSingletonObject::Create(this, create_inner_, instance.put()));
            instance_ = instance.get();
        }
    }
    // The request's reference goes when `instance` does: an instance that answered no
    // interface and is held by nobody else ends here.
    return instance->QueryInterface(riid, ppvObject);
}
CATCH_RETURN()

void CMipSingletonClassFactory::ForgetInstance(CMipSingletonObject* instance) noexcept {
    std::lock_guard<std::mutex> lock(singleton_lock_);
    if (instance_ == instance) instance_ = nullptr;
}

HRESULT CreateSingletonClassObject(CMipSingletonObject::inner_creator create_inner, IClassFactory** out) noexcept try {
    RETURN_HR_IF_NULL(E_POINTER, out);
    *out = nullptr;
    RETURN_HR_IF_NULL(E_POINTER, create_inner);
    *out = platform::make<CMipSingletonClassFactory>(create_inner).detach();
    return S_OK;
}
CATCH_RETURN()

}  // namespace acquiremode
