// The registry script reader: a tokenizer with one token of lookahead and a parser
// that keeps open blocks on its own stack, so nesting depth costs no recursion.
#include <cstring>

#include "platform/strings.h"
#include "registrar/script.h"

namespace platform::registrar {

namespace {

struct parse_failure {
    std::size_t line;
    std::string message;
};

[[noreturn]] void fail(std::size_t line, std::string message) { throw parse_failure{line, std::move(message)}; }

// Built by appending: GCC 12 at -O3 takes a literal prepended to a temporary string for an
// overlapping copy (a false -Wrestrict).
std::string quote(std::u16string_view s) {
    const std::string text = utf16_to_utf8(s);
    std::string quoted;
    quoted.reserve(text.size() + 2);
    quoted.append(1, '\'').append(text).append(1, '\'');
    return quoted;
}

enum class token_kind { end, word, quoted, open, close, equals };

struct token {
    token_kind kind = token_kind::end;
    std::u16string text;
    std::size_t line = 0;
    // An unquoted word may be a keyword; a quoted one is always a name.
    bool is(std::u16string_view keyword) const { return kind == token_kind::word && equals_nocase(text, keyword); }
};

bool is_space(char16_t c) {
    return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n' || c == u'\f' || c == u'\v' || c == 0xFEFF;
}

class tokenizer {
public:
    tokenizer(std::u16string_view text, const replacements& items) : text_(text), items_(items) {}

    const token& peek() {
        if (!peeked_) {
            ahead_ = read();
            peeked_ = true;
        }
        return ahead_;
    }
    token next() {
        peek();
        peeked_ = false;
        return std::move(ahead_);
    }
    std::size_t line() const { return line_; }

private:
    token read() {
        while (pos_ < text_.size() && is_space(text_[pos_])) {
            if (text_[pos_] == u'\n') ++line_;
            ++pos_;
        }
        token t;
        t.line = line_;
        if (pos_ >= text_.size()) return t;
        if (text_[pos_] == u'\'') {
            t.kind = token_kind::quoted;
            ++pos_;
            std::u16string raw;
            while (true) {
                if (pos_ >= text_.size()) fail(t.line, "unterminated quoted string");
                const char16_t c = text_[pos_++];
                if (c == u'\'') {
                    if (pos_ < text_.size() && text_[pos_] == u'\'') {
                        raw += u'\'';  // a doubled quote stands for one
                        ++pos_;
                        continue;
                    }
                    break;
                }
                if (c == u'\n') ++line_;
                raw += c;
            }
            t.text = expand(raw, t.line);
            return t;
        }
        if (text_[pos_] == u'=') {
            ++pos_;
            t.kind = token_kind::equals;
            return t;
        }
        const std::size_t start = pos_;
        while (pos_ < text_.size() && !is_space(text_[pos_]) && text_[pos_] != u'=') ++pos_;
        const std::u16string_view raw = text_.substr(start, pos_ - start);
        if (raw == u"{") {
            t.kind = token_kind::open;
        } else if (raw == u"}") {
            t.kind = token_kind::close;
        } else {
            t.kind = token_kind::word;
            t.text = expand(raw, t.line);
        }
        return t;
    }

    // %NAME% becomes its replacement item, %% a single %.
    std::u16string expand(std::u16string_view raw, std::size_t line) const {
        std::u16string out;
        for (std::size_t i = 0; i < raw.size(); ++i) {
            if (raw[i] != u'%') {
                out += raw[i];
                continue;
            }
            const auto close = raw.find(u'%', i + 1);
            if (close == std::u16string_view::npos) fail(line, "unterminated replacement in " + quote(raw));
            const auto name = raw.substr(i + 1, close - i - 1);
            if (name.empty()) {
                out += u'%';
            } else {
                const std::u16string* item = nullptr;
                for (const auto& [key, value] : items_)
                    if (equals_nocase(key, name)) item = &value;
                if (!item) fail(line, "unknown replacement %" + utf16_to_utf8(name) + "%");
                out += *item;
            }
            i = close;
        }
        return out;
    }

