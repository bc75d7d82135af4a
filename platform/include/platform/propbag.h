#pragma once
// Property bags kept as XML documents, and an error log that collects what went wrong.
//
// The stored form, one element per property, in the order first written:
//
//   <?xml version="1.0"?>
//   <propertybag>
//     <property name="Gain" type="I4">42</property>
//     <property name="Exposure" type="R8">0.1</property>
//     <property name="Label" type="BSTR">two\nlines</property>
//     <property name="Unset" type="BSTR" null="true" />
//     <property name="Empty" type="BSTR" />
//     <property name="Gains" type="ARRAY|I2" lbounds="0" counts="3">
//       <item>1</item>
//       <item>2</item>
//       <item>3</item>
//     </property>
//     <property name="Mixed" type="ARRAY|VARIANT" lbounds="1" counts="2">
//       <item type="I4">7</item>
//       <item type="BSTR">x</item>
//     </property>
//     <property name="Detector" type="DISPATCH" class="{6B29FC40-CA47-1067-B31D-00DD010662DA}">
//       <property name="Gain" type="I4">3</property>
//     </property>
//   </propertybag>
//
// type: EMPTY NULL I1 I2 I4 I8 UI1 UI2 UI4 UI8 INT UINT R4 R8 CY DATE BSTR BOOL ERROR
//   DECIMAL DISPATCH UNKNOWN, or ARRAY|<one of those but EMPTY and NULL, or VARIANT>.
// Text of values:
//   integers in decimal; R4, R8 and DATE as the shortest decimal that reads back to the same
//   bits ("inf", "-inf", "-0"; a NaN is "nan" with its bits in hex in a bits attribute);
//   CY and DECIMAL as exact decimals (DECIMAL keeps every place of its scale: "1.50");
//   BOOL "true"/"false" (any other VARIANT_BOOL as its number); ERROR "0x80004005".
//   Strings and names are UTF-8 with \\ \t \n \r and \uXXXX (one UTF-16 unit) for control
//   characters, lone surrogates and U+FFFE/U+FFFF. null="true" marks a null BSTR, array or
//   object, apart from an empty one.
// Arrays: lbounds and counts list the dimensions in order (dimension 1 first); the items
//   follow in the array's memory order, the first dimension varying fastest. Items of a
//   VARIANT array carry their own type; items of an object array are object elements.
// Objects: the class attribute holds the class identifier, and the element holds the
//   properties the object wrote through its IPersistPropertyBag::Save. Reading creates the
//   object by class (CoCreateInstance) and calls IPersistPropertyBag::Load on that element.
//
// Names match without regard to case; writing a name again replaces the value in place.
// Objects are saved when written, so a bag holds no reference to them. Read returns the
// stored type when the VARIANT passed in is VT_EMPTY and converts with VariantChangeType
// otherwise; a missing property gives E_INVALIDARG (not logged: callers probe optional
// properties), and a value that cannot be read or converted is reported to the error log
// with its property name before its failure is returned. Objects and arrays nest at most
// 64 levels deep.
#include <string>
#include <string_view>
#include <vector>

#include "platform/objidl.h"

namespace platform {

// An empty bag.
HRESULT create_property_bag(IPropertyBag** ppBag) noexcept;
// A bag holding a document read from a file or from text. STG_E_FILENOTFOUND and the other
// storage codes for a file that cannot be read; STG_E_INVALIDHEADER for text that is not a
// well-formed property bag document, with the reason in the error log when one is given.
HRESULT load_property_bag(const char* path, IErrorLog* pErrorLog, IPropertyBag** ppBag) noexcept;
HRESULT load_property_bag_from_text(std::string_view xml, IErrorLog* pErrorLog, IPropertyBag** ppBag) noexcept;
// Writes the bag's document. The file is written beside the target, flushed, then renamed
// over it, so a failure leaves the previous file whole. E_INVALIDARG for a bag not made here.
HRESULT save_property_bag(IPropertyBag* pBag, const char* path) noexcept;
HRESULT save_property_bag_to_text(IPropertyBag* pBag, std::string* xml) noexcept;
// The property names of a bag made here, in stored order.
HRESULT property_bag_names(IPropertyBag* pBag, std::vector<std::u16string>* names) noexcept;

// An error log that keeps every error added to it.
struct error_log_entry {
    std::u16string property;
    SCODE scode = 0;
    std::u16string source;
    std::u16string description;
};
HRESULT create_error_log(IErrorLog** ppLog) noexcept;
// The entries of a log made by create_error_log, oldest first.
HRESULT error_log_entries(IErrorLog* pLog, std::vector<error_log_entry>* entries) noexcept;

}  // namespace platform
