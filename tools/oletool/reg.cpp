// oletool reg: read and change the registry, and move key trees in and out as
// registry editor text.
#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "command.h"
#include "platform/registry.h"
#include "platform/strings.h"

namespace {

using platform::utf16_to_utf8;
using platform::utf8_to_utf16;

// "<what>: <meaning> (error N)": the registry's plain error numbers, named from the platform's table.
int fail(const std::string& what, LSTATUS r) {
    // Writes the message on stderr and always returns 1, which becomes the exit status of every
    // registry failure.
    std::fprintf(stderr, "oletool reg: %s: %s\n", what.c_str(), platform::describe_status(r).c_str());
    return 1;
}

// Any type outside these seven prints as REG_UNKNOWN.
const char* type_name(DWORD t) {
    switch (t) {
    case REG_NONE: return "REG_NONE";
    case REG_SZ: return "REG_SZ";
    case REG_EXPAND_SZ: return "REG_EXPAND_SZ";
    case REG_BINARY: return "REG_BINARY";
    case REG_DWORD: return "REG_DWORD";
    case REG_MULTI_SZ: return "REG_MULTI_SZ";
    case REG_QWORD: return "REG_QWORD";
    default: return "REG_UNKNOWN";
    }
}

// The inverse of type_name over the seven known names, matched with exact case, so "reg_sz" and
// "REG_UNKNOWN" both give nullopt.
std::optional<DWORD> type_from_name(const std::string& s) {
    for (DWORD t : {REG_SZ, REG_EXPAND_SZ, REG_MULTI_SZ, REG_DWORD, REG_QWORD, REG_BINARY, REG_NONE})
        if (s == type_name(t)) return t;
    return std::nullopt;
}

// The bytes are read as UTF-16 units first, dropping an odd last byte; strings stop at their first
// null through c_str, so stored "A\0B" shows as "A".
std::string show_data(DWORD type, const std::vector<BYTE>& data) {
    std::u16string text(data.size() / 2, u'\0');
    std::memcpy(text.data(), data.data(), text.size() * 2);
    switch (type) {
    case REG_SZ:
    case REG_EXPAND_SZ: return utf16_to_utf8(std::u16string_view(text.c_str()));
    case REG_MULTI_SZ: {
        while (!text.empty() && text.back() == u'\0') text.pop_back();
        std::string r;
        for (char16_t ch : text) r += ch == u'\0' ? std::string("\\0") : utf16_to_utf8(std::u16string(1, ch));
        return r;
    }
    case REG_DWORD:
        // A DWORD or QWORD whose data has the wrong length falls through to hex, as every other
        // type does.
        if (data.size() == 4) {
            DWORD v;
            std::memcpy(&v, data.data(), 4);
            return platform::format("0x%x", v);
        }
        break;
    case REG_QWORD:
        if (data.size() == 8) {
            std::uint64_t v;
            std::memcpy(&v, data.data(), 8);
            return platform::format("0x%" PRIx64, v);
        }
        break;
    default: break;
    }
    std::string r;
    // Two uppercase hex digits per byte with no separators: bytes 0x01, 0xAB print "01AB".
    for (BYTE b : data) r += platform::format("%02X", b);
    return r;
}

// One set of options is filled by CLI11 for whichever reg subcommand runs; an unset `value` means
// the command acts on the key, and an empty one means the key's default value.
struct options {
    std::string key;
    std::optional<std::u16string> value;  // -v NAME, or empty for -ve
    std::optional<std::string> type, data;
    bool recurse = false, utf8 = false;
    std::vector<std::string> rest;
};

bool split_key(const std::string& key, HKEY& root, std::u16string& sub) {
    return platform::registry::parse_key_path(utf8_to_utf16(key), root, sub);
}

// Any root other than the first three prints as HKEY_USERS.
std::string root_long_name(HKEY root) {
    if (root == HKEY_LOCAL_MACHINE) return "HKEY_LOCAL_MACHINE";
    if (root == HKEY_CURRENT_USER) return "HKEY_CURRENT_USER";
    if (root == HKEY_CLASSES_ROOT) return "HKEY_CLASSES_ROOT";
    return "HKEY_USERS";
}

// Prints one key's values (or just `only`) in the layout `name    TYPE    data`.
LSTATUS print_key(HKEY k, const std::string& path, const std::optional<std::u16string>& only) {
    std::printf("%s\n", path.c_str());
    for (DWORD i = 0;; ++i) {
        char16_t name[16384];
        // Sizes are in UTF-16 units for the name and bytes for the data; this first call passes no
        // data buffer and only learns the name, type and data size `cb`.
        DWORD cch = 16384, type = 0, cb = 0;
        LSTATUS r = RegEnumValue(k, i, name, &cch, nullptr, &type, nullptr, &cb);
        if (r == ERROR_NO_MORE_ITEMS) break;
        if (r != ERROR_SUCCESS) return r;
        const std::u16string n(name, cch);
        // The -v filter compares case-insensitively, so -v foo prints a value named "Foo".
        if (only && !platform::equals_nocase(*only, n)) continue;
        std::vector<BYTE> data(cb);
        // The first call overwrote `cch` with the name's length, so it is reset to the full buffer
        // before the second call fetches the data.
        cch = 16384;
        if ((r = RegEnumValue(k, i, name, &cch, nullptr, &type, data.data(), &cb)) != ERROR_SUCCESS) return r;
        // The second call may report fewer bytes than the first, so the buffer shrinks to what it
        // returned.
        data.resize(cb);
        std::printf("    %s    %s    %s\n", n.empty() ? "(Default)" : utf16_to_utf8(n).c_str(), type_name(type),
                    show_data(type, data).c_str());
    }
    return ERROR_SUCCESS;
}

int do_query(const options& o) {
    HKEY root{};
    std::u16string sub;
    if (!split_key(o.key, root, sub)) return fail("unknown root in " + o.key, ERROR_BAD_PATHNAME);
    if (o.value) {
        HKEY k = nullptr;
        if (LSTATUS r = RegOpenKeyEx(root, sub.c_str(), 0, KEY_READ, &k); r != ERROR_SUCCESS) return fail(o.key, r);
        // The value is probed first, so a missing value is reported as an error instead of
        // printing just the key's path.
        const LSTATUS q = RegQueryValueEx(k, o.value->c_str(), nullptr, nullptr, nullptr, nullptr);
        const std::string path = root_long_name(root) + (sub.empty() ? "" : "\\" + utf16_to_utf8(sub));
        LSTATUS r = q == ERROR_SUCCESS ? print_key(k, path, o.value) : q;
        RegCloseKey(k);
        return r == ERROR_SUCCESS ? 0 : fail(o.key + " value '" + utf16_to_utf8(*o.value) + "'", r);
    }
    // Keys and their subkeys, depth first, without recursion.
    std::vector<std::u16string> pending{sub};
    // Marks the starting key: each later key is preceded by a blank line, and without -s only the
    // starting key's direct subkeys are listed.
    bool first = true;
    while (!pending.empty()) {
        const std::u16string rel = std::move(pending.back());
        pending.pop_back();
        HKEY k = nullptr;
        const std::string path = root_long_name(root) + (rel.empty() ? "" : "\\" + utf16_to_utf8(rel));
        if (LSTATUS r = RegOpenKeyEx(root, rel.c_str(), 0, KEY_READ, &k); r != ERROR_SUCCESS) return fail(path, r);
        if (!first) std::printf("\n");
        LSTATUS r = print_key(k, path, std::nullopt);
        std::vector<std::u16string> children;
        // Subkey names are gathered only if printing succeeded, and gathering stops at the first
        // failed call, ERROR_NO_MORE_ITEMS included.
        for (DWORD i = 0; r == ERROR_SUCCESS; ++i) {
            char16_t name[256];
            DWORD cch = 256;
            if (RegEnumKeyEx(k, i, name, &cch, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
            children.emplace_back(name, cch);
        }
        RegCloseKey(k);
        if (r != ERROR_SUCCESS) return fail(path, r);
        // Without -s the starting key's subkeys are printed as full paths after a blank line and
        // nothing is pushed, so the loop ends; with -s they are pushed in reverse so the first
        // enumerated is visited next, each as a path relative to the root.
        if (o.recurse || first) {
            if (!o.recurse) {
                if (!children.empty()) std::printf("\n");
                for (auto& c : children) std::printf("%s\\%s\n", path.c_str(), utf16_to_utf8(c).c_str());
            } else {
                for (auto it = children.rbegin(); it != children.rend(); ++it)
                    pending.push_back(rel.empty() ? *it : rel + u'\\' + *it);
            }
        }
        first = false;
    }
    return 0;
}

// Turns -d text into the raw bytes of `type`, or nullopt when the text does not fit that type.
std::optional<std::vector<BYTE>> encode(DWORD type, const std::string& text) {
    std::vector<BYTE> out;
    auto wide = [&](std::u16string s) {
        out.resize(s.size() * 2);
        std::memcpy(out.data(), s.data(), out.size());
    };
    auto number = [&](int bytes) -> bool {
        // strtoull with base 0 reads "16", "0x10" and "020" all as 16; a leading '-' is refused
        // here because strtoull would wrap it, and any trailing character or ERANGE also fails.
        if (text.empty() || text[0] == '-') return false;
        errno = 0;
        char* end = nullptr;
        const unsigned long long v = std::strtoull(text.c_str(), &end, 0);
        // Four-byte values above 0xFFFFFFFF fail; eight-byte values are bounded only by strtoull's
        // own range.
        if (errno || *end || (bytes == 4 && v > 0xFFFFFFFFull)) return false;
        out.resize(bytes);
        std::memcpy(out.data(), &v, bytes);  // little-endian
        return true;
    };
    switch (type) {
    case REG_SZ:
    // Strings are stored with their terminating null: "ab" becomes 6 bytes.
    case REG_EXPAND_SZ: wide(utf8_to_utf16(text) + u'\0'); return out;
    case REG_MULTI_SZ: {
        std::u16string s;
        std::size_t start = 0;
        while (true) {
            // Items are split at each literal \0: "a\0b" becomes a, null, b, null, then the final
            // null; empty text gives one empty item, that is, 4 zero bytes.
            const auto cut = text.find("\\0", start);
            s += utf8_to_utf16(text.substr(start, cut - start)) + u'\0';
            if (cut == std::string::npos) break;
            start = cut + 2;
        }
        wide(s + u'\0');
        return out;
    }
    case REG_DWORD: return number(4) ? std::optional(out) : std::nullopt;
    case REG_QWORD: return number(8) ? std::optional(out) : std::nullopt;
    default:
        // Every other type, REG_BINARY and REG_NONE included, takes hex pairs; the isxdigit checks
        // reject pairs that sscanf alone accepts, such as "+1".
        if (text.size() % 2) return std::nullopt;
        for (std::size_t i = 0; i < text.size(); i += 2) {
            unsigned v = 0;
            if (std::sscanf(text.substr(i, 2).c_str(), "%2x", &v) != 1 ||
                !std::isxdigit(static_cast<unsigned char>(text[i])) ||
                !std::isxdigit(static_cast<unsigned char>(text[i + 1])))
                return std::nullopt;
            out.push_back(static_cast<BYTE>(v));
        }
        return out;
    }
}

int do_set(const options& o) {
    HKEY root{};
    std::u16string sub;
    if (!split_key(o.key, root, sub)) return fail("unknown root in " + o.key, ERROR_BAD_PATHNAME);
    // Without -t the type is REG_SZ; 0xFFFFFFFF marks a name type_from_name did not know.
    const DWORD type = o.type ? type_from_name(*o.type).value_or(0xFFFFFFFFu) : REG_SZ;
    if (type == 0xFFFFFFFFu) return fail("unknown type " + *o.type, ERROR_INVALID_PARAMETER);
    std::optional<std::vector<BYTE>> data;
    if (o.value) {
        // With a value name but no -d the data is empty text: REG_SZ then stores just a null,
        // while REG_DWORD fails.
        data = encode(type, o.data.value_or(""));
        if (!data)
            return fail("data '" + o.data.value_or("") + "' is not a valid " + type_name(type),
                        ERROR_INVALID_PARAMETER);
    } else if (o.data || o.type) {
        return fail("-t and -d need the value's name (-v NAME or -ve)", ERROR_INVALID_PARAMETER);
    }
    HKEY k = nullptr;
    // Opens or creates the key; without a value name, that is all set does.
    if (LSTATUS r = RegCreateKeyEx(root, sub.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr);
        r != ERROR_SUCCESS)
        return fail(o.key, r);
    LSTATUS r = ERROR_SUCCESS;
    if (data) r = RegSetValueEx(k, o.value->c_str(), 0, type, data->data(), static_cast<DWORD>(data->size()));
    RegCloseKey(k);
    return r == ERROR_SUCCESS ? 0 : fail(o.key, r);
}

int do_delete(const options& o) {
    HKEY root{};
    std::u16string sub;
    if (!split_key(o.key, root, sub)) return fail("unknown root in " + o.key, ERROR_BAD_PATHNAME);
    if (!o.value) {
        // Without -v the whole subtree is deleted, so a bare root is refused before RegDeleteTree
        // is called.
        if (sub.empty()) return fail("a root key cannot be deleted", ERROR_ACCESS_DENIED);
        LSTATUS r = RegDeleteTree(root, sub.c_str());
        return r == ERROR_SUCCESS ? 0 : fail(o.key, r);
    }
    HKEY k = nullptr;
    if (LSTATUS r = RegOpenKeyEx(root, sub.c_str(), 0, KEY_ALL_ACCESS, &k); r != ERROR_SUCCESS) return fail(o.key, r);
    LSTATUS r = RegDeleteValue(k, o.value->c_str());
    RegCloseKey(k);
    return r == ERROR_SUCCESS ? 0 : fail(o.key + " value '" + utf16_to_utf8(*o.value) + "'", r);
}

int do_export(const options& o) {
    std::u16string text;
    if (LSTATUS r = platform::registry::export_text(utf8_to_utf16(o.key), text); r != ERROR_SUCCESS)
        return fail(o.key, r);
    std::string bytes;
    if (o.utf8) {
        bytes = utf16_to_utf8(text);
    } else {
        // The registry editor's own files: UTF-16 little-endian with a byte order mark.
        bytes = "\xFF\xFE";
        // Each UTF-16 unit is written low byte first, then high byte.
        for (char16_t ch : text) {
            bytes += static_cast<char>(ch & 0xFF);
            bytes += static_cast<char>(ch >> 8);
        }
    }
    // `rest` holds at most one FILE; none, or "-", sends the text to standard output.
    const std::string file = o.rest.empty() ? "-" : o.rest[0];
    if (file == "-") {
        std::fwrite(bytes.data(), 1, bytes.size(), stdout);
        return std::fflush(stdout) == 0 ? 0 : 1;
    }
    std::ofstream out(file, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    // The stream is closed before it is checked, so a failure while writing out the last buffered
    // bytes is also caught.
    if (!out) {
        std::fprintf(stderr, "oletool reg: cannot write %s\n", file.c_str());
        return 1;
    }
    return 0;
}

// Accepts UTF-16 little-endian with its byte order mark (as the registry editor writes) or UTF-8.
std::u16string decode(const std::string& bytes) {
    // An FF FE start is read as UTF-16 little-endian pairs, dropping an odd last byte; anything
    // else is taken as UTF-8, with a UTF-8 byte order mark removed first.
    if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
        static_cast<unsigned char>(bytes[1]) == 0xFE) {
        std::u16string r;
        for (std::size_t i = 2; i + 1 < bytes.size(); i += 2)
            r += static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                       (static_cast<unsigned char>(bytes[i + 1]) << 8));
        return r;
    }
    std::string_view v(bytes);
    if (v.starts_with("\xEF\xBB\xBF")) v.remove_prefix(3);
    return utf8_to_utf16(v);
}

int do_import(const std::string& file) {
    std::string bytes;
    if (file == "-") {
        bytes.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
    } else {
        std::ifstream in(file, std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "oletool reg: cannot read %s\n", file.c_str());
            return 1;
        }
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::string error;
    // import_text fills `error` when it fails, and the message then says nothing was imported.
    if (LSTATUS r = platform::registry::import_text(decode(bytes), &error); r != ERROR_SUCCESS) {
        std::fprintf(stderr, "oletool reg: %s: %s; nothing was imported\n", file.c_str(), error.c_str());
        return 1;
    }
    return 0;
}

}  // namespace

namespace oletool {

void add_reg(tools::command_set& commands) {
    // One options struct is shared by every reg subcommand; reg requires exactly one subcommand,
    // so only one set of fields is used per run.
    auto o = std::make_shared<options>();
    // -v is parsed into its own string and copied into `value` only when the command runs, so an
    // empty -v argument leaves `value` unset, the same as no -v.
    auto name = std::make_shared<std::string>();
    auto* reg =
        commands.app().add_subcommand("reg", "Reads and changes the registry ($VS_REGISTRY, or the per-user file)");
    reg->require_subcommand(1);
    const char* key_help = "ROOT\\path, ROOT one of HKLM, HKCU, HKCR, HKU or their long names";
    // -v NAME or -ve (the key's default value); the value's name is taken when the command runs.
    auto value_options = [&](CLI::App* cmd) {
        auto* v = cmd->add_option("-v,--value", *name, "the value's name");
        // --ve sets the default value directly and excludes -v, so giving both is a usage error;
        // main rewrites -ve to --ve before parsing.
        cmd->add_flag_callback(
               "--ve", [o] { o->value = u""; }, "the key's default value (also written -ve)")
            ->excludes(v);
    };
    // Wraps one of the do_ functions into the callback that command_set stores, applying -v before
    // the call.
    auto run = [o, name](int (*command)(const options&)) {
        return [o, name, command] {
            if (!name->empty()) o->value = utf8_to_utf16(*name);
            return command(*o);
        };
    };

    auto* query = reg->add_subcommand("query", "Prints a key's values (and with -s its subkeys'), or one value");
    query->add_option("KEY", o->key, key_help)->required();
    value_options(query);
    query->add_flag("-s", o->recurse, "every subkey too");
    commands.runs(query, run(&do_query));

    auto* set = reg->add_subcommand("set", "Creates a key, and with -v/-ve sets a value");
    set->add_option("KEY", o->key, key_help)->required();
    value_options(set);
    set->add_option("-t,--type", o->type,
                    "REG_SZ (the default), REG_EXPAND_SZ, REG_MULTI_SZ, REG_DWORD, REG_QWORD or REG_BINARY");
    set->add_option("-d,--data", o->data,
                    "the value's data as text (REG_MULTI_SZ: items separated by \\0; REG_BINARY: hex)");
    commands.runs(set, run(&do_set));

    auto* del = reg->add_subcommand("delete", "Deletes a key with everything below it, or with -v/-ve one value");
    del->add_option("KEY", o->key, key_help)->required();
    value_options(del);
    commands.runs(del, run(&do_delete));

    auto* exp =
        reg->add_subcommand("export", "Writes a key and everything below it in the registry editor's text format");
    exp->add_option("KEY", o->key, key_help)->required();
    // expected(0, 1) makes FILE optional, holding one path at most.
    exp->add_option("FILE", o->rest, "where to write it; - or nothing for standard output")->expected(0, 1);
    exp->add_flag("--utf8", o->utf8, "UTF-8 instead of UTF-16 with a byte order mark");
    commands.runs(exp, run(&do_export));

    auto* imp = reg->add_subcommand("import", "Applies a text in that format as one transaction (UTF-16 or UTF-8)");
    // Import reads only its own FILE, never the shared options.
    auto file = std::make_shared<std::string>();
    imp->add_option("FILE", *file, "the text; - for standard input")->required();
    commands.runs(imp, [file] { return do_import(*file); });
}

}  // namespace oletool
