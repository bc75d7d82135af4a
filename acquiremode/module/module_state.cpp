#include "module/module_state.h"

#include <atomic>
#include <mutex>
#include <vector>

#include "module/class_table.h"
#include "platform/extension_module.h"

namespace acquiremode {
namespace {

std::atomic<LONG> g_lock_count{0};

struct termination {
    void (*fn)(void*);
    void* arg;
};

std::mutex g_termination_lock;
std::vector<termination>& termination_list() {
    static std::vector<termination> list;
    return list;
}

}  // namespace

void module_lock() noexcept { g_lock_count.fetch_add(1, std::memory_order_relaxed); }
void module_unlock() noexcept { g_lock_count.fetch_sub(1, std::memory_order_acq_rel); }
LONG module_lock_count() noexcept { return g_lock_count.load(std::memory_order_acquire); }

void add_termination(void (*fn)(void*), void* arg) {
    std::lock_guard lock(g_termination_lock);
    termination_list().push_back({fn, arg});
}

namespace {

// Load and unload of the library. At load it joins the application framework's list of
// extension modules; at unload it lets go of its class
// objects, runs the termination list and leaves the list of extension modules.
struct library_lifetime {
    library_lifetime() {
        (void)termination_list();  // made first, so that it outlives this object
        if (SUCCEEDED(framework.initialize(reinterpret_cast<const void*>(&module_lock_count)))) (void)framework.join();
    }
    ~library_lifetime() {
        release_class_objects();
        std::vector<termination> list;
        {
            std::lock_guard lock(g_termination_lock);
            list.swap(termination_list());
        }
        for (const termination& t : list) t.fn(t.arg);
        framework.leave();
    }
    platform::extension_module framework;
} g_library;

}  // namespace
}  // namespace acquiremode
