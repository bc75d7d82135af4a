// The registry editor's text form: export of a key tree and import of such a text.
#include <cstring>
#include <string>
#include <vector>

#include "platform/registry.h"
#include "platform/strings.h"

namespace platform::registry {

namespace {

// Export writes this line first. Import requires it, after trimming, on the first non-blank line.
constexpr std::u16string_view header = u"Windows Registry Editor Version 5.00";

struct root_name {
    std::u16string_view short_name, long_name;
    HKEY key;
};
// `parse_key_path` tries these in order, each by short or long name, case-insensitively. Export
// always writes the long name.
const root_name roots[] = {
    {u"HKLM", u"HKEY_LOCAL_MACHINE", HKEY_LOCAL_MACHINE},
    {u"HKCU", u"HKEY_CURRENT_USER", HKEY_CURRENT_USER},
    {u"HKCR", u"HKEY_CLASSES_ROOT", HKEY_CLASSES_ROOT},
    {u"HKU", u"HKEY_USERS", HKEY_USERS},
};

// A root missing from the table gives an empty prefix.
std::u16string_view long_name_of(HKEY root) {
    for (const auto& r : roots)
        if (r.key == root) return r.long_name;
    return u"";
}

// Backslash and quote are each preceded by a backslash, and `read_quoted` undoes this by taking
// any escaped character literally. For example, a"b\c is written as "a\"b\\c".
void append_quoted(std::u16string& out, std::u16string_view s) {
    out += u'"';
    for (char16_t ch : s) {
        if (ch == u'\\' || ch == u'"') out += u'\\';
        out += ch;
    }
    out += u'"';
}

// Bytes are written as lowercase digit pairs with a comma after every byte but the last. Empty
// data writes nothing.
void append_hex(std::u16string& out, const std::vector<BYTE>& data) {
    static constexpr char16_t digits[] = u"0123456789abcdef";
    // Lines wrap near 80 columns with a trailing backslash, as the registry editor writes them.
    std::size_t column = out.size() - (out.rfind(u'\n') == std::u16string::npos ? 0 : out.rfind(u'\n') + 1);
    for (std::size_t i = 0; i < data.size(); ++i) {
        out += digits[data[i] >> 4];
        out += digits[data[i] & 0xF];
        column += 2;
        if (i + 1 < data.size()) {
            out += u',';
            ++column;
            // A break comes only after a comma, as a backslash, CRLF and two spaces, so the next
            // line starts at column 2. Import joins such lines back together.
            if (column > 76) {
                out += u"\\\r\n  ";
                column = 2;
            }
        }
    }
}

// A REG_SZ is written as a quoted string only when that form gives back the same bytes.
bool plain_string(const std::vector<BYTE>& data, std::u16string& text) {
    // The bytes must be whole UTF-16 units ending in one NUL, with no other NUL, CR or LF. For
    // example, bytes 68 00 69 00 00 00 give "hi". Import adds exactly one NUL back, so the bytes
    // survive the round trip. A string without its terminator falls through to hex(1).
    if (data.size() < 2 || data.size() % 2) return false;
    text.assign(data.size() / 2, u'\0');
    std::memcpy(text.data(), data.data(), data.size());
    if (text.back() != u'\0') return false;
    text.pop_back();
    for (char16_t ch : text)
        if (ch == u'\0' || ch == u'\r' || ch == u'\n') return false;
    return true;
}

void append_value(std::u16string& out, std::u16string_view name, DWORD type, const std::vector<BYTE>& data) {
    // The empty name is the default value and is written as @.
    if (name.empty()) out += u'@';
    else append_quoted(out, name);
    out += u'=';
    std::u16string text;
    if (type == REG_SZ && plain_string(data, text)) {
        append_quoted(out, text);
    } else if (type == REG_DWORD && data.size() == 4) {
        DWORD v;
        std::memcpy(&v, data.data(), 4);
        out += utf8_to_utf16(format("dword:%08x", v));
    } else {
        // For example, type 7 is written as hex(7):.
        out += type == REG_BINARY ? std::u16string(u"hex:") : utf8_to_utf16(format("hex(%x):", type));
        append_hex(out, data);
    }
    out += u"\r\n";
}

// One key's section: its name and values.
LSTATUS append_key(std::u16string& out, HKEY k, const std::u16string& path) {
    out += u'[' + path + u"]\r\n";
    DWORD values = 0, max_name = 0, max_data = 0;
    // The maxima size the buffers once: names get one extra unit for the NUL, and data gets the
    // largest byte length. Any failure returns with the section partly written.
    if (LSTATUS r = RegQueryInfoKey(k, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, &max_name,
                                    &max_data, nullptr, nullptr);
        r != ERROR_SUCCESS)
        return r;
    std::vector<char16_t> name(max_name + 1);
    std::vector<BYTE> data(max_data);
    for (DWORD i = 0; i < values; ++i) {
        DWORD cch = max_name + 1, cb = max_data, type = 0;
        if (LSTATUS r = RegEnumValue(k, i, name.data(), &cch, nullptr, &type, data.data(), &cb); r != ERROR_SUCCESS)
            return r;
        append_value(out, std::u16string_view(name.data(), cch), type,
                     std::vector<BYTE>(data.begin(), data.begin() + cb));
    }
    // A blank line ends each section.
    out += u"\r\n";
    return ERROR_SUCCESS;
}

std::vector<std::u16string> subkey_names(HKEY k) {
    std::vector<std::u16string> names;
    // The buffer holds names of up to 255 units plus the NUL. Any status other than success,
    // including ERROR_NO_MORE_ITEMS, ends the list.
    char16_t name[256];
    for (DWORD i = 0;; ++i) {
        DWORD cch = 256;
        if (RegEnumKeyEx(k, i, name, &cch, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        names.emplace_back(name, cch);
    }
    return names;
}

// ---- reading ----

struct import_error {
    LSTATUS code;
    std::string message;
};

[[noreturn]] void bad_line(std::size_t line, const std::string& why, LSTATUS code = ERROR_INVALID_PARAMETER) {
    // The message carries the 1-based line number and ends up in `import_text`'s error text.
    throw import_error{code, "line " + std::to_string(line) + ": " + why};
}

std::u16string_view trim(std::u16string_view s) {
    while (!s.empty() && (s.front() == u' ' || s.front() == u'\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == u' ' || s.back() == u'\t' || s.back() == u'\r')) s.remove_suffix(1);
    return s;
}

// Reads a quoted string at the start of `s` (after its opening quote is checked), leaving `s` after the closing quote.
std::u16string read_quoted(std::u16string_view& s, std::size_t line) {
    std::u16string r;
    // Scanning starts at 1, past the opening quote. A backslash that is the last character is kept
    // as an ordinary character, and the text then fails as unterminated. For example, "a\"b"=x
    // gives a"b and leaves =x.
    std::size_t i = 1;
    for (; i < s.size(); ++i) {
        if (s[i] == u'\\' && i + 1 < s.size()) {
            r += s[++i];
        } else if (s[i] == u'"') {
            s.remove_prefix(i + 1);
            return r;
        } else {
            r += s[i];
        }
    }
    bad_line(line, "unterminated quoted string");
}

int hex_digit(char16_t c) {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    return -1;
}

// Digit pairs are separated by commas, with spaces or tabs allowed around them, and a trailing
// comma is accepted. For example, "0a, FF," gives the bytes 10 and 255.
std::vector<BYTE> read_hex_bytes(std::u16string_view s, std::size_t line) {
    std::vector<BYTE> out;
    while (true) {
        s = trim(s);
        if (s.empty()) break;
        if (s.size() < 2 || hex_digit(s[0]) < 0 || hex_digit(s[1]) < 0) bad_line(line, "expected a pair of hex digits");
        out.push_back(static_cast<BYTE>(hex_digit(s[0]) * 16 + hex_digit(s[1])));
        s.remove_prefix(2);
        s = trim(s);
        if (s.empty()) break;
        if (s[0] != u',') bad_line(line, "expected ',' between hex bytes");
        s.remove_prefix(1);
    }
    return out;
}

// `lines_` are views into the caller's text, which must outlive the importer. `current_` is the
// key that value lines write to, and the destructor closes it.
class importer {
public:
    importer(std::u16string_view text) {
        // A leading byte-order mark is skipped so it cannot spoil the header match.
        if (!text.empty() && text.front() == u'\uFEFF') text.remove_prefix(1);
        while (!text.empty()) {
            const auto nl = text.find(u'\n');
            lines_.push_back(text.substr(0, nl));
            if (nl == std::u16string_view::npos) break;
            text.remove_prefix(nl + 1);
        }
    }
    ~importer() { close_current(); }

    void run() {
        std::size_t i = 0;
        while (i < lines_.size() && trim(lines_[i]).empty()) ++i;
        if (i == lines_.size() || trim(lines_[i]) != header)
            bad_line(i + 1, "not a registry file (the first line must be 'Windows Registry Editor Version 5.00')");
        // Errors on a joined value report the number of its first line.
        for (++i; i < lines_.size(); ++i) {
            const std::size_t number = i + 1;
            std::u16string_view line = trim(lines_[i]);
            if (line.empty() || line.front() == u';') continue;
            if (line.front() == u'[') {
                key_line(line, number);
                continue;
            }
            // Hex data continues over lines that end in a backslash.
            std::u16string joined(line);
            // For example, "hex:01,02,\" followed by "  03" joins into "hex:01,02,03".
            while (!joined.empty() && joined.back() == u'\\' && i + 1 < lines_.size()) {
                joined.pop_back();
                joined += trim(lines_[++i]);
            }
            if (joined.empty()) continue;  // a lone continuation mark, joined with a blank line
            value_line(joined, number);
        }
    }

private:
    void close_current() {
        if (current_) RegCloseKey(current_);
        current_ = nullptr;
    }

    void key_line(std::u16string_view line, std::size_t number) {
        if (line.back() != u']') bad_line(number, "a key line must end with ']'");
        line = line.substr(1, line.size() - 2);
        // [-path] deletes the key and everything below it.
        const bool remove = !line.empty() && line.front() == u'-';
        if (remove) line.remove_prefix(1);
        HKEY root{};
        std::u16string sub;
        if (!parse_key_path(line, root, sub)) bad_line(number, "unknown root key in '" + utf16_to_utf8(line) + "'");
        // The previous key is closed before any removal. Value lines following a removal therefore
        // have no current key and fail.
        close_current();
        if (remove) {
            if (sub.empty()) bad_line(number, "a root key cannot be deleted");
            const LSTATUS r = RegDeleteTree(root, sub.c_str());
            // Deleting a key that does not exist is not an error.
            if (r != ERROR_SUCCESS && r != ERROR_FILE_NOT_FOUND) bad_line(number, "cannot delete the key", r);
            return;
        }
        const LSTATUS r = RegCreateKeyEx(root, sub.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &current_, nullptr);
        if (r == ERROR_INVALID_PARAMETER)
            bad_line(number, "cannot create the key: a name longer than 255 characters, or more than 512 levels deep",
                     r);
        if (r != ERROR_SUCCESS) bad_line(number, "cannot create the key (error " + std::to_string(r) + ")", r);
    }

    void value_line(std::u16string_view line, std::size_t number) {
        if (!current_) bad_line(number, "a value outside any key");
        std::u16string name;
        // The caller never passes an empty line, so `front` is always valid here.
        if (line.front() == u'@') {
            line.remove_prefix(1);
        } else if (line.front() == u'"') {
            name = read_quoted(line, number);
        } else {
            bad_line(number, "expected '@' or a quoted value name");
        }
        line = trim(line);
        if (line.empty() || line.front() != u'=') bad_line(number, "expected '=' after the value name");
        line = trim(line.substr(1));

        DWORD type = REG_SZ;
        std::vector<BYTE> data;
        // A value of - deletes the value, and a missing value is not an error.
        if (line == u"-") {
            const LSTATUS r = RegDeleteValue(current_, name.c_str());
            if (r != ERROR_SUCCESS && r != ERROR_FILE_NOT_FOUND) bad_line(number, "cannot delete the value", r);
            return;
        } else if (!line.empty() && line.front() == u'"') {
            std::u16string text = read_quoted(line, number);
            if (!trim(line).empty()) bad_line(number, "text after the closing quote");
            // The string is stored with one NUL terminator: "hi" becomes 6 bytes.
            data.resize((text.size() + 1) * 2);
            std::memcpy(data.data(), text.c_str(), data.size());
        } else if (line.starts_with(u"dword:")) {
            line.remove_prefix(6);
            if (line.empty() || line.size() > 8) bad_line(number, "a dword has 1 to 8 hex digits");
            DWORD v = 0;
            for (char16_t ch : line) {
                if (hex_digit(ch) < 0) bad_line(number, "a dword has 1 to 8 hex digits");
                v = v * 16 + static_cast<DWORD>(hex_digit(ch));
            }
            type = REG_DWORD;
            data.resize(4);
            std::memcpy(data.data(), &v, 4);
        } else if (line.starts_with(u"hex")) {
            line.remove_prefix(3);
            type = REG_BINARY;
            if (!line.empty() && line.front() == u'(') {
                const auto close = line.find(u')');
                // The type has 1 to 8 hex digits, so `close` must fall between 2 and 9. For
                // example, hex(7): gives type 7, and hex: alone gives REG_BINARY.
                if (close == std::u16string_view::npos || close == 1 || close > 9) bad_line(number, "bad hex(type)");
                type = 0;
                for (char16_t ch : line.substr(1, close - 1)) {
                    if (hex_digit(ch) < 0) bad_line(number, "bad hex(type)");
                    type = type * 16 + static_cast<DWORD>(hex_digit(ch));
                }
                line.remove_prefix(close + 1);
            }
            if (line.empty() || line.front() != u':') bad_line(number, "expected ':' after hex");
            data = read_hex_bytes(line.substr(1), number);
        } else {
            bad_line(number, "unknown value form");
        }
        const LSTATUS r = RegSetValueEx(current_, name.c_str(), 0, type, data.data(), static_cast<DWORD>(data.size()));
        if (r != ERROR_SUCCESS) bad_line(number, "cannot write the value (error " + std::to_string(r) + ")", r);
    }

    std::vector<std::u16string_view> lines_;
    HKEY current_ = nullptr;
};

}  // namespace

bool parse_key_path(std::u16string_view path, HKEY& root, std::u16string& subkey) {
    // The first segment names the root and the rest is the subkey, with trailing backslashes
    // removed. For example, "hkcu\Software\" gives HKEY_CURRENT_USER and "Software". A path
    // without a backslash gives an empty subkey.
    const auto cut = path.find(u'\\');
    const auto first = path.substr(0, cut);
    for (const auto& r : roots) {
        if (equals_nocase(first, r.short_name) || equals_nocase(first, r.long_name)) {
            root = r.key;
            subkey = cut == std::u16string_view::npos ? std::u16string() : std::u16string(path.substr(cut + 1));
            while (!subkey.empty() && subkey.back() == u'\\') subkey.pop_back();
            return true;
        }
    }
    return false;
}

LSTATUS export_text(const std::u16string& path, std::u16string& out) noexcept {
    try {
        HKEY root{};
        std::u16string sub;
        if (!parse_key_path(path, root, sub)) return ERROR_BAD_PATHNAME;
        // The requested key is opened once up front, so its error is returned before anything is
        // written to `out`.
        HKEY top = nullptr;
        if (LSTATUS r = RegOpenKeyEx(root, sub.c_str(), 0, KEY_READ, &top); r != ERROR_SUCCESS) return r;
        RegCloseKey(top);

        out.assign(header);
        out += u"\r\n\r\n";
        // Depth-first, each key opened from its parent's handle: one open and one read of names
        // and values per key, however deep the tree.
        struct level {
            HKEY key;
            std::u16string path;
            std::vector<std::u16string> children;
            std::size_t next = 0;
        };
        std::vector<level> stack;
        // On an early return or a throw, `closer` closes the handles still on the stack. Popped
        // levels were already closed and are no longer in it.
        struct closer {
            std::vector<level>& stack;
            ~closer() {
                for (level& l : stack) RegCloseKey(l.key);
            }
        } close_on_exit{stack};
        auto enter = [&](HKEY parent, const std::u16string& name, std::u16string path) -> LSTATUS {
            stack.reserve(stack.size() + 1);  // the handle below is held by the stack before anything else may throw
            HKEY k = nullptr;
            if (LSTATUS r = RegOpenKeyEx(parent, name.c_str(), 0, KEY_READ, &k); r != ERROR_SUCCESS) return r;
            stack.push_back({k, std::move(path), {}});
            if (LSTATUS r = append_key(out, k, stack.back().path); r != ERROR_SUCCESS) return r;
            stack.back().children = subkey_names(k);
            return ERROR_SUCCESS;
        };
        const std::u16string prefix(long_name_of(root));
        // Children are visited in enumeration order, which is case-folded name order, and each
        // section is written before its subkeys.
        LSTATUS r = enter(root, sub, sub.empty() ? prefix : prefix + u'\\' + sub);
        while (r == ERROR_SUCCESS && !stack.empty()) {
            level& top = stack.back();
            if (top.next == top.children.size()) {
                RegCloseKey(top.key);
                stack.pop_back();
                continue;
            }
            const HKEY parent = top.key;
            // The name is copied, not referenced, because `enter`'s `push_back` can reallocate the
            // stack and invalidate references into `children`.
            const std::u16string name = top.children[top.next++];
            r = enter(parent, name, top.path + u'\\' + name);
        }
        return r;
    } catch (const std::bad_alloc&) {
        return ERROR_OUTOFMEMORY;
    }
}

LSTATUS import_text(std::u16string_view text, std::string* error) noexcept {
    try {
        std::string message;
        // The whole import runs in one transaction. An `import_error` returns its nonzero code, so
        // nothing from a failed import is committed.
        const LSTATUS r = transaction([&]() -> LSTATUS {
            try {
                // The temporary importer is destroyed inside the transaction, which closes its
                // open key there.
                importer(text).run();
                return ERROR_SUCCESS;
            } catch (const import_error& e) {
                message = e.message;
                return e.code;
            }
        });
        if (error)
            *error = r == ERROR_SUCCESS ? std::string() : message.empty() ? "error " + std::to_string(r) : message;
        return r;
    } catch (const std::bad_alloc&) {
        return ERROR_OUTOFMEMORY;
    }
}

}  // namespace platform::registry
