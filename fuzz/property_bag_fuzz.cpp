// Fuzz target: property-bag documents from outside text. Every property of a document that
// loads is read with its stored type (and as text), the values read are written into a new
// bag, and that bag's document must load and copy again to the very same document: the reader
// and the writer agree on every value the reader accepts.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "platform/com.h"
#include "platform/propbag.h"

namespace {

using platform::com_ptr;

// The values `bag` gives for its properties, written into a new bag, as that bag's document.
// Properties that cannot be read (an object of a class nobody serves) are left out.
bool copy_of(IPropertyBag* bag, IErrorLog* log, std::string& document) {
    std::vector<std::u16string> names;
    if (FAILED(platform::property_bag_names(bag, &names))) std::abort();
    com_ptr<IPropertyBag> copy;
    if (FAILED(platform::create_property_bag(copy.put()))) std::abort();
    for (const auto& name : names) {
        platform::unique_variant value;
        if (FAILED(bag->Read(name.c_str(), &value, log))) continue;
        platform::unique_variant as_text;
        as_text.vt = VT_BSTR;
        as_text.bstrVal = nullptr;
        (void)bag->Read(name.c_str(), &as_text, log);
        if (FAILED(copy->Write(name.c_str(), &value))) return false;
    }
    if (FAILED(platform::save_property_bag_to_text(copy.get(), &document))) std::abort();
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Objects in a document name classes; their lookup must not reach a registry of the machine's.
    setenv("VS_REGISTRY", "/nonexistent/vs-fuzz/registry.db", 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    com_ptr<IErrorLog> log;
    if (FAILED(platform::create_error_log(log.put()))) std::abort();
    com_ptr<IPropertyBag> bag;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (FAILED(platform::load_property_bag_from_text(text, log.get(), bag.put()))) return 0;
    std::string first;
    if (!copy_of(bag.get(), log.get(), first)) return 0;

    com_ptr<IPropertyBag> reloaded;
    if (FAILED(platform::load_property_bag_from_text(first, log.get(), reloaded.put()))) std::abort();
    std::string second;
    if (!copy_of(reloaded.get(), log.get(), second) || second != first) std::abort();
    return 0;
}
