/*
 * Parses the JSON text in one forward pass and writes the values straight into the record's
 * fields. Two tables tie each known key to a pointer to its member, and std::visit picks the
 * readList or readValue overload from that member's type. The helpers share one cursor into the
 * text, and each leaves it just behind what it consumed. NotPlain, thrown at any depth, ends the
 * whole read at the single entry point, so a half-filled record never gets out.
 */
#include "tavri_database/raw_values_reader.h"

#include <array>
#include <bitset>
#include <charconv>
#include <cmath>
#include <variant>

namespace tavri {
namespace {

using Raw = TavriMeasurementRawValues;
using Sample = DeviceInfoEnvironmentAttributes;

using RawMember = std::variant<std::optional<std::vector<std::optional<RawNumber>>> Raw::*,
                               std::optional<std::vector<std::optional<double>>> Raw::*,
                               std::optional<std::vector<Sample>> Raw::*>;

// The index of a row is also its bit in the `seen` set. The stated count must match the rows: a
// spare slot would hold an empty key and a null member pointer, and a key "" in the text would
// match it.
const std::array<std::pair<std::string_view, RawMember>, 13> kRawMembers = {{
    {"downloadRawValues", &Raw::downloadRawValues},
    {"downloadV6RawValues", &Raw::downloadV6RawValues},
    {"uploadRawValues", &Raw::uploadRawValues},
    {"uploadV6RawValues", &Raw::uploadV6RawValues},
    {"latencyRawValues", &Raw::latencyRawValues},
    {"latencyV6RawValues", &Raw::latencyV6RawValues},
    {"jitterRawValues", &Raw::jitterRawValues},
    {"jitterV6RawValues", &Raw::jitterV6RawValues},
    {"latencyUploadRawValues", &Raw::latencyUploadRawValues},
    {"latencyDownloadRawValues", &Raw::latencyDownloadRawValues},
    {"jitterUploadRawValues", &Raw::jitterUploadRawValues},
    {"jitterDownloadRawValues", &Raw::jitterDownloadRawValues},
    {"environmentAttributes", &Raw::environmentAttributes},
}};

using SampleMember = std::variant<std::optional<int64_t> Sample::*, std::optional<double> Sample::*,
                                  std::optional<std::string> Sample::*,
                                  std::optional<std::vector<std::string>> Sample::*>;

// The member's type decides what is accepted: an int64_t field refuses 2.5, a double field takes
// both 2 and 2.5. A key without a row here makes the reader give up on the whole text, so a new
// field of the record needs its row.
const std::array<std::pair<std::string_view, SampleMember>, 24> kSampleMembers = {{
    {"sequence", &Sample::sequence},
    {"sampleStartTime", &Sample::sampleStartTime},
    {"wifiReadingDuration", &Sample::wifiReadingDuration},
    {"cpuReadingDuration", &Sample::cpuReadingDuration},
    {"memoryReadingDuration", &Sample::memoryReadingDuration},
    {"wifiSsid", &Sample::wifiSsid},
    {"wifiBssid", &Sample::wifiBssid},
    {"wifiStandard", &Sample::wifiStandard},
    {"wifiChannelNumber", &Sample::wifiChannelNumber},
    {"wifiChannelWidth", &Sample::wifiChannelWidth},
    {"wifiChannelBand", &Sample::wifiChannelBand},
    {"wifiCurrentTxSpeed", &Sample::wifiCurrentTxSpeed},
    {"wifiCurrentRxSpeed", &Sample::wifiCurrentRxSpeed},
    {"wifiMaxlinkTxSpeed", &Sample::wifiMaxlinkTxSpeed},
    {"wifiMaxlinkRxSpeed", &Sample::wifiMaxlinkRxSpeed},
    {"wifiRssi", &Sample::wifiRssi},
    {"wifiNoise", &Sample::wifiNoise},
    {"wifiMcsIndex", &Sample::wifiMcsIndex},
    {"wifiNss", &Sample::wifiNss},
    {"wifiSecurityProtocol", &Sample::wifiSecurityProtocol},
    {"cpuLoad", &Sample::cpuLoad},
    {"memoryTotalSystemCapacity", &Sample::memoryTotalSystemCapacity},
    {"memoryFreeSystemCapacity", &Sample::memoryFreeSystemCapacity},
    {"memoryUsedAppCapacity", &Sample::memoryUsedAppCapacity},
}};

// Thrown inside the reader only: the text goes to the general reader.
struct NotPlain {};

// A JSON number: integral ones as the general reader keeps them (in 64 bits), the others as
// the nearest double, which is what both readers give.
struct Number {
    // `integral` tells which of the two values below was filled; the other stays 0.
    bool integral = false;
    int64_t integer = 0;
    double real = 0;
    double asReal() const { return integral ? static_cast<double>(integer) : real; }
};

// Each object reads one text once: the cursor is never set back.
class PlainReader {
  public:
    explicit PlainReader(std::string_view text) : text_(text) {}

