#pragma once
// Helpers shared by the storage tests: the dump form of a tree, and short stream I/O.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/alloc.h"
#include "platform/com.h"
#include "platform/storage.h"
#include "platform/strings.h"

namespace storage_test {

using platform::com_ptr;

constexpr DWORD rw = STGM_READWRITE | STGM_SHARE_EXCLUSIVE;
constexpr DWORD ro = STGM_READ | STGM_SHARE_EXCLUSIVE;

inline std::vector<std::uint8_t> read_all(IStream* s) {
    STATSTG st;
    EXPECT_EQ(s->Stat(&st, STATFLAG_NONAME), S_OK);
    std::vector<std::uint8_t> b(st.cbSize.QuadPart);
    LARGE_INTEGER zero{};
    EXPECT_EQ(s->Seek(zero, STREAM_SEEK_SET, nullptr), S_OK);
    ULONG got = 0;
    if (!b.empty()) {
        EXPECT_EQ(s->Read(b.data(), static_cast<ULONG>(b.size()), &got), S_OK);
    }
    EXPECT_EQ(got, b.size());
    return b;
}

inline std::vector<std::uint8_t> read_stream(IStorage* stg, const char16_t* name) {
    com_ptr<IStream> s;
    HRESULT hr = stg->OpenStream(name, nullptr, ro, 0, s.put());
    EXPECT_EQ(hr, S_OK);
    if (FAILED(hr)) return {};
    return read_all(s.get());
}

inline void write_stream(IStorage* stg, const char16_t* name, const std::vector<std::uint8_t>& bytes) {
    com_ptr<IStream> s;
    ASSERT_EQ(stg->CreateStream(name, rw | STGM_CREATE, 0, 0, s.put()), S_OK);
    ULONG n = 0;
    if (!bytes.empty()) {
        ASSERT_EQ(s->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &n), S_OK);
    }
    EXPECT_EQ(n, bytes.size());
}

inline std::vector<std::uint8_t> pattern(std::size_t n, unsigned seed = 1) {
    std::vector<std::uint8_t> b(n);
    std::uint32_t x = seed * 2654435761u + 1;
    for (auto& c : b) {
        x = x * 1103515245u + 12345u;
        c = static_cast<std::uint8_t>(x >> 16);
    }
    return b;
}

// Child names in enumeration order.
inline std::vector<std::u16string> names(IStorage* stg) {
    std::vector<std::u16string> r;
    com_ptr<IEnumSTATSTG> en;
    EXPECT_EQ(stg->EnumElements(0, nullptr, 0, en.put()), S_OK);
    if (!en) return r;
    STATSTG st;
    while (en->Next(1, &st, nullptr) == S_OK) {
        r.emplace_back(st.pwcsName);
        CoTaskMemFree(st.pwcsName);
    }
    return r;
}

// The tree in the dump form: "storage\tpath\t{clsid}" / "stream\tpath\tsize\thex", depth first.
inline std::string dump(IStorage* root) {
    using kids_t = std::vector<std::pair<std::u16string, DWORD>>;
    auto children_reversed = [](IStorage* s) {
        kids_t k;
        com_ptr<IEnumSTATSTG> en;
        EXPECT_EQ(s->EnumElements(0, nullptr, 0, en.put()), S_OK);
        STATSTG st;
        while (en && en->Next(1, &st, nullptr) == S_OK) {
            k.emplace_back(st.pwcsName, st.type);
            CoTaskMemFree(st.pwcsName);
        }
        return kids_t(k.rbegin(), k.rend());
    };
    std::string out;
    auto storage_line = [&](IStorage* s, const std::string& path) {
        STATSTG st;
        EXPECT_EQ(s->Stat(&st, STATFLAG_NONAME), S_OK);
        out += "storage\t" + path + "\t" + platform::to_string(st.clsid) + "\n";
    };
    static const char hex[] = "0123456789abcdef";
    struct frame {
        com_ptr<IStorage> stg;
        std::string prefix;
        kids_t rest;
    };
    storage_line(root, "/");
    std::vector<frame> frames;
    frames.push_back({com_ptr<IStorage>(root), "/", children_reversed(root)});
    while (!frames.empty()) {
        if (frames.back().rest.empty()) {
            frames.pop_back();
            continue;
        }
        auto [name, type] = frames.back().rest.back();
        frames.back().rest.pop_back();
        com_ptr<IStorage> parent = frames.back().stg;
        std::string path = frames.back().prefix + platform::utf16_to_utf8(name);
        if (type == STGTY_STREAM) {
            auto b = read_stream(parent.get(), name.c_str());
            out += "stream\t" + path + "\t" + std::to_string(b.size()) + "\t";
            for (auto c : b) {
                out += hex[c >> 4];
                out += hex[c & 15];
            }
            out += "\n";
        } else {
            com_ptr<IStorage> sub;
            EXPECT_EQ(parent->OpenStorage(name.c_str(), nullptr, ro, nullptr, 0, sub.put()), S_OK);
            if (!sub) continue;
            storage_line(sub.get(), path);
            frames.push_back({sub, path + "/", children_reversed(sub.get())});
        }
    }
    return out;
}

}  // namespace storage_test
