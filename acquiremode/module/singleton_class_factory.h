#pragma once
// CMipSingletonClassFactory: the class object of a singleton class. It hands out the one live
// instance while any client holds it and makes a fresh one after the last release. It keeps
// no reference to the instance; its lock orders a request against the instance's final
// release, so a request never receives an instance that is ending.
#include <mutex>

#include "module/class_objects.h"
#include "module/singleton_object.h"
#include "platform/com.h"

namespace acquiremode {

class CMipSingletonClassFactory final : public module_class_object<CMipSingletonClassFactory> {
public:
    explicit CMipSingletonClassFactory(CMipSingletonObject::inner_creator create_inner) noexcept
        : create_inner_(create_inner) {}

    // Aggregation is refused: there is one instance per process, not one per outer object.
    HRESULT CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppvObject) noexcept override;

    // Called by an instance at its final release: the class object stops handing it out.
    void ForgetInstance(CMipSingletonObject* instance) noexcept;

private:
    std::mutex singleton_lock_;
    CMipSingletonObject* instance_ = nullptr;  // not counted
    CMipSingletonObject::inner_creator create_inner_;
};

// The class object of a singleton whose implementation `create_inner` makes.
[[nodiscard]] HRESULT CreateSingletonClassObject(CMipSingletonObject::inner_creator create_inner,
                                                 IClassFactory** out) noexcept;

// Makes T, holding the module while it lives, as the inner object of an aggregate (the form
// CMipSingletonObject expects).
template <class T>
HRESULT create_aggregated(IUnknown* outer, IUnknown** inner) noexcept try {
    RETURN_HR_IF_NULL(E_POINTER, inner);
    *inner = platform::make_aggregated<module_instance<T>>(outer).detach();
    return S_OK;
}
CATCH_RETURN()

}  // namespace acquiremode
