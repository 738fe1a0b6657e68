/*
 * Plays a collector that takes uploads by POST and keeps a copy of each one sent to its exact
 * path. For every such upload the handler picks a reply, first from the queue and then the
 * standing one, waits out its delay and sends its status and body, or a time stamp body if none is
 * set. Tests set replies and read uploads from other threads, so that state is guarded by mutex_,
 * which is released before the delay.
 */
#include "http_services/collector_lab.h"
#include "http_services/lab_options.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include <httplib.h>

namespace tavri::lab {
namespace {

constexpr const char* kJson = "application/json";
constexpr std::string_view kMeasure = "measure";

// Compares without regard to letter case, as HTTP header names require. The size check must come
// first, because this form of std::equal reads as many characters from b as a has.
bool sameName(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

}  // namespace

// Gives the first match when a header was sent more than once. A missing header and one with an
// empty value both give "".
std::string CollectorUpload::header(const std::string& name) const {
    for (const auto& [key, value] : headers) {
        if (sameName(key, name))
            return value;
    }
    return "";
}

CollectorLab::CollectorLab(Pause pause) : pause_(std::move(pause)) {}

void CollectorLab::setBasePath(std::string basePath) {
    // Both slashes are needed because the handler joins base and "measure" directly: "/lab/" makes
    // "/lab/measure", while "/lab" would make "/labmeasure".
    if (!basePath.starts_with('/') || !basePath.ends_with('/'))
        throw std::invalid_argument("the collector's base path starts and ends with /: " +
                                    basePath);
    std::lock_guard lock(mutex_);
    basePath_ = std::move(basePath);
}

void CollectorLab::setReply(CollectorReply reply) {
    std::lock_guard lock(mutex_);
    reply_ = std::move(reply);
}

void CollectorLab::queueReply(CollectorReply reply) {
    std::lock_guard lock(mutex_);
    // Queued replies serve one upload apiece, in order, before the standing reply applies again.
    // Queueing a 503 makes just the next upload fail, which suits a test of retries.
    queued_.push_back(std::move(reply));
}

void CollectorLab::clear() {
    std::lock_guard lock(mutex_);
    // Resets replies and uploads, but leaves the base path as it was set.
    reply_ = CollectorReply{};
    queued_.clear();
    uploads_.clear();
}

std::vector<CollectorUpload> CollectorLab::uploads() const {
    std::lock_guard lock(mutex_);
    return uploads_;
}

std::string CollectorLab::acceptingBody() {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
    // The time is in whole seconds since the Unix epoch and is written as a bare number, as in
    // {"unixTimeStamp":1700000000}.
    return R"({"unixTimeStamp":)" + std::to_string(seconds) + "}";
}

void CollectorLab::installRoutes(httplib::Server& server) {
    // The route lets any prefix through and the handler compares with the current base path, so
    // the base may change later. The lambda holds this, so the object must outlive the server's
    // use of the route.
    server.Post(R"(/(.*/)?measure)",
                [this](const httplib::Request& request, httplib::Response& response) {
                    CollectorReply reply;
                    bool known = false;
                    {
                        std::lock_guard lock(mutex_);
                        known = request.path == basePath_ + std::string(kMeasure);
                        // An upload to another path is neither recorded nor uses up a queued
                        // reply; it gets a 404 below without delay.
                        if (known) {
                            CollectorUpload upload{request.path, {}, request.body};
                            // Copied as a list of pairs, so a header sent twice stays as two
                            // entries.
                            for (const auto& [name, value] : request.headers)
                                upload.headers.emplace_back(name, value);
                            uploads_.push_back(std::move(upload));
                            // Recording the upload and taking its reply happen under one lock, so
                            // with parallel uploads the queue order matches the order in
                            // uploads().
                            if (!queued_.empty()) {
                                reply = std::move(queued_.front());
                                queued_.pop_front();
                            } else {
                                reply = reply_;
                            }
                        }
                    }
                    if (!known) {
                        response.status = 404;
                        return;
                    }
                    // The lock is released by now, so a delayed reply does not block other uploads
                    // or the test's calls.
                    if (reply.delay.count() > 0)
                        pause_(reply.delay);
                    response.status = reply.status;
                    // An unset body and an empty one differ: unset sends the time stamp, even with
                    // an error status, while an empty string sends no body or content type. The
                    // time is taken after the delay.
                    const std::string body = reply.body.value_or(acceptingBody());
                    if (!body.empty())
                        response.set_content(body, kJson);
                });
}

bool CollectorLab::applyOption(const std::string& name, const std::string& value) {
    if (name == "--collector-base") {
        setBasePath(value);
        return true;
    }
    if (name != "--collector-status" && name != "--collector-body" && name != "--collector-delay")
        return false;
    // Locked after the base path case, because setBasePath takes the same mutex itself. The
    // options change one field of the standing reply, so status, body and delay add up, and
    // replies already queued are not affected.
    std::lock_guard lock(mutex_);
    if (name == "--collector-status")
        reply_.status = number(value);
    else if (name == "--collector-body")
        reply_.body = value;
    else
        reply_.delay = std::chrono::milliseconds(number(value));
    return true;
}

}  // namespace tavri::lab
