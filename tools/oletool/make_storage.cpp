// oletool make-storage DUMP OUT [--sector 512|4096]: the inverse of dump-storage. Writes a
// compound file holding exactly the tree, class identifiers and stream bytes of a dump.
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "command.h"
#include "platform/com.h"
#include "platform/storage.h"
#include "platform/strings.h"

namespace {

using platform::com_ptr;

// Splits on every tab and keeps empty fields: "a\t\tb" gives "a", "", "b", and a line without tabs
// gives one field.
std::vector<std::string> split_tabs(const std::string& line) {
    std::vector<std::string> f;
    std::string::size_type start = 0;
    for (;;) {
        auto tab = line.find('\t', start);
        f.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
        if (tab == std::string::npos) return f;
        start = tab + 1;
    }
}

// The text needs an even length, and digits of either case are accepted: "0aFF" decodes to 0x0A,
// 0xFF, while "abc" fails on its length; empty text gives no bytes and true.
bool decode_hex(const std::string& s, std::vector<unsigned char>& out) {
    if (s.size() % 2) return false;
    out.resize(s.size() / 2);
    auto digit = [](char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    for (std::size_t i = 0; i < out.size(); ++i) {
        int hi = digit(s[2 * i]), lo = digit(s[2 * i + 1]);
        if (hi < 0 || lo < 0) return false;
        out[i] = static_cast<unsigned char>(hi * 16 + lo);
    }
    return true;
}

int make_storage(const std::string& dump, const std::string& target, unsigned sector) {
    const std::string files[] = {dump, target};
    std::ifstream in(files[0], std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "oletool make-storage: cannot read %s\n", files[0].c_str());
        return 1;
    }
    com_ptr<IStorage> root;
    std::u16string out = platform::utf8_to_utf16(files[1]);
    // Transacted, so the elements built below reach OUT through the Commit at the end.
    HRESULT hr = platform::create_docfile(
        out.c_str(), STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE | STGM_TRANSACTED, sector, root.put());
    if (FAILED(hr)) return oletool::report("oletool make-storage", "cannot create " + files[1], hr);
    // Maps the path of every storage created so far to its open storage, so a later line can find
    // its parent; at the start only "/" is there.
    std::unordered_map<std::string, com_ptr<IStorage>> storages{{"/", root}};
    std::string line;
    std::size_t line_no = 0;
    std::vector<unsigned char> bytes;
    auto bad = [&](const char* why) {
        std::fprintf(stderr, "oletool make-storage: %s:%zu: %s\n", files[0].c_str(), line_no, why);
        return 1;
    };
    while (std::getline(in, line)) {
        ++line_no;
        if (line.empty()) continue;
        auto f = split_tabs(line);
        // Every line needs at least three fields and a path that starts from "/".
        if (f.size() < 3 || f[1].empty() || f[1][0] != '/')
            return bad("expected storage or stream, a path from /, and values");
        const std::string& path = f[1];
        std::string parent = "/", name;
        // The path is split at its last slash: "/A/B" gives parent "/A" and name "B", "/A" gives
        // parent "/" and name "A", and "/" itself keeps parent "/" and an empty name.
        if (path != "/") {
            auto slash = path.rfind('/');
            parent = slash == 0 ? "/" : path.substr(0, slash);
            name = path.substr(slash + 1);
        }
        auto it = storages.find(parent);
        // Lines must list a parent before its elements, as dump-storage prints them; streams never
        // enter the map, so a path below a stream also fails here.
        if (it == storages.end()) return bad("the parent storage is not listed before its element");
        std::u16string wname = platform::utf8_to_utf16(name);
        if (f[0] == "storage" && f.size() == 3) {
            auto clsid = platform::parse_guid(std::string_view(f[2]));
            if (!clsid) return bad("malformed class identifier");
            // The "/" line reuses the root and only sets its class; any other storage is created
            // anew, and STGM_FAILIFTHERE makes a repeated path fail.
            com_ptr<IStorage> stg = path == "/" ? root : nullptr;
            if (!stg) {
                hr = it->second->CreateStorage(wname.c_str(), STGM_READWRITE | STGM_SHARE_EXCLUSIVE | STGM_FAILIFTHERE,
                                               0, 0, stg.put());
                if (FAILED(hr)) return bad("cannot create the storage");
            }
            if (FAILED(stg->SetClass(*clsid))) return bad("cannot set the class identifier");
            storages[path] = stg;
        } else if (f[0] == "stream" && f.size() == 4 && path != "/") {
            // The size field must equal the decoded byte count written as decimal: size "3" with
            // "abcdef" passes, while "03" with the same bytes does not.
            if (!decode_hex(f[3], bytes) || std::to_string(bytes.size()) != f[2])
                return bad("the bytes do not match the size");
            com_ptr<IStream> s;
            hr = it->second->CreateStream(wname.c_str(), STGM_READWRITE | STGM_SHARE_EXCLUSIVE | STGM_FAILIFTHERE, 0, 0,
                                          s.put());
            if (FAILED(hr)) return bad("cannot create the stream");
            ULONG written = 0;
            // An empty stream is created but never written.
            if (!bytes.empty() &&
                (FAILED(s->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &written)) || written != bytes.size()))
                return bad("cannot write the stream");
        } else {
            return bad("expected storage or stream, a path from /, and values");
        }
    }
    // Drops the map's references to the storages, the root's included, so that only `root` is
    // still held when it commits.
    storages.clear();
    hr = root->Commit(STGC_DEFAULT);
    if (FAILED(hr)) return oletool::report("oletool make-storage", "cannot write " + files[1], hr);
    return 0;
}

}  // namespace

namespace oletool {

void add_make_storage(tools::command_set& commands) {
    struct args {
        std::string dump, out;
        unsigned sector = 512;
    };
    auto a = std::make_shared<args>();
    auto* cmd =
        commands.app().add_subcommand("make-storage", "Writes a compound file from a dump in dump-storage's form");
    cmd->add_option("DUMP", a->dump, "the dump: one line per element")->required();
    cmd->add_option("OUT", a->out, "the compound file to write")->required();
    // Only 512 or 4096 is accepted, with 512 when --sector is absent; the value goes to
    // create_docfile.
    cmd->add_option("--sector", a->sector, "the sector size")->check(CLI::IsMember({512u, 4096u}));
    commands.runs(cmd, [a] { return make_storage(a->dump, a->out, a->sector); });
}

}  // namespace oletool
