// The lab's bandwidth server: the HTTPS control API of a TCP bandwidth test
// and the acceptor of its raw test streams. It records what arrives on every
// stream per sample period during the upload and sends as fast as it can
// during the download. It can misbehave on request so that every failure
// path of the client meets a real socket.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tavri::lab {

enum class BookingReply {
    normal,
    // 403 with a text body.
    refuse,
    // The reply's numbers as JSON numbers rather than texts.
    numbersNotStrings,
    // A text body of two megabytes.
    hugeBody,
    noAddress,
    noPort,
    noSessionId,
    // `rawBookingReply` as the JSON body, status 200.
    raw,
};

enum class LabPhase { idle, upload, uploaded, download, downloaded };

struct BandwidthLabOptions {
    // Numeric address the control API and the streams listen on.
    std::string bindAddress = "127.0.0.1";
    // The address told to clients; the bind address when empty.
    std::string advertisedAddress;
    std::filesystem::path certificate;
    std::filesystem::path privateKey;
    // A request whose bearer token differs gets 401; empty accepts any.
    std::string expectedToken;

    BookingReply booking = BookingReply::normal;
    std::string rawBookingReply;
    // The status of a booking reply that is not refused.
    int bookingStatus = 200;
    // What the booking grants; unset: what was asked.
    std::optional<int64_t> grantedStreams;
    std::optional<int64_t> grantedSeconds;
    std::optional<int64_t> grantedPeriodMs;
    // Empty: a fresh id per booking.
    std::string sessionId;

    // A control request ("/session/start-upload") that is never answered.
    std::string silentOn;
    // A control request answered only after `slowBy`.
    std::string slowOn;
    std::chrono::milliseconds slowBy{0};
    // A control request answered with status 500.
    std::string failOn;
    // The body of get-upload-samples instead of the record, as JSON.
    std::optional<std::string> uploadSamplesReply;

    // Streams are accepted and their hello read, then never read or written.
    bool silentStreams = false;
    // Every stream is closed this long after the phase began.
    std::optional<LabPhase> closeStreamsIn;
    std::chrono::milliseconds closeStreamsAfter{300};
    // Some bytes go back on each stream during the upload.
    bool sendDuringUpload = false;
};

// One control request as received.
struct LabRequest {
    std::string path;
    std::string authorization;
    std::string contentType;
    std::string body;
};

struct LabUploadSample {
    int64_t sequence = 0;
    int64_t bits = 0;
    int64_t streams = 0;
    int64_t intervalMs = 0;
    // The bits of each stream, in the order the streams were admitted.
    std::vector<int64_t> bitsPerStream;
};

class BandwidthLabServer {
  public:
    explicit BandwidthLabServer(BandwidthLabOptions options);
    ~BandwidthLabServer();
    BandwidthLabServer(const BandwidthLabServer&) = delete;
    BandwidthLabServer& operator=(const BandwidthLabServer&) = delete;

    // Binds ephemeral ports (or the given ones) and serves; throws when it cannot.
    void start(uint16_t controlPort = 0, uint16_t streamPort = 0);
    void stop();

    uint16_t controlPort() const { return controlPort_; }
    uint16_t streamPort() const { return streamPort_; }
    // "https://127.0.0.1:<port>" (IPv6 in brackets).
    std::string controlUrl() const;

    std::vector<LabRequest> requests() const;
    // Session ids of the hellos received, in order.
    std::vector<std::string> hellos() const;
    std::vector<LabUploadSample> uploadSamples() const;
    int64_t uploadBytes() const { return uploadBytes_.load(); }
    // Upload bytes of each admitted stream of the session, in admission order.
    std::vector<int64_t> uploadBytesPerStream() const;
    int64_t downloadBytes() const { return downloadBytes_.load(); }
    // Streams whose client closed them.
    int closedByClient() const { return closedByClient_.load(); }

  private:
    struct Impl;
    void acceptLoop();
    void serveStream(int fd);
    void sampleUpload(int64_t periodMs);
    bool waitStopped(std::chrono::milliseconds duration);

    BandwidthLabOptions options_;
    std::unique_ptr<Impl> impl_;
    uint16_t controlPort_ = 0;
    uint16_t streamPort_ = 0;
    std::atomic<int64_t> uploadBytes_{0};
    std::atomic<int64_t> downloadBytes_{0};
    std::atomic<int> closedByClient_{0};
};

}  // namespace tavri::lab
