/*
 * Reads a profile file, a compound file whose root class says whether it holds one profile, a
 * profile list or an active list. It walks the Objects/ObjectN storages, creating each component
 * object by the class recorded there and loading it from its own element. Writing goes the other
 * way: change_profile_file takes the lock, reads the file, applies the caller's change, saves the
 * whole result into a storage in memory and only then replaces the file on disk with those bytes.
 * Errors become failures that name the file and, while reading, the element.
 */
#include "profile_file.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>

#include <fmt/format.h>

#include "com_text.h"
#include "failure.h"
#include "platform/activation.h"
#include "platform/storage.h"
#include "profiles.h"
#include "progress.h"
#include "registration.h"
#include "session.h"

namespace acqmode {
namespace {

using platform::com_ptr;

// Child elements of a compound file are opened with exclusive sharing; read-only keeps the walk
// from changing anything.
const DWORD read_mode = STGM_READ | STGM_SHARE_EXCLUSIVE;

CLSID class_of(IStorage* storage) {
    STATSTG st{};
    // A failed Stat gives the same empty class as an element that records none, and each_item
    // rejects both.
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
        // Numbering must be dense: after Object0, Object1 and Object3 the walk stops at the
        // missing Object2 and never reads Object3. Any open failure other than not-found is
        // damage.
        for (int i = 0;; ++i) {
            std::string item_where = fmt::format("{}/Objects/Object{}", where, i);
            com_ptr<IStorage> item;
            hr = objects->OpenStorage(utf16(fmt::format("Object{}", i)).c_str(), nullptr, read_mode, nullptr, 0,
                                      item.put());
            if (hr == STG_E_FILENOTFOUND) return;
            if (FAILED(hr)) damaged(item_where, code_text(hr));
            CLSID clsid = class_of(item.get());
            if (clsid == CLSID{}) damaged(item_where, "no class identifier");
            add(item.get(), item_where, clsid);
        }
    }

    com_ptr<IAcquireSetting> setting(IStorage* storage, const std::string& where, const CLSID& clsid) const {
        // Components are registered before the first object is made by class. The OleRun result is
        // ignored, and the object must offer both the setting interface and a storage form before
        // it loads from its own element.
        ensure_registered();
        com_ptr<IUnknown> object;
        HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IUnknown, object.put_void());
        if (FAILED(hr))
            damaged(where, fmt::format("class {} cannot be created: {}", platform::to_string(clsid), code_text(hr)));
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
        // Each item of a list must be a profile. Its own properties come from Contents, then each
        // Objects item becomes a setting added in stored order, and an Add failure names the
        // element with status exit_input.
        if (clsid != CLSID_AcquireProfile)
            damaged(where, fmt::format("class {} is not a profile", platform::to_string(clsid)));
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
            // The meter moves once per profile read.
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
    // A single-profile file is presented as a list of one, so callers treat both kinds alike.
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
    struct stat st {};
    // The path is checked before opening so that a missing file, a folder or a device gets its own
    // message instead of a storage error code.
    if (::stat(path.c_str(), &st) != 0)
        throw failure(errno == ENOENT ? path + ": no such file" : fmt::format("{}: {}", path, errno_text(errno)));
    if (S_ISDIR(st.st_mode)) throw failure(path + ": is a folder, not a profile file");
    if (!S_ISREG(st.st_mode)) throw failure(path + ": not a compound file (not a regular file)");
    com_ptr<IStorage> root;
    HRESULT hr =
        StgOpenStorage(wide_path(path).c_str(), nullptr, STGM_READ | STGM_SHARE_DENY_WRITE, nullptr, 0, root.put());
    if (FAILED(hr)) throw failure(fmt::format("{}: cannot be read as a compound file: {}", path, code_text(hr)));
    profile_file file;
    file.path = path;
    file.exists = true;
    CLSID clsid = class_of(root.get());
    reader read(path);
    progress meter("reading " + path);
    // The root's class alone decides the kind; any other class, including none, is refused.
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
    struct stat st {};
    // Only a stat that fails with ENOENT starts a new list; any other stat failure goes to
    // read_profile_file, which reports it.
    if (::stat(path.c_str(), &st) == 0 || errno != ENOENT) return read_profile_file(path);
    profile_file file;
    file.path = path;
    file.list = create_object<IAcquireProfiles>(CLSID_AcquireProfiles, "a profile list");
    return file;
}

namespace {

// The sector size of an existing compound file (its header's sector shift), kept when it is
// written again; 512 for a new one.
unsigned sector_size_of(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    unsigned char shift[2] = {};
    // The shift is two little-endian bytes at offset 30: 12 means 2^12 = 4096-byte sectors, while
    // 9, any other value or a file too short to read gives 512.
    if (in.seekg(30) && in.read(reinterpret_cast<char*>(shift), 2) && shift[0] == 12 && shift[1] == 0) return 4096;
    return 512;
}

// The file's whole new content, made in memory: the file on disk is not touched until it is whole.
std::vector<std::uint8_t> stored_bytes(profile_file& file, unsigned sector_size) {
    // Every profile is checked before anything is saved, so an unstorable one fails the write with
    // the file untouched.
    for (const auto& p : file.profiles()) check_storable(p.get(), file.path);
    com_ptr<IPersistStorage> persist =
        file.single ? file.single.try_as<IPersistStorage>() : file.list.try_as<IPersistStorage>();
    if (!persist) throw failure(file.path + ": the component offers no storage form", exit_environment);
    com_ptr<IStorage> root;
    HRESULT hr = platform::create_memory_storage(root.put(), sector_size);
    if (FAILED(hr)) throw failure(fmt::format("{}: not written: {}", file.path, code_text(hr)), exit_environment);
    // The root gets the class matching the kind, which read_profile_file checks when the file is
    // read back.
    const CLSID& clsid = file.kind == root_kind::profile  ? CLSID_AcquireProfile
                         : file.kind == root_kind::active ? CLSID_AcquireActiveProfiles
                                                          : CLSID_AcquireProfiles;
    if (FAILED(hr = root->SetClass(clsid))) throw failure(fmt::format("{}: not written: {}", file.path, code_text(hr)));
    clear_error();
    if (FAILED(hr = persist->Save(root.get(), TRUE)))
        throw failure(fmt::format("{}: not written: {}", file.path, reason(hr)));
    (void)persist->SaveCompleted(nullptr);
    std::vector<std::uint8_t> bytes;
    if (FAILED(hr = platform::save_storage_bytes(root.get(), bytes)))
        throw failure(fmt::format("{}: not written: {}", file.path, code_text(hr)));
    return bytes;
}

}  // namespace

void change_profile_file(const std::string& path, const change_options& how,
                         const std::function<void(profile_file&)>& change) {
    // The lock is taken on the link's target before the read, so no other writer can slip between
    // reading and replacing. Any throw before replace_file leaves the file as it was, and the lock
    // is released when `lock` goes out of scope.
    const std::string target = resolved_target(path);
    file_lock lock(target, how.wait, path);
    profile_file file = how.create ? read_or_start_profile_file(path) : read_profile_file(path);
    change(file);
    // An existing file keeps its sector size, measured on the resolved target; a newly started one
    // uses 512.
    auto bytes = stored_bytes(file, file.exists ? sector_size_of(target) : 512);
    replace_file(target, bytes, path);
    file.exists = true;
}

}  // namespace acqmode