    // Members missing from the text keep the state the default-made record gives them.
    Raw read() {
        Raw raw;
        std::bitset<kRawMembers.size()> seen;
        readObject([&](std::string_view key) {
            const size_t at = memberIndex(kRawMembers, key);
            if (seen[at])
                throw NotPlain{};  // which of two the general reader keeps is its business
            seen[at] = true;
            // The generic lambda is instantiated for each pointer type in the variant, so overload
            // resolution on `raw.*member` chooses the list reader.
            std::visit([&](auto member) { readList(raw.*member); }, kRawMembers[at].second);
        });
        // Only white space may follow the closing brace; "{} x" is given up here, because
        // readObject stops right after the brace.
        skipSpace();
        if (at_ != text_.size())
            throw NotPlain{};
        return raw;
    }

  private:
    // Gives an index rather than the member itself, since the callers need it for both the
    // duplicate check and the table. An unknown key ends the read.
    template <typename Members>
    static size_t memberIndex(const Members& members, std::string_view key) {
        for (size_t i = 0; i < members.size(); ++i) {
            if (members[i].first == key)
                return i;
        }
        throw NotPlain{};
    }

    void skipSpace() {
        while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\n' ||
                                      text_[at_] == '\r' || text_[at_] == '\t')) {
            ++at_;
        }
    }
    // Gives the next character that is not white space without consuming it. The end of the text
    // counts as not plain, so a caller may use the result without a bounds check of its own.
    char peek() {
        skipSpace();
        if (at_ == text_.size())
            throw NotPlain{};
        return text_[at_];
    }
    void expect(char c) {
        if (peek() != c)
            throw NotPlain{};
        ++at_;
    }
    // "null" stands for an absent value.
    bool null() {
        if (peek() != 'n')
            return false;
        // substr is cut at the end of the text, so a truncated "nu" compares unequal and nothing
        // is read past the end.
        if (text_.substr(at_, 4) != "null")
            throw NotPlain{};
        at_ += 4;
        return true;
    }

    // Printable ASCII only, without escapes: nothing to decode, nothing to validate.
    std::string_view text() {
        expect('"');
        const size_t start = at_;
        while (at_ < text_.size() && text_[at_] != '"') {
            // Without the cast, bytes from 0x80 up could be negative chars, and the range test
            // would depend on the platform's char.
            const auto c = static_cast<unsigned char>(text_[at_]);
            if (c < 0x20 || c >= 0x7F || c == '\\')
                throw NotPlain{};
            ++at_;
        }
        if (at_ == text_.size())
            throw NotPlain{};
        // at_ stands on the closing quote here; the postfix step uses that position as the end and
        // then moves past it. For "ab" at position 0, start is 1 and at_ is 3, which gives two
        // characters and leaves at_ at 4.
        return text_.substr(start, at_++ - start);
    }

    // Scans the JSON number grammar by hand first and converts afterwards, because from_chars
    // alone would accept forms JSON forbids, such as 05. The scan also settles whether the number
    // is integral.
    Number number() {
        skipSpace();
        const size_t start = at_;
        // Steps over a run of digits and returns its length; 0 means a required digit is missing.
        auto digits = [&] {
            const size_t first = at_;
            while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9')
                ++at_;
            return at_ - first;
        };
        if (at_ < text_.size() && text_[at_] == '-')
            ++at_;
        const size_t intStart = at_;
        const size_t intDigits = digits();
        // A lone 0 passes; "-", an empty place and 05 do not.
        if (intDigits == 0 || (intDigits > 1 && text_[intStart] == '0'))
            throw NotPlain{};
        bool integral = true;
        if (at_ < text_.size() && text_[at_] == '.') {
            ++at_;
            if (digits() == 0)
                throw NotPlain{};
            // The way it is written counts, not the value: 1.0 and 1e3 are kept as doubles
            // although they are whole.
            integral = false;
        }
        if (at_ < text_.size() && (text_[at_] == 'e' || text_[at_] == 'E')) {
            ++at_;
            if (at_ < text_.size() && (text_[at_] == '+' || text_[at_] == '-'))
                ++at_;
            if (digits() == 0)
                throw NotPlain{};
            integral = false;
        }
        const char* first = text_.data() + start;
        const char* last = text_.data() + at_;
        Number n;
        n.integral = integral;
        if (integral) {
            // Up to 18 digits always fit; longer ones are left to the general reader.
            if (intDigits > 18)
                throw NotPlain{};
            auto [end, error] = std::from_chars(first, last, n.integer);
            // The conversion must end exactly where the scan did, otherwise the two disagree about
            // the number's extent.
            if (error != std::errc() || end != last)
                throw NotPlain{};
        } else {
            auto [end, error] = std::from_chars(first, last, n.real);
            // A value outside the range of a double, such as 1e999, comes back as an error and is
            // given up.
            if (error != std::errc() || end != last || !std::isfinite(n.real))
                throw NotPlain{};
        }
        return n;
    }

