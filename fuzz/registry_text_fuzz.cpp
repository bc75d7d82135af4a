// Fuzz target: the registry editor's text form from outside text, imported into a scratch
// registry. A text that imports is exported again from each root, and the export must import
// without error: what the exporter writes, the importer reads. Every input is rolled back.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz_text.h"
#include "scratch_registry.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::use_scratch_registry("registry-text");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::u16string text = fuzz::text_of(data, size);
    fuzz::run_and_roll_back([&] {
        if (platform::registry::import_text(text) != ERROR_SUCCESS) return;
        for (const char16_t* root : {u"HKEY_LOCAL_MACHINE", u"HKEY_CURRENT_USER", u"HKEY_USERS"}) {
            std::u16string exported;
            if (platform::registry::export_text(root, exported) != ERROR_SUCCESS) std::abort();
            std::string why;
            if (platform::registry::import_text(exported, &why) != ERROR_SUCCESS) std::abort();
        }
    });
    return 0;
}
