// capture --device: the writable attributes of each device, late-bound through the registered
// host's root object and the device object's type information, each made a setting.
#include "device_capture.h"

#include <algorithm>
#include <cstdio>

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include "com_text.h"
#include "failure.h"
#include "host_root.h"
#include "platform/late_bound.h"
#include "platform/typeinfo.h"
#include "profiles.h"
#include "registration.h"

namespace acqmode {
namespace {

using platform::com_ptr;

// The registered host's root object; a host whose root has no devices is refused.
com_ptr<IDispatch> host_with_devices() {
    // The host is registered before its root is fetched. DISPID_UNKNOWN from the name lookup means
    // the root has no Devices member, so it cannot serve device capture.
    ensure_registered();
    com_ptr<IDispatch> root(host_root());
    if (platform::dispid_of_name(root.get(), u"Devices") == DISPID_UNKNOWN)
        throw failure("--device: the registered host has no devices (the simulated host is one instrument, captured by "
                      "property paths); register the Tango host first: acqmode register --host tango");
    return root;
}

com_ptr<IDispatch> open_device(IDispatch* root, const std::string& device) {
    // The name goes into paths between quotes, which a path cannot escape.
    if (device.empty() || device.find('\'') != std::string::npos)
        throw failure(fmt::format("--device '{}': a device name cannot be empty or hold a quote", device));
    platform::unique_variant name, result;
    name.vt = VT_BSTR;
    // release() hands the BSTR's ownership to the variant.
    name.bstrVal = bstr(device).release();
    std::u16string why;
    HRESULT hr =
        call_host(fmt::format("device '{}'", device), root, u"Devices", DISPATCH_PROPERTYGET, {name}, &result, &why);
    if (FAILED(hr)) {
        std::string text = why.empty() ? code_text(hr) : utf8(why);
        // Only '\n' is replaced here; the host's text is used as it stands otherwise.
        std::replace(text.begin(), text.end(), '\n', ' ');  // the failure stays one line
        throw failure(fmt::format("device '{}': {}", device, text), exit_environment);
    }
    // A call that succeeds but returns no dispatch object still counts as a failure of the
    // environment.
    if (result.vt != VT_DISPATCH || !result.pdispVal)
        throw failure(fmt::format("device '{}': the host gave no object", device), exit_environment);
    return com_ptr<IDispatch>(result.pdispVal);
}

// The names of the device object's properties that have a put function, in the order its type
// information lists them.
std::vector<std::string> writable_attributes(IDispatch* device, const std::string& what) {
    com_ptr<ITypeInfo> info;
    check(device->GetTypeInfo(0, 0, info.put()), fmt::format("device '{}': its type information", what),
          exit_environment);
    TYPEATTR* attr = nullptr;
    // Only the function count is needed, so the attribute block is released right away, before the
    // loop.
    check(info->GetTypeAttr(&attr), fmt::format("device '{}': its type information", what), exit_environment);
    const WORD functions = attr->cFuncs;
    info->ReleaseTypeAttr(attr);
    std::vector<std::string> names;
    // A property's get and put entries share one member id, so only put and putref entries count.
    // A property with both a put and a putref yields the same name twice, which the check below
    // drops.
    for (WORD i = 0; i < functions; ++i) {
        FUNCDESC* f = nullptr;
        // A function whose description cannot be read is skipped rather than failing the capture.
        if (FAILED(info->GetFuncDesc(i, &f))) continue;
        const bool put = f->invkind == INVOKE_PROPERTYPUT || f->invkind == INVOKE_PROPERTYPUTREF;
        const MEMBERID id = f->memid;
        info->ReleaseFuncDesc(f);
        if (!put) continue;
        platform::unique_bstr name;
        if (FAILED(info->GetDocumentation(id, name.put(), nullptr, nullptr, nullptr)) || !name) continue;
        std::string text = utf8(name.get());
        bool seen = false;
        for (const auto& n : names) seen = seen || n == text;
        if (!seen) names.push_back(std::move(text));
    }
    return names;
}

// Pairs each --attributes with the --device before it, from the order the options were given.
std::vector<device_request> requests(const device_capture_options& o) {
    std::vector<device_request> out;
    std::size_t next_device = 0, next_list = 0;
    // parse_order() lists each option occurrence in the order given, and the value vectors fill in
    // that same order. Two counters therefore walk them in step. Example: "--device A --attributes
    // x,y --device B" gives A with [x, y] and B with [] (all writable attributes).
    for (const CLI::Option* option : o.command->parse_order()) {
        if (option == o.device_option && next_device < o.devices.size()) {
            out.push_back({o.devices[next_device++], {}});
        } else if (option == o.attributes_option && next_list < o.attribute_lists.size()) {
            const std::string& list = o.attribute_lists[next_list++];
            if (out.empty()) throw failure(fmt::format("--attributes {}: give it after the --device it lists", list));
            if (!out.back().attributes.empty())
                throw failure(
                    fmt::format("--attributes {}: device '{}' has its list already", list, out.back().device));
            // Empty pieces are skipped. Example: "a,,b," yields a and b. At the end, find returns
            // npos, comma becomes the list's size, and start passes the size, which ends the loop.
            for (std::size_t start = 0; start <= list.size();) {
                std::size_t comma = std::min(list.find(',', start), list.size());
                if (comma > start) out.back().attributes.push_back(list.substr(start, comma - start));
                start = comma + 1;
            }
            // A list of commas alone, such as ",", names nothing and is refused.
            if (out.back().attributes.empty()) throw failure("--attributes: no attribute named");
        }
    }
    return out;
}

// The attributes to capture: all writable ones, or those listed (each must be writable).
std::vector<std::string> chosen(const std::vector<std::string>& writable, const device_request& r) {
    // An empty list stands for every writable attribute, in type-information order.
    if (r.attributes.empty()) return writable;
    std::vector<std::string> out;
    for (const auto& wanted : r.attributes) {
        bool found = false;
        for (const auto& w : writable) {
            // Matched without regard to case, but the spelling kept is the one from the type
            // information.
            if (!platform::equals_nocase(utf16(w), utf16(wanted))) continue;
            out.push_back(w);
            found = true;
            break;
        }
        if (!found) throw failure(fmt::format("device '{}' has no writable attribute '{}'", r.device, wanted));
    }
    return out;
}

// An array value none of whose dimensions holds an element: a set point never written.
bool holds_nothing(const VARIANT& v) {
    // An empty variant holds nothing. A non-array, or an array without a descriptor, counts as
    // holding a value; an array with any zero-length dimension does not.
    if (v.vt == VT_EMPTY) return true;
    if (!(v.vt & VT_ARRAY) || !v.parray) return false;
    for (UINT d = 0; d < v.parray->cDims; ++d)
        if (v.parray->rgsabound[d].cElements == 0) return true;
    return false;
}

void left_out(const std::string& device, const std::string& attribute, const std::string& why) {
    std::fprintf(stderr, "acqmode: device '%s': attribute '%s' left out: %s\n", device.c_str(), attribute.c_str(),
                 why.c_str());
}

}  // namespace

void add_device_capture_options(CLI::App* cmd, device_capture_options& o) {
    // The command and option pointers are kept so that requests() can tell which parse_order()
    // entries are --device and which are --attributes.
    o.command = cmd;
    o.device_option =
        cmd->add_option("--device", o.devices, "A device whose writable attributes become the settings (repeatable)")
            ->expected(1)
            ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    o.attributes_option =
        cmd->add_option("--attributes", o.attribute_lists, "Only these attributes (A,B,...) of the --device before")
            ->expected(1)
            ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    cmd->add_flag("--parameters", o.parameters,
                  "Bind through the attributes' parameter objects (range-checked, unit-formatted)");
}

device_capture device_requests(const device_capture_options& o) {
    device_capture out{requests(o), o.parameters};
    // --parameters without any --device is a usage error.
    if (out.requests.empty() && o.parameters) throw failure("--parameters goes with --device");
    return out;
}

std::size_t capture_devices(IAcquireProfile* profile, const device_capture& o) {
    const auto& wanted = o.requests;
    // With no --device requests the host is never contacted and nothing is added.
    if (wanted.empty()) return 0;
    auto root = host_with_devices();
    std::size_t made = 0;
    for (const auto& request : wanted) {
        const std::string& device = request.device;
        auto object = open_device(root.get(), device);
        for (const auto& attribute : chosen(writable_attributes(object.get(), device), request)) {
            // Several devices in one profile: each setting is named after its device too.
            const std::string name = wanted.size() > 1 ? device + "/" + attribute : attribute;
            // Example: "Devices('cam').Attributes('Gain')" with --parameters, otherwise
            // "Devices('cam').Gain".
            const std::string path = o.parameters ? fmt::format("Devices('{}').Attributes('{}')", device, attribute)
                                                  : fmt::format("Devices('{}').{}", device, attribute);
            com_ptr<IAcquireSetting> setting;
            // Cleared before each call so that reason() describes this call's failure, not one
            // left from an earlier attribute.
            clear_error();
            HRESULT hr = profile->AddNew(bstr(name).get(), bstr(path).get(), setting.put());
            if (FAILED(hr) || !setting) {
                left_out(device, attribute, reason(hr));
                continue;
            }
            platform::unique_variant value;
            clear_error();
            hr = setting->get_Value(&value);
            std::string why;
            // The checks run in order: an unbound setting first, then a failed read, then an empty
            // set point. Only the first that applies is reported.
            if (!setting_bound(setting.get())) why = "not a property the host serves";
            else if (FAILED(hr)) why = reason(hr);
            else if (holds_nothing(value)) why = "its set point is empty";
            if (why.empty()) {
                ++made;
                continue;
            }
            (void)profile->Remove(setting.get());
            left_out(device, attribute, why);
        }
    }
    // Zero across all devices is a failure. Any other count is returned, even when some attributes
    // were left out.
    if (made == 0) throw failure("--device: no attribute could be captured; nothing written");
    return made;
}

}  // namespace acqmode
