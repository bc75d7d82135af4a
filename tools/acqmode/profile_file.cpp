#include "profile_file.h"

#include <filesystem>

#include <fmt/format.h>

#include "com_text.h"
#include "failure.h"
#include "registration.h"
#include "platform/activation.h"
#include "platform/storage.h"
#include "progress.h"
#include "profiles.h"
#include "session.h"

namespace acqmode {
namespace {

using platform::com_ptr;

const DWORD read_mode = STGM_READ | STGM_SHARE_EXCLUSIVE;

CLSID class_of(IStorage* storage) {
    STATSTG st{};
    if (FAILED(storage->Stat(&st, STATFLAG_NONAME))) return CLSID{};
    return st.clsid;
}

// Reads a storage's element by element, the way the component's own loading walks it, and
// stops with the place and reason at the first part that cannot be read.
class reader {
public:
    explicit reader(std::string file) : file_(std::move(file)) {}

    [[noreturn]] void damaged(const std::string& where, const std::string& why) const {
        throw failure(fmt::format("{}: damaged at {}: {}", file_, where.empty() ? "/" : where, why));
    }

    void load_record(IUnknown* object, IStorage* storage, const std::string& where) const {
        com_ptr<IStream> contents;
        HRESULT hr = storage->OpenStream(u"Contents", nullptr, read_mode, 0, contents.put());
        if (hr == STG_E_FILENOTFOUND) return;  // no properties stored: the object keeps its own
        if (FAILED(hr)) damaged(where + "/Contents", code_text(hr));
        com_ptr<IPersistStreamInit> persist;
        hr = object->QueryInterface(uuidof<IPersistStreamInit>(), persist.put_void());
        if (FAILED(hr)) damaged(where, "the object has no stream form");
        clear_error();
        hr = persist->Load(contents.get());
        if (FAILED(hr)) damaged(where + "/Contents", reason(hr));
    }

    // Calls add(storage, where, class) for Objects/Object0, Object1, ... until the first gap.
    template <class Add>
    void each_item(IStorage* storage, const std::string& where, Add&& add) const {
        com_ptr<IStorage> objects;
        HRESULT hr = storage->OpenStorage(u"Objects", nullptr, read_mode, nullptr, 0, objects.put());
        if (hr == STG_E_FILENOTFOUND) return;
        if (FAILED(hr)) damaged(where + "/Objects", code_text(hr));
        for (int i = 0;; ++i) {
            std::string item_where = fmt::format("{}/Objects/Object{}", where, i);
            com_ptr<IStorage> item;
            hr = objects->OpenStorage(utf16(fmt::format("Object{}", i)).c_str(), nullptr, read_mode, nullptr, 0, item.put());
            if (hr == STG_E_FILENOTFOUND) return;
            if (FAILED(hr)) damaged(item_where, code_text(hr));
            CLSID clsid = class_of(item.get());
            if (clsid == CLSID{}) damaged(item_where, "no class identifier");
            add(item.get(), item_where, clsid);
        }
    }

    com_ptr<IAcquireSetting> setting(IStorage* storage, const std::string& where, const CLSID& clsid) const {
        ensure_registered();
        com_ptr<IUnknown> object;
        HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IUnknown, object.put_void());
        if (FAILED(hr)) damaged(where, fmt::format("class {} cannot be created: {}", platform::to_string(clsid), code_text(hr)));
        (void)OleRun(object.get());
        com_ptr<IAcquireSetting> result = object.try_as<IAcquireSetting>();
        if (!result) damaged(where, "the stored object is not a setting");
        com_ptr<IPersistStorage> persist = object.try_as<IPersistStorage>();
        if (!persist) damaged(where, "the setting has no storage form");
        clear_error();
        hr = persist->Load(storage);
        if (FAILED(hr)) damaged(where, reason(hr));
        return result;
    }

    com_ptr<IAcquireProfile> profile(IStorage* storage, const std::string& where, const CLSID& clsid) const {
        if (clsid != CLSID_AcquireProfile) damaged(where, fmt::format("class {} is not a profile", platform::to_string(clsid)));
        auto result = create_object<IAcquireProfile>(CLSID_AcquireProfile, "a profile");
        load_record(result.get(), storage, where);
        each_item(storage, where, [&](IStorage* item, const std::string& item_where, const CLSID& item_class) {
            auto s = setting(item, item_where, item_class);
            check(result->Add(s.get()), file_ + ": " + item_where, exit_input);
        });
        return result;
    }

    com_ptr<IAcquireProfiles> profiles(IStorage* storage, progress* meter) const {
        auto result = create_object<IAcquireProfiles>(CLSID_AcquireProfiles, "a profile list");
        load_record(result.get(), storage, "");
        each_item(storage, "", [&](IStorage* item, const std::string& item_where, const CLSID& item_class) {
            auto p = profile(item, item_where, item_class);
            check(result->Add(p.get()), file_ + ": " + item_where, exit_input);
            if (meter) meter->step();
        });
        return result;
    }

private:
    std::string file_;
};

std::u16string wide_path(const std::string& path) { return utf16(path); }

}  // namespace

