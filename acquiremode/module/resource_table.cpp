// The resources the component's library carries, found through its file name.
// The registry scripts of the classes join this table.
#include "module/type_library.h"
#include "platform/resources.h"

namespace {

const platform::resource_entry k_resources[] = {
    {u"TYPELIB", 1, nullptr, nullptr, 0, &acquiremode::make_type_library},
};

}  // namespace

PLATFORM_RESOURCE_TABLE(k_resources);
