#pragma once
// The property record: a class's properties as one binary record (a 32-bit version word,
// 0x300, then one value record per entry of the class's property map, nothing after), and
// the same map as entries of a property bag. Properties are read and written through the
// object's own IDispatch by DISPID, so a load runs the class's setters as a script would.
#include "persist/property_map.h"
#include "platform/com.h"

namespace acquiremode::persist {

inline constexpr DWORD property_record_version = 0x300;

// Writes the version, then each property's value record. E_FAIL when the object has no
// IDispatch or a getter fails (what was written stays); a record's own failure as it stands.
[[nodiscard]] HRESULT WritePropertyRecord(IStream* stream, IUnknown* object, property_map map) noexcept;

// Reads a record and puts each property in map order. E_FAIL for a record cut short, a
// version above 0x300 (nothing put) or a setter that refuses its value (the properties put
// before keep their new values, the later ones are not read).
[[nodiscard]] HRESULT ReadPropertyRecord(IStream* stream, IUnknown* object, property_map map) noexcept;

// The property-bag form: one bag entry per map entry, under its name. A null object
// reference is not written. Save fails at the first failing write; load leaves a property
// the bag cannot read as it is and fails (E_FAIL) at the first setter that refuses a value.
[[nodiscard]] HRESULT SavePropertiesToBag(IPropertyBag* bag, IUnknown* object, property_map map) noexcept;
[[nodiscard]] HRESULT LoadPropertiesFromBag(IPropertyBag* bag, IErrorLog* log, IUnknown* object,
                                            property_map map) noexcept;

// A property put by DISPID as the stored forms do it: objects, arrays and by-reference values
// are tried as a put by reference first, everything else (and what that refuses) as a put.
[[nodiscard]] HRESULT PutStoredProperty(IDispatch* object, DISPID dispid, VARIANT& value) noexcept;

}  // namespace acquiremode::persist
