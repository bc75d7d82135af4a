// The instrument as text for display: one "path = value" line per value, in the forms of
// macro text (numbers bare, texts quoted, constants by name).
#include "state_text.h"

#include <cmath>

#include "instrument.h"
#include "objects.h"
#include "values.h"

namespace vsrec {
namespace {

std::u16string quoted(std::u16string_view s) {
    std::u16string r = u"\"";
    for (char16_t c : s) {
        r += c;
        if (c == u'"') r += c;
    }
    return r + u"\"";
}
std::u16string boolean(bool b) { return b ? u"True" : u"False"; }
std::u16string binning(VsBinning b) {
    switch (b) {
    case vsBinning1x1: return u"vsBinning1x1";
    case vsBinning2x2: return u"vsBinning2x2";
    case vsBinning4x4: return u"vsBinning4x4";
    }
    return number_text(b);
}
std::u16string filter(VsFilterPosition p) {
    switch (p) {
    case vsFilterOpen: return u"vsFilterOpen";
    case vsFilterDapi: return u"vsFilterDapi";
    case vsFilterGfp: return u"vsFilterGfp";
    case vsFilterTritc: return u"vsFilterTritc";
    }
    return number_text(p);
}

class lines {
public:
    void add(std::u16string_view path, std::u16string_view value) {
        text_ += path;
        text_ += u" = ";
        text_ += value;
        text_ += u'\n';
    }
    void add(std::u16string_view path, double value) { add(path, number_text(value)); }
    std::u16string take() { return std::move(text_); }

private:
    std::u16string text_;
};

std::u16string indexed(std::u16string_view path, std::size_t i) {
    return std::u16string(path) + u"(" + number_text(static_cast<double>(i)) + u")";
}

}  // namespace

std::u16string instrument_state_text() {
    const instrument& in = the_instrument();
    std::lock_guard lock(state_mutex());
    lines out;
    const camera_state& c = *in.camera;
    out.add(u"Camera.Name", quoted(c.name));
    out.add(u"Camera.SerialNumber", quoted(c.serial_number));
    out.add(u"Camera.Gain", c.gain);
    out.add(u"Camera.Exposure", c.exposure);
    out.add(u"Camera.Cooling", boolean(c.cooling));
    out.add(u"Camera.Binning", binning(c.binning));
    out.add(u"Camera.Color", static_cast<double>(c.color));
    for (std::size_t i = 0; i < c.gains.size(); ++i) out.add(indexed(u"Camera.Gains", i), c.gains[i]);
    for (std::size_t i = 0; i < c.offsets.size(); ++i) out.add(indexed(u"Camera.Offsets", i + 1), c.offsets[i]);
    out.add(u"Camera.FrameRate", c.frame_rate);
    // "(x, y, width, height)", appended piece by piece (a literal prepended to a temporary
    // string draws a false -Wrestrict from GCC 12 at -O3).
    std::u16string roi(1, u'(');
    for (std::size_t i = 0; i < c.roi.size(); ++i) roi.append(i ? u", " : u"").append(number_text(c.roi[i]));
    out.add(u"Camera.Roi", roi.append(1, u')'));
    for (std::size_t i = 0; i < in.detector->gain.size(); ++i)
        out.add(indexed(u"Camera.Detector.Gain", i), in.detector->gain[i]);
    out.add(u"Stage.Position", in.stage->position);
    out.add(u"Stage.X", in.stage->x);
    out.add(u"Stage.Y", in.stage->y);
    out.add(u"Stage.Z", in.stage->z);
    for (std::size_t i = 0; i < in.lasers.size(); ++i) {
        const std::u16string base = indexed(u"Lasers", i + 1);
        out.add(base + u".Power", in.lasers[i]->power);
        out.add(base + u".Enabled", boolean(in.lasers[i]->enabled));
        out.add(base + u".Wavelength", in.lasers[i]->wavelength);
    }
    for (std::size_t i = 0; i < in.shutters.size(); ++i)
        out.add(indexed(u"Shutters", i + 1) + u".Open", boolean(in.shutters[i]->open));
    for (const auto& ch : in.root->channels) out.add(u"Channel(" + quoted(ch.name) + u")", ch.level);
    out.add(u"Filter.Position", filter(in.filter->position));
    const acquisition_state& a = *in.acquisition;
    out.add(u"Acquisition.Averages", a.averages);
    out.add(u"Acquisition.Zoom", a.zoom);
    out.add(u"Acquisition.Font.Name", quoted(a.font->value.name));
    out.add(u"Acquisition.Font.Size", a.font->value.size);
    out.add(u"Acquisition.Picture.Source", quoted(a.picture->value.source));
    out.add(u"Thermometer.Celsius", in.thermometer->celsius);
    out.add(u"Lamp.Brightness", in.lamp->brightness);
    for (const auto& p : in.parameters) {
        out.add(u"Parameters(" + quoted(p->name) + u").DisplayString",
                quoted(display_text(parameter_view(*p), p->value)));
    }
    out.add(u"Recorder.State", in.recorder->state);
    return out.take();
}

}  // namespace vsrec
