// Classes the platform serves itself, found before the registry is asked.
#include "activation/class_table.h"

namespace platform::activation {

com_ptr<IUnknown> builtin_class_object(REFCLSID) { return nullptr; }

}  // namespace platform::activation
