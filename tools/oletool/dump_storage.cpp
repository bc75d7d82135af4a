// oletool dump-storage FILE: one line per element of a compound file, depth first in the
// stored order: "storage<TAB>path<TAB>{class id}" or "stream<TAB>path<TAB>size<TAB>hex bytes".
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "command.h"
#include "platform/alloc.h"
#include "platform/com.h"
#include "platform/storage.h"
#include "platform/strings.h"

namespace {

using platform::com_ptr;

// One element still to print: the open storage that holds it (kept so the element can later be
// opened by name), the parent's printed path, and the element's raw name and STGTY type.
struct pending {
    com_ptr<IStorage> parent;
    std::string path;
    std::u16string name;
    DWORD type;
};

std::string child_path(const std::string& parent, const std::u16string& name) {
    // The root's children get "/name" and deeper elements "parent/name": child_path("/", u"A")
    // gives "/A", and child_path("/A", u"B") gives "/A/B".
    return (parent == "/" ? parent : parent + "/") + platform::utf16_to_utf8(name);
}

int fail(const char* what, const std::string& path, HRESULT hr) {
    return oletool::report("oletool dump-storage", std::string(what) + " " + path, hr);
}

// Lists a storage's children, in enumeration order, onto the work stack so the first comes off first.
HRESULT push_children(const com_ptr<IStorage>& stg, const std::string& path, std::vector<pending>& work) {
    com_ptr<IEnumSTATSTG> en;
    HRESULT hr = stg->EnumElements(0, nullptr, 0, en.put());
    if (FAILED(hr)) return hr;
    std::vector<pending> kids;
    STATSTG st;
    ULONG got = 0;
    // Next hands over one STATSTG at a time; the name it allocates is freed as soon as it is
    // copied, and a null name becomes an empty one.
    while (en->Next(1, &st, &got) == S_OK && got == 1) {
        kids.push_back({stg, path, st.pwcsName ? std::u16string(st.pwcsName) : std::u16string(), st.type});
        CoTaskMemFree(st.pwcsName);
    }
    // Pushed in reverse so that the back of the stack, which dump_storage pops first, is the first
    // child enumerated: for children A then B the stack ends B, A, and A prints first.
    for (auto it = kids.rbegin(); it != kids.rend(); ++it) work.push_back(std::move(*it));
    return S_OK;
}

int dump_storage(const std::string& path) {
    com_ptr<IStorage> root;
    std::u16string file = platform::utf8_to_utf16(path);
    // Opened for reading with writers denied, so the file cannot change while it is walked.
    HRESULT hr = StgOpenStorage(file.c_str(), nullptr, STGM_READ | STGM_SHARE_DENY_WRITE, nullptr, 0, root.put());
    if (FAILED(hr)) return fail("cannot open", path, hr);

    // Output is gathered in one string and written in chunks of about a megabyte (see the check at
    // the end of the loop) rather than line by line.
    std::string out;
    auto flush = [&] {
        std::fwrite(out.data(), 1, out.size(), stdout);
        out.clear();
    };
    auto storage_line = [&](IStorage* stg, const std::string& path) -> HRESULT {
        STATSTG st;
        HRESULT h = stg->Stat(&st, STATFLAG_NONAME);
        if (FAILED(h)) return h;
        out += "storage\t" + path + "\t" + platform::to_string(st.clsid) + "\n";
        return S_OK;
    };
    // The root's line, with path "/", always comes before any of its children.
    if (FAILED(hr = storage_line(root.get(), "/"))) return fail("cannot read", "/", hr);
    std::vector<pending> work;
    if (FAILED(hr = push_children(root, "/", work))) return fail("cannot list", "/", hr);
    static const char hex[] = "0123456789abcdef";
    std::vector<unsigned char> buf;
    while (!work.empty()) {
        pending p = std::move(work.back());
        work.pop_back();
        std::string path = child_path(p.path, p.name);
        if (p.type == STGTY_STREAM) {
            com_ptr<IStream> s;
            hr = p.parent->OpenStream(p.name.c_str(), nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, s.put());
            if (FAILED(hr)) return fail("cannot open", path, hr);
            STATSTG st;
            if (FAILED(hr = s->Stat(&st, STATFLAG_NONAME))) return fail("cannot read", path, hr);
            // The whole stream is read in a single call into a buffer sized from Stat; a short
            // read counts as a failure and is reported as STG_E_READFAULT when Read itself
            // succeeded.
            buf.resize(st.cbSize.QuadPart);
            ULONG got = 0;
            // An empty stream skips Read and prints size 0 with an empty hex field.
            if (!buf.empty() &&
                (FAILED(hr = s->Read(buf.data(), static_cast<ULONG>(buf.size()), &got)) || got != buf.size()))
                return fail("cannot read", path, FAILED(hr) ? hr : STG_E_READFAULT);
            out += "stream\t" + path + "\t" + std::to_string(buf.size()) + "\t";
            // Two lowercase hex digits per byte, high nibble first: the byte 0xA7 prints as "a7".
            for (unsigned char c : buf) {
                out += hex[c >> 4];
                out += hex[c & 15];
            }
            out += "\n";
        } else {
            com_ptr<IStorage> sub;
            hr =
                p.parent->OpenStorage(p.name.c_str(), nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, nullptr, 0, sub.put());
            if (FAILED(hr)) return fail("cannot open", path, hr);
            if (FAILED(hr = storage_line(sub.get(), path))) return fail("cannot read", path, hr);
            // A substorage's children go on top of the stack, so its whole subtree prints before
            // its next sibling.
            if (FAILED(hr = push_children(sub, path, work))) return fail("cannot list", path, hr);
        }
        if (out.size() > (1u << 20)) flush();
    }
    flush();
    // The exit status becomes 1 when flushing standard output fails.
    return std::fflush(stdout) == 0 ? 0 : 1;
}

}  // namespace

namespace oletool {

void add_dump_storage(tools::command_set& commands) {
    auto file = std::make_shared<std::string>();
    auto* cmd = commands.app().add_subcommand("dump-storage",
                                              "Prints a compound file's tree, class identifiers and stream bytes");
    cmd->add_option("FILE", *file, "the compound file")->required();
    commands.runs(cmd, [file] { return dump_storage(*file); });
}

}  // namespace oletool
