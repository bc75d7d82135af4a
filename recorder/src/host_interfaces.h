/*
 * Declares each automation interface as an abstract struct of noexcept members returning HRESULT,
 * whose member order fixes its vtable, and pairs it with its identifier and base through
 * PLATFORM_INTERFACE. The dispid enums number each interface's members from 1 (collections put
 * Item at DISPID_VALUE), so one number recurs across interfaces and only has meaning together with
 * its interface. The PLATFORM_DUAL blocks bind each member pointer to a DISPID and a script name,
 * adding parameter names, retval markers and named types where needed. The get and put of one
 * property share a DISPID. The implementing objects raise their change notifications with these
 * same dispid values, so a sink receives the DISPID declared here.
 */
#pragma once
// The simulated host's automation interfaces (all dual), their DISPIDs and the declarations
// from which their type information and IDispatch come. Script-visible names are the names
// of the instrument's object model.
#include "host/host_contract.h"
#include "host/parameter_declaration.h"
#include "platform/dual.h"
#include "platform/typeinfo.h"

namespace vsrec {

// Identifiers of the type library's enumerations and aliases; VsShort and VsDate have no C++ type
// here and are used only by name in the Acquisition declarations below.
inline constexpr GUID GUID_VsBinning = platform::make_guid("5D011B47-FE71-48CF-8473-D158A80F7E73");
inline constexpr GUID GUID_VsShort = platform::make_guid("58E77CE1-ED2C-4308-862B-F041D077DC5A");
inline constexpr GUID GUID_VsDate = platform::make_guid("E32EBD4F-598D-4D26-8A93-2FED4119709A");
inline constexpr GUID GUID_VsFilterPosition = platform::make_guid("F906BF54-929E-4940-9803-D02DD03DCA54");

// The values are the binning factors themselves, so 2 means 2x2; CCamera::put_Binning accepts only
// these three and refuses anything cast in between, such as 3.
enum VsBinning : LONG { vsBinning1x1 = 1, vsBinning2x2 = 2, vsBinning4x4 = 4 };
PLATFORM_TYPE_NAME(VsBinning, u"VsBinning")

enum VsFilterPosition : LONG { vsFilterOpen = 0, vsFilterDapi = 1, vsFilterGfp = 2, vsFilterTritc = 3 };
PLATFORM_TYPE_NAME(VsFilterPosition, u"VsFilterPosition")

struct IVsDetector : IDispatch {
    // Channels are numbered from 0 to Count - 1, and in both the get and the put Index comes
    // before the value.
    virtual HRESULT get_Gain(LONG Index, double* pVal) noexcept = 0;
    virtual HRESULT put_Gain(LONG Index, double newVal) noexcept = 0;
    virtual HRESULT get_Name(BSTR* pVal) noexcept = 0;
    virtual HRESULT get_Count(LONG* pVal) noexcept = 0;
};
// Ties the struct to its interface identifier and base interface; every interface below follows
// the same pattern.
PLATFORM_INTERFACE(IVsDetector, IDispatch, "52BB0EF5-2A51-4E00-A440-5CB798FCA660");

// The camera's members, in vtable order; the implementation raises each property's own dispid when
// it changes.
struct IVsCamera : IDispatch {
    virtual HRESULT get_Gain(LONG* pVal) noexcept = 0;
    virtual HRESULT put_Gain(LONG newVal) noexcept = 0;
    virtual HRESULT get_Exposure(double* pVal) noexcept = 0;
    virtual HRESULT put_Exposure(double newVal) noexcept = 0;
    virtual HRESULT get_Name(BSTR* pVal) noexcept = 0;
    virtual HRESULT put_Name(BSTR newVal) noexcept = 0;
    // Turning Cooling on or off also changes the read-only Temperature below.
    virtual HRESULT get_Cooling(VARIANT_BOOL* pVal) noexcept = 0;
    virtual HRESULT put_Cooling(VARIANT_BOOL newVal) noexcept = 0;
    virtual HRESULT get_Binning(VsBinning* pVal) noexcept = 0;
    virtual HRESULT put_Binning(VsBinning newVal) noexcept = 0;
    virtual HRESULT get_Color(OLE_COLOR* pVal) noexcept = 0;
    virtual HRESULT put_Color(OLE_COLOR newVal) noexcept = 0;
    // Indexed properties with different bases: Gains runs 0 to 3 and Offsets 1 to 4, the bounds
    // CCamera also reports through IMipArrayProperty.
    virtual HRESULT get_Gains(LONG Index, LONG* pVal) noexcept = 0;
    virtual HRESULT put_Gains(LONG Index, LONG newVal) noexcept = 0;
    virtual HRESULT get_Offsets(LONG Index, LONG* pVal) noexcept = 0;
    virtual HRESULT put_Offsets(LONG Index, LONG newVal) noexcept = 0;
    // SerialNumber's put exists in C++ but is marked hidden in the declaration further down.
    virtual HRESULT get_SerialNumber(BSTR* pVal) noexcept = 0;
    virtual HRESULT put_SerialNumber(BSTR newVal) noexcept = 0;
    virtual HRESULT get_Detector(IVsDetector** pVal) noexcept = 0;
    // Roi travels as a VARIANT holding an array of four LONGs in X, Y, Width, Height order.
    virtual HRESULT get_Roi(VARIANT* pVal) noexcept = 0;
    virtual HRESULT put_Roi(VARIANT newVal) noexcept = 0;
    // What is put is kept within 1..100 and rounded to a whole half: a read may differ.
    virtual HRESULT get_FrameRate(double* pVal) noexcept = 0;
    virtual HRESULT put_FrameRate(double newVal) noexcept = 0;
    // Read-only: the sensor's temperature, which follows Cooling.
    virtual HRESULT get_Temperature(double* pVal) noexcept = 0;
};
PLATFORM_INTERFACE(IVsCamera, IDispatch, "1BD737F7-BD6A-4E8E-9C96-995B38A982EA");

struct IVsStage : IDispatch {
    // Position is its own property beside X, Y and Z; each is a double with both get and put.
    virtual HRESULT get_Position(double* pVal) noexcept = 0;
    virtual HRESULT put_Position(double newVal) noexcept = 0;
    virtual HRESULT get_X(double* pVal) noexcept = 0;
    virtual HRESULT put_X(double newVal) noexcept = 0;
    virtual HRESULT get_Y(double* pVal) noexcept = 0;
    virtual HRESULT put_Y(double newVal) noexcept = 0;
    virtual HRESULT get_Z(double* pVal) noexcept = 0;
    virtual HRESULT put_Z(double newVal) noexcept = 0;
};
PLATFORM_INTERFACE(IVsStage, IDispatch, "7E588050-41BD-415F-BA81-AF2FA6E182B3");

struct IVsLaser : IDispatch {
    // Name is the only laser property without a put.
    virtual HRESULT get_Power(double* pVal) noexcept = 0;
    virtual HRESULT put_Power(double newVal) noexcept = 0;
    virtual HRESULT get_Enabled(VARIANT_BOOL* pVal) noexcept = 0;
    virtual HRESULT put_Enabled(VARIANT_BOOL newVal) noexcept = 0;
    virtual HRESULT get_Wavelength(LONG* pVal) noexcept = 0;
    virtual HRESULT put_Wavelength(LONG newVal) noexcept = 0;
    virtual HRESULT get_Name(BSTR* pVal) noexcept = 0;
};
PLATFORM_INTERFACE(IVsLaser, IDispatch, "27460AD6-C309-472F-9402-5ADC92E612FF");

struct IVsLasers : IDispatch {
    // Index is a VARIANT, so a caller may pass any automation type; the declaration's help text
    // says laser lines are counted from 1.
    virtual HRESULT get_Item(VARIANT Index, IVsLaser** pVal) noexcept = 0;
    virtual HRESULT get_Count(LONG* pVal) noexcept = 0;
};
PLATFORM_INTERFACE(IVsLasers, IDispatch, "718163AE-2753-48D0-B547-B85A46D11E9A");

struct IVsShutter : IDispatch {
    virtual HRESULT get_Open(VARIANT_BOOL* pVal) noexcept = 0;
    virtual HRESULT put_Open(VARIANT_BOOL newVal) noexcept = 0;
    virtual HRESULT get_Name(BSTR* pVal) noexcept = 0;
};
PLATFORM_INTERFACE(IVsShutter, IDispatch, "2DE64C17-6769-41BC-9E12-66C26C6410F7");

// Items only through a method named "get_Item" (no Item property), as some hosts do it.
struct IVsShutters : IDispatch {
    // A method, not a property get, declared under dispid shutters_get_item (2) rather than
    // DISPID_VALUE, so this collection has no default member.
    virtual HRESULT GetItem(VARIANT Index, IVsShutter** pVal) noexcept = 0;
    virtual HRESULT get_Count(LONG* pVal) noexcept = 0;
};
PLATFORM_INTERFACE(IVsShutters, IDispatch, "090A40A1-A97F-4086-979D-04A1B42D309A");

struct IVsFilter : IDispatch {
    virtual HRESULT get_Position(VsFilterPosition* pVal) noexcept = 0;
    virtual HRESULT put_Position(VsFilterPosition newVal) noexcept = 0;
    virtual HRESULT get_Name(BSTR* pVal) noexcept = 0;
};
PLATFORM_INTERFACE(IVsFilter, IDispatch, "2EBF965A-7256-4690-BB63-010AEC4EE4BB");

struct IVsParameters : IDispatch {
    // The items are the contract's IMipParameter objects; as with the lasers, Index is a VARIANT.
    virtual HRESULT get_Item(VARIANT Index, IMipParameter** pVal) noexcept = 0;
    virtual HRESULT get_Count(LONG* pVal) noexcept = 0;
};
PLATFORM_INTERFACE(IVsParameters, IDispatch, "099A8A10-F789-48E5-A6E5-6C109D6EF776");

// Properties that misbehave on purpose, for the component's guarded calls.
struct IVsFaults : IDispatch {
    virtual HRESULT get_Throws(LONG* pVal) noexcept = 0;   // a C++ exception inside the read
    virtual HRESULT get_Crashes(LONG* pVal) noexcept = 0;  // a machine fault (null dereference)
    virtual HRESULT get_Fails(LONG* pVal) noexcept = 0;    // fails with FailCode
    // In CFaults both directions of Fails return the stored FailCode as their result.
    virtual HRESULT put_Fails(LONG newVal) noexcept = 0;
    virtual HRESULT get_FailCode(LONG* pVal) noexcept = 0;
    virtual HRESULT put_FailCode(LONG newVal) noexcept = 0;
    virtual HRESULT get_PlainPutOnly(VARIANT* pVal) noexcept = 0;  // no put-by-reference
    // Only a plain put is declared here and below; there is no putref, so a by-reference
    // assignment has no member to reach.
    virtual HRESULT put_PlainPutOnly(VARIANT newVal) noexcept = 0;
};
PLATFORM_INTERFACE(IVsFaults, IDispatch, "F071E0EF-0D58-459D-BA2E-642005329597");

// The standard font and picture dispatch interfaces, which the host's Font and Picture
// dispinterfaces carry.
inline constexpr IID IID_IFontDisp = platform::make_guid("BEF6E003-A874-101A-8BBA-00AA00300CAB");
inline constexpr IID IID_IPictureDisp = platform::make_guid("7BF80981-BF32-101A-8BBB-00AA00300CAB");

// The font an acquisition's annotations are drawn with (its type library name is "Font",
// with the standard font dispatch interface's identifier).
struct IVsFont : IDispatch {
    // Name, Size and Bold each have a get and a put.
    virtual HRESULT get_Name(BSTR* pVal) noexcept = 0;
    virtual HRESULT put_Name(BSTR newVal) noexcept = 0;
    virtual HRESULT get_Size(double* pVal) noexcept = 0;
    virtual HRESULT put_Size(double newVal) noexcept = 0;
    virtual HRESULT get_Bold(VARIANT_BOOL* pVal) noexcept = 0;
    virtual HRESULT put_Bold(VARIANT_BOOL newVal) noexcept = 0;
};
PLATFORM_INTERFACE(IVsFont, IDispatch, "FE4622B2-5B8E-434E-8365-4EAFB8FF187F");

// The overlay picture (type library name "Picture", the standard picture dispatch identifier).
struct IVsPicture : IDispatch {
    // Width, Height and Source each have a get and a put.
    virtual HRESULT get_Width(LONG* pVal) noexcept = 0;
    virtual HRESULT put_Width(LONG newVal) noexcept = 0;
    virtual HRESULT get_Height(LONG* pVal) noexcept = 0;
    virtual HRESULT put_Height(LONG newVal) noexcept = 0;
    virtual HRESULT get_Source(BSTR* pVal) noexcept = 0;
    virtual HRESULT put_Source(BSTR newVal) noexcept = 0;
};
PLATFORM_INTERFACE(IVsPicture, IDispatch, "BBB2657D-4E0B-4E33-B3DF-C33F2C4F34D5");

// Acquisition settings with the value kinds the other objects lack.
struct IVsAcquisition : IDispatch {
    virtual HRESULT get_Averages(VARIANT* pVal) noexcept = 0;  // VsShort: VT_I2
    virtual HRESULT put_Averages(VARIANT newVal) noexcept = 0;
    virtual HRESULT get_Zoom(float* pVal) noexcept = 0;
    virtual HRESULT put_Zoom(float newVal) noexcept = 0;
    // CY is the automation currency type, a 64-bit integer scaled by 10,000.
    virtual HRESULT get_Cost(CY* pVal) noexcept = 0;
    virtual HRESULT put_Cost(CY newVal) noexcept = 0;
    virtual HRESULT get_StartTime(VARIANT* pVal) noexcept = 0;  // VsDate: VT_DATE
    virtual HRESULT put_StartTime(VARIANT newVal) noexcept = 0;
    virtual HRESULT get_Labels(VARIANT* pVal) noexcept = 0;  // array of strings
    virtual HRESULT put_Labels(VARIANT newVal) noexcept = 0;
    virtual HRESULT get_Pattern(VARIANT* pVal) noexcept = 0;  // two-dimensional array of numbers
    virtual HRESULT put_Pattern(VARIANT newVal) noexcept = 0;
    // Font and Picture each carry a get, a put and a putref: a plain assignment reaches the put
    // and a Set assignment reaches the putref, both under one DISPID.
    virtual HRESULT get_Font(IDispatch** pVal) noexcept = 0;
    virtual HRESULT put_Font(IDispatch* newVal) noexcept = 0;
    virtual HRESULT putref_Font(IDispatch* newVal) noexcept = 0;
    virtual HRESULT get_Picture(IDispatch** pVal) noexcept = 0;
    virtual HRESULT put_Picture(IDispatch* newVal) noexcept = 0;
    virtual HRESULT putref_Picture(IDispatch* newVal) noexcept = 0;
};
PLATFORM_INTERFACE(IVsAcquisition, IDispatch, "C5CC83DA-846C-490D-9BCF-9D2B563BCF27");

// An object with no connection points at all.
struct IVsThermometer : IDispatch {
    // Celsius is readable and writable; the declaration's help text says nobody can watch it.
    virtual HRESULT get_Celsius(double* pVal) noexcept = 0;
    virtual HRESULT put_Celsius(double newVal) noexcept = 0;
};
PLATFORM_INTERFACE(IVsThermometer, IDispatch, "F2F9DCD4-A3C8-4549-B27D-43BF17B47C38");

// An object whose connection point refuses every Advise.
struct IVsLamp : IDispatch {
    // Brightness is a plain LONG with a get and a put.
    virtual HRESULT get_Brightness(LONG* pVal) noexcept = 0;
    virtual HRESULT put_Brightness(LONG newVal) noexcept = 0;
};
PLATFORM_INTERFACE(IVsLamp, IDispatch, "3790873E-6A57-48ED-8041-1C0A8624C971");

// Forward declaration so that IVsInstrument::get_Application can name the type before its full
// declaration further down.
struct IVsApplication;

// The root object: a fresh one per creation of the root class, all over one instrument.
struct IVsInstrument : IDispatch {
    virtual HRESULT get_Camera(IVsCamera** pVal) noexcept = 0;
    virtual HRESULT get_Stage(IVsStage** pVal) noexcept = 0;
    virtual HRESULT get_Lasers(IVsLasers** pVal) noexcept = 0;
    virtual HRESULT get_Shutters(IVsShutters** pVal) noexcept = 0;
    // Channel is a property indexed by a VARIANT Name; both get and put take that name first.
    virtual HRESULT get_Channel(VARIANT Name, LONG* pVal) noexcept = 0;
    virtual HRESULT put_Channel(VARIANT Name, LONG newVal) noexcept = 0;
    virtual HRESULT get_Filter(IVsFilter** pVal) noexcept = 0;
    virtual HRESULT get_Parameters(IVsParameters** pVal) noexcept = 0;
    virtual HRESULT get_Faults(IVsFaults** pVal) noexcept = 0;
    virtual HRESULT get_Application(IVsApplication** pVal) noexcept = 0;
    virtual HRESULT get_Name(BSTR* pVal) noexcept = 0;
    // One laser straight from the root: an object-valued property that needs its index.
    virtual HRESULT get_Laser(VARIANT Index, IVsLaser** pVal) noexcept = 0;
    virtual HRESULT get_Acquisition(IVsAcquisition** pVal) noexcept = 0;
    virtual HRESULT get_Thermometer(IVsThermometer** pVal) noexcept = 0;
    virtual HRESULT get_Lamp(IVsLamp** pVal) noexcept = 0;
    // The pending-changes pair, as every host offers it late-bound: a descriptor that poll()
    // reports readable when values changed elsewhere (another process), and the call that
    // delivers them to the sinks on the calling thread (True when something changed).
    virtual HRESULT get_ChangeHandle(LONG* pVal) noexcept = 0;
    virtual HRESULT ApplyPendingChanges(VARIANT_BOOL* pChanged) noexcept = 0;
};
PLATFORM_INTERFACE(IVsInstrument, IDispatch, "9FF467C8-C9CE-497C-9936-30DEDEE2D6B0");

// The host recorder's own members beyond the contract.
struct IVsMacroRecorder : IMipRecorder {
    // Any non-zero value turns recording on and is what State answers from then on.
    virtual HRESULT put_State(LONG newVal) noexcept = 0;
    // Empties the recorded text; the implementation raises a Text change afterwards.
    virtual HRESULT Clear() noexcept = 0;
    // Runs macro text against the instrument; stops at the first line it cannot run.
    virtual HRESULT Replay(BSTR text) noexcept = 0;
    // Fault points: a code other than S_OK makes Write, or NewVariableNumber, fail with it.
    virtual HRESULT get_WriteFailCode(LONG* pVal) noexcept = 0;
    virtual HRESULT put_WriteFailCode(LONG newVal) noexcept = 0;
    virtual HRESULT get_NewVariableFailCode(LONG* pVal) noexcept = 0;
    virtual HRESULT put_NewVariableFailCode(LONG newVal) noexcept = 0;
    // The number the next NewVariableNumber hands out.
    virtual HRESULT get_NextVariableNumber(LONG* pVal) noexcept = 0;
    virtual HRESULT put_NextVariableNumber(LONG newVal) noexcept = 0;
};
PLATFORM_INTERFACE(IVsMacroRecorder, IMipRecorder, "A4476CDD-C2A3-4988-9F5D-4C3A065FA117");

// get_application hands out one object with this interface for the whole process.
struct IVsApplication : IDispatch {
    // Each call makes a new recorder object over the shared recorder state.
    virtual HRESULT get_Recorder(IMipRecorder** pVal) noexcept = 0;
    // Each call makes a new root object over the instrument.
    virtual HRESULT get_Instrument(IVsInstrument** pVal) noexcept = 0;
    virtual HRESULT get_Name(BSTR* pVal) noexcept = 0;
    virtual HRESULT get_StateText(BSTR* pVal) noexcept = 0;
};
PLATFORM_INTERFACE(IVsApplication, IDispatch, "FB658E5F-E3FC-473D-A2F5-988036574B74");

// DISPIDs (per interface).
namespace dispid {
// Numbered from 1 in declaration order: camera_gain is 1 and camera_temperature is 13.
enum : DISPID {
    camera_gain = 1,
    camera_exposure,
    camera_name,
    camera_cooling,
    camera_binning,
    camera_color,
    camera_gains,
    camera_offsets,
    camera_serial_number,
    camera_detector,
    camera_roi,
    camera_frame_rate,
    camera_temperature,
};
// detector_gain is 1, as camera_gain is: the numbers repeat between interfaces.
enum : DISPID { detector_gain = 1, detector_name, detector_count };
enum : DISPID { stage_position = 1, stage_x, stage_y, stage_z };
enum : DISPID { laser_power = 1, laser_enabled, laser_wavelength, laser_name };
// DISPID_VALUE makes Item the default member, so a script's Lasers(1) means Lasers.Item(1);
// shutters_get_item comes after Count as 2.
enum : DISPID { collection_item = DISPID_VALUE, collection_count = 1, shutters_get_item = 2 };
enum : DISPID { shutter_open = 1, shutter_name };
enum : DISPID { filter_position = 1, filter_name };
enum : DISPID { faults_throws = 1, faults_crashes, faults_fails, faults_fail_code, faults_plain_put_only };
// Runs from root_camera at 1 to root_apply_pending_changes at 16.
enum : DISPID {
    root_camera = 1,
    root_stage,
    root_lasers,
    root_shutters,
    root_channel,
    root_filter,
    root_parameters,
    root_faults,
    root_application,
    root_name,
    root_laser,
    root_acquisition,
    root_thermometer,
    root_lamp,
    root_change_handle,
    root_apply_pending_changes,
};
enum : DISPID {
    acquisition_averages = 1,
    acquisition_zoom,
    acquisition_cost,
    acquisition_start_time,
    acquisition_labels,
    acquisition_pattern,
    acquisition_font,
    acquisition_picture,
};
enum : DISPID { font_name = 1, font_size, font_bold };
enum : DISPID { picture_width = 1, picture_height, picture_source };
enum : DISPID { thermometer_celsius = 1 };
enum : DISPID { lamp_brightness = 1 };
// One enum serves both IMipRecorder and IVsMacroRecorder: the base's members take 1 to 6 and the
// extension's take 7 to 11, with put_State reusing recorder_state (4).
enum : DISPID {
    recorder_start = 1,
    recorder_stop,
    recorder_text,
    recorder_state,
    recorder_new_variable_number,
    recorder_write,
    recorder_clear,
    recorder_replay,
    recorder_write_fail_code,
    recorder_variable_fail_code,
    recorder_next_variable_number,
};
enum : DISPID { application_recorder = 1, application_instrument, application_name, application_state_text };
}  // namespace dispid

// Each PLATFORM_DUAL block describes one interface's members for its type information and
// IDispatch; d is the declaration being built.
PLATFORM_DUAL(IVsDetector) {
    using namespace platform::decl;
    // help gives the interface's description; library places it in the VsRecorder type library as
    // version 1.0.
    d.help(u"The camera's detector").library(host_contract::LIBID_VsRecorder, 1, 0);
    // Index is the parameter and retval marks pVal as the property's value, so a script reads
    // Detector.Gain(0).
    d.get(&IVsDetector::get_Gain, dispid::detector_gain, u"Gain", {in(u"Index"), retval(u"pVal")});
    // The put lists Index first and then newVal; the last parameter of a property put is the value
    // assigned.
    d.put(&IVsDetector::put_Gain, dispid::detector_gain, u"Gain", {in(u"Index"), in(u"newVal")});
    d.get(&IVsDetector::get_Name, dispid::detector_name, u"Name");
    d.get(&IVsDetector::get_Count, dispid::detector_count, u"Count");
}

PLATFORM_DUAL(IVsCamera) {
    using namespace platform::decl;
    using platform::type_spec;
    d.help(u"The camera").library(host_contract::LIBID_VsRecorder, 1, 0);
    d.get(&IVsCamera::get_Gain, dispid::camera_gain, u"Gain");
    d.put(&IVsCamera::put_Gain, dispid::camera_gain, u"Gain");
    d.get(&IVsCamera::get_Exposure, dispid::camera_exposure, u"Exposure");
    d.put(&IVsCamera::put_Exposure, dispid::camera_exposure, u"Exposure");
    d.get(&IVsCamera::get_Name, dispid::camera_name, u"Name");
    d.put(&IVsCamera::put_Name, dispid::camera_name, u"Name");
    d.get(&IVsCamera::get_Cooling, dispid::camera_cooling, u"Cooling");
    d.put(&IVsCamera::put_Cooling, dispid::camera_cooling, u"Cooling");
    d.get(&IVsCamera::get_Binning, dispid::camera_binning, u"Binning");
    d.put(&IVsCamera::put_Binning, dispid::camera_binning, u"Binning");
    // OLE_COLOR is named explicitly, so the type information shows the standard colour alias
    // rather than the plain integer type behind it.
    d.get(&IVsCamera::get_Color, dispid::camera_color, u"Color", {retval(u"pVal").as(type_spec::named(u"OLE_COLOR"))});
    d.put(&IVsCamera::put_Color, dispid::camera_color, u"Color", {in(u"newVal").as(type_spec::named(u"OLE_COLOR"))});
    d.get(&IVsCamera::get_Gains, dispid::camera_gains, u"Gains", {in(u"Index"), retval(u"pVal")});
    d.put(&IVsCamera::put_Gains, dispid::camera_gains, u"Gains", {in(u"Index"), in(u"newVal")});
    d.get(&IVsCamera::get_Offsets, dispid::camera_offsets, u"Offsets", {in(u"Index"), retval(u"pVal")});
    d.put(&IVsCamera::put_Offsets, dispid::camera_offsets, u"Offsets", {in(u"Index"), in(u"newVal")});
    d.get(&IVsCamera::get_SerialNumber, dispid::camera_serial_number, u"SerialNumber");
    // hidden() flags only the put; the get stays listed, and a hidden member can still be invoked
    // by its DISPID.
    d.put(&IVsCamera::put_SerialNumber, dispid::camera_serial_number, u"SerialNumber").hidden();
    d.get(&IVsCamera::get_Detector, dispid::camera_detector, u"Detector");
    d.get(&IVsCamera::get_Roi, dispid::camera_roi, u"Roi").help(u"Region of interest: X, Y, Width, Height");
    d.put(&IVsCamera::put_Roi, dispid::camera_roi, u"Roi");
    d.get(&IVsCamera::get_FrameRate, dispid::camera_frame_rate, u"FrameRate");
    d.put(&IVsCamera::put_FrameRate, dispid::camera_frame_rate, u"FrameRate");
    // Only a get is declared, which makes Temperature read-only to scripts.
    d.get(&IVsCamera::get_Temperature, dispid::camera_temperature, u"Temperature").help(u"Read-only");
}

// No parameter lists are given: every stage member is a plain value property.
PLATFORM_DUAL(IVsStage) {
    d.help(u"The stage").library(host_contract::LIBID_VsRecorder, 1, 0);
    d.get(&IVsStage::get_Position, dispid::stage_position, u"Position");
    d.put(&IVsStage::put_Position, dispid::stage_position, u"Position");
    d.get(&IVsStage::get_X, dispid::stage_x, u"X");
    d.put(&IVsStage::put_X, dispid::stage_x, u"X");
    d.get(&IVsStage::get_Y, dispid::stage_y, u"Y");
    d.put(&IVsStage::put_Y, dispid::stage_y, u"Y");
    d.get(&IVsStage::get_Z, dispid::stage_z, u"Z");
    d.put(&IVsStage::put_Z, dispid::stage_z, u"Z");
}

PLATFORM_DUAL(IVsLaser) {
    d.help(u"One laser line").library(host_contract::LIBID_VsRecorder, 1, 0);
    d.get(&IVsLaser::get_Power, dispid::laser_power, u"Power");
    d.put(&IVsLaser::put_Power, dispid::laser_power, u"Power");
    d.get(&IVsLaser::get_Enabled, dispid::laser_enabled, u"Enabled");
    d.put(&IVsLaser::put_Enabled, dispid::laser_enabled, u"Enabled");
    d.get(&IVsLaser::get_Wavelength, dispid::laser_wavelength, u"Wavelength");
    d.put(&IVsLaser::put_Wavelength, dispid::laser_wavelength, u"Wavelength");
    d.get(&IVsLaser::get_Name, dispid::laser_name, u"Name");
}

PLATFORM_DUAL(IVsLasers) {
    using namespace platform::decl;
    d.help(u"The laser lines, counted from 1").library(host_contract::LIBID_VsRecorder, 1, 0);
    // Item sits at DISPID_VALUE with its Index parameter and retval result.
    d.get(&IVsLasers::get_Item, dispid::collection_item, u"Item", {in(u"Index"), retval(u"pVal")});
    d.get(&IVsLasers::get_Count, dispid::collection_count, u"Count");
}

PLATFORM_DUAL(IVsShutter) {
    d.help(u"One shutter").library(host_contract::LIBID_VsRecorder, 1, 0);
    d.get(&IVsShutter::get_Open, dispid::shutter_open, u"Open");
    d.put(&IVsShutter::put_Open, dispid::shutter_open, u"Open");
    d.get(&IVsShutter::get_Name, dispid::shutter_name, u"Name");
}

PLATFORM_DUAL(IVsShutters) {
    using namespace platform::decl;
    d.help(u"The shutters, counted from 1, reached through get_Item").library(host_contract::LIBID_VsRecorder, 1, 0);
    // d.method rather than d.get: the script name "get_Item" belongs to a method whose C++ name is
    // GetItem.
    d.method(&IVsShutters::GetItem, dispid::shutters_get_item, u"get_Item", {in(u"Index"), retval(u"pVal")});
    d.get(&IVsShutters::get_Count, dispid::collection_count, u"Count");
}

PLATFORM_DUAL(IVsFilter) {
    d.help(u"The filter wheel").library(host_contract::LIBID_VsRecorder, 1, 0);
    d.get(&IVsFilter::get_Position, dispid::filter_position, u"Position");
    d.put(&IVsFilter::put_Position, dispid::filter_position, u"Position");
    d.get(&IVsFilter::get_Name, dispid::filter_name, u"Name");
}

PLATFORM_DUAL(IVsParameters) {
    using namespace platform::decl;
    d.help(u"The named parameters").library(host_contract::LIBID_VsRecorder, 1, 0);
    // Same layout as the lasers: Item at DISPID_VALUE and Count at 1.
    d.get(&IVsParameters::get_Item, dispid::collection_item, u"Item", {in(u"Index"), retval(u"pVal")});
    d.get(&IVsParameters::get_Count, dispid::collection_count, u"Count");
}

PLATFORM_DUAL(IVsFaults) {
    d.help(u"Properties that fail on purpose").library(host_contract::LIBID_VsRecorder, 1, 0);
    // Throws and Crashes have only gets; Fails and FailCode have both, and PlainPutOnly has a put
    // but no putref.
    d.get(&IVsFaults::get_Throws, dispid::faults_throws, u"Throws");
    d.get(&IVsFaults::get_Crashes, dispid::faults_crashes, u"Crashes");
    d.get(&IVsFaults::get_Fails, dispid::faults_fails, u"Fails");
    d.put(&IVsFaults::put_Fails, dispid::faults_fails, u"Fails");
    d.get(&IVsFaults::get_FailCode, dispid::faults_fail_code, u"FailCode");
    d.put(&IVsFaults::put_FailCode, dispid::faults_fail_code, u"FailCode");
    d.get(&IVsFaults::get_PlainPutOnly, dispid::faults_plain_put_only, u"PlainPutOnly");
    d.put(&IVsFaults::put_PlainPutOnly, dispid::faults_plain_put_only, u"PlainPutOnly");
}

PLATFORM_DUAL(IVsInstrument) {
    using namespace platform::decl;
    d.help(u"The instrument").library(host_contract::LIBID_VsRecorder, 1, 0);
    d.get(&IVsInstrument::get_Camera, dispid::root_camera, u"Camera");
    d.get(&IVsInstrument::get_Stage, dispid::root_stage, u"Stage");
    d.get(&IVsInstrument::get_Lasers, dispid::root_lasers, u"Lasers");
    d.get(&IVsInstrument::get_Shutters, dispid::root_shutters, u"Shutters");
    // The get and put of Channel share root_channel and both take Name first.
    d.get(&IVsInstrument::get_Channel, dispid::root_channel, u"Channel", {in(u"Name"), retval(u"pVal")});
    d.put(&IVsInstrument::put_Channel, dispid::root_channel, u"Channel", {in(u"Name"), in(u"newVal")});
    d.get(&IVsInstrument::get_Filter, dispid::root_filter, u"Filter");
    d.get(&IVsInstrument::get_Parameters, dispid::root_parameters, u"Parameters");
    d.get(&IVsInstrument::get_Faults, dispid::root_faults, u"Faults");
    d.get(&IVsInstrument::get_Application, dispid::root_application, u"Application");
    d.get(&IVsInstrument::get_Name, dispid::root_name, u"Name");
    // An object-valued property that needs its Index argument to be read.
    d.get(&IVsInstrument::get_Laser, dispid::root_laser, u"Laser", {in(u"Index"), retval(u"pVal")});
    d.get(&IVsInstrument::get_Acquisition, dispid::root_acquisition, u"Acquisition");
    d.get(&IVsInstrument::get_Thermometer, dispid::root_thermometer, u"Thermometer");
    d.get(&IVsInstrument::get_Lamp, dispid::root_lamp, u"Lamp");
    d.get(&IVsInstrument::get_ChangeHandle, dispid::root_change_handle, u"ChangeHandle");
    // A method whose retval pChanged becomes the call's result to a script.
    d.method(&IVsInstrument::ApplyPendingChanges, dispid::root_apply_pending_changes, u"ApplyPendingChanges",
             {retval(u"pChanged")});
}

PLATFORM_DUAL(IVsFont) {
    // Font's three properties, each with a get and a put.
    d.help(u"A font").library(host_contract::LIBID_VsRecorder, 1, 0);
    d.get(&IVsFont::get_Name, dispid::font_name, u"Name");
    d.put(&IVsFont::put_Name, dispid::font_name, u"Name");
    d.get(&IVsFont::get_Size, dispid::font_size, u"Size");
    d.put(&IVsFont::put_Size, dispid::font_size, u"Size");
    d.get(&IVsFont::get_Bold, dispid::font_bold, u"Bold");
    d.put(&IVsFont::put_Bold, dispid::font_bold, u"Bold");
}

PLATFORM_DUAL(IVsPicture) {
    // Picture's three properties, each with a get and a put.
    d.help(u"A picture").library(host_contract::LIBID_VsRecorder, 1, 0);
    d.get(&IVsPicture::get_Width, dispid::picture_width, u"Width");
    d.put(&IVsPicture::put_Width, dispid::picture_width, u"Width");
    d.get(&IVsPicture::get_Height, dispid::picture_height, u"Height");
    d.put(&IVsPicture::put_Height, dispid::picture_height, u"Height");
    d.get(&IVsPicture::get_Source, dispid::picture_source, u"Source");
    d.put(&IVsPicture::put_Source, dispid::picture_source, u"Source");
}

PLATFORM_DUAL(IVsAcquisition) {
    using namespace platform::decl;
    using platform::type_spec;
    // Font and Picture are typed as pointers to the type library's named types, not as plain
    // IDispatch.
    const auto font = type_spec::pointer_to(type_spec::named(u"Font"));
    const auto picture = type_spec::pointer_to(type_spec::named(u"Picture"));
    d.help(u"Acquisition settings").library(host_contract::LIBID_VsRecorder, 1, 0);
    // 16-bit integers and dates are typed through aliases of the type library (VsShort, VsDate):
    // a dual declaration answers a [retval] in its C++ type's own VARIANT type, and neither
    // has a C++ type of its own here. The members take and give VARIANTs of those types.
    d.get(&IVsAcquisition::get_Averages, dispid::acquisition_averages, u"Averages",
          {retval(u"pVal").as(type_spec::named(u"VsShort"))});
    d.put(&IVsAcquisition::put_Averages, dispid::acquisition_averages, u"Averages",
          {in(u"newVal").as(type_spec::named(u"VsShort"))});
    d.get(&IVsAcquisition::get_Zoom, dispid::acquisition_zoom, u"Zoom");
    d.put(&IVsAcquisition::put_Zoom, dispid::acquisition_zoom, u"Zoom");
    d.get(&IVsAcquisition::get_Cost, dispid::acquisition_cost, u"Cost");
    d.put(&IVsAcquisition::put_Cost, dispid::acquisition_cost, u"Cost");
    d.get(&IVsAcquisition::get_StartTime, dispid::acquisition_start_time, u"StartTime",
          {retval(u"pVal").as(type_spec::named(u"VsDate"))});
    d.put(&IVsAcquisition::put_StartTime, dispid::acquisition_start_time, u"StartTime",
          {in(u"newVal").as(type_spec::named(u"VsDate"))});
    d.get(&IVsAcquisition::get_Labels, dispid::acquisition_labels, u"Labels").help(u"Channel labels: texts");
    d.put(&IVsAcquisition::put_Labels, dispid::acquisition_labels, u"Labels");
    d.get(&IVsAcquisition::get_Pattern, dispid::acquisition_pattern, u"Pattern").help(u"Rows by columns of numbers");
    d.put(&IVsAcquisition::put_Pattern, dispid::acquisition_pattern, u"Pattern");
    d.get(&IVsAcquisition::get_Font, dispid::acquisition_font, u"Font", {retval(u"pVal").as(font)});
    d.put(&IVsAcquisition::put_Font, dispid::acquisition_font, u"Font", {in(u"newVal").as(font)});
    // The putref shares the put's DISPID and typed parameter; only Font and Picture declare one.
    d.putref(&IVsAcquisition::putref_Font, dispid::acquisition_font, u"Font", {in(u"newVal").as(font)});
    d.get(&IVsAcquisition::get_Picture, dispid::acquisition_picture, u"Picture", {retval(u"pVal").as(picture)});
    d.put(&IVsAcquisition::put_Picture, dispid::acquisition_picture, u"Picture", {in(u"newVal").as(picture)});
    d.putref(&IVsAcquisition::putref_Picture, dispid::acquisition_picture, u"Picture", {in(u"newVal").as(picture)});
}

PLATFORM_DUAL(IVsThermometer) {
    d.help(u"A thermometer that nobody can watch").library(host_contract::LIBID_VsRecorder, 1, 0);
    d.get(&IVsThermometer::get_Celsius, dispid::thermometer_celsius, u"Celsius");
    d.put(&IVsThermometer::put_Celsius, dispid::thermometer_celsius, u"Celsius");
}

PLATFORM_DUAL(IVsLamp) {
    d.help(u"A lamp whose connection point takes no sink").library(host_contract::LIBID_VsRecorder, 1, 0);
    d.get(&IVsLamp::get_Brightness, dispid::lamp_brightness, u"Brightness");
    d.put(&IVsLamp::put_Brightness, dispid::lamp_brightness, u"Brightness");
}

PLATFORM_DUAL(IVsApplication) {
    d.help(u"The acquisition application").library(host_contract::LIBID_VsRecorder, 1, 0);
    d.get(&IVsApplication::get_Recorder, dispid::application_recorder, u"Recorder");
    d.get(&IVsApplication::get_Instrument, dispid::application_instrument, u"Instrument");
    d.get(&IVsApplication::get_Name, dispid::application_name, u"Name");
    d.get(&IVsApplication::get_StateText, dispid::application_state_text, u"StateText");
}

}  // namespace vsrec

