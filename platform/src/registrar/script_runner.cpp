// Register and unregister runs of a parsed script. Keys are walked with an explicit
// stack of open handles (pre-order to write, post-order to remove).
#include "platform/strings.h"
#include "registrar/script.h"

namespace platform::registrar {

namespace {

// Carries the registry error and a finished message from the failing step up to run_script's
// catch.
struct run_failure {
    LSTATUS code;
    std::string message;
};

[[noreturn]] void fail(const script_key& k, const std::string& what, LSTATUS code) {
    throw run_failure{code, "line " + std::to_string(k.line) + ": cannot " + what + " '" + utf16_to_utf8(k.name) +
                                "' (registry error " + std::to_string(code) + ")"};
}

// parent is the handle the key was opened under, kept so finish_unregister can delete it by name.
// key indexes s.keys, and next_child counts the children entered so far.
struct frame {
    HKEY parent;
    HKEY handle;
    std::size_t key;
    std::size_t next_child = 0;
};

// Closes whatever handles are still open when a run stops early.
struct open_frames {
    std::vector<frame> stack;
    // Runs while fail's exception unwinds, closing only frames still on the stack; popped frames
    // are closed by run_script's closer, so no handle is closed twice.
    ~open_frames() {
        for (auto& f : stack) RegCloseKey(f.handle);
    }
};

// A key that is already gone counts as removed.
void remove_tree(HKEY parent, const script_key& k) {
    const LSTATUS r = RegDeleteTree(parent, k.name.c_str());
    if (r != ERROR_SUCCESS && r != ERROR_FILE_NOT_FOUND) fail(k, "remove key", r);
}

void register_key(open_frames& open, HKEY parent, const script& s, std::size_t index) {
    const script_key& k = s.keys[index];
    // A remove key is deleted and never pushed, so its children in the script are never visited.
    if (k.mode == key_mode::remove) return remove_tree(parent, k);
    // Deletes whatever exists, then falls through to create the key afresh.
    if (k.mode == key_mode::force_remove) remove_tree(parent, k);
    HKEY h = nullptr;
    if (LSTATUS r = RegCreateKeyEx(parent, k.name.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, nullptr);
        r != ERROR_SUCCESS)
        fail(k, "create key", r);
    // Pushed before its values are written, so a failing value still gets h closed by open's
    // destructor.
    open.stack.push_back({parent, h, index});
    for (const auto& v : k.values) {
        if (LSTATUS r = RegSetValueEx(h, v.name.c_str(), 0, v.type, v.data.data(), static_cast<DWORD>(v.data.size()));
            r != ERROR_SUCCESS)
            fail(k,
                 v.name.empty() ? "set the default value of key" : "set value '" + utf16_to_utf8(v.name) + "' of key",
                 r);
    }
}

void unregister_key(open_frames& open, HKEY parent, const script& s, std::size_t index) {
    const script_key& k = s.keys[index];
    if (k.mode == key_mode::remove) return;  // nothing of it was written
    // Deletes the whole tree and pushes nothing, so its children are skipped.
    if (k.mode == key_mode::force_remove) return remove_tree(parent, k);
    HKEY h = nullptr;
    const LSTATUS r = RegOpenKeyEx(parent, k.name.c_str(), 0, KEY_ALL_ACCESS, &h);
    // A key that is absent is skipped together with its whole subtree.
    if (r == ERROR_FILE_NOT_FOUND) return;
    if (r != ERROR_SUCCESS) fail(k, "open key", r);
    open.stack.push_back({parent, h, index});
}

// After its children: the script's values go, then the key itself if nothing else is left in it.
void finish_unregister(const frame& f, const script& s) {
    const script_key& k = s.keys[f.key];
    for (const auto& v : k.values) {
        const LSTATUS r = RegDeleteValue(f.handle, v.name.c_str());
        if (r != ERROR_SUCCESS && r != ERROR_FILE_NOT_FOUND) fail(k, "remove a value of key", r);
    }
    // These keys lose only the script's values and are kept.
    if (k.mode == key_mode::no_remove) return;
    DWORD subkeys = 0, values = 0;
    if (LSTATUS r = RegQueryInfoKey(f.handle, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values, nullptr,
                                    nullptr, nullptr, nullptr);
        r != ERROR_SUCCESS)
        fail(k, "read key", r);
    // Anything left, from the script or not, keeps the key.
    if (subkeys || values) return;
    // f.parent is still open, because a parent frame is popped only after all its children finish;
    // for a top key it is the root handle.
    if (LSTATUS r = RegDeleteKey(f.parent, k.name.c_str()); r != ERROR_SUCCESS) fail(k, "remove key", r);
}

}  // namespace

// Each top key gets its own stack. A failure ends the whole run, leaves earlier keys as they are,
// and returns the code with message filled in.
LSTATUS run_script(const script& s, bool do_register, std::string& message) {
    try {
        for (const auto& root : s.roots) {
            for (std::size_t top : root.keys) {
                open_frames open;
                auto enter = [&](HKEY parent, std::size_t index) {
                    if (do_register) register_key(open, parent, s, index);
                    else unregister_key(open, parent, s, index);
                };
                enter(root.root, top);
                while (!open.stack.empty()) {
                    frame& f = open.stack.back();
                    const auto& children = s.keys[f.key].children;
                    if (f.next_child < children.size()) {
                        const std::size_t child = children[f.next_child++];
                        enter(f.handle, child);  // may grow the stack: `f` is not used after this
                        continue;
                    }
                    // Copied because pop_back destroys the frame that f refers to.
                    const frame done = f;
                    open.stack.pop_back();
                    // The frame has left the stack, so this closes its handle even when
                    // finish_unregister throws.
                    struct closer {
                        HKEY h;
                        ~closer() { RegCloseKey(h); }
                    } close{done.handle};
                    // Post-order: a key is removed only after all its children.
                    if (!do_register) finish_unregister(done, s);
                }
            }
        }
        return ERROR_SUCCESS;
    } catch (const run_failure& f) {
        message = f.message;
        return f.code;
    }
}

}  // namespace platform::registrar
