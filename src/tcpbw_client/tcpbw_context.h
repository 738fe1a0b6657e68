// tcpbw_client: the multi-stream TCP bandwidth test as it runs inside its
// worker: the test's context, the HTTPS control channel, the raw test
// streams and the test's LMAP result.
#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tavri_common/enums.h"
#include "tavri_common/measurement_records.h"
#include "tavri_common/peer_records.h"

namespace tavri {

// The parameters and session state of one bandwidth test. Built on the UI
// side and handed to the worker as a copy; from then on only the worker's
// copy changes (the session reply and the opened streams fill it).
struct TcpbwContext {
    std::string controlUrl;
    std::string agentId;
    std::string measurementToken;
    IpFamily family = IpFamily::ipv4;
    int64_t testLength = 11;  // seconds per phase
    int64_t numOfStreams = 6;
    int64_t samplingPeriod = 500;  // milliseconds
    std::optional<std::string> measurementPeerAddr;
    int64_t measurementPeerPort = -1;
    std::optional<std::string> sessionId;
    PeerService service;
    std::vector<ConnectionEndpoints> connectionEndpoints;

    // The context of a new test on the service: "https://" + host name + base
    // path. Fails with std::invalid_argument when the service has no host name.
    static TcpbwContext forService(PeerService service, std::string agentId,
                                   std::string measurementToken, IpFamily family,
                                   int64_t testLength);

    // The host part of controlUrl, without port or brackets.
    std::string controlHost() const;
};

// How long the test waits for its peers. Tests shorten them.
struct TcpbwLimits {
    std::chrono::milliseconds controlConnectTimeout{30'000};
    // The longest silence of the server on a control request.
    std::chrono::milliseconds controlReceiveTimeout{15'000};
    std::chrono::milliseconds streamConnectTimeout{10'000};
};

// A failure that is only ever shown as its text form: a fixed prefix and
// the message.
class TextFormException : public std::exception {
  public:
    const std::string& message() const { return message_; }
    const std::string& toString() const { return text_; }
    const char* what() const noexcept override { return text_.c_str(); }

  protected:
    TextFormException(std::string_view prefix, std::string message)
        : message_(std::move(message)), text_(std::string(prefix) + message_) {}

  private:
    std::string message_;
    std::string text_;
};

// The booking of a test session failed. Not one of the program's own failure
// kinds: it only ever ends up as the text of the test's error.
// Text form: "SessionSetupException - <message>".
class SessionSetupException : public TextFormException {
  public:
    explicit SessionSetupException(std::string message)
        : TextFormException("SessionSetupException - ", std::move(message)) {}
};

// A failure of the test streams themselves ("Test buffer is null").
// Text form: "Exception: <message>".
class TcpbwTestException : public TextFormException {
  public:
    explicit TcpbwTestException(std::string message)
        : TextFormException("Exception: ", std::move(message)) {}
};

// At most `limit` characters of a server's text, cut on a character
// boundary: replies end up in stored and uploaded reports.
std::string cutServerText(std::string_view text, std::size_t limit = 200);

}  // namespace tavri