// The contract's dual interfaces, declared where they live (global namespace).
PLATFORM_DUAL(IMipParameter) { host_contract::declare_parameter(d, host_contract::LIBID_VsRecorder); }

// Declared in the global namespace, where the contract's IMipRecorder lives, using vsrec's
// recorder dispids through the using directive.
PLATFORM_DUAL(IMipRecorder) {
    using namespace platform::decl;
    using namespace vsrec;
    d.help(u"The macro recorder").library(host_contract::LIBID_VsRecorder, 1, 0);
    d.method(&IMipRecorder::Start, dispid::recorder_start, u"Start");
    d.method(&IMipRecorder::Stop, dispid::recorder_stop, u"Stop");
    d.get(&IMipRecorder::get_Text, dispid::recorder_text, u"Text");
    d.get(&IMipRecorder::get_State, dispid::recorder_state, u"State");
    // inout makes Number both the request and the answer: a script passes a count and gets back
    // the first number reserved.
    d.method(&IMipRecorder::NewVariableNumber, dispid::recorder_new_variable_number, u"NewVariableNumber",
             {inout(u"Number")});
    d.method(&IMipRecorder::Write, dispid::recorder_write, u"Write", {in(u"Text")});
}

namespace vsrec {
// Declares only the extension's own members; put_State reuses recorder_state, so it joins the
// base's get_State into one read-write State property.
PLATFORM_DUAL(IVsMacroRecorder) {
    using namespace platform::decl;
    d.help(u"The host's macro recorder").library(host_contract::LIBID_VsRecorder, 1, 0);
    d.put(&IVsMacroRecorder::put_State, dispid::recorder_state, u"State");
    d.method(&IVsMacroRecorder::Clear, dispid::recorder_clear, u"Clear");
    d.method(&IVsMacroRecorder::Replay, dispid::recorder_replay, u"Replay", {in(u"Text")});
    d.get(&IVsMacroRecorder::get_WriteFailCode, dispid::recorder_write_fail_code, u"WriteFailCode");
    d.put(&IVsMacroRecorder::put_WriteFailCode, dispid::recorder_write_fail_code, u"WriteFailCode");
    d.get(&IVsMacroRecorder::get_NewVariableFailCode, dispid::recorder_variable_fail_code, u"NewVariableFailCode");
    d.put(&IVsMacroRecorder::put_NewVariableFailCode, dispid::recorder_variable_fail_code, u"NewVariableFailCode");
    d.get(&IVsMacroRecorder::get_NextVariableNumber, dispid::recorder_next_variable_number, u"NextVariableNumber");
    d.put(&IVsMacroRecorder::put_NextVariableNumber, dispid::recorder_next_variable_number, u"NextVariableNumber");
}
}  // namespace vsrec
