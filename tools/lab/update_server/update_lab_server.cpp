/*
 * Answers GET requests on an HTTPS and a plain HTTP server from one State, which the handlers and
 * the tests' calls share under its mutex. Setters fill it with feeds and with packages, signed as
 * they are stored; handle() notes the path, then looks for a feed, then for a package. A feed kept
 * as items is turned into XML when asked for, so it reflects the packages of that moment. A
 * package is copied out under the lock and streamed by servePackage() without it. Package
 * addresses in feeds need start() first, which fills in the base addresses.
 */
#include "update_server/update_lab_server.h"

#include <algorithm>
#include <charconv>
#include <mutex>
#include <stdexcept>
#include <utility>
#include <variant>

#include <httplib.h>

#include "http_services/http_server_runner.h"
#include "update_sign/update_sign.h"

namespace tavri::lab {
namespace {

constexpr const char* kPackageType = "application/vnd.debian.binary-package";
constexpr std::string_view kPackagesPath = "/packages/";
// Where a redirect of either kind leads: the package served as it is.
constexpr std::string_view kRedirectedPath = "/redirected/packages/";

// Works character by character, so an ampersand it has written is not escaped again. The
// apostrophe stays as it is, so attribute values must stand in double quotes, as itemXml() writes
// them.
std::string escaped(const std::string& text) {
    std::string out;
    for (const char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// to_chars writes no terminating zero, so the string is built from both ends; 24 characters hold
// the 20 digits of the largest 64-bit value.
std::string decimal(std::size_t value) {
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    return std::string(digits, end);
}

std::string element(const std::string& name, const std::string& text) {
    return text.empty() ? std::string() : "<" + name + ">" + escaped(text) + "</" + name + ">";
}

struct StoredPackage {
    UpdatePackage package;
    std::string signature;
};

}  // namespace

std::string appcastPathOf(const std::string& system) {
    return "/medidores/tavri/" + system + "/appcast.xml";
}

struct UpdateLabServer::State {
    mutable std::mutex mutex;
    UpdateLabOptions options;
    std::map<std::string, StoredPackage> packages;
    // A list is rendered anew for each request, a string is sent untouched. Setting either kind
    // replaces what the path held.
    std::map<std::string, std::variant<std::vector<UpdateLabItem>, std::string>> appcasts;
    std::chrono::milliseconds appcastDelay{0};
    std::vector<std::string> requests;
    std::string secureBase;  // "https://127.0.0.1:<port>"
    std::string plainBase;

    // The caller must hold the mutex: this reads packages and secureBase without locking, and the
    // mutex is not recursive.
    std::string itemXml(const UpdateLabItem& item) const {
        // The item's own url wins, even an empty one, which drops the attribute below. A package
        // name that is not stored still gets an address, but no computed signature or length.
        std::string url = item.url.value_or(
            item.package.empty() ? std::string()
                                 : secureBase + std::string(kPackagesPath) + item.package);
        std::string signature;
        std::string length = item.length.value_or("");
        const auto found = packages.find(item.package);
        if (found != packages.end()) {
            signature = found->second.signature;
            if (!item.length)
                length = decimal(found->second.package.bytes.size());
        }
        // Comes after the lookup so that the item's value replaces the stored one. Length follows
        // the same rule: for a 5-byte package, unset gives "5", a set "7" gives "7", and a set
        // empty string leaves the attribute out.
        if (item.signature)
            signature = *item.signature;
        std::string xml = "<item>" + element("title", item.title) +
                          element("description", item.description) +
                          element("pubDate", item.pubDate) +
                          element("sparkle:minimumSystemVersion", item.minimumSystemVersion) +
                          element("sparkle:maximumSystemVersion", item.maximumSystemVersion) +
                          element("sparkle:minimumUpdateVersion", item.minimumUpdateVersion) +
                          element("sparkle:releaseNotesLink", item.releaseNotesLink);
        if (item.critical)
            xml += "<sparkle:criticalUpdate/>";
        if (!item.tags.empty()) {
            xml += "<sparkle:tags>";
            // Tags become element names and are not escaped, so each must already be a valid XML
            // name.
            for (const auto& tag : item.tags)
                xml += "<sparkle:" + tag + "/>";
            xml += "</sparkle:tags>";
        }
        xml += "<enclosure";
        if (!url.empty())
            xml += " url=\"" + escaped(url) + "\"";
        xml += " sparkle:version=\"" + escaped(item.version) + "\"";
        if (!item.os.empty())
            xml += " sparkle:os=\"" + escaped(item.os) + "\"";
        if (!signature.empty())
            xml += " sparkle:edSignature=\"" + escaped(signature) + "\"";
        if (!length.empty())
            xml += " length=\"" + escaped(length) + "\"";
        xml += " type=\"" + std::string(kPackageType) + "\"/></item>";
        return xml;
    }

    // Needs the mutex held as well. An unknown path gives an empty string, so handle() checks that
    // the feed exists before it calls this.
    std::string appcastXml(const std::string& path) const {
        const auto found = appcasts.find(path);
        if (found == appcasts.end())
            return {};
        if (const auto* text = std::get_if<std::string>(&found->second))
            return *text;
        std::string xml =
            "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<rss version=\"2.0\" "
            "xmlns:sparkle=\"http://www.andymatuschak.org/xml-namespaces/sparkle\"><channel>"
            "<title>TAVRI</title>";
        for (const auto& item : std::get<std::vector<UpdateLabItem>>(found->second))
            xml += itemXml(item);
        return xml + "</channel></rss>\n";
    }
};

namespace {

// Sends `body` as the package asks: in chunks after pauses, with or without its length, and
// cut short for a stall or an early close.
void servePackage(httplib::Response& response, HttpServerRunner* runner, std::string body,
                  const UpdatePackage& package, bool misbehave) {
    // A redirected request drops only the misbehaviour; the pauses, the chunk size and the choice
    // of length still apply.
    const auto kind = misbehave ? package.misbehaviour : PackageMisbehaviour::none;
    const bool cut = kind == PackageMisbehaviour::stall || kind == PackageMisbehaviour::earlyClose;
    // httplib calls the provider after handle() has returned, so the bytes need shared ownership
    // and the lambda must capture by value: package refers to a local of handle().
    const auto shared = std::make_shared<const std::string>(std::move(body));
    // Clamped to the body: a cutAfter of 100 on 40 bytes gives 40, so no write reads past the end.
    const std::size_t limit = cut ? std::min(package.cutAfter, shared->size()) : shared->size();
    // A chunk of 0 bytes would never move the offset on.
    const std::size_t chunk = std::max<std::size_t>(1, package.chunkSize);
    const bool chunked = !package.contentLength;
    const bool stall = kind == PackageMisbehaviour::stall;
    // Each call sends one chunk. With 10 bytes and chunks of 4 the writes are 4, 4 and 2; with a
    // cut at 6 they are 4 and 2, and the next call returns false.
    auto provide = [=](std::size_t offset, httplib::DataSink& sink) {
        if (offset >= limit) {
            if (cut) {
                if (stall)
                    runner->pause(std::chrono::hours(24));
                // False makes httplib give up the response, so the body never gets a proper end. A
                // stall comes here too once its pause is over.
                return false;
            }
            if (chunked)
                sink.done();
            return true;
        }
        if (package.chunkPause.count() > 0 && !runner->pause(package.chunkPause))
            return false;
        return sink.write(shared->data() + offset, std::min(chunk, limit - offset));
    };
    if (chunked) {
        response.set_chunked_content_provider(kPackageType, provide);
    } else {
        // Announces the full size, not the limit: a 1000-byte package cut after 300 promises 1000
        // and delivers 300.
        response.set_content_provider(
            shared->size(), kPackageType,
            [provide](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                return provide(offset, sink);
            });
    }
}

void handle(const std::shared_ptr<UpdateLabServer::State>& state, HttpServerRunner* runner,
            const httplib::Request& request, httplib::Response& response) {
    const std::string& path = request.path;
    std::unique_lock lock(state->mutex);
    // Noted before any lookup, so 404s and followed redirects count too: a redirectHttps download
    // leaves "/packages/a.deb" and then "/redirected/packages/a.deb".
    state->requests.push_back(path);
    if (state->appcasts.count(path) != 0) {
        const auto delay = state->appcastDelay;
        // Waiting with the mutex held would block other requests and the tests' calls. The feed is
        // rendered after locking again, so a change made during the wait is served.
        lock.unlock();
        if (delay.count() > 0 && !runner->pause(delay)) {
            response.status = 503;
            return;
        }
        lock.lock();
        response.set_content(state->appcastXml(path), "application/rss+xml");
        return;
    }
    const bool redirected = path.starts_with(kRedirectedPath);
    if (!redirected && !path.starts_with(kPackagesPath)) {
        response.status = 404;
        return;
    }
    const std::string name =
        path.substr(redirected ? kRedirectedPath.size() : kPackagesPath.size());
    const auto found = state->packages.find(name);
    if (found == state->packages.end()) {
        response.status = 404;
        return;
    }
    // Copied because setPackage() may replace the entry once the lock is released, while sending
    // can take long.
    const UpdatePackage package = found->second.package;
    const std::string plainBase = state->plainBase;
    lock.unlock();
    std::string body = package.bytes;
    // The redirected path counts as none, or a redirecting package would redirect to itself
    // without end.
    switch (redirected ? PackageMisbehaviour::none : package.misbehaviour) {
        case PackageMisbehaviour::notFound:
            response.status = 404;
            return;
        case PackageMisbehaviour::redirectHttps:
            response.set_redirect(std::string(kRedirectedPath) + name);
            return;
        case PackageMisbehaviour::redirectHttp:
            response.set_redirect(plainBase + std::string(kRedirectedPath) + name);
            return;
        // Inverting each byte (0x41 becomes 0xBE) keeps the size. Only the copy changes, so the
        // feed still carries the signature of the stored bytes.
        case PackageMisbehaviour::wrongBytes:
            for (char& byte : body)
                byte = static_cast<char>(~byte);
            break;
        default:
            break;
    }
    servePackage(response, runner, std::move(body), package, !redirected);
}

}  // namespace

UpdateLabServer::UpdateLabServer(UpdateLabOptions options)
    : state_(std::make_shared<State>()),
      secure_(std::make_unique<HttpServerRunner>(options.certificate, options.certificateKey)),
      plain_(std::make_unique<HttpServerRunner>()) {
    // Moved only here, because the initializer list still reads the certificate paths from
    // options.
    state_->options = std::move(options);
    // Each handler shares ownership of the state but holds its runner as a plain pointer. It is
    // the runner that received the request, so pauses belong to that server.
    for (HttpServerRunner* runner : {secure_.get(), plain_.get()}) {
        runner->server().Get(".*", [state = state_, runner](const httplib::Request& request,
                                                            httplib::Response& response) {
            handle(state, runner, request, response);
        });
    }
}

// Stops both servers while the runners that the handlers point to still exist.
UpdateLabServer::~UpdateLabServer() {
    stop();
}

// The base addresses are read after both starts, when the ports are settled. The given port is for
// HTTPS only.
void UpdateLabServer::start(uint16_t port) {
    secure_->start(port);
    plain_->start();
    std::lock_guard lock(state_->mutex);
    state_->secureBase = secure_->url();
    state_->plainBase = plain_->url();
}

void UpdateLabServer::stop() {
    secure_->stop();
    plain_->stop();
}

uint16_t UpdateLabServer::port() const {
    return secure_->port();
}

std::string UpdateLabServer::baseUrl() const {
    return secure_->url("/");
}

std::string UpdateLabServer::plainBaseUrl() const {
    return plain_->url("/");
}

std::string UpdateLabServer::packageUrl(const std::string& name) const {
    return secure_->url(std::string(kPackagesPath) + name);
}

std::string UpdateLabServer::plainPackageUrl(const std::string& name) const {
    return plain_->url(std::string(kPackagesPath) + name);
}

// Signs before locking, so requests are not held up, and before package is moved from. If signing
// throws, an entry already under that name stays. The options need no lock, as they do not change
// after construction.
void UpdateLabServer::setPackage(const std::string& name, UpdatePackage package) {
    std::string signature = update_sign::signBytes(state_->options.signingKeyPem, package.bytes);
    std::lock_guard lock(state_->mutex);
    state_->packages[name] = StoredPackage{std::move(package), std::move(signature)};
}

void UpdateLabServer::setAppcast(const std::string& path, std::vector<UpdateLabItem> items) {
    std::lock_guard lock(state_->mutex);
    state_->appcasts[path] = std::move(items);
}

void UpdateLabServer::setAppcastText(const std::string& path, std::string text) {
    std::lock_guard lock(state_->mutex);
    state_->appcasts[path] = std::move(text);
}

// Read as a request arrives, so one already waiting keeps the old delay.
void UpdateLabServer::setAppcastDelay(std::chrono::milliseconds delay) {
    std::lock_guard lock(state_->mutex);
    state_->appcastDelay = delay;
}

std::string UpdateLabServer::appcastXml(const std::string& path) const {
    std::lock_guard lock(state_->mutex);
    return state_->appcastXml(path);
}

std::string UpdateLabServer::signatureOf(const std::string& name) const {
    std::lock_guard lock(state_->mutex);
    const auto found = state_->packages.find(name);
    if (found == state_->packages.end())
        throw std::invalid_argument("no such package: " + name);
    return found->second.signature;
}

std::vector<std::string> UpdateLabServer::requests() const {
    std::lock_guard lock(state_->mutex);
    return state_->requests;
}

// Compares whole paths, so the request that follows a redirect is not counted under the first
// path.
int UpdateLabServer::requestCount(const std::string& path) const {
    std::lock_guard lock(state_->mutex);
    return static_cast<int>(std::count(state_->requests.begin(), state_->requests.end(), path));
}

void UpdateLabServer::clearRecords() {
    std::lock_guard lock(state_->mutex);
    state_->requests.clear();
}

}  // namespace tavri::lab
