#pragma once
// CMipSingletonObject: the one shared instance of a singleton class. It is the outer object
// of an aggregate whose inner object is the class's implementation, and it keeps the count
// itself. That lets its class object refuse an instance whose count has already reached
// zero instead of reviving it: a revived instance could be ended a second time by another
// final release while the first is still waiting for the class object's lock.
#include <atomic>

#include "platform/com.h"

namespace acquiremode {

class CMipSingletonClassFactory;

class CMipSingletonObject final : public IUnknown {
public:
    // Makes the implementation aggregated into `outer` and hands out its non-delegating IUnknown.
    using inner_creator = HRESULT (*)(IUnknown* outer, IUnknown** inner) noexcept;

    // A new instance with one reference. `class_object` may be null: the instance then ends as
    // soon as its count reaches zero; otherwise it leaves the class object at its final release.
    [[nodiscard]] static HRESULT Create(CMipSingletonClassFactory* class_object, inner_creator create_inner,
                                        CMipSingletonObject** out) noexcept;

    CMipSingletonObject(const CMipSingletonObject&) = delete;
    CMipSingletonObject& operator=(const CMipSingletonObject&) = delete;

    // IUnknown answers with this object; every other interface is the implementation's.
    HRESULT QueryInterface(REFIID riid, void** ppv) noexcept override;
    ULONG AddRef() noexcept override;
    ULONG Release() noexcept override;

    // Adds a reference unless the count has already reached zero (the instance is ending).
    [[nodiscard]] bool AddRefUnlessEnding() noexcept;

private:
    explicit CMipSingletonObject(CMipSingletonClassFactory* class_object) noexcept;
    ~CMipSingletonObject();
    void end() noexcept;

    std::atomic<ULONG> refs_{1};
    // Counted, so that an instance outliving every other holder of its class object can still
    // leave it safely.
    platform::com_ptr<CMipSingletonClassFactory> class_object_;
    platform::com_ptr<IUnknown> inner_;
};

}  // namespace acquiremode