    std::u16string_view text_;
    const replacements& items_;
    std::size_t pos_ = 0;
    std::size_t line_ = 1;
    token ahead_;
    bool peeked_ = false;
};

int hex_value(char16_t c) {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    return -1;
}

std::vector<BYTE> wide_bytes(const std::u16string& s) {
    std::vector<BYTE> b(s.size() * sizeof(char16_t));
    if (!b.empty()) std::memcpy(b.data(), s.data(), b.size());
    return b;
}

// A d value: decimal (optionally negative, stored as its 32-bit two's complement) or &H hex.
DWORD parse_number(const std::u16string& text, std::size_t line) {
    const auto bad = [&] { fail(line, "bad number " + quote(text)); };
    std::u16string_view s = text;
    if (s.size() > 2 && s[0] == u'&' && (s[1] == u'H' || s[1] == u'h')) {
        s.remove_prefix(2);
        if (s.size() > 8) bad();
        DWORD v = 0;
        for (char16_t c : s) {
            if (hex_value(c) < 0) bad();
            v = v * 16 + static_cast<DWORD>(hex_value(c));
        }
        return v;
    }
    const bool negative = !s.empty() && s.front() == u'-';
    if (negative) s.remove_prefix(1);
    if (s.empty() || s.size() > 10) bad();
    std::uint64_t v = 0;
    for (char16_t c : s) {
        if (c < u'0' || c > u'9') bad();
        v = v * 10 + static_cast<std::uint64_t>(c - u'0');
    }
    if (negative ? v > 0x80000000ull : v > 0xFFFFFFFFull) bad();
    return negative ? static_cast<DWORD>(0u - static_cast<DWORD>(v)) : static_cast<DWORD>(v);
}

script_value parse_value(tokenizer& in, std::u16string name) {
    const token type = in.next();
    if (type.kind != token_kind::word) fail(type.line, "expected a value type (s, d, b or m)");
    const token value = in.next();
    if (value.kind != token_kind::word && value.kind != token_kind::quoted)
        fail(value.line, "expected a value after type " + quote(type.text));
    script_value v{std::move(name), REG_NONE, {}};
    if (type.is(u"s")) {
        v.type = REG_SZ;
        v.data = wide_bytes(value.text + u'\0');
    } else if (type.is(u"d")) {
        v.type = REG_DWORD;
        const DWORD n = parse_number(value.text, value.line);
        v.data.resize(4);
        std::memcpy(v.data.data(), &n, 4);
    } else if (type.is(u"b")) {
        v.type = REG_BINARY;
        if (value.text.size() % 2)
            fail(value.line, "bad binary value " + quote(value.text) + " (hex digits come in pairs)");
        for (std::size_t i = 0; i < value.text.size(); i += 2) {
            const int hi = hex_value(value.text[i]), lo = hex_value(value.text[i + 1]);
            if (hi < 0 || lo < 0) fail(value.line, "bad binary value " + quote(value.text));
            v.data.push_back(static_cast<BYTE>(hi * 16 + lo));
        }
    } else if (type.is(u"m")) {
        v.type = REG_MULTI_SZ;
        // The strings are separated by the two characters \0.
        std::u16string joined;
        std::u16string_view rest = value.text;
        while (true) {
            const auto cut = rest.find(u"\\0");
            joined += rest.substr(0, cut);
            joined += u'\0';
            if (cut == std::u16string_view::npos) break;
            rest.remove_prefix(cut + 2);
        }
        joined += u'\0';
        v.data = wide_bytes(joined);
    } else {
        fail(type.line, "unknown value type " + quote(type.text) + " (expected s, d, b or m)");
    }
    return v;
}

HKEY root_key(const std::u16string& name) {
    struct entry {
        std::u16string_view short_name, long_name;
        HKEY key;
    };
    static const entry roots[] = {
        {u"HKCR", u"HKEY_CLASSES_ROOT", HKEY_CLASSES_ROOT},
        {u"HKCU", u"HKEY_CURRENT_USER", HKEY_CURRENT_USER},
        {u"HKLM", u"HKEY_LOCAL_MACHINE", HKEY_LOCAL_MACHINE},
        {u"HKU", u"HKEY_USERS", HKEY_USERS},
    };
    for (const auto& r : roots)
        if (equals_nocase(name, r.short_name) || equals_nocase(name, r.long_name)) return r.key;
    return nullptr;
}

void parse(tokenizer& in, script& out) {
    // Open blocks: npos for a root block, else the key whose block it is.
    constexpr std::size_t root_block = static_cast<std::size_t>(-1);
    struct open_block {
        std::size_t key;
        std::size_t line;
    };
    std::vector<open_block> stack;
    auto add_child = [&](std::size_t index) {
        if (stack.back().key == root_block) out.roots.back().keys.push_back(index);
        else out.keys[stack.back().key].children.push_back(index);
    };

    while (true) {
        token t = in.next();
        if (stack.empty()) {
            // Top level: a root and its block.
            if (t.kind == token_kind::end) return;
            if (t.kind == token_kind::close) fail(t.line, "unbalanced braces: '}' without a matching '{'");
            if (t.kind != token_kind::word) fail(t.line, "expected a root key (HKCR, HKCU, HKLM or HKU)");
            HKEY root = root_key(t.text);
            if (!root) fail(t.line, "unknown root key " + quote(t.text));
            const token open = in.next();
            if (open.kind != token_kind::open) fail(open.line, "expected '{' after root key " + quote(t.text));
            out.roots.push_back({root, {}});
            stack.push_back({root_block, t.line});
            continue;
        }
        switch (t.kind) {
        case token_kind::end:
            fail(in.line(),
                 "unbalanced braces: '{' opened on line " + std::to_string(stack.back().line) + " is not closed");
        case token_kind::close: stack.pop_back(); continue;
        case token_kind::open: fail(t.line, "unexpected '{' (a block follows a key name)");
        case token_kind::equals: fail(t.line, "unexpected '=' (expected a key name)");
        default: break;
        }
        if (t.is(u"val")) {
            if (stack.back().key == root_block) fail(t.line, "a value needs a key (val directly under a root)");
            const token name = in.next();
            if (name.kind != token_kind::word && name.kind != token_kind::quoted)
                fail(name.line, "expected a value name after val");
            if (in.next().kind != token_kind::equals)
                fail(name.line, "expected '=' after value name " + quote(name.text));
            out.keys[stack.back().key].values.push_back(parse_value(in, name.text));
            continue;
        }
        key_mode mode = key_mode::plain;
        if (t.is(u"NoRemove")) mode = key_mode::no_remove;
        else if (t.is(u"ForceRemove")) mode = key_mode::force_remove;
        else if (t.is(u"Delete")) mode = key_mode::remove;
        if (mode != key_mode::plain) {
            t = in.next();
            if (t.kind != token_kind::word && t.kind != token_kind::quoted) fail(t.line, "expected a key name");
            if (t.is(u"NoRemove") || t.is(u"ForceRemove") || t.is(u"Delete") || t.is(u"val"))
                fail(t.line, "unexpected " + quote(t.text) + " (one of NoRemove, ForceRemove, Delete per key)");
        }
        if (t.text.empty()) fail(t.line, "a key name cannot be empty");
        script_key key;
        key.name = t.text;
        key.mode = mode;
        key.line = t.line;
        if (in.peek().kind == token_kind::equals) {
            in.next();
            key.values.push_back(parse_value(in, u""));
        }
        const std::size_t index = out.keys.size();
        out.keys.push_back(std::move(key));
        add_child(index);
        if (in.peek().kind == token_kind::open) {
            const token open = in.next();
            stack.push_back({index, open.line});
        }
    }
}

}  // namespace

std::optional<script_error> parse_script(std::u16string_view text, const replacements& items, script& out) {
    out = {};
    try {
        tokenizer in(text, items);
        parse(in, out);
        return std::nullopt;
    } catch (const parse_failure& f) {
        out = {};
        return script_error{f.line, f.message};
    }
}

std::u16string decode_script(const std::vector<BYTE>& bytes) {
    std::u16string text;
    if (bytes.size() >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE) {
        for (std::size_t i = 2; i + 1 < bytes.size(); i += 2)
            text += static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8));
    } else {
        std::string_view s(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        if (s.starts_with("\xEF\xBB\xBF")) s.remove_prefix(3);
        text = utf8_to_utf16(s);
    }
    while (!text.empty() && text.back() == u'\0') text.pop_back();
    return text;
}

}  // namespace platform::registrar
