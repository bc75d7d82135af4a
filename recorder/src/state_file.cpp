// The instrument's state file: where it lives, reading it in, the writer thread, and
// applying what other processes wrote.
#include "state_file.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <poll.h>
#include <set>
#include <sys/file.h>
#include <sys/inotify.h>
#include <system_error>
#include <thread>
#include <unistd.h>

#include "instrument.h"
#include "platform/error_text.h"
#include "platform/exact_value_text.h"  // the state file's keys
#include "platform/propbag.h"
#include "recorder/host.h"
#include "replay.h"
#include "values.h"

namespace vsrec {
namespace {

namespace fs = std::filesystem;
using platform::com_ptr;
using platform::unique_variant;

// How long the writer waits after a change for the changes that follow it.
constexpr auto k_write_delay = std::chrono::milliseconds(5);

fs::path file_from_environment(bool& enabled) {
    enabled = true;
    if (const char* named = std::getenv("VS_INSTRUMENT")) {
        enabled = *named != 0;
        return named;
    }
    fs::path base;
    const char* xdg = std::getenv("XDG_STATE_HOME");
    if (xdg && *xdg == '/') base = xdg;
    else if (const char* home = std::getenv("HOME"); home && *home) base = fs::path(home) / ".local" / "state";
    else enabled = false;
    if (!enabled) return {};
    fs::path file = base / "vsacquiremode" / "instrument.xml";
    std::error_code ignored;
    fs::create_directories(file.parent_path(), ignored);
    return file;
}

struct sync_state {
    bool enabled = false;
    fs::path file;

    // Reading, writing and applying: one at a time. Recursive: a sink that hears an applied
    // change may ask for a flush.
    std::recursive_mutex sync;
    std::map<std::u16string, std::string> last;  // path → value as the file last held it for us
    bool closed = false;                         // the process is exiting: nothing more is written

    // The writer thread.
    std::mutex m;
    std::condition_variable wake;
    bool dirty = false, started = false, stopping = false;

    int watch_fd = -1;
    bool watch_tried = false;