const char* profile_file::root_name() const {
    switch (kind) {
        case root_kind::profile: return "AcquireProfile";
        case root_kind::active: return "AcquireActiveProfiles";
        default: return "AcquireProfiles";
    }
}

std::vector<com_ptr<IAcquireProfile>> profile_file::profiles() const {
    if (single) return {single};
    return list_profiles(list.get());
}

bool profile_file::has(std::string_view name) const {
    for (const auto& p : profiles())
        if (platform::equals_nocase(utf16(profile_name(p.get())), utf16(name))) return true;
    return false;
}

com_ptr<IAcquireProfile> profile_file::find(std::string_view name) const {
    for (const auto& p : profiles())
        if (platform::equals_nocase(utf16(profile_name(p.get())), utf16(name))) return p;
    throw failure(fmt::format("{}: no profile named '{}'", path, name));
}

profile_file read_profile_file(const std::string& path) {
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) throw failure(path + ": no such file");
    if (std::filesystem::is_directory(path, ec)) throw failure(path + ": is a folder, not a profile file");
    com_ptr<IStorage> root;
    HRESULT hr = StgOpenStorage(wide_path(path).c_str(), nullptr, STGM_READ | STGM_SHARE_DENY_WRITE, nullptr, 0, root.put());
    if (FAILED(hr)) throw failure(fmt::format("{}: cannot be read as a compound file: {}", path, code_text(hr)));
    profile_file file;
    file.path = path;
    file.exists = true;
    CLSID clsid = class_of(root.get());
    reader read(path);
    progress meter("reading " + path);
    if (clsid == CLSID_AcquireProfiles || clsid == CLSID_AcquireActiveProfiles) {
        file.kind = clsid == CLSID_AcquireProfiles ? root_kind::profiles : root_kind::active;
        file.list = read.profiles(root.get(), &meter);
    } else if (clsid == CLSID_AcquireProfile) {
        file.kind = root_kind::profile;
        file.single = read.profile(root.get(), "", clsid);
    } else {
        throw failure(fmt::format("{}: not a profile file (its root class is {})", path, platform::to_string(clsid)));
    }
    return file;
}

profile_file read_or_start_profile_file(const std::string& path) {
    std::error_code ec;
    if (std::filesystem::exists(path, ec)) return read_profile_file(path);
    profile_file file;
    file.path = path;
    file.list = create_object<IAcquireProfiles>(CLSID_AcquireProfiles, "a profile list");
    return file;
}

void write_profile_file(profile_file& file) {
    for (const auto& p : file.profiles()) check_storable(p.get(), file.path);
    com_ptr<IPersistStorage> persist = file.single ? file.single.try_as<IPersistStorage>() : file.list.try_as<IPersistStorage>();
    if (!persist) throw failure(file.path + ": the component offers no storage form", exit_environment);

    std::error_code ec;
    bool existed = std::filesystem::exists(file.path, ec);
    const DWORD mode = STGM_READWRITE | STGM_SHARE_EXCLUSIVE | STGM_TRANSACTED;
    com_ptr<IStorage> root;
    HRESULT hr = existed ? StgOpenStorage(wide_path(file.path).c_str(), nullptr, mode, nullptr, 0, root.put())
                         : platform::create_docfile(wide_path(file.path).c_str(), mode | STGM_CREATE, 512, root.put());
    if (FAILED(hr)) throw failure(fmt::format("{}: cannot be written: {}", file.path, code_text(hr)));
    auto give_up = [&](const std::string& why) {
        (void)root->Revert();
        root = nullptr;
        if (!existed) std::filesystem::remove(file.path, ec);
        throw failure(fmt::format("{}: not written: {}", file.path, why));
    };

    // The tree is rebuilt whole: elements of the previous content must not linger.
    std::vector<std::u16string> old;
    {
        com_ptr<IEnumSTATSTG> elements;
        if (SUCCEEDED(root->EnumElements(0, nullptr, 0, elements.put()))) {
            STATSTG st{};
            ULONG got = 0;
            while (elements->Next(1, &st, &got) == S_OK && got == 1) {
                old.emplace_back(st.pwcsName ? st.pwcsName : u"");
                CoTaskMemFree(st.pwcsName);
            }
        }
    }
    for (const auto& name : old)
        if (FAILED(hr = root->DestroyElement(name.c_str()))) give_up(code_text(hr));
    const CLSID& clsid = file.kind == root_kind::profile  ? CLSID_AcquireProfile
                         : file.kind == root_kind::active ? CLSID_AcquireActiveProfiles
                                                          : CLSID_AcquireProfiles;
    if (FAILED(hr = root->SetClass(clsid))) give_up(code_text(hr));
    clear_error();
    if (FAILED(hr = persist->Save(root.get(), TRUE))) give_up(reason(hr));
    (void)persist->SaveCompleted(nullptr);

    if (existed) {
        std::filesystem::copy_file(file.path, file.path + ".bak", std::filesystem::copy_options::overwrite_existing, ec);
        if (ec) give_up("cannot keep the previous file as " + file.path + ".bak: " + ec.message());
    }
    if (FAILED(hr = root->Commit(STGC_DEFAULT))) give_up(code_text(hr));
    file.exists = true;
}

}  // namespace acqmode
