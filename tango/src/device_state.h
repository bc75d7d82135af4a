#pragma once
// One Tango device as the host knows it, shared by every object over it in the process: its
// proxy, its attribute list (each attribute with a DISPID that stays the same for the process),
// the sinks of its objects, which attributes are watched, and the failure that makes further
// calls fail at once for a short while after a timeout.
#include <atomic>
#include <chrono>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <tango.h>
#include <vector>

#include "host/host_contract.h"
#include "platform/com.h"
#include "platform/connection_points.h"
#include "values.h"

namespace vstango {

// What the host knows of one attribute from its configuration.
struct attribute_info {
    std::string name;  // Tango's spelling
    std::u16string wide_name;
    DISPID dispid = 0;
    value_shape shape;
    Tango::AttrWriteType writable = Tango::READ;
    std::vector<std::string> labels;  // enumeration labels, or the state names
    double minimum = -HUGE_VAL, maximum = HUGE_VAL;
    std::string unit, display_format, description;
    bool served() const noexcept { return element_vartype(shape.data_type) != VT_EMPTY; }
    // Clients write it. A READ_WITH_WRITE attribute shows the set point of another attribute and
    // takes no writes of its own.
    bool is_writable() const noexcept { return writable == Tango::WRITE || writable == Tango::READ_WRITE; }
    bool is_enumeration() const noexcept {
        return shape.data_type == Tango::DEV_ENUM || shape.data_type == Tango::DEV_STATE;
    }
    bool is_number() const noexcept;
};

// The sinks of one parameter object (IMipParameterEvents): each object over an attribute has its
// own, so that the object's end is told to the sinks that were advised through it alone.
using parameter_sinks = std::shared_ptr<platform::sink_table>;

// A Tango call failed: `hr`, and the device's words ("reason: description").
struct call_failure {
    HRESULT hr = E_FAIL;
    std::u16string text;
};

// A failure that is given again, at once, for a short while after it happened (2 s): calls to a
// device that just timed out, or the opening of a device that just failed, so that a profile of
// many settings over it waits once, not once per setting.
class quiet_failure {
public:
    void remember(const call_failure& f);
    // The failure while it is remembered; null once the quiet time is over.
    const call_failure* recalled() const noexcept;

private:
    std::chrono::steady_clock::time_point until_{};
    call_failure failure_;
};

// The source of values: the Tango device behind a state, or a stand-in of the tests.
class device_link {
public:
    virtual ~device_link() = default;
    virtual std::vector<attribute_info> attributes() = 0;
    // Reads the attributes named, in order (one round trip).
    virtual std::vector<Tango::DeviceAttribute> read(const std::vector<std::string>& names) = 0;
    virtual void write(Tango::DeviceAttribute& value) = 0;
    virtual attribute_info configuration(const std::string& name) = 0;
    // Subscribes `cue` to an event of the attribute; throws when the device sends none.
    virtual int subscribe(const std::string& name, Tango::EventType type, Tango::CallBack* cue) = 0;
    virtual void unsubscribe(int id) = 0;
};

class device_state : public std::enable_shared_from_this<device_state> {
public:
    device_state(std::u16string name, std::unique_ptr<device_link> link);
    ~device_state();

    const std::u16string& name() const noexcept { return name_; }

    // The attribute of a DISPID or a name (any case); null when there is none.
    std::shared_ptr<const attribute_info> attribute(DISPID id) const;
    std::shared_ptr<const attribute_info> attribute(std::u16string_view name) const;
    std::vector<std::shared_ptr<const attribute_info>> attributes() const;
    // A sink table for a new parameter object over attribute `id`, told of the attribute's
    // changes while the object keeps it.
    parameter_sinks add_parameter_sinks(DISPID id);
    // The sink tables of the parameter objects over attribute `id` that are alive.
    std::vector<parameter_sinks> parameter_sinks_of(DISPID id) const;

    // What the property reads (the set point of a writable attribute, else its value), or the
    // measured value. A failure is raised as the thread's error and returned.
    [[nodiscard]] HRESULT read(const attribute_info& a, value_part part, VARIANT& out);
    [[nodiscard]] HRESULT write(const attribute_info& a, const VARIANT& value);
    // Reads the configuration again; true when range, unit or format changed.
    bool refresh_configuration(DISPID id);
    // Reads every attribute named in one call, as the watcher does; a failure throws call_failure.
    std::vector<Tango::DeviceAttribute> read_many(const std::vector<std::string>& names);
    int subscribe(const std::string& name, Tango::EventType type, Tango::CallBack* cue);
    void unsubscribe(int id) noexcept;

    // The sinks of the device objects (IPropertyNotifySink).
    platform::sink_table notify{IID_IPropertyNotifySink};

    // Watching: the attributes read or written through the host while someone listens.
    void watch(DISPID id);
    std::set<DISPID> watched() const;
    bool has_listeners() const noexcept;

    // Raises the failure on the thread, with the device as its source.
    HRESULT raise(const call_failure& f) const noexcept;

private:
    template <class Call>
    auto call(Call&& c) -> decltype(c());
    void load_attributes();

    std::u16string name_;
    std::unique_ptr<device_link> link_;
    mutable std::mutex mutex_;  // the lists below
    std::mutex call_mutex_;     // one Tango call at a time on the proxy
    std::vector<std::shared_ptr<const attribute_info>> attributes_;
    std::map<std::u16string, DISPID> by_name_;  // upper-case names
    std::map<DISPID, std::vector<std::weak_ptr<platform::sink_table>>> parameter_sinks_;
    std::set<DISPID> watched_;
    quiet_failure timed_out_;  // the last timeout, which calls repeat for a while
};

// The failure of a Tango exception, in the device's words.
call_failure failure_of(const Tango::DevFailed& e);

// The process's devices: opened on first use by name, alias or full locator, then kept.
std::shared_ptr<device_state> open_device(std::u16string_view name, call_failure& failure);
std::vector<std::shared_ptr<device_state>> open_devices();
// For tests: a device over a stand-in link, entered under `name`.
std::shared_ptr<device_state> add_device(std::u16string name, std::unique_ptr<device_link> link);

// The Tango call timeout of the process (VS_TANGO_TIMEOUT_MS, default 3 s).
int timeout_ms() noexcept;

}  // namespace vstango
