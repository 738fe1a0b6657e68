// The lab's collector: POST <base>measure takes an LMAP report. By default it accepts every
// report with 200 and {"unixTimeStamp": <the current Unix time in seconds>}; it can be told to
// answer any status and any body (none included), or only after a delay, and it records every
// upload with its headers as it came.
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace httplib {
class Server;
}

namespace tavri::lab {

struct CollectorReply {
    int status = 200;
    // None: the accepting answer. The empty text: no body at all.
    std::optional<std::string> body;
    std::chrono::milliseconds delay{0};
};

struct CollectorUpload {
    std::string path;
    // Every header, sorted by name as cpp-httplib hands them over.
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    // The first value of the header, compared without regard to case; "" when it is missing.
    std::string header(const std::string& name) const;
};

class CollectorLab {
  public:
    // Waits the given time, or less when the server stops.
    using Pause = std::function<void(std::chrono::milliseconds)>;

    explicit CollectorLab(Pause pause);

    // The path in front of "measure"; it starts and ends with "/" (by default "/").
    void setBasePath(std::string basePath);
    // Every later upload is answered so, once the queued replies are used up.
    void setReply(CollectorReply reply);
    // The next uploads are answered these, in order.
    void queueReply(CollectorReply reply);
    void clear();

    std::vector<CollectorUpload> uploads() const;

    // Adds its route; it must come before any catch-all route of the server.
    void installRoutes(httplib::Server& server);

    // The options of the lab's program: "--collector-base PATH", "--collector-status STATUS",
    // "--collector-body TEXT" and "--collector-delay MS". False when `name` is none of them;
    // throws std::invalid_argument for a value it cannot use.
    bool applyOption(const std::string& name, const std::string& value);

    // {"unixTimeStamp":<seconds>}
    static std::string acceptingBody();

  private:
    Pause pause_;
    mutable std::mutex mutex_;
    std::string basePath_ = "/";
    CollectorReply reply_;
    std::deque<CollectorReply> queued_;
    std::vector<CollectorUpload> uploads_;
};

}  // namespace tavri::lab
