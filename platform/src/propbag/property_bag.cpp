// The property bag: properties are the <property> children of one element of an XML
// document, kept in the stored form from the moment they are written, so that a bag in
// memory and a bag read from a file behave the same.
#include <unordered_map>

#include "platform/errors.h"
#include "platform/implements.h"
#include "platform/propbag.h"
#include "platform/strings.h"
#include "propbag/bag_document.h"
#include "propbag/xml_text.h"
#include "propbag/xml_value.h"

namespace platform::propbag_detail {
namespace {

std::u16string describe_type(VARTYPE vt) {
    const char* name = vartype_name(vt & VT_TYPEMASK);
    std::string s = name ? name : "type " + format_unsigned(vt & VT_TYPEMASK);
    if (vt & VT_ARRAY) s = "ARRAY|" + s;
    if (vt & VT_BYREF) s = "BYREF|" + s;
    return utf8_to_utf16(s);
}

class property_bag final : public implements<property_bag, IPropertyBag, IXmlPropertyBag> {
public:
    property_bag(std::shared_ptr<bag_document> doc, pugi::xml_node element, int depth, IErrorLog* log)
        : doc_(std::move(doc)), element_(element), depth_(depth) {
        for (pugi::xml_node p = element_.child(property_element); p; p = p.next_sibling(property_element)) {
            std::u16string name;
            if (!unescape_text(p.attribute("name").value(), &name)) {
                report_read_error(log, u"", DISP_E_TYPEMISMATCH,
                                  u"a property's name is not valid text: '" +
                                      utf8_to_utf16(p.attribute("name").value()) + u"'");
                continue;
            }
            // A name given twice (a document edited by hand) reads as its first value.
            if (!index_.try_emplace(upper(name), p).second)
                report_read_error(log, name.c_str(), E_INVALIDARG,
                                  u"the property is given more than once; the first value is used");
        }
    }

    void close() noexcept { closed_ = true; }

    HRESULT Read(LPCOLESTR pszPropName, VARIANT* pVar, IErrorLog* pErrorLog) noexcept override {
        RETURN_HR_IF_NULL(E_POINTER, pszPropName);
        RETURN_HR_IF_NULL(E_POINTER, pVar);
        RETURN_HR_IF(E_UNEXPECTED, closed_);
        try {
            auto found = index_.find(upper(pszPropName));
            if (found == index_.end()) return E_INVALIDARG;
            // The caller's VARIANT names the wanted type only; whatever else it holds is not ours to free.
            const VARTYPE wanted = pVar->vt;
            codec_context ctx{doc_, depth_, pErrorLog, {}};
            unique_variant stored;
            HRESULT hr = decode_value(found->second, &stored, ctx);
            if (FAILED(hr)) {
                report_read_error(pErrorLog, pszPropName, hr, ctx.message);
                return hr;
            }
            if (wanted != VT_EMPTY && wanted != stored.vt) {
                unique_variant converted;
                hr = VariantChangeType(&converted, &stored, 0, wanted);
                if (FAILED(hr)) {
                    report_read_error(pErrorLog, pszPropName, hr,
                                      u"the stored " + describe_type(stored.vt) + u" value cannot be converted to " +
                                          describe_type(wanted));
                    return hr;
                }
                *pVar = converted;
                VariantInit(&converted);
            } else {
                *pVar = stored;
                VariantInit(&stored);
            }
            return S_OK;
        }
        CATCH_RETURN()
    }

    HRESULT Write(LPCOLESTR pszPropName, VARIANT* pVar) noexcept override {
        RETURN_HR_IF_NULL(E_POINTER, pszPropName);
        RETURN_HR_IF_NULL(E_POINTER, pVar);
        RETURN_HR_IF(E_UNEXPECTED, closed_);
        pugi::xml_node fresh;
        try {
            const std::u16string_view name(pszPropName);
            // The new element is built at the end and moved over the old one only once it is
            // whole, so a failed write leaves the previous value.
            fresh = element_.append_child(property_element);
            if (!fresh) throw std::bad_alloc();
            pugi::xml_attribute a = fresh.append_attribute("name");
            if (!a || !a.set_value(escape_text(name).c_str())) throw std::bad_alloc();
            codec_context ctx{doc_, depth_, nullptr, {}};
            HRESULT hr = encode_value(fresh, *pVar, ctx);
            if (FAILED(hr)) {
                element_.remove_child(fresh);
                return hr;
            }
            auto [slot, added] = index_.try_emplace(upper(name), fresh);
            if (!added) {
                if (!element_.insert_move_after(fresh, slot->second)) throw std::bad_alloc();
                element_.remove_child(slot->second);
                slot->second = fresh;
            }
            return S_OK;
        } catch (...) {
            if (fresh) element_.remove_child(fresh);
            return hresult_from_caught_exception();
        }
    }

    HRESULT Document(bag_document** doc, BOOL* is_root) noexcept override {
        *doc = doc_.get();
        *is_root = element_ == doc_->doc.document_element();
        return S_OK;
    }

    HRESULT Names(std::vector<std::u16string>* names) noexcept override {
        RETURN_HR_IF(E_UNEXPECTED, closed_);
        try {
            names->clear();
            for (pugi::xml_node p = element_.child(property_element); p; p = p.next_sibling(property_element)) {
                std::u16string name;
                if (unescape_text(p.attribute("name").value(), &name)) names->push_back(std::move(name));
            }
            return S_OK;
        }
        CATCH_RETURN()
    }

private:
    std::shared_ptr<bag_document> doc_;
    pugi::xml_node element_;
    int depth_;
    bool closed_ = false;
    std::unordered_map<std::u16string, pugi::xml_node> index_;  // upper-cased name → element
};

}  // namespace

nested_bag_lease::nested_bag_lease(std::shared_ptr<bag_document> doc, pugi::xml_node element, int depth, IErrorLog* log)
    : bag_(make<property_bag>(std::move(doc), element, depth, log)) {}

nested_bag_lease::~nested_bag_lease() { static_cast<property_bag*>(bag_.get())->close(); }

com_ptr<IPropertyBag> make_root_bag(std::shared_ptr<bag_document> doc, IErrorLog* log) {
    pugi::xml_node root = doc->doc.document_element();
    return make<property_bag>(std::move(doc), root, 0, log);
}

void report_read_error(IErrorLog* log, const char16_t* property, HRESULT hr,
                       const std::u16string& description) noexcept {
    if (!log) return;
    EXCEPINFO info{};
    info.scode = hr;
    info.bstrSource = SysAllocString(u"PropertyBag");
    info.bstrDescription = SysAllocStringLen(description.data(), static_cast<UINT>(description.size()));
    (void)log->AddError(property, &info);
    SysFreeString(info.bstrSource);
    SysFreeString(info.bstrDescription);
}

}  // namespace platform::propbag_detail
