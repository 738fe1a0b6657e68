/*
 * Converts between instants counted in microseconds, calendar fields and ISO-8601 text. Formatting
 * shifts the instant by its offset and splits the result into calendar fields; parsing scans the
 * fields, turns them into a wall-clock count and then takes the zone off again. UTC conversions
 * are plain arithmetic here, while local ones ask the C library for the system zone's rules. The
 * storage functions build on both directions and add the offset that the plain local text lacks,
 * so that the instant can be recovered.
 */
#include "tavri_database/date_time.h"

#include "tavri_common/integer_division.h"
#include "tavri_common/number.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <ctime>
#include <stdexcept>

namespace tavri {
namespace {

constexpr int64_t kMicrosPerSecond = 1'000'000;
// Every day counts 86,400 seconds, as in Unix time: there are no leap seconds.
constexpr int64_t kMicrosPerDay = 86'400 * kMicrosPerSecond;
// The range of instants the store accepts: 100,000,000 days either side of the epoch.
constexpr int64_t kMaxMicros = 100'000'000 * kMicrosPerDay;

// Days since the epoch of a proleptic Gregorian date (H. Hinnant's algorithm).
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
    // Years are counted from March, so January and February belong to the year before and a leap
    // day comes last. 1970-01-01 becomes year 1969 with era 4, yoe 369, doy 306 and doe 135080; 4
    // * 146097 + 135080 - 719468 gives day 0.
    y -= m <= 2;
    // Rounding down keeps yoe within 0..399 for negative years as well, which the unsigned
    // arithmetic below relies on.
    const int64_t era = floorDiv(y, 400);
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// A point in time split into calendar fields, without a zone; month and day count from 1, and the
// year may be zero or negative.
struct Civil {
    int64_t year;
    unsigned month, day, hour, minute, second;
    int64_t micros;  // 0..999999
};

// The inverse of daysFromCivil, with the time of day added. Flooring keeps inDay non-negative
// before the epoch: -1 microsecond is day -1 plus 86,399,999,999, that is
// 1969-12-31T23:59:59.999999.
Civil civilFromMicros(int64_t micros) {
    int64_t days = floorDiv(micros, kMicrosPerDay);
    int64_t inDay = micros - days * kMicrosPerDay;
    days += 719468;
    const int64_t era = floorDiv(days, 146097);
    const unsigned doe = static_cast<unsigned>(days - era * 146097);
    // The corrections take out the leap days, so that dividing by 365 never runs into the next
    // year. The last day of an era, doe 146096, becomes 146096 - 100 + 4 - 1 = 145999 and so year
    // 399, not 400.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Counts months from March as 0, so 10 and 11 are January and February; these get their
    // calendar year back by the (m <= 2) added below.
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    Civil c{};
    c.year = static_cast<int64_t>(yoe) + era * 400 + (m <= 2);
    c.month = m;
    c.day = d;
    int64_t seconds = inDay / kMicrosPerSecond;
    c.micros = inDay % kMicrosPerSecond;
    c.hour = static_cast<unsigned>(seconds / 3600);
    c.minute = static_cast<unsigned>(seconds / 60 % 60);
    c.second = static_cast<unsigned>(seconds % 60);
    return c;
}

bool leapYear(int64_t y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

// The month indexes the table unchecked: callers must pass 1..12.
unsigned daysInMonth(int64_t y, unsigned m) {
    static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && leapYear(y) ? 29 : kDays[m - 1];
}

// Pads with zeros up to `width` and never cuts a longer value. The value must not be negative, as
// the zeros would land before its minus sign. The buffer holds any int64_t, so to_chars cannot
// fail here.
void appendDigits(std::string& out, int64_t value, int width) {
    char buffer[24];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    (void)ec;
    for (int pad = width - static_cast<int>(end - buffer); pad > 0; --pad)
        out.push_back('0');
    out.append(buffer, end);
}

// The wall-clock text shared by every form, without zone.
std::string wallClockText(int64_t wallMicros) {
    const Civil c = civilFromMicros(wallMicros);
    std::string out;
    // Years outside four digits get a sign and six digits, such as "-000005" or "+012024"; the
    // sign is what tells parseIso that more than four digits may follow.
    if (c.year >= 0 && c.year <= 9999) {
        appendDigits(out, c.year, 4);
    } else {
        out.push_back(c.year < 0 ? '-' : '+');
        appendDigits(out, c.year < 0 ? -c.year : c.year, 6);
    }
    out.push_back('-');
    appendDigits(out, c.month, 2);
    out.push_back('-');
    appendDigits(out, c.day, 2);
    out.push_back('T');
    appendDigits(out, c.hour, 2);
    out.push_back(':');
    appendDigits(out, c.minute, 2);
    out.push_back(':');
    appendDigits(out, c.second, 2);
    out.push_back('.');
    appendDigits(out, c.micros / 1000, 3);
    // Three more digits only when needed: 120000 microseconds give ".120", 120034 give ".120034".
    if (c.micros % 1000 != 0)
        appendDigits(out, c.micros % 1000, 3);
    return out;
}

// Seconds east of UTC at that instant, daylight saving included; 0 when the C library cannot
// convert the instant.
int localOffsetAt(int64_t micros) {
    const std::time_t seconds = static_cast<std::time_t>(floorDiv(micros, kMicrosPerSecond));
    std::tm parts{};
    if (!localtime_r(&seconds, &parts))
        return 0;
    return static_cast<int>(parts.tm_gmtoff);
}

// The instant whose local wall-clock time is `wallMicros`, by the time zone's rules.
std::optional<int64_t> instantOfLocalWallClock(int64_t wallMicros) {
    const Civil c = civilFromMicros(wallMicros);
    std::tm parts{};
    parts.tm_year = static_cast<int>(c.year - 1900);
    parts.tm_mon = static_cast<int>(c.month) - 1;
    parts.tm_mday = static_cast<int>(c.day);
    parts.tm_hour = static_cast<int>(c.hour);
    parts.tm_min = static_cast<int>(c.minute);
    parts.tm_sec = static_cast<int>(c.second);
    // Leaves it to mktime to find out whether daylight saving applies on that date.
    parts.tm_isdst = -1;
    // A result of -1 is also the valid second before the epoch, so only errno tells a failure
    // apart, and it has to be cleared first.
    errno = 0;
    const std::time_t seconds = std::mktime(&parts);
    if (seconds == static_cast<std::time_t>(-1) && errno != 0)
        return std::nullopt;
    // mktime works in whole seconds, so the fraction is added back. It is never negative, which
    // fits the floored seconds before the epoch too.
    return static_cast<int64_t>(seconds) * kMicrosPerSecond + c.micros;
}

// A cursor over the text for parseIso. A step that fails leaves the position where it was, so
// another form can be tried from the same place. It holds only a view: the text must outlive it.
class Scanner {
  public:
    explicit Scanner(std::string_view text) : text_(text) {}
    bool done() const { return pos_ == text_.size(); }
    bool peek(char c) const { return pos_ < text_.size() && text_[pos_] == c; }
    bool accept(char c) {
        if (!peek(c))
            return false;
        ++pos_;
        return true;
    }
    bool digitAhead() const {
        return pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9';
    }
    // Exactly `count` digits.
    std::optional<int64_t> digits(size_t count) {
        if (pos_ + count > text_.size())
            return std::nullopt;
        int64_t value = 0;
        for (size_t i = 0; i < count; ++i) {
            const char c = text_[pos_ + i];
            if (c < '0' || c > '9')
                return std::nullopt;
            value = value * 10 + (c - '0');
        }
        pos_ += count;
        return value;
    }
    std::string_view take(size_t count) {
        std::string_view part = text_.substr(pos_, count);
        pos_ += part.size();
        return part;
    }
    size_t digitRun() const {
        size_t n = 0;
        while (pos_ + n < text_.size() && text_[pos_ + n] >= '0' && text_[pos_ + n] <= '9')
            ++n;
        return n;
    }

  private:
    std::string_view text_;
    size_t pos_ = 0;
};

}  // namespace

int64_t DateTime::epochMillis() const {
    // Rounds down, so -1 microsecond gives -1 millisecond where plain division would give 0.
    return floorDiv(micros_, 1000);
}

int DateTime::offsetSeconds() const {
    return utc_ ? 0 : localOffsetAt(micros_);
}

// Formats the instant shifted by its offset as if it were UTC. A local text therefore carries no
// hint of its zone; dateTimeToStorage appends one.
std::string DateTime::toIsoString() const {
    std::string text =
        wallClockText(micros_ + static_cast<int64_t>(offsetSeconds()) * kMicrosPerSecond);
    if (utc_)
        text.push_back('Z');
    return text;
}

std::optional<DateTime> DateTime::parseIso(std::string_view text) {
    Scanner s(text);
    // Year: 4 digits, or a sign and 4 to 6 digits.
    int64_t sign = 1;
    bool signedYear = false;
    if (s.accept('-')) {
        sign = -1;
        signedYear = true;
    } else if (s.accept('+')) {
        signedYear = true;
    }
    // Four digits; a signed year may have up to six.
    const size_t yearDigits = signedYear ? std::min<size_t>(s.digitRun(), 6) : 4;
    // Also guarantees that the digits() call below has a value to dereference.
    if (s.digitRun() < yearDigits || yearDigits < 4)
        return std::nullopt;
    const int64_t year = sign * *s.digits(yearDigits);
    // The first separator decides the form: "2024-05-01" and "20240501" pass, "2024-0501" does
    // not.
    const bool dashed = s.accept('-');
    auto month = s.digits(2);
    if (!month || (dashed && !s.accept('-')))
        return std::nullopt;
    auto day = s.digits(2);
    // The month is checked before daysInMonth uses it as an index; the order of these conditions
    // matters.
    if (!day || *month < 1 || *month > 12 || *day < 1 ||
        *day > daysInMonth(year, static_cast<unsigned>(*month))) {
        return std::nullopt;
    }
    int64_t hour = 0, minute = 0, second = 0, fraction = 0;
    std::optional<int64_t> offsetSeconds;
    if (s.accept('T') || s.accept(' ')) {
        auto h = s.digits(2);
        if (!h)
            return std::nullopt;
        hour = *h;
        const bool colon = s.accept(':');
        if (s.digitAhead()) {
            auto m = s.digits(2);
            if (!m)
                return std::nullopt;
            minute = *m;
            // Without a colon after the hour, the seconds may follow directly: "T123000" is
            // 12:30:00.
            if (s.accept(':') || (!colon && s.digitAhead())) {
                auto sec = s.digits(2);
                if (!sec)
                    return std::nullopt;
                second = *sec;
                if (s.accept('.') || s.accept(',')) {
                    // Takes the whole run of digits, so that none is left over to fail the done()
                    // check. ".5" becomes 500000 and ".1234567" becomes 123456.
                    const std::string_view digits = s.take(s.digitRun());
                    if (digits.empty())
                        return std::nullopt;
                    // Microseconds are kept; further digits are cut off.
                    for (size_t i = 0; i < 6; ++i)
                        fraction = fraction * 10 + (i < digits.size() ? digits[i] - '0' : 0);
                }
            }
        } else if (colon) {
            return std::nullopt;
        }
        // Zone: "Z" or a signed offset, optionally after a blank.
        s.accept(' ');
        if (s.accept('Z') || s.accept('z')) {
            offsetSeconds = 0;
        } else if (s.peek('+') || s.peek('-')) {
            const int64_t offsetSign = s.accept('-') ? -1 : 1;
            s.accept('+');
            auto oh = s.digits(2);
            if (!oh)
                return std::nullopt;
            int64_t om = 0;
            // Offset minutes are optional, with or without a colon: "+05", "+0530" and "+05:30"
            // are read, the last two as 19800 seconds.
            if (s.accept(':') || s.digitAhead()) {
                auto m = s.digits(2);
                if (!m)
                    return std::nullopt;
                om = *m;
            }
            if (*oh > 23 || om > 59)
                return std::nullopt;
            offsetSeconds = offsetSign * (*oh * 3600 + om * 60);
        }
    }
    // Anything left over makes the whole text invalid. Hour 24 and second 60 are refused too.
    if (!s.done() || hour > 23 || minute > 59 || second > 59)
        return std::nullopt;
    const int64_t wall =
        daysFromCivil(year, static_cast<unsigned>(*month), static_cast<unsigned>(*day)) *
            kMicrosPerDay +
        ((hour * 60 + minute) * 60 + second) * kMicrosPerSecond + fraction;
    if (wall > kMaxMicros || wall < -kMaxMicros)
        return std::nullopt;
    // The wall clock runs ahead of UTC by the offset, so it is subtracted: 12:30 at +05:30 is
    // 07:00 UTC. The offset itself is not kept in the result.
    if (offsetSeconds)
        return DateTime::utc(wall - *offsetSeconds * kMicrosPerSecond);
    auto instant = instantOfLocalWallClock(wall);
    if (!instant)
        return std::nullopt;
    return DateTime::local(*instant);
}

std::string dateTimeToStorage(const DateTime& value) {
    if (value.isUtc())
        return value.toIsoString();
    const int offset = value.offsetSeconds();
    if (offset % 60 != 0) {
        throw std::invalid_argument("Cannot store the date-time " + value.toIsoString() +
                                    ": its offset from UTC is not a whole number of minutes");
    }
    std::string text = value.toIsoString();
    text.append(offset < 0 ? " -" : " +");
    // The sign is already written, so the digits come from the absolute value: -12600 seconds are
    // 210 minutes and give " -03:30".
    const int minutes = (offset < 0 ? -offset : offset) / 60;
    appendDigits(text, minutes / 60, 2);
    text.push_back(':');
    appendDigits(text, minutes % 60, 2);
    return text;
}

namespace {
// A blank (optional), a sign, two digits, then optionally ":" (optional) and two digits.
bool endsWithOffset(std::string_view text) {
    auto digitAt = [&](size_t i) { return text[i] >= '0' && text[i] <= '9'; };
    auto signAt = [&](size_t i) { return text[i] == '+' || text[i] == '-'; };
    const size_t n = text.size();
    // Each length test stands first, as it keeps the index n - 3, n - 5 or n - 6 from wrapping
    // below zero.
    if (n >= 3 && signAt(n - 3) && digitAt(n - 2) && digitAt(n - 1))
        return true;
    if (n >= 5 && signAt(n - 5) && digitAt(n - 4) && digitAt(n - 3) && digitAt(n - 2) &&
        digitAt(n - 1))
        return true;
    if (n >= 6 && signAt(n - 6) && digitAt(n - 5) && digitAt(n - 4) && text[n - 3] == ':' &&
        digitAt(n - 2) && digitAt(n - 1)) {
        return true;
    }
    return false;
}
}  // namespace

DateTime dateTimeFromUnixSeconds(double seconds) {
    const double micros = std::round(seconds * static_cast<double>(kMicrosPerSecond));
    // Must precede the cast: converting NaN, an infinity or a double beyond int64_t to an integer
    // is undefined. 1.5 seconds pass as 1500000.
    if (!std::isfinite(micros) || std::abs(micros) > static_cast<double>(kMaxMicros)) {
        throw std::invalid_argument("Not a date-time: " + number::shortestReal(seconds) +
                                    " Unix seconds is out of range");
    }
    return DateTime::utc(static_cast<int64_t>(micros));
}

DateTime dateTimeFromStorage(std::string_view text) {
    // Digits alone are taken as seconds before any date form is tried, so "20240501" is a count of
    // seconds here, not a day in May. The empty text is kept out because all_of holds for it; it
    // ends in the throw at the bottom.
    if (!text.empty() &&
        std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        int64_t seconds = 0;
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), seconds);
        // A run of digits too long for int64_t stops here with an error instead of being tried as
        // a date.
        if (ec == std::errc() && end == text.data() + text.size())
            return dateTimeFromUnixSeconds(static_cast<double>(seconds));
        throw std::invalid_argument("Not a date-time: \"" + std::string(text) +
                                    "\" is out of range");
    }
    if (endsWithOffset(text)) {
        if (auto parsed = DateTime::parseIso(text))
            return parsed->toLocal();
    } else {
        // parseIso reads a date-time without a zone as local time; the added "Z" makes the result
        // independent of the system's zone.
        std::string withZone(text);
        if (withZone.empty() || (withZone.back() != 'Z' && withZone.back() != 'z'))
            withZone.push_back('Z');
        if (auto parsed = DateTime::parseIso(withZone))
            return parsed->toUtc();
    }
    throw std::invalid_argument("Not a date-time: \"" + std::string(text) + "\"");
}

}  // namespace tavri
