// The instrument's start-up values, its size and its reset.
#include "instrument.h"

#include <charconv>
#include <cstdlib>
#include <functional>
#include <string_view>

#include "objects.h"
#include "state_file.h"
#include "type_library.h"

namespace vsrec {
namespace {

using change_list = std::vector<std::function<void()>>;

// Sets `field` to `value` and notes the DISPID to report when they differ.
template <class T, class U>
void reset_field(T& field, const U& value, const std::shared_ptr<piece>& where, DISPID id, change_list& changes) {
    // An equal value leaves the field alone and queues nothing. A different one is stored now, and
    // the report is queued as a closure to run later, outside the instrument's lock. The closure
    // holds its own reference to the piece, so the piece outlives any list it is taken out of
    // until the report has been made.
    if (field == value) return;
    field = value;
    changes.emplace_back([where, id] { where->changed(id); });
}

// The start-up name, wavelength and power of one laser line.
struct laser_default {
    std::u16string name;
    LONG wavelength;
    double power;
};

// Returns the defaults of the laser at position `i`. The first three come from the table; every
// later line is computed from its 1-based number.
laser_default default_laser(std::size_t i) {
    static const laser_default first[] = {
        {u"Laser 405", 405, 5.0}, {u"Laser 488", 488, 10.0}, {u"Laser 561", 561, 15.0}};
    if (i < std::size(first)) return first[i];
    // Further lines spread over the range the lasers take, all switched off at no power.
    const auto n = static_cast<LONG>(i + 1);
    // Worked example: i = 3 gives n = 4 and 4 * 37 % 801 = 148, so "Laser 4" gets 448. Because of
    // the modulo, the wavelength always falls within 300..1100.
    return {u"Laser " + platform::utf8_to_utf16(std::to_string(n)), 300 + (n * 37) % 801, 0.0};
}

// The start-up texts, value, limits and decimal places of one parameter.
struct parameter_default {
    std::u16string name, unit, description;
    double value, minimum, maximum;
    LONG decimals;
};

// Returns the defaults of the parameter at position `i`. The first three come from the table;
// later ones follow a pattern.
parameter_default default_parameter(std::size_t i) {
    static const parameter_default first[] = {
        {u"Voltage", u"V", u"Detector high voltage", 12.5, 0.0, 30.0, 1},
        {u"Temperature", u"\u00B0C", u"Sensor temperature set point", -10.0, -40.0, 25.0, 1},
        {u"Frequency", u"Hz", u"Scan frequency", 400.0, 1.0, 8000.0, 0},
    };
    if (i < std::size(first)) return first[i];
    const std::u16string n = platform::utf8_to_utf16(std::to_string(i + 1));
    // Worked example: i = 3 gives "P4", no unit, "Parameter 4", value 0 within 0..1000, shown with
    // 2 decimals.
    return {u"P" + n, u"", u"Parameter " + n, 0.0, 0.0, 1000.0, 2};
}

// Called with the lock held, as are all the reset helpers here. Existing laser pieces are reused,
// so their sinks stay connected. Shrinking the list drops the pieces past `count`; growing it
// leaves empty slots, which the loop fills.
void reset_lasers(instrument& in, std::size_t count, change_list& changes) {
    if (in.lasers.size() != count) {
        in.lasers.resize(count);
        // Only the collection's count is reported here; lasers added or dropped get no report of
        // their own.
        changes.emplace_back([c = in.lasers_collection] { c->changed(dispid::collection_count); });
    }
    for (std::size_t i = 0; i < count; ++i) {
        auto& l = in.lasers[i];
        if (!l) l = std::make_shared<laser_state>();
        const laser_default d = default_laser(i);
        // The name is put back with no report, unlike the values below.
        l->name = d.name;
        reset_field(l->power, d.power, l, dispid::laser_power, changes);
        reset_field(l->enabled, false, l, dispid::laser_enabled, changes);
        reset_field(l->wavelength, d.wavelength, l, dispid::laser_wavelength, changes);
    }
}

// There are always exactly two shutters. Existing pieces keep their sinks, and no count report is
// made.
void reset_shutters(instrument& in, change_list& changes) {
    static const char16_t* const names[] = {u"Excitation", u"Transmitted"};
    in.shutters.resize(std::size(names));
    for (std::size_t i = 0; i < std::size(names); ++i) {
        auto& s = in.shutters[i];
        if (!s) s = std::make_shared<shutter_state>();
        s->name = names[i];
        reset_field(s->open, false, s, dispid::shutter_open, changes);
    }
}

void reset_parameters(instrument& in, std::size_t count, change_list& changes) {
    // Parameters taken away come back as new pieces; the others keep their sinks.
    std::vector<std::shared_ptr<parameter_state>> list;
    bool membership_changed = in.parameters.size() != count;
    for (std::size_t i = 0; i < count; ++i) {
        const parameter_default d = default_parameter(i);
        std::shared_ptr<parameter_state> p;
        // Matches by name among the parameters not yet removed. If two carry the same name, the
        // last one found wins.
        for (auto& k : in.parameters)
            if (k && !k->removed && k->name == d.name) p = k;
        if (!p) {
            p = std::make_shared<parameter_state>();
            p->name = d.name;
            // A fresh parameter starts at its defaults, so the limit and value checks below find
            // nothing to report for it.
            p->value = p->default_value = d.value;
            p->minimum = d.minimum;
            p->maximum = d.maximum;
            membership_changed = true;
        }
        p->unit = d.unit;
        p->description = d.description;
        p->decimals = d.decimals;
        // The unit, description, decimals and default value are refreshed silently. Only changed
        // limits or a changed value raise a report.
        p->default_value = d.value;
        if (p->minimum != d.minimum || p->maximum != d.maximum) {
            p->minimum = d.minimum;
            p->maximum = d.maximum;
            changes.emplace_back(
                [p] { fire_dispatch_event(p->events, host_contract::DISPID_MipParameterLimitsChanged); });
        }
        if (p->value != d.value) {
            p->value = d.value;
            changes.emplace_back([p] { notify_changed(*p); });
        }
        list.push_back(std::move(p));
    }
    // Parameters beyond the new size go away, as an unplugged device's would.
    for (auto& old : in.parameters) {
        // Skips anything already removed and anything kept in the new list. Each parameter that is
        // left over is marked removed and gets one closing event.
        if (!old || old->removed || std::find(list.begin(), list.end(), old) != list.end()) continue;
        old->removed = true;
        changes.emplace_back([old] { fire_dispatch_event(old->events, host_contract::DISPID_MipParameterClosing); });
    }
    // The list swap happens under the lock. The queued closures hold their own references, so even
    // removed pieces stay alive until their events are fired.
    in.parameters = std::move(list);
    if (membership_changed)
        changes.emplace_back([c = in.parameters_collection] { c->changed(dispid::collection_count); });
}

// Puts every value back to its start-up value; returns the reports to make.
change_list reset_values(instrument& in, const instrument_size& size) {
    change_list changes;
    // The lock covers every change below. Callers run the returned reports after this function
    // returns, once the lock has been released.
    std::lock_guard lock(state_mutex());
    in.size = size;
    {
        static const char16_t* const names[] = {u"Red", u"Green", u"Blue"};
        auto& channels = in.root->channels;
        channels.resize(std::size(names));
        bool any = false;
        for (std::size_t i = 0; i < std::size(names); ++i) {
            channels[i].name = names[i];
            // The three channels share one report, made if any level differed from 50.
            any |= channels[i].level != 50;
            channels[i].level = 50;
        }
        if (any) changes.emplace_back([r = in.root] { r->changed(dispid::root_channel); });
    }
    {
        // A default-constructed camera_state supplies the start-up values for comparison.
        const camera_state d;
        auto& c = *in.camera;
        const std::shared_ptr<piece> w = in.camera;
        reset_field(c.gain, d.gain, w, dispid::camera_gain, changes);
        reset_field(c.exposure, d.exposure, w, dispid::camera_exposure, changes);
        reset_field(c.name, d.name, w, dispid::camera_name, changes);
        // The temperature report is queued only when cooling changes. The check must come before
        // the reset on the next line, which makes the two values equal.
        if (c.cooling != d.cooling) changes.emplace_back([w] { w->changed(dispid::camera_temperature); });
        reset_field(c.cooling, d.cooling, w, dispid::camera_cooling, changes);
        reset_field(c.binning, d.binning, w, dispid::camera_binning, changes);
        reset_field(c.color, d.color, w, dispid::camera_color, changes);
        reset_field(c.gains, d.gains, w, dispid::camera_gains, changes);
        reset_field(c.offsets, d.offsets, w, dispid::camera_offsets, changes);
        reset_field(c.serial_number, d.serial_number, w, dispid::camera_serial_number, changes);
        reset_field(c.roi, d.roi, w, dispid::camera_roi, changes);
        reset_field(c.frame_rate, d.frame_rate, w, dispid::camera_frame_rate, changes);
    }
    {
        const std::shared_ptr<piece> w = in.detector;
        // When the channel count changes, the count is reported before the gains. With 64
        // channels, the gains become 64 values of 1.0.
        if (in.detector->gain.size() != size.detector_channels)
            changes.emplace_back([w] { w->changed(dispid::detector_count); });
        reset_field(in.detector->gain, std::vector<double>(size.detector_channels, 1.0), w, dispid::detector_gain,
                    changes);
    }
    {
        const std::shared_ptr<piece> w = in.stage;
        reset_field(in.stage->position, 0.0, w, dispid::stage_position, changes);
        reset_field(in.stage->x, 0.0, w, dispid::stage_x, changes);
        reset_field(in.stage->y, 0.0, w, dispid::stage_y, changes);
        reset_field(in.stage->z, 0.0, w, dispid::stage_z, changes);
    }
    reset_field(in.filter->position, vsFilterOpen, in.filter, dispid::filter_position, changes);
    {
        const std::shared_ptr<piece> w = in.faults;
        // The fault code goes back to E_ACCESSDENIED, not S_OK.
        reset_field(in.faults->fail_code, E_ACCESSDENIED, w, dispid::faults_fail_code, changes);
        if (in.faults->plain_put_only.vt != VT_EMPTY) {
            // Released with the report, outside the lock: an object's last release may call anywhere.
            auto old = std::make_shared<platform::unique_variant>();
            // The held value moves into a variant owned by the report closure. It is therefore
            // released when the change list is destroyed, after the lock has been dropped.
            std::swap(static_cast<VARIANT&>(*old), static_cast<VARIANT&>(in.faults->plain_put_only));
            changes.emplace_back([w, old] { w->changed(dispid::faults_plain_put_only); });
        }
    }
    {
        const acquisition_state d;
        auto& a = *in.acquisition;
        const std::shared_ptr<piece> w = in.acquisition;
        reset_field(a.averages, d.averages, w, dispid::acquisition_averages, changes);
        reset_field(a.zoom, d.zoom, w, dispid::acquisition_zoom, changes);
        reset_field(a.cost, d.cost, w, dispid::acquisition_cost, changes);
        reset_field(a.start_time, d.start_time, w, dispid::acquisition_start_time, changes);
        // When the lower-case setting differs, the labels are cleared first, and the reset below
        // compares the defaults against the cleared list. The setting itself is changed without a
        // report of its own.
        if (a.labels_lower != d.labels_lower) {
            a.labels.clear();  // reported below
            a.labels_lower = d.labels_lower;
        }
        reset_field(a.labels, d.labels, w, dispid::acquisition_labels, changes);
        reset_field(a.pattern, d.pattern, w, dispid::acquisition_pattern, changes);
        // Font and picture are compared by value. A change is reported first to the object's own
        // sinks with DISPID_UNKNOWN, then to the acquisition piece.
        if (!(a.font->value == d.font->value)) {
            a.font->value = d.font->value;
            changes.emplace_back([f = a.font, w] {
                f->changed(DISPID_UNKNOWN);
                w->changed(dispid::acquisition_font);
            });
        }
        if (!(a.picture->value == d.picture->value)) {
            a.picture->value = d.picture->value;
            changes.emplace_back([p = a.picture, w] {
                p->changed(DISPID_UNKNOWN);
                w->changed(dispid::acquisition_picture);
            });
        }
        // The thermometer's start-up value is taken from a default-constructed state.
        reset_field(in.thermometer->celsius, thermometer_state().celsius, in.thermometer, dispid::thermometer_celsius,
                    changes);
        reset_field(in.lamp->brightness, 50, in.lamp, dispid::lamp_brightness, changes);
    }
    reset_lasers(in, size.lasers, changes);
    reset_shutters(in, changes);
    reset_parameters(in, size.parameters, changes);
    {
        const std::shared_ptr<piece> w = in.recorder;
        auto& r = *in.recorder;
        // The recorder is reset last. Its text is cleared and reported by hand, outside
        // reset_field.
        reset_field(r.state, 0, w, dispid::recorder_state, changes);
        if (!r.text.empty()) {
            r.text.clear();
            changes.emplace_back([w] { w->changed(dispid::recorder_text); });
        }
        reset_field(r.write_fail_code, S_OK, w, dispid::recorder_write_fail_code, changes);
        reset_field(r.variable_fail_code, S_OK, w, dispid::recorder_variable_fail_code, changes);
    }
    return changes;
}

// "lasers=1000,detector=64,parameters=500": any of the three, in any order.
instrument_size size_from_environment() {
    instrument_size size;
    // With the variable unset, every count keeps the instrument_size default.
    const char* text = std::getenv("VS_INSTRUMENT_SIZE");
    if (!text) return size;
    std::string_view rest(text);
    while (!rest.empty()) {
        const std::size_t comma = rest.find(',');
        const std::string_view item = rest.substr(0, comma);
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        const std::size_t eq = item.find('=');
        // Items with no '=', including the empty items that ",," produces, are skipped.
        if (eq == std::string_view::npos) continue;
        std::size_t n = 0;
        const std::string_view value = item.substr(eq + 1);
        // A value that does not start with a digit, or that exceeds k_max_repeated, skips the
        // item. from_chars stops at the first non-digit, so "12x" is read as 12.
        if (std::from_chars(value.data(), value.data() + value.size(), n).ec != std::errc() || n > k_max_repeated)
            continue;
        const std::string_view key = item.substr(0, eq);
        // Unknown keys are ignored. A repeated key keeps its last value, so "lasers=2,lasers=5"
        // gives 5.
        if (key == "lasers") size.lasers = n;
        else if (key == "detector") size.detector_channels = n;
        else if (key == "parameters") size.parameters = n;
    }
    return size;
}

}  // namespace

std::mutex& state_mutex() {
    // Allocated on the heap and never freed, so the mutex is still usable during static
    // destruction.
    static std::mutex* const m = new std::mutex;  // kept for good, as the instrument is
    return *m;
}

// Each property report also marks the state file as touched.
void piece::changed(DISPID id) const noexcept {
    fire_property_changed(notify, id);
    state_file_touched();
}

instrument::instrument(instrument_size initial)
    : root(std::make_shared<root_state>()), camera(std::make_shared<camera_state>()),
      detector(std::make_shared<detector_state>()), stage(std::make_shared<stage_state>()),
      lasers_collection(std::make_shared<piece>()), shutters_collection(std::make_shared<piece>()),
      parameters_collection(std::make_shared<piece>()), filter(std::make_shared<filter_state>()),
      faults(std::make_shared<faults_state>()), recorder(std::make_shared<macro_recorder_state>()),
      application(std::make_shared<piece>()), acquisition(std::make_shared<acquisition_state>()),
      thermometer(std::make_shared<thermometer_state>()), lamp(std::make_shared<lamp_state>()), size(initial) {
    // The font and picture pieces learn their owning acquisition piece here, after all the pieces
    // exist.
    acquisition->font->owner = acquisition;
    acquisition->picture->owner = acquisition;
    (void)reset_values(*this, initial);  // nobody to tell yet
}

void instrument::reset(const instrument_size& want) {
    // reset_values has released the lock by the time these reports run, in the order they were
    // queued. A sink may therefore call back into the instrument.
    for (const auto& report : reset_values(*this, want)) report();
}

// Initialisation of the function-local static runs once, even when several threads call at the
// same time. The type library is loaded before the instrument is built, and the result of that
// load is ignored.
instrument& instrument_without_state() {
    // Made once and never destroyed: sinks that clients leave connected at exit must not be
    // called into (or released) after their own libraries are gone.
    static instrument* const p = [] {
        (void)load_host_type_library();
        return new instrument(size_from_environment());
    }();
    return *p;
}

// Same instrument as instrument_without_state, with the state file also loaded once on the first
// call.
instrument& the_instrument() {
    instrument& in = instrument_without_state();
    load_state_file_once();
    return in;
}

}  // namespace vsrec
