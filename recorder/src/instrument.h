#pragma once
// The one instrument of the process: plain state that the automation objects show. Each
// piece carries the sinks of its IPropertyNotifySink connection point, shared by every
// object over it. Objects run on one thread (apartment model); nothing here locks.
#include <array>
#include <memory>
#include <string>
#include <vector>

#include "connection_points.h"
#include "host_interfaces.h"

namespace vsrec {

struct piece {
    sink_list notify{IID_IPropertyNotifySink};
    void changed(DISPID id) const noexcept { fire_property_changed(notify, id); }
};

struct camera_state : piece {
    LONG gain = 1;
    double exposure = 0.01;
    std::u16string name = u"Camera 1";
    bool cooling = false;
    VsBinning binning = vsBinning1x1;
    OLE_COLOR color = 0xFFFFFF;
    std::array<LONG, 4> gains{1, 1, 1, 1};        // elements 0..3
    std::array<LONG, 4> offsets{100, 100, 100, 100};  // elements 1..4
    std::u16string serial_number = u"VS-0001";
    std::array<LONG, 4> roi{0, 0, 1024, 1024};    // X, Y, Width, Height
};

struct detector_state : piece {
    std::u16string name = u"Detector";
    std::array<double, 4> gain{1.0, 1.0, 1.0, 1.0};  // elements 0..3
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
    LONG fails = 0;
};

// The root's own properties (Channel) and the collections' (which never change).
struct root_state : piece {
    std::vector<channel_state> channels;
};

struct recorder_state : piece {
    LONG state = 0;
    std::u16string text;
    LONG next_variable = 1;  // never reset: names stay fresh for the whole process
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
    std::shared_ptr<recorder_state> recorder;
    std::shared_ptr<piece> application;

    instrument();
    // Back to the values the instrument starts with; sinks stay connected, and each value
    // that changes is reported as a hardware change would be.
    void reset();
};

// The instrument of the process (made on first use, with the host's type library loaded).
instrument& the_instrument();

}  // namespace vsrec
