// Devices: the Tango link, the attribute list with its DISPIDs, reads and writes with the
// device's failures as rich errors, and the short quiet time after a timeout.
#include "device_state.h"

#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "change_queue.h"
#include "platform/dual.h"
#include "platform/strings.h"
#include "watcher.h"

namespace vstango {
namespace {

// How long a quiet_failure is given again.
constexpr auto k_quiet_time = std::chrono::seconds(2);

constexpr HRESULT E_TIMEOUT = static_cast<HRESULT>(0x800705B4);  // the platform's ERROR_TIMEOUT as an HRESULT

double limit_of(const std::string& text, double otherwise) {
    if (text.empty() || text == Tango::AlrmValueNotSpec) return otherwise;
    char* end = nullptr;
    const double d = std::strtod(text.c_str(), &end);
    return end && *end == '\0' ? d : otherwise;
}

attribute_info info_of(const Tango::AttributeInfoEx& c) {
    attribute_info a;
    a.name = c.name;
    a.wide_name = platform::utf8_to_utf16(c.name);
    a.shape = {c.data_type, c.data_format};
    a.writable = c.writable;
    if (c.data_type == Tango::DEV_STATE) a.labels.assign(Tango::DevStateName, Tango::DevStateName + Tango::UNKNOWN + 1);
    else a.labels = c.enum_labels;
    a.minimum = limit_of(c.min_value, -HUGE_VAL);
    a.maximum = limit_of(c.max_value, HUGE_VAL);
    a.unit = c.unit == Tango::UnitNotSpec ? std::string() : c.unit;
    a.display_format = c.format == Tango::AlrmValueNotSpec ? std::string() : c.format;
    a.description = c.description == Tango::DescNotSpec ? std::string() : c.description;
    return a;
}

// Whether every call of the host can be given a deadline of its own on the calling thread. The
// client library answers a call that times out by probing the device and reconnecting to it, each
// step waiting the proxy's timeout again, so that the first call to a device that stops answering
// would wait several timeouts. A deadline for the thread ends all of those steps together; it
// needs the ORB started with per-thread timeouts, which only the first Tango client of the
// process can ask for. Where Tango was started before the host, the proxies keep a timeout of
// their own and a device that failed a call is asked and awaited (below).
bool thread_deadlines() {
    static const bool usable = [] {
        if (!Tango::ApiUtil::_is_instance_null()) return false;
        ::setenv("ORBsupportPerThreadTimeOut", "1", 0);
        const char* set = std::getenv("ORBsupportPerThreadTimeOut");
        return set && std::strcmp(set, "1") == 0;
    }();
    return usable;
}

// Every Tango call of the calling thread made while it lives must end within the timeout from
// now, retries and reconnection included (see `thread_deadlines`).
class call_deadline {
public:
    call_deadline() {
        if (!thread_deadlines()) return;
        unsigned long seconds = 0, nanoseconds = 0;
        const auto ms = static_cast<unsigned long>(timeout_ms());
        omni_thread::get_time(&seconds, &nanoseconds, ms / 1000, (ms % 1000) * 1000000UL);
        omniORB::setClientThreadCallDeadline(seconds, nanoseconds);
        set_ = true;
    }
    ~call_deadline() {
        if (set_) omniORB::setClientThreadCallDeadline(0, 0);  // the thread's later calls are not cut short
    }
    call_deadline(const call_deadline&) = delete;
    call_deadline& operator=(const call_deadline&) = delete;

private:
    omni_thread::ensure_self self_;  // per-thread deadlines are kept by the ORB's own thread objects
    bool set_ = false;
};

// The link to a real device.
class tango_link final : public device_link {
public:
    explicit tango_link(const std::string& name)
        : deadlines_(thread_deadlines()), proxy_(const_cast<std::string&>(name)) {
        // With deadlines the proxy has no timeout of its own, which would win over the thread's.
        proxy_.set_timeout_millis(deadlines_ ? 0 : timeout_ms());
    }
    std::vector<attribute_info> attributes() override {
        call_deadline bound;
        std::unique_ptr<Tango::AttributeInfoListEx> list(proxy_.attribute_list_query_ex());
        std::vector<attribute_info> out;
        for (const auto& c : *list) out.push_back(info_of(c));
        return out;
    }
    // Calls are made directly, on this thread, while they can be bounded by a deadline or the
    // device answered its last call. Otherwise the call is asked, and its reply waited for at
    // most the timeout, until the device answers again: the asked-and-awaited call hands the
    // request to a thread of the client library, which costs more than the call itself where the
    // device answers at once.
    std::vector<Tango::DeviceAttribute> read(const std::vector<std::string>& names) override {
        std::vector<std::string> asked = names;
        call_deadline bound;
        std::unique_ptr<std::vector<Tango::DeviceAttribute>> values(answered([&] {
            if (direct()) return proxy_.read_attributes(asked);
            const long id = proxy_.read_attributes_asynch(asked);
            return reply(id, [&] { return proxy_.read_attributes_reply(id, 0); });
        }));
        return std::move(*values);
    }
    void write(Tango::DeviceAttribute& value) override {
        call_deadline bound;
        answered([&] {
            if (direct()) {
                proxy_.write_attribute(value);
                return 0;
            }
            const long id = proxy_.write_attribute_asynch(value);
            return reply(id, [&] {
                proxy_.write_attribute_reply(id, 0);
                return 0;
            });
        });
    }
    attribute_info configuration(const std::string& name) override {
        std::vector<std::string> names{name};
        call_deadline bound;
        std::unique_ptr<Tango::AttributeInfoListEx> list(proxy_.get_attribute_config_ex(names));
        return info_of(list->at(0));
    }
    int subscribe(const std::string& name, Tango::EventType type, Tango::CallBack* cue) override {
        call_deadline bound;
        return proxy_.subscribe_event(name, type, cue);
    }
    void unsubscribe(int id) override {
        call_deadline bound;
        proxy_.unsubscribe_event(id);
    }
    Tango::DeviceProxy& proxy() noexcept { return proxy_; }

private:
    bool direct() const noexcept { return deadlines_ || answering_; }
    // Makes a call, noting whether the device answered it (any failure counts as no answer:
    // the next call is a bounded one, and one that succeeds makes calls direct again).
    template <class Call>
    auto answered(Call&& call) -> decltype(call()) {
        try {
            auto result = call();
            answering_ = true;
            return result;
        } catch (...) {
            answering_ = false;
            throw;
        }
    }
    // Waits for the reply of request `id`; one that does not come in time is given up.
    template <class Wait>
    auto reply(long id, Wait&& wait) -> decltype(wait()) {
        try {
            return wait();
        } catch (const Tango::AsynReplyNotArrived&) {
            try {
                proxy_.cancel_asynch_request(id);
            } catch (...) {
            }
            Tango::Except::throw_exception("API_DeviceTimedOut",
                                           "No answer within " + std::to_string(timeout_ms()) + " ms", "VsTangoHost");
        }
    }

