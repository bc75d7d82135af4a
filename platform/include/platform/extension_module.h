#pragma once
// The application framework's list of extension modules: libraries that join it when they
// load and leave it when they unload, so that searches across the process (resources, for
// one) include them. Members are searched most recently joined first.
//
// A library keeps one object for itself, joined from the constructor of a static object of
// the same file (not from a constructor-attribute function, which may run before the
// object is constructed):
//
//     struct module_link {
//         module_link() { if (SUCCEEDED(module.initialize(this))) (void)module.join(); }
//         platform::extension_module module;  // leaves when destroyed at unload
//     } g_module_link;
#include <string>
#include <string_view>
#include <vector>

#include "platform/hresult.h"
#include "platform/types.h"

namespace platform {

class extension_module {
public:
    extension_module() noexcept = default;
    ~extension_module();
    extension_module(const extension_module&) = delete;
    extension_module& operator=(const extension_module&) = delete;

    // Records which library this module is, from any address inside it. E_INVALIDARG when the
    // address lies in no loaded library.
    [[nodiscard]] HRESULT initialize(const void* address_in_module) noexcept;
    // Links the module into the list (once; E_UNEXPECTED before initialize), and unlinks it.
    [[nodiscard]] HRESULT join() noexcept;
    void leave() noexcept;

    bool joined() const noexcept { return joined_; }
    const std::string& path() const noexcept { return path_; }
    // The last component of the path: the name the platform's loader finds it under.
    std::string file_name() const;

    // The paths of the current members, most recently joined first.
    static std::vector<std::string> members();
    // Resource (type, id) of the first member that carries it.
    [[nodiscard]] static HRESULT find_resource(std::u16string_view type, int id, std::vector<BYTE>& out) noexcept;

private:
    std::string path_;
    bool joined_ = false;
};

}  // namespace platform
