// oletool: inspect and check the platform from the command line.
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "command.h"

namespace oletool {
namespace {
struct entry {
    const char* usage;
    command_fn fn;
};
std::map<std::string, entry>& commands() {
    static std::map<std::string, entry> m;
    return m;
}
}  // namespace

command_registration::command_registration(const char* name, const char* usage, command_fn fn) {
    commands()[name] = {usage, fn};
}

}  // namespace oletool

int main(int argc, char** argv) {
    auto& cmds = oletool::commands();
    if (argc < 2 || cmds.find(argv[1]) == cmds.end()) {
        std::fprintf(stderr, "usage: oletool COMMAND [ARGS...]\ncommands:\n");
        for (auto& [name, e] : cmds) std::fprintf(stderr, "  %s %s\n", name.c_str(), e.usage);
        return 2;
    }
    std::vector<std::string> args(argv + 2, argv + argc);
    return cmds[argv[1]].fn(args);
}
