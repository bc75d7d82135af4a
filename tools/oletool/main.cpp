// oletool: inspect and check the platform from the command line.
#include <cstdio>
#include <string>
#include <vector>

#include "command.h"

namespace oletool {

int report(const char* prefix, const std::string& what, HRESULT hr, int status) {
    std::fprintf(stderr, "%s: %s: %s\n", prefix, what.c_str(), platform::describe_error(hr).c_str());
    return status;
}

}  // namespace oletool

int main(int argc, char** argv) {
    CLI::App app{"oletool: inspect and check the platform (compound files, the registry, type libraries, conversions)"};
    app.require_subcommand(1);
    tools::command_set commands(app);
    oletool::add_convert_table(commands);
    oletool::add_dump_storage(commands);
    oletool::add_make_storage(commands);
    oletool::add_reg(commands);
    oletool::add_regsvr(commands);
    oletool::add_typelib(commands);
    if (argc < 2) {
        std::fputs(app.help().c_str(), stderr);
        return 2;
    }
    // `reg ... -ve` (the key's default value) is the registry tools' own spelling of --ve.
    std::vector<std::string> args;
    for (int i = argc - 1; i >= 1; --i) args.emplace_back(std::string_view(argv[i]) == "-ve" ? "--ve" : argv[i]);
    try {
        app.parse(args);  // CLI11 takes the arguments last first
    } catch (const CLI::ParseError& e) {
        // Usage errors exit with 2, as they always did; --help exits with 0.
        const int code = app.exit(e);
        return code == 0 ? 0 : 2;
    }
    return commands.status();
}