    // Whether the file's place can hold it, found on the first put; then the last write's failure.
    bool place_checked = false;
    HRESULT place_failure = S_OK;
    HRESULT write_failure = S_OK;
    std::u16string failure_reason;
};

sync_state& sync() {
    static sync_state* const s = [] {
        auto* r = new sync_state;  // kept for good: the writer thread and exit use it
        r->file = file_from_environment(r->enabled);
        return r;
    }();
    return *s;
}

thread_local bool t_loading = false;
thread_local bool t_applying = false;  // putting values other processes wrote

HRESULT storage_code(int error) noexcept {
    switch (error) {
    case ENOENT:
    case ENOTDIR: return STG_E_PATHNOTFOUND;
    case ENOSPC:
    case EDQUOT: return STG_E_MEDIUMFULL;
    default: return STG_E_ACCESSDENIED;
    }
}

std::u16string cannot_keep(const fs::path& file, const std::string& reason) {
    return platform::utf8_to_utf16("the instrument's state cannot be kept in " + file.string() + ": " + reason);
}

// The first put's check of the file's place: the folder is there and writable, the file is not a
// folder, and the lock file beside it can be made. Sets place_failure and the reason.
void check_place(sync_state& s) {
    s.place_checked = true;
    std::error_code ec;
    const fs::path folder = s.file.has_parent_path() ? s.file.parent_path() : fs::path(".");
    int error = 0;
    if (!fs::is_directory(folder, ec)) error = fs::exists(folder, ec) ? ENOTDIR : ENOENT;
    else if (fs::is_directory(s.file, ec)) error = EISDIR;
    else if (::access(folder.c_str(), W_OK | X_OK) != 0) error = errno;
    else if (const int fd = ::open((s.file.string() + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644); fd < 0)
        error = errno;
    else ::close(fd);
    if (error == 0) return;
    s.place_failure = storage_code(error);
    s.failure_reason = cannot_keep(s.file, std::generic_category().message(error));
}

// A value as text that two processes compute alike: its type, array bounds and elements.
std::string value_key(const VARIANT& value) {
    const VARIANT* v = &value;
    if (v->vt == (VT_BYREF | VT_VARIANT) && v->pvarVal) v = v->pvarVal;
    if (!(v->vt & VT_ARRAY)) return std::to_string(v->vt) + ':' + platform::exact_value_text(*v);
    const SAFEARRAY* psa = v->parray;
    if (!psa) return std::to_string(v->vt) + ":null";
    std::string key = std::to_string(v->vt) + ":[";
    std::size_t count = 1;
    for (USHORT d = 0; d < psa->cDims; ++d) {
        key += std::to_string(psa->rgsabound[d].lLbound) + '+' + std::to_string(psa->rgsabound[d].cElements) + ' ';
        count *= psa->rgsabound[d].cElements;
    }
    VARTYPE element_vt = VT_EMPTY;
    if (FAILED(SafeArrayGetVartype(const_cast<SAFEARRAY*>(psa), &element_vt))) return key + "?]";
    const auto* bytes = static_cast<const unsigned char*>(psa->pvData);
    for (std::size_t i = 0; i < count && bytes; ++i) {
        const void* at = bytes + i * psa->cbElements;
        if (element_vt == VT_VARIANT) {
            key += value_key(*static_cast<const VARIANT*>(at));
        } else {
            VARIANT e;
            VariantInit(&e);
            e.vt = element_vt;
            std::memcpy(&e.llVal, at, std::min<std::size_t>(psa->cbElements, sizeof e.llVal));
            key += std::to_string(element_vt) + ':' + platform::exact_value_text(e);
        }
        key += ';';
    }
    return key + ']';
}

std::u16string number(std::size_t n) { return platform::utf8_to_utf16(std::to_string(n)); }
std::u16string quoted_index(std::u16string_view s) {
    std::u16string r = u"\"";
    for (char16_t c : s) {
        r += c;
        if (c == u'"') r += c;
    }
    return r + u"\"";
}

// The current values, as clients read them (values that cannot be read are left out).
using value_map = std::map<std::u16string, std::unique_ptr<unique_variant>>;
value_map read_all() {
    value_map values;
    for (const std::u16string& path : state_paths()) {
        auto v = std::make_unique<unique_variant>();
        if (SUCCEEDED(get_path(path, v.get(), nullptr)) && v->vt != VT_DISPATCH && v->vt != VT_UNKNOWN)
            values.emplace(path, std::move(v));
    }
    return values;
}

// An exclusive or shared lock on "<file>.lock" (the state file itself is replaced by rename).
class file_lock {
public:
    file_lock(const fs::path& file, int how) {
        fd_ = ::open((file.string() + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (fd_ >= 0)
            while (::flock(fd_, how) != 0 && errno == EINTR) {
            }
    }
    ~file_lock() {
        if (fd_ >= 0) ::close(fd_);
    }
    file_lock(const file_lock&) = delete;
    file_lock& operator=(const file_lock&) = delete;
    bool held() const noexcept { return fd_ >= 0; }

private:
    int fd_ = -1;
};

// The file's values by path; an empty map when there is no file or it cannot be read.
struct file_values {
    com_ptr<IPropertyBag> bag;
    std::set<std::u16string> names;
};
file_values read_file(const fs::path& file) {
    file_values r;
    std::error_code ec;
    if (!fs::exists(file, ec)) return r;
    if (FAILED(platform::load_property_bag(file.c_str(), nullptr, r.bag.put()))) {
        r.bag = nullptr;
        return r;
    }
    std::vector<std::u16string> names;
    if (SUCCEEDED(platform::property_bag_names(r.bag.get(), &names))) r.names.insert(names.begin(), names.end());
    return r;
}

HRESULT read_value(const file_values& f, const std::u16string& path, VARIANT* out) {
    if (!f.bag || !f.names.count(path)) return E_INVALIDARG;
    VariantInit(out);
    return f.bag->Read(path.c_str(), out, nullptr);
}

// Writes the values this process changed since it last wrote or read them. Call with sync held.
HRESULT write_changes(sync_state& s) {
    if (!s.enabled || s.closed) return S_OK;
    value_map now = read_all();
    std::vector<const std::u16string*> changed;
    std::vector<std::string> keys;
    for (const auto& [path, v] : now) {
        std::string key = value_key(*v);
        auto it = s.last.find(path);
        if (it != s.last.end() && it->second == key) continue;
        changed.push_back(&path);
        keys.push_back(std::move(key));
    }
    if (changed.empty()) return S_OK;
    file_lock lock(s.file, LOCK_EX);
    if (!lock.held()) return E_ACCESSDENIED;
    file_values f = read_file(s.file);
    com_ptr<IPropertyBag> bag = f.bag;
    if (!bag) RETURN_IF_FAILED(platform::create_property_bag(bag.put()));
    for (const auto& [path, v] : now)
        if (!f.names.count(path)) RETURN_IF_FAILED(bag->Write(path.c_str(), v.get()));
    for (const std::u16string* path : changed) RETURN_IF_FAILED(bag->Write(path->c_str(), now[*path].get()));
    RETURN_IF_FAILED(platform::save_property_bag(bag.get(), s.file.c_str()));
    for (std::size_t i = 0; i < changed.size(); ++i) s.last[*changed[i]] = std::move(keys[i]);
    return S_OK;
}

void flush_at_exit() {
    sync_state& s = sync();
    {
        std::lock_guard lock(s.m);
        s.stopping = true;
    }
    s.wake.notify_all();
    // Held from here on: a flush that the writer thread starts now waits until the process is gone.
    s.sync.lock();
    bool dirty = false;
    {
        std::lock_guard lock(s.m);
        dirty = s.dirty;
    }
    if (dirty) (void)write_changes(s);
    s.closed = true;
}

void writer_loop() {
    sync_state& s = sync();
    std::unique_lock lock(s.m);
    while (true) {
        s.wake.wait(lock, [&] { return s.dirty || s.stopping; });
        if (s.stopping) return;
        // Let the changes that come with this one arrive, then write them together.
        s.wake.wait_for(lock, k_write_delay, [&] { return s.stopping; });
        if (s.stopping) return;
        s.dirty = false;
        lock.unlock();
        HRESULT written = S_OK;
        {
            std::lock_guard guard(s.sync);
            written = write_changes(s);
        }
        lock.lock();
        // Kept for the next put, which fails with it; a later write that succeeds clears it.
        s.write_failure = written;
        if (FAILED(written) && SUCCEEDED(s.place_failure))
            s.failure_reason = cannot_keep(s.file, "writing it failed (" + platform::describe_error(written) + ")");
    }
}

void start_writer(sync_state& s) {
    // What the last write at exit needs is made now, so that it is torn down after that write.
    {
        std::lock_guard guard(s.sync);
        value_map now = read_all();
        com_ptr<IPropertyBag> bag;
        std::string text;
        if (SUCCEEDED(platform::create_property_bag(bag.put())) && !now.empty())
            if (SUCCEEDED(bag->Write(now.begin()->first.c_str(), now.begin()->second.get())))
                (void)platform::save_property_bag_to_text(bag.get(), &text);
        com_ptr<IPropertyBag> back;
        if (!text.empty()) (void)platform::load_property_bag_from_text(text, nullptr, back.put());
    }
    std::atexit(flush_at_exit);
    std::thread(writer_loop).detach();
}

// Reads what the file holds for every path this process knows; applies what others changed.
HRESULT apply_file(sync_state& s, bool& applied) {
    applied = false;
    t_applying = true;
    struct reset_flag {
        ~reset_flag() { t_applying = false; }
    } reset;
    file_values f;
    {
        file_lock lock(s.file, LOCK_SH);
        f = read_file(s.file);
    }
    if (!f.bag) return S_OK;
    for (const std::u16string& path : state_paths()) {
        unique_variant stored;
        if (FAILED(read_value(f, path, &stored))) continue;
        std::string key = value_key(stored);
        auto it = s.last.find(path);
        if (it != s.last.end() && it->second == key) continue;  // nothing new from outside
        unique_variant now;
        const bool readable = SUCCEEDED(get_path(path, &now, nullptr));
        const std::string now_key = readable ? value_key(now) : std::string();
        // Changed here and not written yet: this process's value is the newer one.
        if (it != s.last.end() && readable && now_key != it->second) continue;
        s.last[path] = key;
        if (readable && now_key == key) continue;
        if (SUCCEEDED(put_path(path, stored, nullptr))) applied = true;
        else if (readable) s.last[path] = now_key;  // refused: the file keeps what it holds
    }
    return S_OK;
}

// Whether the watch saw the state file replaced or written (empties the descriptor).
bool drain_watch(sync_state& s) {
    if (s.watch_fd < 0) return true;
    const std::string name = s.file.filename().string();
    bool ours = false;
    alignas(inotify_event) char buffer[4096];
    while (true) {
        const ssize_t n = ::read(s.watch_fd, buffer, sizeof buffer);
        if (n <= 0) break;
        for (ssize_t at = 0; at < n;) {
            const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
            if (e->len && name == e->name) ours = true;
            at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
        }
    }
    return ours;
}

}  // namespace

std::vector<std::u16string> state_paths() {
    instrument& in = the_instrument();
    std::lock_guard lock(state_mutex());
    std::vector<std::u16string> paths = {
        u"Camera.Gain",  u"Camera.Exposure",     u"Camera.Name", u"Camera.Cooling",   u"Camera.Binning",
        u"Camera.Color", u"Camera.SerialNumber", u"Camera.Roi",  u"Camera.FrameRate",
    };
    for (std::size_t i = 0; i < in.camera->gains.size(); ++i) paths.push_back(u"Camera.Gains(" + number(i) + u")");
    for (std::size_t i = 1; i <= in.camera->offsets.size(); ++i) paths.push_back(u"Camera.Offsets(" + number(i) + u")");
    for (std::size_t i = 0; i < in.detector->gain.size(); ++i)
        paths.push_back(u"Camera.Detector.Gain(" + number(i) + u")");
    for (const char16_t* axis : {u"Position", u"X", u"Y", u"Z"}) paths.push_back(u"Stage." + std::u16string(axis));
    for (std::size_t i = 1; i <= in.lasers.size(); ++i)
        for (const char16_t* p : {u".Power", u".Enabled", u".Wavelength"})
            paths.push_back(u"Lasers(" + number(i) + u")" + p);
    for (std::size_t i = 1; i <= in.shutters.size(); ++i) paths.push_back(u"Shutters(" + number(i) + u").Open");
    for (const auto& c : in.root->channels) paths.push_back(u"Channel(" + quoted_index(c.name) + u")");
    paths.push_back(u"Filter.Position");
    for (const auto& p : in.parameters) paths.push_back(u"Parameters(" + quoted_index(p->name) + u")");
    paths.push_back(u"Faults.FailCode");
    for (const char16_t* p : {u"Averages", u"Zoom", u"Cost", u"StartTime", u"Labels", u"Pattern", u"Font.Name",
                              u"Font.Size", u"Font.Bold", u"Picture.Width", u"Picture.Height", u"Picture.Source"})
        paths.push_back(u"Acquisition." + std::u16string(p));
    paths.push_back(u"Thermometer.Celsius");
    paths.push_back(u"Lamp.Brightness");
    return paths;
}

void load_state_file_once() {
    static std::atomic<bool> done{false};
    if (done.load(std::memory_order_acquire) || t_loading) return;
    static std::mutex* const once = new std::mutex;
    std::lock_guard guard(*once);
    if (done.load(std::memory_order_relaxed)) return;
    t_loading = true;
    sync_state& s = sync();
    if (s.enabled) {
        std::lock_guard lock(s.sync);
        bool applied = false;
        (void)apply_file(s, applied);
        // Every value as it stands now is what this process has seen: only later changes are its own.
        for (const auto& [path, v] : read_all()) s.last[path] = value_key(*v);
    }
    t_loading = false;
    done.store(true, std::memory_order_release);
}

void state_file_touched() noexcept {
    if (t_loading) return;
    sync_state& s = sync();
    if (!s.enabled) return;
    try {
        bool start = false;
        {
            std::lock_guard lock(s.m);
            if (s.stopping) return;
            s.dirty = true;
            start = !s.started;
            s.started = true;
        }
        if (start) start_writer(s);
        s.wake.notify_one();
    } catch (...) {
        // No thread: the change is written by the next flush or at exit.
    }
}

HRESULT state_file_keeps(std::u16string* why) {
    if (t_loading || t_applying) return S_OK;
    sync_state& s = sync();
    if (!s.enabled) return S_OK;
    try {
        std::lock_guard lock(s.m);
        if (!s.place_checked) check_place(s);
        const HRESULT failure = FAILED(s.place_failure) ? s.place_failure : s.write_failure;
        if (SUCCEEDED(failure)) return S_OK;
        if (why) *why = s.failure_reason;
        return failure;
    }
    CATCH_RETURN()
}

std::string instrument_state_file() {
    const sync_state& s = sync();
    return s.enabled ? s.file.string() : std::string();
}

HRESULT flush_instrument_state() {
    try {
        (void)the_instrument();
        sync_state& s = sync();
        std::lock_guard guard(s.sync);
        return write_changes(s);
    }
    CATCH_RETURN()
}

int instrument_change_fd() {
    sync_state& s = sync();
    if (!s.enabled) return -1;
    std::lock_guard guard(s.sync);
    if (!s.watch_tried) {
        s.watch_tried = true;
        const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (fd >= 0 && ::inotify_add_watch(fd, s.file.parent_path().c_str(), IN_CLOSE_WRITE | IN_MOVED_TO) >= 0) {
            s.watch_fd = fd;
        } else if (fd >= 0) {
            ::close(fd);
        }
    }
    return s.watch_fd;
}

HRESULT apply_pending_changes() {
    try {
        (void)the_instrument();
        sync_state& s = sync();
        if (!s.enabled) return S_FALSE;
        std::lock_guard guard(s.sync);
        if (s.closed) return S_FALSE;
        (void)drain_watch(s);
        bool applied = false;
        RETURN_IF_FAILED(apply_file(s, applied));
        return applied ? S_OK : S_FALSE;
    }
    CATCH_RETURN()
}

HRESULT wait_for_instrument_changes(int timeout_ms) {
    const int fd = instrument_change_fd();
    if (fd < 0) {  // nothing can arrive: the wait is only a wait
        if (timeout_ms > 0) (void)::poll(nullptr, 0, timeout_ms);
        return S_FALSE;
    }
    using clock = std::chrono::steady_clock;
    const auto end = clock::now() + std::chrono::milliseconds(timeout_ms < 0 ? 0 : timeout_ms);
    while (true) {
        int wait = -1;
        if (timeout_ms >= 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - clock::now()).count();
            if (left < 0) return S_FALSE;
            wait = static_cast<int>(left);
        }
        pollfd p{fd, POLLIN, 0};
        const int n = ::poll(&p, 1, wait);
        if (n < 0 && errno != EINTR) return E_FAIL;
        if (n <= 0) continue;
        const HRESULT hr = apply_pending_changes();
        if (hr != S_FALSE) return hr;
    }
}

}  // namespace vsrec
