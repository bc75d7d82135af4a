#pragma once
// The XML document behind a property bag and the bags over its elements.
#include <memory>
#include <pugixml.hpp>
#include <string>
#include <vector>

#include "platform/com_ptr.h"
#include "platform/objidl.h"

namespace platform::propbag_detail {

inline constexpr const char* root_element = "propertybag";
inline constexpr const char* property_element = "property";
inline constexpr const char* item_element = "item";

// Objects inside objects and arrays inside variant arrays nest at most this deep, so that
// neither writing nor reading a document can exhaust the stack.
inline constexpr int max_nesting = 64;

struct bag_document {
    pugi::xml_document doc;
};

// What the bag functions need from a bag of ours behind an IPropertyBag pointer.
struct IXmlPropertyBag : IUnknown {
    // The document, and whether this bag is its root (not a nested object's bag).
    virtual HRESULT Document(bag_document** doc, BOOL* is_root) noexcept = 0;
    virtual HRESULT Names(std::vector<std::u16string>* names) noexcept = 0;
};
PLATFORM_INTERFACE(IXmlPropertyBag, IUnknown, "9C354A80-951D-4284-9685-65C7F6B42933");

// The bag over the document element (which must exist); duplicate or malformed property
// names found on the way are reported to the log. Throws std::bad_alloc.
com_ptr<IPropertyBag> make_root_bag(std::shared_ptr<bag_document> doc, IErrorLog* log);

// A bag over an element of a document that holds a nested object's properties. It works
// only while the lease lives: the object's Save or Load runs inside it, and a bag that
// the object kept beyond that call answers E_UNEXPECTED from then on.
class nested_bag_lease {
public:
    // Throws std::bad_alloc.
    nested_bag_lease(std::shared_ptr<bag_document> doc, pugi::xml_node element, int depth, IErrorLog* log);
    ~nested_bag_lease();
    nested_bag_lease(const nested_bag_lease&) = delete;
    nested_bag_lease& operator=(const nested_bag_lease&) = delete;
    IPropertyBag* get() const noexcept { return bag_.get(); }

private:
    com_ptr<IPropertyBag> bag_;
};

// Reports a failed read to an error log (when there is one).
void report_read_error(IErrorLog* log, const char16_t* property, HRESULT hr,
                       const std::u16string& description) noexcept;

}  // namespace platform::propbag_detail
