// The instrument's start-up values and its reset.
#include "instrument.h"

#include "type_library.h"

namespace vsrec {
namespace {

void set_lasers(instrument& in) {
    static const struct {
        const char16_t* name;
        LONG wavelength;
        double power;
    } defaults[] = {{u"Laser 405", 405, 5.0}, {u"Laser 488", 488, 10.0}, {u"Laser 561", 561, 15.0}};
    if (in.lasers.empty())
        for (std::size_t i = 0; i < std::size(defaults); ++i) in.lasers.push_back(std::make_shared<laser_state>());
    for (std::size_t i = 0; i < std::size(defaults); ++i) {
        laser_state& l = *in.lasers[i];
        l.name = defaults[i].name;
        l.wavelength = defaults[i].wavelength;
        l.power = defaults[i].power;
        l.enabled = false;
    }
}

void set_shutters(instrument& in) {
    static const char16_t* const names[] = {u"Excitation", u"Transmitted"};
    if (in.shutters.empty())
        for (std::size_t i = 0; i < std::size(names); ++i) in.shutters.push_back(std::make_shared<shutter_state>());
    for (std::size_t i = 0; i < std::size(names); ++i) {
        in.shutters[i]->name = names[i];
        in.shutters[i]->open = false;
    }
}

void set_parameters(instrument& in) {
    static const struct {
        const char16_t* name;
        const char16_t* unit;
        const char16_t* description;
        double value, minimum, maximum;
        LONG decimals;
    } defaults[] = {
        {u"Voltage", u"V", u"Detector high voltage", 12.5, 0.0, 30.0, 1},
        {u"Temperature", u"\u00B0C", u"Sensor temperature set point", -10.0, -40.0, 25.0, 1},
        {u"Frequency", u"Hz", u"Scan frequency", 400.0, 1.0, 8000.0, 0},
    };
    // Parameters taken away come back as new pieces; the others keep their sinks.
    std::vector<std::shared_ptr<parameter_state>> kept;
    for (auto& p : in.parameters)
        if (!p->removed) kept.push_back(p);
    std::vector<std::shared_ptr<parameter_state>> list;
    for (const auto& d : defaults) {
        std::shared_ptr<parameter_state> p;
        for (auto& k : kept)
            if (k->name == d.name) p = k;
        if (!p) p = std::make_shared<parameter_state>();
        p->name = d.name;
        p->unit = d.unit;
        p->description = d.description;
        p->value = p->default_value = d.value;
        p->minimum = d.minimum;
        p->maximum = d.maximum;
        p->decimals = d.decimals;
        list.push_back(std::move(p));
    }
    in.parameters = std::move(list);
}

}  // namespace

instrument::instrument()
    : root(std::make_shared<root_state>()),
      camera(std::make_shared<camera_state>()),
      detector(std::make_shared<detector_state>()),
      stage(std::make_shared<stage_state>()),
      lasers_collection(std::make_shared<piece>()),
      shutters_collection(std::make_shared<piece>()),
      parameters_collection(std::make_shared<piece>()),
      filter(std::make_shared<filter_state>()),
      faults(std::make_shared<faults_state>()),
      recorder(std::make_shared<recorder_state>()),
      application(std::make_shared<piece>()) {
    reset();
}

void instrument::reset() {
    root->channels = {{u"Red", 50}, {u"Green", 50}, {u"Blue", 50}};
    auto keep_sinks = [](auto& state) {
        using T = std::remove_reference_t<decltype(state)>;
        T fresh;
        std::swap(fresh.notify, state.notify);
        if constexpr (requires { state.events; }) std::swap(fresh.events, state.events);
        state = std::move(fresh);
    };
    keep_sinks(*camera);
    keep_sinks(*detector);
    keep_sinks(*stage);
    keep_sinks(*filter);
    keep_sinks(*faults);
    set_lasers(*this);
    set_shutters(*this);
    set_parameters(*this);
    recorder->state = 0;
    recorder->text.clear();

    // Everything may have changed: DISPID_UNKNOWN tells sinks to read again whatever they watch.
    const piece* pieces[] = {root.get(), camera.get(), detector.get(), stage.get(), filter.get(), faults.get(), recorder.get()};
    for (const piece* p : pieces) p->changed(DISPID_UNKNOWN);
    for (auto& l : lasers) l->changed(DISPID_UNKNOWN);
    for (auto& s : shutters) s->changed(DISPID_UNKNOWN);
    for (auto& p : parameters) {
        p->changed(DISPID_UNKNOWN);
        fire_dispatch_event(p->events, host_contract::DISPID_MipParameterChanged);
    }
}

instrument& the_instrument() {
    // Made once and never destroyed: sinks that clients leave connected at exit must not be
    // called into (or released) after their own libraries are gone.
    static instrument* const p = [] {
        (void)load_host_type_library();
        return new instrument();
    }();
    return *p;
}

}  // namespace vsrec
