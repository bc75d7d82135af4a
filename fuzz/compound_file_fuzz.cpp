// Fuzz target: compound files from outside bytes. Opens the bytes as a storage, walks every
// element (without recursion: the depth comes from the input), reads every stream to its end
// and states every element. A file that reads whole is saved again by the writer, and the saved
// bytes must open and read to the same tree: the reader and the writer agree.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <tuple>
#include <vector>

#include "platform/alloc.h"
#include "platform/com.h"
#include "platform/storage.h"

namespace {

using platform::com_ptr;

constexpr DWORD read_only = STGM_READ | STGM_SHARE_EXCLUSIVE;

struct element {
    std::u16string path;
    DWORD type = 0;
    CLSID clsid{};
    std::vector<std::uint8_t> data;
    bool operator<(const element& o) const { return std::tie(path, type) < std::tie(o.path, o.type); }
    bool operator==(const element& o) const {
        return path == o.path && type == o.type && clsid == o.clsid && data == o.data;
    }
};

bool read_stream(IStream* stream, std::vector<std::uint8_t>& out) {
    STATSTG st{};
    if (FAILED(stream->Stat(&st, STATFLAG_NONAME))) return false;
    std::uint8_t buffer[65536];
    for (;;) {
        ULONG got = 0;
        if (FAILED(stream->Read(buffer, sizeof buffer, &got))) return false;
        if (got == 0) break;
        out.insert(out.end(), buffer, buffer + got);
    }
    // What a stream reads is what it says it holds.
    if (out.size() != st.cbSize.QuadPart) std::abort();
    return true;
}

// Every element below the root, or false where the bytes stop making sense.
bool walk(IStorage* root, std::vector<element>& out) {
    struct pending {
        com_ptr<IStorage> storage;
        std::u16string path;
    };
    std::vector<pending> todo;
    todo.push_back({com_ptr<IStorage>(root), u""});
    bool whole = true;
    while (!todo.empty()) {
        pending here = std::move(todo.back());
        todo.pop_back();
        STATSTG self{};
        if (FAILED(here.storage->Stat(&self, STATFLAG_NONAME))) return false;
        out.push_back({here.path, STGTY_STORAGE, self.clsid, {}});

        com_ptr<IEnumSTATSTG> items;
        if (FAILED(here.storage->EnumElements(0, nullptr, 0, items.put()))) return false;
        for (;;) {
            STATSTG st{};
            ULONG fetched = 0;
            const HRESULT hr = items->Next(1, &st, &fetched);
            if (FAILED(hr)) return false;
            if (hr != S_OK || fetched != 1) break;
            const std::u16string name = st.pwcsName ? std::u16string(st.pwcsName) : std::u16string();
            CoTaskMemFree(st.pwcsName);
            const std::u16string path = here.path + u"/" + name;
            if (st.type == STGTY_STREAM) {
                com_ptr<IStream> stream;
                element e{path, STGTY_STREAM, {}, {}};
                if (FAILED(here.storage->OpenStream(name.c_str(), nullptr, read_only, 0, stream.put())) ||
                    !read_stream(stream.get(), e.data)) {
                    whole = false;
                    continue;
                }
                out.push_back(std::move(e));
            } else if (st.type == STGTY_STORAGE) {
                com_ptr<IStorage> child;
                if (FAILED(here.storage->OpenStorage(name.c_str(), nullptr, read_only, nullptr, 0, child.put()))) {
                    whole = false;
                    continue;
                }
                todo.push_back({std::move(child), path});
            }
        }
    }
    return whole;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) { return 0; }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    com_ptr<IStorage> root;
    if (FAILED(platform::open_memory_storage(data, size, read_only, root.put()))) return 0;
    std::vector<element> first;
    if (!walk(root.get(), first)) return 0;

    std::vector<std::uint8_t> saved;
    if (FAILED(platform::save_storage_bytes(root.get(), saved))) std::abort();
    root = nullptr;
    com_ptr<IStorage> again;
    if (FAILED(platform::open_memory_storage(saved.data(), saved.size(), read_only, again.put()))) std::abort();
    std::vector<element> second;
    if (!walk(again.get(), second)) std::abort();
    std::sort(first.begin(), first.end());
    std::sort(second.begin(), second.end());
    if (first != second) std::abort();
    return 0;
}
