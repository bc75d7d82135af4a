#include "platform/extension_module.h"

#include <algorithm>
#include <mutex>

#include "platform/errors.h"
#include "platform/resources.h"

namespace platform {
namespace {

struct module_list {
    std::mutex mutex;
    std::vector<extension_module*> members;  // most recent last
};

module_list& the_list() {
    // Never destroyed: libraries leave it from their own destructors, late at exit.
    static module_list* list = new module_list;
    return *list;
}

}  // namespace

extension_module::~extension_module() { leave(); }

HRESULT extension_module::initialize(const void* address_in_module) noexcept {
    try {
        std::string path = module_path(address_in_module);
        RETURN_HR_IF(E_INVALIDARG, path.empty());
        path_ = std::move(path);
        return S_OK;
    }
    CATCH_RETURN()
}

HRESULT extension_module::join() noexcept {
    RETURN_HR_IF(E_UNEXPECTED, path_.empty());
    try {
        auto& list = the_list();
        std::lock_guard lock(list.mutex);
        if (!joined_) list.members.push_back(this);
        joined_ = true;
        return S_OK;
    }
    CATCH_RETURN()
}

void extension_module::leave() noexcept {
    if (!joined_) return;
    auto& list = the_list();
    std::lock_guard lock(list.mutex);
    list.members.erase(std::remove(list.members.begin(), list.members.end(), this), list.members.end());
    joined_ = false;
}

std::string extension_module::file_name() const {
    auto slash = path_.rfind('/');
    return slash == std::string::npos ? path_ : path_.substr(slash + 1);
}

std::vector<std::string> extension_module::members() {
    auto& list = the_list();
    std::lock_guard lock(list.mutex);
    std::vector<std::string> paths;
    for (auto it = list.members.rbegin(); it != list.members.rend(); ++it) paths.push_back((*it)->path_);
    return paths;
}

HRESULT extension_module::find_resource(std::u16string_view type, int id, std::vector<BYTE>& out) noexcept {
    out.clear();
    try {
        HRESULT last = HRESULT_FROM_WIN32(ERROR_RESOURCE_TYPE_NOT_FOUND);
        for (const auto& path : members()) {
            // Members are loaded, so this only takes another reference for the look-up.
            last = load_resource(path, type, id, out);
            if (SUCCEEDED(last)) return last;
        }
        return last;
    }
    CATCH_RETURN()
}

}  // namespace platform
