#include "variant/date_text.h"

#include <cmath>
#include <ctime>
#include <string_view>

#include "platform/strings.h"
#include "platform/varconv.h"
#include "variant/number_text.h"

namespace platform::variant_detail {

namespace {

// Days from 1 March of year 0 based civil arithmetic (proleptic Gregorian calendar).
long days_from_civil(long y, unsigned m, unsigned d) noexcept {
    y -= m <= 2;
    const long era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + long(doe) - 719468;  // days since 1970-01-01
}

void civil_from_days(long z, long& y, unsigned& m, unsigned& d) noexcept {
    z += 719468;
    const long era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = long(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y += m <= 2;
}

// A few items kept in place; dates have at most a handful of parts.
template <class T, std::size_t N>
struct small_list {
    T items[N];
    std::size_t count = 0;
    bool push_back(const T& t) noexcept {
        if (count == N) return false;
        items[count++] = t;
        return true;
    }
    std::size_t size() const noexcept { return count; }
    bool empty() const noexcept { return count == 0; }
    T& operator[](std::size_t i) noexcept { return items[i]; }
    const T& operator[](std::size_t i) const noexcept { return items[i]; }
    T& back() noexcept { return items[count - 1]; }
    const T* begin() const noexcept { return items; }
    const T* end() const noexcept { return items + count; }
};

constexpr long kEpochOffset = 25569;  // days from 1899-12-30 to 1970-01-01

bool is_leap(long y) noexcept { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }
unsigned days_in_month(long y, unsigned m) noexcept {
    static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && is_leap(y) ? 29 : kDays[m - 1];
}

void append_ascii(std::u16string& s, const char* text) {
    for (; *text; ++text) s.push_back(static_cast<char16_t>(*text));
}

constexpr const char* kMonths[] = {"january", "february", "march",     "april",   "may",      "june",
                                   "july",    "august",   "september", "october", "november", "december"};

int current_year() noexcept {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    return tm.tm_year + 1900;
}

}  // namespace

HRESULT format_date(double date, ULONG flags, std::u16string& out) {
    out.clear();
    if (!std::isfinite(date) || !date_in_range(date)) return E_INVALIDARG;
    long day = static_cast<long>(std::trunc(date));
    long seconds = std::lround(std::fabs(date - double(day)) * 86400.0);
    // A time that rounds up to midnight moves to the next day and is still written
    // ("12:00:00 AM"): the value has a time of day, even if it rounds to none.
    const bool rounded_to_midnight = seconds >= 86400;
    if (rounded_to_midnight) {
        seconds -= 86400;
        ++day;
    }
    const bool show_date = !(flags & VAR_TIMEVALUEONLY) && (day != 0 || (flags & VAR_DATEVALUEONLY));
    const bool show_time = !(flags & VAR_DATEVALUEONLY) && (seconds != 0 || rounded_to_midnight || !show_date);
    char buf[64];
    if (show_date) {
        long y;
        unsigned m, d;
        civil_from_days(day - kEpochOffset, y, m, d);
        std::snprintf(buf, sizeof buf, "%u/%u/%ld", m, d, y);
        append_ascii(out, buf);
    }
    if (show_time) {
        const long h = seconds / 3600, mi = seconds / 60 % 60, s = seconds % 60;
        std::snprintf(buf, sizeof buf, "%s%ld:%02ld:%02ld %s", show_date ? " " : "", h % 12 == 0 ? 12 : h % 12, mi, s,
                      h < 12 ? "AM" : "PM");
        append_ascii(out, buf);
    }
    return S_OK;
}

HRESULT parse_date(std::u16string_view text, double& out) {
    out = 0;
    struct token {
        enum kind_t { number, month, am, pm } kind;
        long value;
        int width;
        char16_t sep;  // the separator that follows: 0 at the end
    };
    small_list<token, 16> tokens;
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n && is_space(text[i])) ++i;
    while (i < n) {
        const char16_t c = text[i];
        if (c >= u'0' && c <= u'9') {
            long v = 0;
            int w = 0;
            for (; i < n && text[i] >= u'0' && text[i] <= u'9'; ++i, ++w)
                if (v < 100000) v = v * 10 + (text[i] - u'0');
            if (!tokens.push_back({token::number, v, w, 0})) return DISP_E_TYPEMISMATCH;
        } else if ((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z')) {
            char letters[16];
            std::size_t length = 0;
            for (; i < n && ((text[i] >= u'a' && text[i] <= u'z') || (text[i] >= u'A' && text[i] <= u'Z')); ++i)
                if (length < sizeof letters) letters[length++] = static_cast<char>(to_lower(text[i]));
            const std::string_view word(letters, length);
            if (word == "am" || word == "a") {
                if (!tokens.push_back({token::am, 0, 0, 0})) return DISP_E_TYPEMISMATCH;
            } else if (word == "pm" || word == "p") {
                if (!tokens.push_back({token::pm, 0, 0, 0})) return DISP_E_TYPEMISMATCH;
            } else {
                int month = 0;
                for (int k = 0; k < 12 && !month; ++k) {
                    const std::string_view full = kMonths[k];
                    if (word == full || (word.size() == 3 && full.compare(0, 3, word) == 0) ||
                        (word == "sept" && k == 8))
                        month = k + 1;
                }
                if (!month) return DISP_E_TYPEMISMATCH;
                if (!tokens.push_back({token::month, month, 0, 0})) return DISP_E_TYPEMISMATCH;
            }
        } else {
            return DISP_E_TYPEMISMATCH;
        }
        // One separator (with white space around it) may follow.
        char16_t sep = 0;
        while (i < n && is_space(text[i])) {
            sep = u' ';
            ++i;
        }
        if (i < n && (text[i] == u'/' || text[i] == u'-' || text[i] == u',' || text[i] == u'.' || text[i] == u':')) {
            sep = text[i++];
            while (i < n && is_space(text[i])) ++i;
        }
        if (i < n && sep == 0 && tokens.back().kind == token::number) {
            // "12abc": letters glued to digits are only allowed for AM/PM.
            const char16_t next = text[i];
            if (!((next == u'a' || next == u'A' || next == u'p' || next == u'P'))) return DISP_E_TYPEMISMATCH;
        }
        tokens.back().sep = i < n ? sep : 0;
    }
    if (tokens.empty()) return DISP_E_TYPEMISMATCH;

    // The time: numbers joined by ':' (or a lone h.mm pair), with an optional AM/PM.
    long hour = 0, minute = 0, second = 0;
    bool have_time = false;
    int ampm = 0;
    small_list<token, 16> date_parts;
    for (std::size_t k = 0; k < tokens.size(); ++k) {
        const token& t = tokens[k];
        if (t.kind == token::am || t.kind == token::pm) {
            if (ampm) return DISP_E_TYPEMISMATCH;
            ampm = t.kind == token::am ? 1 : 2;
            continue;
        }
        if (t.kind == token::number && (t.sep == u':' || t.sep == u'.') && k + 1 < tokens.size() &&
            tokens[k + 1].kind == token::number && !have_time) {
            have_time = true;
            hour = t.value;
            minute = tokens[++k].value;
            if (tokens[k].sep == t.sep && k + 1 < tokens.size() && tokens[k + 1].kind == token::number)
                second = tokens[++k].value;
            if (tokens[k].sep == u':' || tokens[k].sep == u'.') return DISP_E_TYPEMISMATCH;
            continue;
        }
        if (t.kind == token::number && ampm == 0 && k + 1 < tokens.size() &&
            (tokens[k + 1].kind == token::am || tokens[k + 1].kind == token::pm) && !have_time) {
            have_time = true;  // "5 PM"
            hour = t.value;
            continue;
        }
        date_parts.push_back(t);
    }
    if (ampm) {
        if (!have_time || hour < 1 || hour > 12) return DISP_E_TYPEMISMATCH;
        hour = hour % 12 + (ampm == 2 ? 12 : 0);
    }
    if (hour > 23 || minute > 59 || second > 59) return DISP_E_TYPEMISMATCH;

    long days = 0;
    if (!date_parts.empty()) {
        long month = 0, day = 1, year = -1;
        small_list<long, 16> numbers;
        small_list<int, 16> widths;
        int month_words = 0;
        for (const token& t : date_parts) {
            if (t.kind == token::month) {
                month = t.value;
                ++month_words;
            } else {
                numbers.push_back(t.value);
                widths.push_back(t.width);
            }
        }
        if (month_words > 1 || numbers.size() > 3) return DISP_E_TYPEMISMATCH;
        if (month_words) {
            if (numbers.size() == 2) {
                day = numbers[0];
                year = numbers[1];
            } else if (numbers.size() == 1) {
                if (numbers[0] >= 1 && numbers[0] <= 31 && widths[0] <= 2) day = numbers[0];
                else year = numbers[0];
            } else {
                return DISP_E_TYPEMISMATCH;
            }
        } else if (numbers.size() == 3) {
            if (widths[0] >= 3) {  // year first: 2023-03-15
                year = numbers[0];
                month = numbers[1];
                day = numbers[2];
            } else {
                month = numbers[0];
                day = numbers[1];
                year = numbers[2];
            }
        } else if (numbers.size() == 2) {
            month = numbers[0];
            if (numbers[1] >= 1 && numbers[1] <= 31 && widths[1] <= 2) {
                day = numbers[1];
            } else {
                year = numbers[1];
            }
        } else {
            return DISP_E_TYPEMISMATCH;  // a lone number is not a date
        }
        if (year < 0) year = current_year();
        else if (year < 30) year += 2000;
        else if (year < 100) year += 1900;
        if (month < 1 || month > 12 || year < 100 || year > 9999) return DISP_E_TYPEMISMATCH;
        if (day < 1 || day > long(days_in_month(year, unsigned(month)))) return DISP_E_TYPEMISMATCH;
        days = days_from_civil(year, unsigned(month), unsigned(day)) + kEpochOffset;
    } else if (!have_time) {
        return DISP_E_TYPEMISMATCH;
    }
    const double time = double(hour * 3600 + minute * 60 + second) / 86400.0;
    out = days < 0 ? double(days) - time : double(days) + time;
    return S_OK;
}

}  // namespace platform::variant_detail
