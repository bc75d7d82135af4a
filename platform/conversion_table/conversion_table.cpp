// Reading the value-conversion reference tables and running their rows.
#include "conversion_table.h"

#include <charconv>
#include <cinttypes>
#include <cstdio>

#include "platform/exact_value_text.h"

namespace platform {

namespace {

// A whole column as an unsigned number no larger than `max` (hex with base 16).
bool read_number(std::string_view s, unsigned long long max, unsigned long long& out, int base = 10) {
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out, base);
    return !s.empty() && ec == std::errc() && end == s.data() + s.size() && out <= max;
}

std::string hex32(HRESULT hr) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08" PRIx32, static_cast<std::uint32_t>(hr));
    return buf;
}

}  // namespace

std::vector<conversion_row> read_conversion_table(std::istream& in, std::vector<std::string>& errors) {
    std::vector<conversion_row> rows;
    std::string line;
    std::size_t number = 0;
    auto fail = [&](const char* why) { errors.push_back("line " + std::to_string(number) + ": " + why); };
    while (std::getline(in, line)) {
        ++number;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (number == 1 || line.empty()) continue;  // the header
        std::vector<std::string> cols;
        std::size_t start = 0;
        for (;;) {
            const auto tab = line.find('\t', start);
            cols.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
            if (tab == std::string::npos) break;
            start = tab + 1;
        }
        if (cols.size() != 7) {
            fail("expected 7 tab-separated columns");
            continue;
        }
        conversion_row row;
        row.line = number;
        unsigned long long u = 0;
        if (!read_number(cols[0], 0xFFFF, u)) {
            fail("bad src_vt");
            continue;
        }
        row.src_vt = static_cast<VARTYPE>(u);
        row.src = cols[1];
        if (!read_number(cols[2], 0xFFFF, u)) {
            fail("bad dst_vt");
            continue;
        }
        row.dst_vt = static_cast<VARTYPE>(u);
        if (cols[3].size() < 3 || cols[3].compare(0, 2, "0x") != 0 ||
            !read_number(std::string_view(cols[3]).substr(2), 0xFFFFFFFFull, u, 16)) {
            fail("bad hresult");
            continue;
        }
        row.hr = static_cast<HRESULT>(static_cast<std::uint32_t>(u));
        if (!cols[4].empty()) {
            if (!read_number(cols[4], 0xFFFF, u)) {
                fail("bad result_vt");
                continue;
            }
            row.has_result_vt = true;
            row.result_vt = static_cast<VARTYPE>(u);
        }
        row.result = cols[5];
        if (cols[6] != "1" && cols[6] != "2") {
            fail("bad tier");
            continue;
        }
        row.tier = cols[6] == "1" ? 1 : 2;
        rows.push_back(std::move(row));
    }
    return rows;
}

conversion_outcome run_conversion_row(const conversion_row& row) {
    conversion_outcome o;
    auto describe = [](HRESULT hr, bool has_vt, VARTYPE vt, const std::string& value) {
        std::string s = hex32(hr);
        // Appended piece by piece: GCC 12 at -O3 warns falsely (-Wrestrict) on a literal
        // prepended to a temporary.
        if (has_vt) s.append(1, ' ').append(std::to_string(vt)).append(1, ' ').append(value);
        return s;
    };
    o.expected = describe(row.hr, row.has_result_vt, row.result_vt, row.result);
    VARIANT src;
    if (FAILED(parse_exact_value_text(row.src_vt, row.src, &src))) {
        o.got = "unreadable source value";
        return o;
    }
    VARIANT dst;
    VariantInit(&dst);
    const HRESULT hr = VariantChangeType(&dst, &src, 0, row.dst_vt);
    const bool ok = SUCCEEDED(hr);
    const std::string value = ok ? exact_value_text(dst) : std::string();
    o.got = describe(hr, ok, dst.vt, value);
    o.matches = hr == row.hr && ok == row.has_result_vt &&
                (!ok || (dst.vt == row.result_vt && same_exact_value_text(dst.vt, value, row.result)));
    (void)VariantClear(&dst);
    (void)VariantClear(&src);
    return o;
}

}  // namespace platform
