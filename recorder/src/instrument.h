#pragma once
// The one instrument of the process: plain state that the automation objects show. Each
// piece carries the sinks of its IPropertyNotifySink connection point, shared by every
// object over it.
//
// Clients use the objects on one thread (apartment model), but the simulated hardware may
// change values from any thread, so every field of every piece, and the instrument's lists
// of pieces, are read and written under state_mutex(). Sinks are never called with it held.
#include <array>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "connection_points.h"
#include "host_interfaces.h"
#include "platform/variant.h"
#include "recorder/host.h"

namespace vsrec {

std::mutex& state_mutex();

struct piece {
    sink_list notify{IID_IPropertyNotifySink};
    // Tells the sinks that property `id` changed and the state file that it must be written.
    // Call without state_mutex() held.
    void changed(DISPID id) const noexcept;
};

struct camera_state : piece {
    LONG gain = 1;
    double exposure = 0.01;
    std::u16string name = u"Camera 1";
    bool cooling = false;
    VsBinning binning = vsBinning1x1;
    OLE_COLOR color = 0xFFFFFF;
    std::array<LONG, 4> gains{1, 1, 1, 1};            // elements 0..3
    std::array<LONG, 4> offsets{100, 100, 100, 100};  // elements 1..4
    std::u16string serial_number = u"VS-0001";
    std::array<LONG, 4> roi{0, 0, 1024, 1024};  // X, Y, Width, Height
    double frame_rate = 10;                     // kept to whole halves within 1..100
};

struct detector_state : piece {
    std::u16string name = u"Detector";
    std::vector<double> gain = std::vector<double>(4, 1.0);  // channels 0..n-1
};

struct stage_state : piece {
    double position = 0, x = 0, y = 0, z = 0;
};

struct laser_state : piece {
    std::u16string name;
    double power = 0;
    bool enabled = false;
    LONG wavelength = 0;
};

struct shutter_state : piece {
    std::u16string name;
    bool open = false;
};

struct filter_state : piece {
    VsFilterPosition position = vsFilterOpen;
};

struct parameter_state : piece {
    sink_list events{IID_IMipParameterEvents};
    std::u16string name, unit, description;
    double value = 0, minimum = 0, maximum = 0, default_value = 0;
    LONG decimals = 1;
    bool removed = false;  // taken out of the instrument; objects over it fail from then on
};

struct channel_state {
    std::u16string name;
    LONG level = 0;
};

struct faults_state : piece {
    HRESULT fail_code = E_ACCESSDENIED;
    platform::unique_variant plain_put_only;
};

struct font_value {
    std::u16string name = u"Sans";
    double size = 10;
    bool bold = false;
    bool operator==(const font_value&) const = default;
};
struct picture_value {
    LONG width = 0, height = 0;
    std::u16string source;
    bool operator==(const picture_value&) const = default;
};
// A font or picture object's own sinks hear its properties; its owner hears the object property.
struct font_state : piece {
    font_value value;
    std::weak_ptr<piece> owner;
    void owner_changed() const noexcept;
};
struct picture_state : piece {
    picture_value value;
    std::weak_ptr<piece> owner;
    void owner_changed() const noexcept;
};
struct pattern_value {
    std::array<SAFEARRAYBOUND, 2> bounds{{{2, 0}, {3, 0}}};   // dimension 1 first
    std::vector<double> items = std::vector<double>(6, 0.0);  // first dimension varying fastest
    bool operator==(const pattern_value& o) const {
        for (std::size_t d = 0; d < 2; ++d)
            if (bounds[d].cElements != o.bounds[d].cElements || bounds[d].lLbound != o.bounds[d].lLbound) return false;
        return items == o.items;
    }
};

struct acquisition_state : piece {
    SHORT averages = 1;
    float zoom = 1;
    LONGLONG cost = 0;  // currency, in ten-thousandths
    DATE start_time = 46000.375;
    std::vector<std::u16string> labels{u"DAPI", u"GFP", u"TRITC"};
    LONG labels_lower = 0;
    pattern_value pattern;
    std::shared_ptr<font_state> font = std::make_shared<font_state>();
    std::shared_ptr<picture_state> picture = std::make_shared<picture_state>();
};

struct thermometer_state : piece {
    double celsius = 21;
};

struct lamp_state : piece {
    lamp_state() { notify = sink_list(IID_IPropertyNotifySink, 0); }
    LONG brightness = 50;
};

// The root's own properties (Channel) and the collections' (which never change).
struct root_state : piece {
    std::vector<channel_state> channels;
};

struct macro_recorder_state : piece {
    LONG state = 0;
    std::u16string text;
    LONG next_variable = 1;             // not reset: names stay fresh for the whole process
    HRESULT write_fail_code = S_OK;     // Write fails with it when set
    HRESULT variable_fail_code = S_OK;  // NewVariableNumber fails with it when set
};

struct instrument {
    std::shared_ptr<root_state> root;
    std::shared_ptr<camera_state> camera;
    std::shared_ptr<detector_state> detector;
    std::shared_ptr<stage_state> stage;
    std::shared_ptr<piece> lasers_collection, shutters_collection, parameters_collection;
    std::vector<std::shared_ptr<laser_state>> lasers;
    std::vector<std::shared_ptr<shutter_state>> shutters;
    std::shared_ptr<filter_state> filter;
    std::vector<std::shared_ptr<parameter_state>> parameters;
    std::shared_ptr<faults_state> faults;
    std::shared_ptr<macro_recorder_state> recorder;
    std::shared_ptr<piece> application;
    std::shared_ptr<acquisition_state> acquisition;
    std::shared_ptr<thermometer_state> thermometer;
    std::shared_ptr<lamp_state> lamp;
    instrument_size size;

    explicit instrument(instrument_size size);
    // Back to the values the instrument starts with, at `size`; sinks of the pieces that stay
    // stay connected, and each value that changes is reported by its DISPID as a hardware
    // change would be. Call without state_mutex() held.
    void reset(const instrument_size& size);
};

// The instrument of the process: made on first use with the size VS_INSTRUMENT_SIZE gives,
// the host's type library loaded, and the values of the state file read in.
instrument& the_instrument();
// The same, without reading the state file (for what exists from library load on).
instrument& instrument_without_state();

}  // namespace vsrec
