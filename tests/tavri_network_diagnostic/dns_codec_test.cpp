// The raw DNS probe's query and answer checks, on byte arrays.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tavri_network_diagnostic/dns_diagnostics.h"

namespace tavri::diagnostic {
namespace {

using Bytes = std::vector<uint8_t>;

// The left operand is taken by value, so the shared constants stay unchanged when messages are
// built from them.
Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Builds the 12-byte header with id 0x1234 and the flags high byte first, so 0x8180 becomes 0x81,
// 0x80. Only the low byte of each count is written, which limits them to 255.
Bytes header(uint16_t flags, uint16_t questions, uint16_t answers) {
    return Bytes{0x12,
                 0x34,
                 static_cast<uint8_t>(flags >> 8),
                 static_cast<uint8_t>(flags),
                 0,
                 static_cast<uint8_t>(questions),
                 0,
                 static_cast<uint8_t>(answers),
                 0,
                 0,
                 0,
                 0};
}

// "a.bc", type A, class IN.
const Bytes kQuestion{1, 'a', 2, 'b', 'c', 0, 0, 1, 0, 1};
// The two top bits mark a compression pointer; the remaining bits give offset 12, where the
// question's name starts right after the header.
const Bytes kPointerToQuestion{0xC0, 0x0C};

// Appends the type, class IN, a time-to-live of 0x0E10 (3600) seconds and the data length. The
// high bytes of type and length are fixed at 0, so both must stay below 256.
Bytes record(const Bytes& name, uint16_t type, const Bytes& data = {192, 0, 2, 1}) {
    return name + Bytes{0, static_cast<uint8_t>(type),       0, 1, 0, 0, 0x0E, 0x10,
                        0, static_cast<uint8_t>(data.size())} +
           data;
}

// Has to stay below kPointerToQuestion, because these objects are initialised in the order they
// are written.
const Bytes kARecord = record(kPointerToQuestion, 1);
// Response, recursion desired and recursion available are set; the low four bits hold the rcode,
// here 0 for no error.
constexpr uint16_t kAnswerFlags = 0x8180;

TEST(DnsCodec, QueryForANameAndAnId) {
    const Bytes expected{0x12, 0x34, 0x01, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                         0x05, 't',  'a',  'v',  'r',  'i',  0x06, 'q',  'u',  'o',  'r',  'e',
                         'l',  0x03, 'o',  'r',  'g',  0x00, 0x00, 0x01, 0x00, 0x01};
    EXPECT_EQ(DnsDiagnostics::createDnsQuery("tavri.quorel.org", 0x1234), expected);
    // A trailing dot must give the same bytes and not an extra empty label.
    EXPECT_EQ(DnsDiagnostics::createDnsQuery("tavri.quorel.org.", 0x1234), expected);
    EXPECT_EQ(DnsDiagnostics::createDnsQuery("a.bc", 0xFFFE),
              Bytes({0xFF, 0xFE, 0x01, 0x00, 0, 1, 0, 0, 0, 0, 0, 0}) + kQuestion);
}

TEST(DnsCodec, NamesThatCannotBeWritten) {
    // Empty labels are refused wherever they stand, and so is a label of 64 characters, one more
    // than DNS allows.
    for (const std::string& name :
         std::vector<std::string>{"", ".", "a..b", ".a", std::string(64, 'x') + ".org"}) {
        EXPECT_THROW(DnsDiagnostics::createQnameField(name), std::invalid_argument) << name;
    }
    // The longest label passes: one length byte, 63 characters and the closing zero make 65.
    EXPECT_EQ(DnsDiagnostics::createQnameField(std::string(63, 'x')).size(), 65u);
}

TEST(DnsCodec, AnswerValidity) {
    // The base message has 12 header, 10 question and 16 record bytes, 38 in all. Most rejected
    // cases differ from it in one respect, so that a failure points at one check. Cutting two
    // bytes off its end leaves a record that announces four address bytes but holds two.
    const Bytes valid = header(kAnswerFlags, 1, 1) + kQuestion + kARecord;
    const struct {
        const char* what;
        Bytes answer;
        bool valid;
    } cases[] = {
        {"one A record", valid, true},
        {"two A records", header(kAnswerFlags, 1, 2) + kQuestion + kARecord + kARecord, true},
        {"a time-to-live of any value",
         header(kAnswerFlags, 1, 1) + kQuestion +
             Bytes{0xC0, 0x0C, 0, 1, 0, 1, 0xFF, 0xFF, 0xFF, 0xFF, 0, 4, 10, 0, 0, 1},
         true},
        {"name error (rcode 3)", header(0x8183, 1, 1) + kQuestion + kARecord, false},
        {"server failure (rcode 2)", header(0x8182, 1, 1) + kQuestion + kARecord, false},
        {"no answers", header(kAnswerFlags, 1, 0) + kQuestion, false},
        {"response bit clear", header(0x0180, 1, 1) + kQuestion + kARecord, false},
        {"question count 0", header(kAnswerFlags, 0, 1) + kQuestion + kARecord, false},
        {"an uncompressed name",
         header(kAnswerFlags, 1, 1) + kQuestion + record(Bytes{1, 'a', 2, 'b', 'c', 0}, 1), false},
        {"a CNAME first",
         header(kAnswerFlags, 1, 2) + kQuestion +
             record(kPointerToQuestion, 5, {1, 'x', 0xC0, 0x0C}) + kARecord,
         false},
        {"an A record after the counted ones does not help",
         header(kAnswerFlags, 1, 2) + kQuestion + kARecord, false},
        {"an address of 16 bytes",
         header(kAnswerFlags, 1, 1) + kQuestion + record(kPointerToQuestion, 1, Bytes(16, 1)),
         false},
        {"cut inside the header", Bytes(valid.begin(), valid.begin() + 7), false},
        {"cut inside the question", header(kAnswerFlags, 1, 1) + Bytes{1, 'a', 2, 'b'}, false},
        {"cut inside the question's type", header(kAnswerFlags, 1, 1) + Bytes{1, 'a', 0, 0}, false},
        {"cut inside an answer", Bytes(valid.begin(), valid.end() - 2), false},
        {"nothing", Bytes{}, false},
    };
    for (const auto& c : cases) {
        // The description is printed on failure, since the line number is the same for every case.
        EXPECT_EQ(DnsDiagnostics::isValidDnsAnswer(c.answer), c.valid) << c.what;
    }
}

TEST(DnsCodec, TheStepsRaiseTheirOwnFailures) {
    const Bytes nameError = header(0x8183, 1, 1) + kQuestion + kARecord;
    // The message is sound apart from rcode 3, so the exception must come from the header step.
    EXPECT_THROW(DnsDiagnostics::validateDnsAnswerHeaderAndGetAnswersCount(nameError),
                 InvalidDnsHeader);
    const Bytes two = header(kAnswerFlags, 1, 2) + kQuestion + kARecord + kARecord;
    EXPECT_EQ(DnsDiagnostics::validateDnsAnswerHeaderAndGetAnswersCount(two), 2);

    // The answers begin at 12 + 10 = 22, just past the question.
    const std::size_t answersStart = 12 + kQuestion.size();
    const Bytes uncompressed =
        header(kAnswerFlags, 1, 1) + kQuestion + record(Bytes{1, 'a', 2, 'b', 'c', 0}, 1);
    // A name spelled out in full is legal DNS, but this check accepts only the pointer form.
    EXPECT_THROW(DnsDiagnostics::validateAnswersSection(uncompressed, answersStart, 1),
                 InvalidDnsAnswerSection);
    // The message ends after its second record, so a claimed third one has no bytes to read. The
    // count comes from the argument here, not from the header.
    EXPECT_THROW(DnsDiagnostics::validateAnswersSection(two, answersStart, 3),
                 InvalidDnsAnswerSection);
    EXPECT_NO_THROW(DnsDiagnostics::validateAnswersSection(two, answersStart, 2));
}

}  // namespace
}  // namespace tavri::diagnostic