    const bool deadlines_;
    Tango::DeviceProxy proxy_;
    bool answering_ = true;  // the device answered its last call (calls are made one at a time)
};

std::mutex& devices_mutex() {
    static std::mutex m;
    return m;
}
// Devices in the order opened, with the names they were asked for by (upper case), and the names
// whose opening failed: asked for again within the quiet time, they fail at once with the same
// words, so that a profile of many settings over a device that does not answer waits for one
// opening, not one per setting.
struct device_table {
    std::vector<std::shared_ptr<device_state>> devices;
    std::map<std::u16string, std::shared_ptr<device_state>> by_name;
    std::map<std::u16string, quiet_failure> failed_names;
};
device_table& devices() {
    static device_table* table = new device_table;  // kept to the end: Tango's threads may still use it
    return *table;
}

bool is_timeout(const Tango::DevFailed& e) {
    for (CORBA::ULong i = 0; i < e.errors.length(); ++i) {
        const std::string reason(e.errors[i].reason.in()), description(e.errors[i].desc.in());
        if (reason == "API_DeviceTimedOut" || description.find("TIMEOUT") != std::string::npos ||
            description.find("CallTimedout") != std::string::npos)
            return true;
    }
    return false;
}

}  // namespace

bool attribute_info::is_number() const noexcept {
    switch (shape.data_type) {
    case Tango::DEV_UCHAR:
    case Tango::DEV_SHORT:
    case Tango::DEV_USHORT:
    case Tango::DEV_LONG:
    case Tango::DEV_ULONG:
    case Tango::DEV_LONG64:
    case Tango::DEV_ULONG64:
    case Tango::DEV_FLOAT:
    case Tango::DEV_DOUBLE: return shape.format == Tango::SCALAR;
    default: return false;
    }
}

int timeout_ms() noexcept {
    static const int value = [] {
        const char* text = std::getenv("VS_TANGO_TIMEOUT_MS");
        const int ms = text ? std::atoi(text) : 0;
        return ms > 0 ? ms : 3000;
    }();
    return value;
}

call_failure failure_of(const Tango::DevFailed& e) {
    call_failure f;
    f.hr = is_timeout(e) ? E_TIMEOUT : E_FAIL;
    if (e.errors.length() == 0) {
        f.text = u"The device failed";
        return f;
    }
    // The first error is the device's own; the ones after it are the client library's context.
    const Tango::DevError& first = e.errors[0];
    f.text = platform::utf8_to_utf16(std::string(first.reason.in()) + ": " + std::string(first.desc.in()));
    while (!f.text.empty() && (f.text.back() == u'\n' || f.text.back() == u' ')) f.text.pop_back();
    return f;
}

void quiet_failure::remember(const call_failure& f) {
    until_ = std::chrono::steady_clock::now() + k_quiet_time;
    failure_ = f;
}

const call_failure* quiet_failure::recalled() const noexcept {
    return std::chrono::steady_clock::now() < until_ ? &failure_ : nullptr;
}

device_state::device_state(std::u16string name, std::unique_ptr<device_link> link)
    : name_(std::move(name)), link_(std::move(link)) {
    load_attributes();
}

device_state::~device_state() = default;

void device_state::load_attributes() {
    std::vector<attribute_info> list = call([&] { return link_->attributes(); });
    std::lock_guard lock(mutex_);
    for (attribute_info& a : list) {
        const std::u16string key = platform::upper(a.wide_name);
        auto known = by_name_.find(key);
        a.dispid = known != by_name_.end() ? known->second : static_cast<DISPID>(attributes_.size() + 1);
        auto shared = std::make_shared<const attribute_info>(std::move(a));
        if (known != by_name_.end()) {
            attributes_[static_cast<std::size_t>(shared->dispid - 1)] = shared;
        } else {
            by_name_.emplace(key, shared->dispid);
            attributes_.push_back(shared);
        }
    }
}

template <class Call>
auto device_state::call(Call&& c) -> decltype(c()) {
    std::lock_guard calling(call_mutex_);
    {
        std::lock_guard lock(mutex_);
        if (const call_failure* recalled = timed_out_.recalled()) throw *recalled;
    }
    try {
        return c();
    } catch (const Tango::DevFailed& e) {
        call_failure f = failure_of(e);
        if (f.hr == E_TIMEOUT) {
            std::lock_guard lock(mutex_);
            timed_out_.remember(f);
        }
        throw f;
    }
}

std::shared_ptr<const attribute_info> device_state::attribute(DISPID id) const {
    std::lock_guard lock(mutex_);
    if (id < 1 || static_cast<std::size_t>(id) > attributes_.size()) return nullptr;
    return attributes_[static_cast<std::size_t>(id - 1)];
}

std::shared_ptr<const attribute_info> device_state::attribute(std::u16string_view name) const {
    const std::u16string key = platform::upper(name);
    std::lock_guard lock(mutex_);
    auto at = by_name_.find(key);
    return at == by_name_.end() ? nullptr : attributes_[static_cast<std::size_t>(at->second - 1)];
}

std::vector<std::shared_ptr<const attribute_info>> device_state::attributes() const {
    std::lock_guard lock(mutex_);
    return attributes_;
}

parameter_sinks device_state::add_parameter_sinks(DISPID id) {
    auto table = std::make_shared<platform::sink_table>(IID_IMipParameterEvents);
    std::lock_guard lock(mutex_);
    auto& tables = parameter_sinks_[id];
    std::erase_if(tables, [](const auto& t) { return t.expired(); });
    tables.push_back(table);
    return table;
}

std::vector<parameter_sinks> device_state::parameter_sinks_of(DISPID id) const {
    std::vector<parameter_sinks> out;
    std::lock_guard lock(mutex_);
    if (auto at = parameter_sinks_.find(id); at != parameter_sinks_.end())
        for (const auto& t : at->second)
            if (auto table = t.lock()) out.push_back(std::move(table));
    return out;
}

HRESULT device_state::raise(const call_failure& f) const noexcept { return platform::raise_error(f.hr, f.text, name_); }

HRESULT device_state::read(const attribute_info& a, value_part part, VARIANT& out) {
    VariantInit(&out);
    if (!a.served())
        return platform::raise_error(DISP_E_TYPEMISMATCH,
                                     platform::utf8_to_utf16("The host does not serve attributes of type " +
                                                             type_name(a.shape.data_type) + " (" + a.name + ")"),
                                     name_);
    try {
        if (part == value_part::set_point)
            if (const VARIANT* told = value_being_told(*this, a.dispid)) return VariantCopy(&out, told);
        std::vector<Tango::DeviceAttribute> values = call([&] { return link_->read({a.name}); });
        watch(a.dispid);
        // Only the device's own writable attributes carry a set point; a write-only one reads it as its value.
        const value_part taken =
            a.writable == Tango::READ_WRITE || a.writable == Tango::READ_WITH_WRITE ? part : value_part::read;
        try {
            to_variant(values.at(0), a.shape, taken, out);
            // What the property reads is what later reads are compared with.
            if (part == value_part::set_point || taken == part) note_read(shared_from_this(), a.dispid, out);
        } catch (const Tango::DevFailed& e) {
            return raise(failure_of(e));
        } catch (const std::runtime_error& e) {
            return platform::raise_error(E_FAIL, platform::utf8_to_utf16(a.name + ": " + e.what()), name_);
        }
        return S_OK;
    } catch (const call_failure& f) {
        return raise(f);
    }
    CATCH_RETURN()
}

HRESULT device_state::write(const attribute_info& a, const VARIANT& value) {
    try {
        if (!a.served())
            return platform::raise_error(DISP_E_TYPEMISMATCH,
                                         platform::utf8_to_utf16("The host does not serve attributes of type " +
                                                                 type_name(a.shape.data_type) + " (" + a.name + ")"),
                                         name_);
        Tango::DeviceAttribute attribute;
        std::u16string why;
        const HRESULT hr = from_variant(value, a.name, a.shape, attribute, why);
        if (FAILED(hr)) return platform::raise_error(hr, a.wide_name + u": " + why, name_);
        // What was written is what the property reads next: the value later reads are compared
        // with, so that another client's change made before the watcher reads again is heard.
        Tango::DeviceAttribute written(attribute);
        call([&] {
            link_->write(attribute);
            return 0;
        });
        watch(a.dispid);
        platform::unique_variant echo;
        try {
            to_variant(written, a.shape, value_part::read, echo);
            note_read(shared_from_this(), a.dispid, echo);
        } catch (...) {
            note_written(*this, a.dispid);
        }
        // A write through the host is heard at once on the writing thread, as any client put is.
        notify_now(*this, a.dispid, change_kind::value);
        return S_OK;
    } catch (const call_failure& f) {
        return raise(f);
    }
    CATCH_RETURN()
}

bool device_state::refresh_configuration(DISPID id) {
    const auto old = attribute(id);
    if (!old) return false;
    attribute_info now = call([&] { return link_->configuration(old->name); });
    now.dispid = id;
    now.wide_name = old->wide_name;
    const bool changed = now.minimum != old->minimum || now.maximum != old->maximum || now.unit != old->unit ||
                         now.display_format != old->display_format;
    std::lock_guard lock(mutex_);
    attributes_[static_cast<std::size_t>(id - 1)] = std::make_shared<const attribute_info>(std::move(now));
    return changed;
}

std::vector<Tango::DeviceAttribute> device_state::read_many(const std::vector<std::string>& names) {
    return call([&] { return link_->read(names); });
}

int device_state::subscribe(const std::string& name, Tango::EventType type, Tango::CallBack* cue) {
    return call([&] { return link_->subscribe(name, type, cue); });
}

void device_state::unsubscribe(int id) noexcept {
    try {
        std::lock_guard calling(call_mutex_);
        link_->unsubscribe(id);
    } catch (...) {
        // Already gone on Tango's side.
    }
}

void device_state::watch(DISPID id) {
    bool added;
    {
        std::lock_guard lock(mutex_);
        added = watched_.insert(id).second;
    }
    if (added) start_watcher();
}

std::set<DISPID> device_state::watched() const {
    std::lock_guard lock(mutex_);
    return watched_;
}

bool device_state::has_listeners() const noexcept {
    if (notify.connected() > 0) return true;
    std::lock_guard lock(mutex_);
    for (const auto& [id, tables] : parameter_sinks_)
        for (const auto& t : tables)
            if (auto table = t.lock(); table && table->connected() > 0) return true;
    return false;
}

std::shared_ptr<device_state> open_device(std::u16string_view name, call_failure& failure) {
    const std::u16string key = platform::upper(name);
    std::lock_guard lock(devices_mutex());
    device_table& table = devices();
    if (auto known = table.by_name.find(key); known != table.by_name.end()) return known->second;
    if (auto failed = table.failed_names.find(key); failed != table.failed_names.end()) {
        if (const call_failure* recalled = failed->second.recalled()) {
            failure = *recalled;
            return nullptr;
        }
        table.failed_names.erase(failed);
    }
    std::shared_ptr<device_state> device;
    try {
        const std::string text = platform::utf16_to_utf8(name);
        auto link = std::make_unique<tango_link>(text);
        // The same device asked for by another spelling (an alias, a locator) is the same state.
        Tango::DeviceProxy& proxy = link->proxy();
        const std::string host = proxy.is_dbase_used() ? proxy.get_db_host() + ":" + proxy.get_db_port()
                                                       : proxy.get_dev_host() + ":" + proxy.get_dev_port();
        const std::u16string canonical = platform::upper(platform::utf8_to_utf16(host + "/" + proxy.dev_name()));
        if (auto known = table.by_name.find(canonical); known != table.by_name.end()) {
            table.by_name.emplace(key, known->second);
            return known->second;
        }
        device = std::make_shared<device_state>(std::u16string(name), std::move(link));
        table.by_name.emplace(canonical, device);
    } catch (const Tango::DevFailed& e) {
        failure = failure_of(e);
    } catch (const call_failure& f) {
        failure = f;
    }
    if (!device) {
        table.failed_names[key].remember(failure);
        return nullptr;
    }
    table.by_name.emplace(key, device);
    table.devices.push_back(device);
    return device;
}

std::vector<std::shared_ptr<device_state>> open_devices() {
    std::lock_guard lock(devices_mutex());
    return devices().devices;
}

std::shared_ptr<device_state> add_device(std::u16string name, std::unique_ptr<device_link> link) {
    auto device = std::make_shared<device_state>(name, std::move(link));
    std::lock_guard lock(devices_mutex());
    devices().by_name.emplace(platform::upper(name), device);
    devices().devices.push_back(device);
    return device;
}

}  // namespace vstango
