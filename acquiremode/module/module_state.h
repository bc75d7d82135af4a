#pragma once
// The library as a whole: the lock count that decides whether the platform may unload it
// (every live instance, every LockServer lock, every reference to a class object beyond the
// class table's own), and the functions run when the library unloads.
#include <utility>

#include "platform/com.h"

namespace acquiremode {

void module_lock() noexcept;
void module_unlock() noexcept;
LONG module_lock_count() noexcept;

// Runs `fn(arg)` when the library unloads, after the class objects are released, in the order
// added (the type information released through it, for one).
void add_termination(void (*fn)(void*), void* arg);

// Holds one count on the module for as long as it lives.
class module_reference {
public:
    module_reference() noexcept { module_lock(); }
    module_reference(const module_reference&) noexcept { module_lock(); }
    module_reference& operator=(const module_reference&) noexcept { return *this; }
    ~module_reference() { module_unlock(); }
};

// An instance of class T served by the library: T itself, holding the module from before T is
// constructed until after T is destroyed (the lock is the first base), so that an unload never
// races the end of T's destructor.
template <class T>
class module_instance : private module_reference, public T {};

}  // namespace acquiremode