    // Calls onKey once per member, with the cursor behind the colon; onKey must consume exactly
    // the value. The key is a view into the text.
    template <typename OnKey>
    void readObject(OnKey&& onKey) {
        expect('{');
        // The empty object needs its own exit, since the loop demands at least one key.
        if (peek() == '}') {
            ++at_;
            return;
        }
        while (true) {
            const std::string_view key = text();
            expect(':');
            onKey(key);
            // After a comma the loop asks for another key, so {"sequence":1,} fails on the brace
            // where a quote is expected.
            if (peek() == ',') {
                ++at_;
                continue;
            }
            expect('}');
            return;
        }
    }

    // The array counterpart of readObject: onElement must consume exactly one element. A trailing
    // comma, as in [1,], leaves it facing the bracket, which none of the element readers accepts.
    template <typename OnElement>
    void readArray(OnElement&& onElement) {
        expect('[');
        if (peek() == ']') {
            ++at_;
            return;
        }
        while (true) {
            onElement();
            if (peek() == ',') {
                ++at_;
                continue;
            }
            expect(']');
            return;
        }
    }

    // Bandwidth samples stay integral when they came so.
    void readList(std::optional<std::vector<std::optional<RawNumber>>>& out) {
        if (null())
            return;
        // From here on the list is present, even if it stays empty: [] gives an empty vector, null
        // leaves the field without one.
        out.emplace();
        readArray([&] {
            if (null()) {
                out->push_back(std::nullopt);
                return;
            }
            const Number n = number();
            // [5, null, 2.5] becomes the integer 5, an empty entry and the double 2.5, so
            // positions in the series are kept.
            out->push_back(n.integral ? RawNumber(n.integer) : RawNumber(n.real));
        });
    }
    void readList(std::optional<std::vector<std::optional<double>>>& out) {
        if (null())
            return;
        out.emplace();
        readArray([&] {
            if (null()) {
                out->push_back(std::nullopt);
                return;
            }
            out->push_back(number().asReal());
        });
    }
    void readList(std::optional<std::vector<Sample>>& out) {
        if (null())
            return;
        out.emplace();
        // A null element is not accepted here, unlike in the number lists: readSample insists on
        // an opening brace.
        readArray([&] { out->push_back(readSample()); });
    }

    // Works like read, one level down, with a fresh `seen` set for each sample: a key may recur
    // across samples but not within one.
    Sample readSample() {
        Sample sample;
        std::bitset<kSampleMembers.size()> seen;
        readObject([&](std::string_view key) {
            const size_t at = memberIndex(kSampleMembers, key);
            if (seen[at])
                throw NotPlain{};
            seen[at] = true;
            std::visit([&](auto member) { readValue(sample.*member); }, kSampleMembers[at].second);
        });
        return sample;
    }

    // Integer fields take integral numbers only here; the general reader truncates others.
    void readValue(std::optional<int64_t>& out) {
        if (null())
            return;
        const Number n = number();
        // Even 3.0 is refused, as its decimal point makes it non-integral.
        if (!n.integral)
            throw NotPlain{};
        out = n.integer;
    }
    void readValue(std::optional<double>& out) {
        if (null())
            return;
        out = number().asReal();
    }
    void readValue(std::optional<std::string>& out) {
        if (null())
            return;
        // Copies the characters, so the record does not depend on the parsed text once reading is
        // done.
        out = std::string(text());
    }
    void readValue(std::optional<std::vector<std::string>>& out) {
        if (null())
            return;
        out.emplace();
        readArray([&] { out->emplace_back(text()); });
    }

    // Only a view: the caller's text must stay alive while the reader runs. at_ never exceeds its
    // size.
    std::string_view text_;
    size_t at_ = 0;
};

}  // namespace

// Only NotPlain turns into an empty result; other exceptions, such as a failed allocation, pass
// through to the caller.
std::optional<TavriMeasurementRawValues> readPlainRawValues(std::string_view text) {
    try {
        return PlainReader(text).read();
    } catch (const NotPlain&) {
        return std::nullopt;
    }
}

}  // namespace tavri
