/*
 * Turns the server's JSON into typed values: the booking reply into the test's context, and the
 * upload record into measurement rows. The two paths fail differently: the booking path throws
 * SessionSetupException with messages that quote the key and a shortened piece of the server's
 * text, while the upload path throws plain std::invalid_argument. Both expect numbers as decimal
 * text, so a bare JSON number is refused. The booking must be read before any stream is opened,
 * since it supplies the address, port and session id the streams need.
 */
#include "tcpbw_client/session_start_response.h"

#include <stdexcept>

#include "tavri_common/number.h"

namespace tavri {
namespace {

constexpr std::string_view kReply = "in the session start response";

std::string quoted(std::string_view key) {
    return "\"" + std::string(key) + "\"";
}

// Returns a reference into the reply itself, so the result is valid only while the reply lives.
// The key must be present; callers check that with contains first.
const std::string& requireText(const Json& reply, std::string_view key) {
    const Json& value = reply.at(std::string(key));
    if (!value.is_string()) {
        throw SessionSetupException(quoted(key) + " " + std::string(kReply) +
                                    " is not a text: " + cutServerText(writeJson(value)));
    }
    return value.get_ref<const std::string&>();
}

// Both bounds are inclusive: with 1 to 65535, "65535" is accepted and "65536" is refused as out of
// range.
int64_t requireInteger(const Json& reply, std::string_view key, int64_t low, int64_t high) {
    const std::string& text = requireText(reply, key);
    const auto value = number::parseInteger(text);
    if (!value) {
        throw SessionSetupException(quoted(key) + " " + std::string(kReply) +
                                    " is not a decimal integer: \"" + cutServerText(text) + "\"");
    }
    if (*value < low || *value > high) {
        throw SessionSetupException(quoted(key) + " " + std::string(kReply) + " is out of range (" +
                                    number::integerText(low) + " to " + number::integerText(high) +
                                    "): " + cutServerText(text));
    }
    return *value;
}

bool printableAscii(std::string_view text) {
    for (unsigned char c : text) {
        if (c < 0x20 || c > 0x7E)
            return false;
    }
    return true;
}

int64_t uploadField(const Json& value, std::size_t index) {
    const Json& entry = value.at(index);
    if (!entry.is_string())
        throw std::invalid_argument("upload sample entry is not a text");
    const auto number = number::parseInteger(entry.get_ref<const std::string&>());
    if (!number)
        throw std::invalid_argument("upload sample entry is not a decimal integer");
    return *number;
}

}  // namespace

void parseSessionStartResponse(TcpbwContext& context, const Json& reply) {
    // Only the presence of the keys is tested here. A null address gets past this check and is
    // then refused by requireText as not being a text.
    if (!reply.is_object() || !reply.contains("measurementPeerAddr") ||
        !reply.contains("measurementPeerPort")) {
        throw SessionSetupException("No peer addr or port in session start response.");
    }
    // Read everything first: a refused reply changes nothing.
    TcpbwContext next = context;
    next.measurementPeerAddr = requireText(reply, "measurementPeerAddr");
    next.measurementPeerPort = requireInteger(reply, "measurementPeerPort", 1, 65535);
    if (reply.contains("concurrentStreamsAllowed")) {
        // Zero is let through: it fails later, when no stream can be opened.
        next.numOfStreams = requireInteger(reply, "concurrentStreamsAllowed", 0, 64);
    }
    // A key the server leaves out keeps the value the context already had, so a test built for 11
    // seconds stays at 11.
    if (reply.contains("measureSeconds"))
        next.testLength = requireInteger(reply, "measureSeconds", 1, 60);
    if (reply.contains("sessionId")) {
        const std::string& id = requireText(reply, "sessionId");
        // The hello counts characters; for anything but ASCII that count and
        // the UTF-8 bytes sent would disagree.
        if (!printableAscii(id)) {
            throw SessionSetupException(quoted("sessionId") + " " + std::string(kReply) +
                                        " holds characters other than printable ASCII");
        }
        next.sessionId = id;
    }
    if (reply.contains("samplePeriodMiliSeconds")) {
        next.samplingPeriod = requireInteger(reply, "samplePeriodMiliSeconds", 10, 10'000);
    }
    // The only write to the caller's context, placed after the last check that can throw.
    context = std::move(next);
}

// One bad element fails the whole list, so no partial record is returned; an empty array gives no
// rows.
std::vector<DesktopTcpBandwidthMeasure> readUploadSamples(const Json& body) {
    if (!body.is_array())
        throw std::invalid_argument("upload samples are not a list");
    std::vector<DesktopTcpBandwidthMeasure> rows;
    rows.reserve(body.size());
    for (const Json& element : body) {
        if (!element.is_object() || !element.contains("value")) {
            throw std::invalid_argument("upload sample without \"value\"");
        }
        const Json& value = element.at("value");
        // The exact size keeps the reads of positions 0 to 4 in bounds. Only the last entry's type
        // is tested here because uploadField tests the other four.
        if (!value.is_array() || value.size() != 5 || !value.at(4).is_string()) {
            throw std::invalid_argument("upload sample \"value\" is not a list of five texts");
        }
        // The server's positions become named fields: a value starting "3", "8000", "6", "500"
        // yields sequence 3, bits 8000, streams 6 and intervalMs 500.
        Json record = Json::object();
        record["sequence"] = uploadField(value, 0);
        record["bits"] = uploadField(value, 1);
        record["streams"] = uploadField(value, 2);
        record["intervalMs"] = uploadField(value, 3);
        record["direction"] = value.at(4);
        rows.push_back(DesktopTcpBandwidthMeasure::fromJson(record));
    }
    return rows;
}

}  // namespace tavri
