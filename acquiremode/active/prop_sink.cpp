#include "active/prop_sink.h"

#include "active/prop_sinks.h"

namespace acquiremode {

CPropSink::CPropSink(CPropSinks* owner, IAcquireSetting* setting) noexcept : owner_(owner), setting_(setting) {
    if (setting_) (void)setting_->get_Value(&last_value_);
}

CPropSink::~CPropSink() = default;

void CPropSink::changed() noexcept {
    if (owner_) owner_->OnSinkChanged(this);
}

}  // namespace acquiremode
