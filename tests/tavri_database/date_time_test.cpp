/*
 * Pins down how date-times are written to and read from the database's text columns, and how ISO
 * text is parsed. The two readers differ on purpose in the cases here: storage takes text without
 * a zone as UTC and text with an offset as local, while parseIso does the reverse. Expected local
 * values depend on the process's time zone, so a test sets an InZone before it builds any local
 * value.
 */
#include "tavri_database/date_time.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <stdexcept>
#include <string>

namespace tavri {
namespace {

// Local-time cases run in a fixed zone whatever the machine's.
class InZone {
  public:
    explicit InZone(const char* zone) {
        // The value is copied into a string at once, because the pointer from getenv may no longer
        // be valid after setenv.
        if (const char* old = std::getenv("TZ"))
            old_ = old;
        setenv("TZ", zone, 1);
        // The C library picks up the changed TZ through tzset, so a change of the variable is
        // followed by this call here and in the destructor.
        tzset();
    }
    ~InZone() {
        if (old_) {
            setenv("TZ", old_->c_str(), 1);
        } else {
            // An empty old_ means TZ was not set before. It is removed again, since an empty TZ is
            // not the same as none.
            unsetenv("TZ");
        }
        tzset();
    }

  private:
    std::optional<std::string> old_;
};

constexpr int64_t k20240501T1230 = 1714566600LL * 1000000;  // 2024-05-01T12:30:00Z

TEST(DateTimeStorage, WritesUtcAndOffsetForms) {
    InZone zone("America/Sao_Paulo");
    struct Case {
        DateTime value;
        const char* stored;
    };
    // The fraction has three digits unless the microseconds need six: 120000 gives .120 and 123456
    // gives .123456. One microsecond before the epoch must borrow from the previous second, giving
    // 23:59:59.999999.
    const Case cases[] = {
        {DateTime::utc(k20240501T1230), "2024-05-01T12:30:00.000Z"},
        {DateTime::utc(k20240501T1230 + 123456), "2024-05-01T12:30:00.123456Z"},
        {DateTime::utc(k20240501T1230 + 120000), "2024-05-01T12:30:00.120Z"},
        {DateTime::utc(-1), "1969-12-31T23:59:59.999999Z"},
        {DateTime::local(k20240501T1230), "2024-05-01T09:30:00.000 -03:00"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(dateTimeToStorage(c.value), c.stored);
        EXPECT_EQ(dateTimeFromStorage(c.stored), c.value) << c.stored;
    }
    // A nested zone: it is destroyed first and puts back São Paulo. A local time at offset zero is
    // written with +00:00 and not Z, so it still reads back as local.
    InZone utc("UTC");
    EXPECT_EQ(dateTimeToStorage(DateTime::local(k20240501T1230)), "2024-05-01T12:30:00.000 +00:00");
}

TEST(DateTimeStorage, ReadsZonelessTextAsUtcAndOffsetsAsLocal) {
    InZone zone("Asia/Kolkata");
    struct Case {
        const char* stored;
        int64_t micros;
        bool utc;
    };
    // The offset in the text decides the instant, not the zone in force: 09:30 at -03:00 and 18:00
    // at +05:30 are both 12:30 UTC.
    const Case cases[] = {
        {"2024-05-01T12:30:00.000", k20240501T1230, true},
        {"2024-05-01T12:30:00", k20240501T1230, true},
        {"2024-05-01 12:30:00Z", k20240501T1230, true},
        {"2024-05-01T09:30:00.000 -03:00", k20240501T1230, false},
        {"2024-05-01T09:30:00.000-0300", k20240501T1230, false},
        {"2024-05-01T09:30:00 -03", k20240501T1230, false},
        {"2024-05-01T18:00:00.000 +05:30", k20240501T1230, false},
        // Unix seconds, as old versions stored them.
        {"1714566600", k20240501T1230, true},
        {"0", 0, true},
    };
    for (const auto& c : cases) {
        const DateTime read = dateTimeFromStorage(c.stored);
        EXPECT_EQ(read.epochMicros(), c.micros) << c.stored;
        EXPECT_EQ(read.isUtc(), c.utc) << c.stored;
    }
    // The last two are numbers that do not fit: the first exceeds 64 bits as it stands, the second
    // only once its seconds are turned into microseconds, 9e21.
    for (const char* bad : {"", "yesterday", "2024-13-01T00:00:00Z", "2024-02-30T00:00:00",
                            "2024-05-01T25:00:00", "99999999999999999999", "9000000000000000"}) {
        EXPECT_THROW(dateTimeFromStorage(bad), std::invalid_argument) << bad;
    }
}

TEST(DateTimeStorage, RefusesAnOffsetOfNotWholeMinutes) {
    // São Paulo kept local mean time (-3:06:28) until 1914.
    InZone zone("America/Sao_Paulo");
    const DateTime old = DateTime::local(-2208988800LL * 1000000);  // 1900-01-01T00:00:00Z
    // The stored form has hours and minutes for the offset, so the 28 seconds could not be written
    // and the instant would be lost. In UTC the same instant has no such difficulty.
    EXPECT_EQ(old.offsetSeconds(), -(3 * 3600 + 6 * 60 + 28));
    EXPECT_THROW(dateTimeToStorage(old), std::invalid_argument);
    EXPECT_EQ(dateTimeToStorage(old.toUtc()), "1900-01-01T00:00:00.000Z");
}

TEST(DateTimeIso, ParsesTheFormsRecordsCarry) {
    InZone zone("America/Sao_Paulo");
    struct Case {
        const char* text;
        std::optional<int64_t> micros;
        bool utc;
    };
    // A seventh decimal is cut off, not rounded. A date alone means local midnight, nine and a
    // half hours before 09:30. Text that does not fit gives no value, where dateTimeFromStorage
    // throws.
    const Case cases[] = {
        {"2024-05-01T12:30:00.000Z", k20240501T1230, true},
        {"2024-05-01T12:30:00.1234567Z", k20240501T1230 + 123456, true},
        {"20240501T123000Z", k20240501T1230, true},
        {"2024-05-01T15:30:00+03:00", k20240501T1230, true},
        {"2024-05-01T09:30:00.000", k20240501T1230, false},
        {"2024-05-01T09:30", k20240501T1230, false},
        {"2024-05-01", k20240501T1230 - (9 * 3600 + 30 * 60) * 1000000LL, false},
        {"2024-05-01T", std::nullopt, false},
        {"2024-5-01", std::nullopt, false},
        {"2024-05-01T12:30:00+3", std::nullopt, false},
        {"2024-05-01T12:30:00Z trailing", std::nullopt, false},
    };
    for (const auto& c : cases) {
        const auto parsed = DateTime::parseIso(c.text);
        ASSERT_EQ(parsed.has_value(), c.micros.has_value()) << c.text;
        if (!parsed)
            continue;
        EXPECT_EQ(parsed->epochMicros(), *c.micros) << c.text;
        EXPECT_EQ(parsed->isUtc(), c.utc) << c.text;
    }
    EXPECT_EQ(DateTime::local(k20240501T1230).toIsoString(), "2024-05-01T09:30:00.000");
}

}  // namespace
}  // namespace tavri
