// oletool typelib: prints a type library as IDL-like text, found by LIBID among the
// loaded libraries (LoadRegTypeLib rules) or taken from a library file that carries one.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "command.h"
#include "platform/errors.h"
#include "platform/resources.h"
#include "platform/typelib_text.h"

namespace {

// Parses the text as decimal MAJOR, a '.', then decimal MINOR running to the end of the string,
// each at most 0xFFFF; "2.1" gives 2 and 1, while "2" or "2.1x" fail and leave major and minor
// untouched.
bool parse_version(const std::string& s, WORD& major, WORD& minor) {
    char* end = nullptr;
    unsigned long ma = std::strtoul(s.c_str(), &end, 10);
    if (end == s.c_str() || *end != '.' || ma > 0xFFFF) return false;
    const char* m = end + 1;
    unsigned long mi = std::strtoul(m, &end, 10);
    if (end == m || *end != '\0' || mi > 0xFFFF) return false;
    major = static_cast<WORD>(ma);
    minor = static_cast<WORD>(mi);
    return true;
}

// Prefixes every message with the command name and returns report's result, so callers can return
// it straight as the exit code.
int fail(const char* what, HRESULT hr) { return oletool::report("oletool typelib", what, hr); }

struct typelib_args {
    std::string file;  // --file LIBRARY
    // Read only on the --file path.
    int resource = 1;
    std::vector<std::string> args;  // LIBID [MAJOR.MINOR]
};

// --file and LIBID are two exclusive sources; each ends with lib set or an early error return, and
// only then is the text printed.
int typelib_command(const typelib_args& a) {
    platform::com_ptr<ITypeLib> lib;
    const std::vector<std::string>& args = a.args;
    if (!a.file.empty()) {
        if (!args.empty()) return fail("give either a LIBID or --file LIBRARY", E_INVALIDARG);
        HRESULT hr = platform::load_type_library_resource(a.file, a.resource, lib.put());
        if (FAILED(hr)) return fail("the library carries no type library of that number, or cannot be loaded", hr);
    } else {
        if (args.empty() || args.size() > 2) return fail("give a LIBID [MAJOR.MINOR], or --file LIBRARY", E_INVALIDARG);
        auto libid = platform::parse_guid(args[0].c_str());
        if (!libid) return fail("not a LIBID", E_INVALIDARG);
        if (args.size() == 2) {
            WORD major = 0, minor = 0;
            if (!parse_version(args[1], major, minor)) return fail("the version reads MAJOR.MINOR", E_INVALIDARG);
            // Locale 0 is passed, so no language is selected for the lookup.
            HRESULT hr = LoadRegTypeLib(*libid, major, minor, 0, lib.put());
            if (FAILED(hr)) return fail("no such library is loaded or registered", hr);
        } else {
            // The newest loaded version.
            for (auto& l : platform::loaded_type_libraries()) {
                // The attribute block is released before any break, so the match is copied out
                // first rather than read after release.
                TLIBATTR* a = nullptr;
                if (SUCCEEDED(l->GetLibAttr(&a))) {
                    bool match = a->guid == *libid;
                    l->ReleaseTLibAttr(a);
                    if (match) {
                        // The first match in the order loaded_type_libraries gives is kept; later
                        // ones are never checked.
                        lib = l;
                        break;
                    }
                }
            }
            if (!lib)
                return fail("no such library is loaded; give a version to look in the registry",
                            TYPE_E_LIBNOTREGISTERED);
        }
    }
    // Conversion may throw, and anything caught becomes an HRESULT for the report; the text goes
    // to stdout as raw bytes, with no newline added.
    try {
        std::string text = platform::type_library_text(lib.get());
        std::fwrite(text.data(), 1, text.size(), stdout);
        return 0;
    } catch (...) {
        return fail("the library could not be read", platform::hresult_from_caught_exception());
    }
}

}  // namespace

namespace oletool {

void add_typelib(tools::command_set& commands) {
    // Shared so the option bindings and the run lambda fill and read the same object after
    // add_typelib returns.
    auto a = std::make_shared<typelib_args>();
    auto* cmd = commands.app().add_subcommand(
        "typelib", "Prints a type library, loaded or carried by a library, as IDL-like text");
    cmd->add_option("LIBID", a->args, "the library's identifier and optionally its MAJOR.MINOR version")
        ->expected(0, 2);
    cmd->add_option("--file", a->file, "a library file carrying a type library");
    cmd->add_option("--resource", a->resource, "with --file: the type library's resource number")
        ->capture_default_str();
    commands.runs(cmd, [a] { return typelib_command(*a); });
}

}  // namespace oletool
