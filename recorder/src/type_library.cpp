// The host's type library, made from the interface declarations.
#include "type_library.h"

#include "host_interfaces.h"
#include "platform/typelib_builder.h"

namespace vsrec {

HRESULT build_host_type_library(ITypeLib** out) {
    using namespace platform::decl;
    using platform::describe_dual;
    using platform::func_spec;
    using platform::type_spec;
    try {
        platform::type_library_builder b(u"VsRecorder", host_contract::LIBID_VsRecorder,
                                         host_contract::VsRecorder_major, host_contract::VsRecorder_minor);
        b.help(u"Simulated acquisition host");
        b.add_enum(u"VsBinning", GUID_VsBinning)
            .constant(u"vsBinning1x1", vsBinning1x1)
            .constant(u"vsBinning2x2", vsBinning2x2)
            .constant(u"vsBinning4x4", vsBinning4x4);
        b.add_enum(u"VsFilterPosition", GUID_VsFilterPosition)
            .constant(u"vsFilterOpen", vsFilterOpen)
            .constant(u"vsFilterDapi", vsFilterDapi)
            .constant(u"vsFilterGfp", vsFilterGfp)
            .constant(u"vsFilterTritc", vsFilterTritc);
        b.add_alias(u"VsShort", GUID_VsShort, type_spec::of(VT_I2));
        b.add_alias(u"VsDate", GUID_VsDate, type_spec::of(VT_DATE));
        b.add_dispinterface(u"Font", IID_IFontDisp)
            .function(func_spec::get(dispid::font_name, u"Name", type_spec::of(VT_BSTR)))
            .function(func_spec::put(dispid::font_name, u"Name", type_spec::of(VT_BSTR)))
            .function(func_spec::get(dispid::font_size, u"Size", type_spec::of(VT_R8)))
            .function(func_spec::put(dispid::font_size, u"Size", type_spec::of(VT_R8)))
            .function(func_spec::get(dispid::font_bold, u"Bold", type_spec::of(VT_BOOL)))
            .function(func_spec::put(dispid::font_bold, u"Bold", type_spec::of(VT_BOOL)));
        b.add_dispinterface(u"Picture", IID_IPictureDisp)
            .function(func_spec::get(dispid::picture_width, u"Width", type_spec::of(VT_I4)))
            .function(func_spec::get(dispid::picture_height, u"Height", type_spec::of(VT_I4)))
            .function(func_spec::get(dispid::picture_source, u"Source", type_spec::of(VT_BSTR)));
        b.add_dual(describe_dual<IVsFont>());
        b.add_dual(describe_dual<IVsPicture>());
        b.add_dual(describe_dual<IVsAcquisition>());
        b.add_dual(describe_dual<IVsThermometer>());
        b.add_dual(describe_dual<IVsLamp>());
        b.add_dual(describe_dual<IMipParameter>());
        b.add_dual(describe_dual<IMipRecorder>());
        b.add_dual(describe_dual<IVsMacroRecorder>());
        b.add_dual(describe_dual<IVsDetector>());
        b.add_dual(describe_dual<IVsCamera>());
        b.add_dual(describe_dual<IVsStage>());
        b.add_dual(describe_dual<IVsLaser>());
        b.add_dual(describe_dual<IVsLasers>());
        b.add_dual(describe_dual<IVsShutter>());
        b.add_dual(describe_dual<IVsShutters>());
        b.add_dual(describe_dual<IVsFilter>());
        b.add_dual(describe_dual<IVsParameters>());
        b.add_dual(describe_dual<IVsFaults>());
        b.add_dual(describe_dual<IVsApplication>());
        b.add_dual(describe_dual<IVsInstrument>());
        b.add_dispinterface(u"IMipParameterEvents", IID_IMipParameterEvents)
            .function(func_spec::method(host_contract::DISPID_MipParameterChanged, u"Changed"))
            .function(func_spec::method(host_contract::DISPID_MipParameterLimitsChanged, u"LimitsChanged"))
            .function(func_spec::method(host_contract::DISPID_MipParameterClosing, u"Closing"));
        b.add_coclass(u"VsInstrument", host_contract::CLSID_VsHostRoot)
            .implements(type_spec::named(u"IVsInstrument"), IMPLTYPEFLAG_FDEFAULT);
        b.add_coclass(u"VsApplication", CLSID_VsApplication)
            .implements(type_spec::named(u"IVsApplication"), IMPLTYPEFLAG_FDEFAULT)
            .flags(TYPEFLAG_FAPPOBJECT);
        return b.build(out);
    }
    CATCH_RETURN()
}

HRESULT load_host_type_library() noexcept {
    static platform::built_type_library library(&build_host_type_library);
    return library.load();
}

}  // namespace vsrec
