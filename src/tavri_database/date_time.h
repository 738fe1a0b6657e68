// tavri_database/date_time: instants with microseconds, in UTC or in local time, and the
// ISO-8601 text forms the store writes and reads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tavri {

// An instant (microseconds since the Unix epoch) viewed either in UTC or in the system's
// local time zone. Two values are equal when instant and view are.
class DateTime {
  public:
    DateTime() = default;  // the epoch, in UTC
    static DateTime utc(int64_t epochMicros) { return DateTime(epochMicros, true); }
    static DateTime local(int64_t epochMicros) { return DateTime(epochMicros, false); }
    static DateTime utcFromMillis(int64_t epochMillis) { return utc(epochMillis * 1000); }

    int64_t epochMicros() const { return micros_; }
    int64_t epochMillis() const;  // floor
    bool isUtc() const { return utc_; }
    DateTime toUtc() const { return utc(micros_); }
    DateTime toLocal() const { return local(micros_); }

    // Offset from UTC in seconds (0 for a UTC value; local time zone rules otherwise).
    int offsetSeconds() const;

    // "2024-05-01T12:30:00.000Z" (UTC) or the local wall-clock time without a zone
    // designator; three more fraction digits when the microseconds are not zero.
    std::string toIsoString() const;

    // ISO-8601: a date, an optional time ("T" or a blank) with optional seconds and
    // fraction, an optional "Z" or numeric offset (optionally after a blank). A text with
    // a zone gives a UTC value, one without gives a local value. Out-of-range fields fail.
    static std::optional<DateTime> parseIso(std::string_view text);

    bool operator==(const DateTime&) const = default;

  private:
    DateTime(int64_t micros, bool utc) : micros_(micros), utc_(utc) {}
    int64_t micros_ = 0;
    bool utc_ = true;
};

// The stored text of a date-time: the UTC form ending in "Z", or the local form followed by
// a blank and a signed "hh:mm" offset. Throws std::invalid_argument when the local offset is
// not a whole number of minutes (it could not be read back).
std::string dateTimeToStorage(const DateTime& value);

// Reads a stored date-time: a text ending in an offset gives a local value; a text of digits
// only is Unix seconds (as old versions of the program stored them) in UTC; any other text is
// read as UTC ("Z" appended when missing). Throws std::invalid_argument when unparsable.
DateTime dateTimeFromStorage(std::string_view text);

// Unix seconds (a fraction kept to the microsecond) as a UTC value; throws
// std::invalid_argument outside the range of instants the store accepts.
DateTime dateTimeFromUnixSeconds(double seconds);

}  // namespace tavri
