// Fuzz target: registry scripts of the registrar from outside text. Each script is run in both
// modes (register, then unregister what it named) against a scratch registry, and what it
// wrote is rolled back after each input.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz_text.h"
#include "platform/com.h"
#include "platform/registrar.h"
#include "scratch_registry.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::use_scratch_registry("registrar");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::u16string script = fuzz::text_of(data, size);
    platform::com_ptr<IRegistrar> registrar;
    if (FAILED(platform::create_registrar(registrar.put()))) std::abort();
    if (FAILED(registrar->AddReplacement(u"Module", u"'libFuzzed.so'"))) std::abort();
    fuzz::run_and_roll_back([&] {
        if (SUCCEEDED(registrar->StringRegister(script.c_str()))) {
            std::u16string written;
            (void)platform::registry::export_text(u"HKEY_CLASSES_ROOT", written);
        }
        (void)registrar->StringUnregister(script.c_str());
    });
    (void)SetErrorInfo(0, nullptr);
    return 0;
}
