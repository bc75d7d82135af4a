#pragma once
// One value in the stored form: a VARIANT written into an element and read back from one.
#include <memory>
#include <pugixml.hpp>
#include <string>

#include "platform/variant.h"
#include "propbag/bag_document.h"

namespace platform::propbag_detail {

struct codec_context {
    std::shared_ptr<bag_document> doc;
    int depth = 0;             // nesting so far (objects and arrays)
    IErrorLog* log = nullptr;  // handed on to nested objects' Load
    std::u16string message;    // what went wrong, for the error log
};

// Gives the element its type attribute and content. Throws std::bad_alloc.
[[nodiscard]] HRESULT encode_value(pugi::xml_node element, const VARIANT& value, codec_context& ctx);
// Fills *value (VT_EMPTY on entry) from an element written by encode_value or by hand.
// Throws std::bad_alloc.
[[nodiscard]] HRESULT decode_value(pugi::xml_node element, VARIANT* value, codec_context& ctx);

}  // namespace platform::propbag_detail
