// The update lab: the maker's download server on loopback over HTTPS, serving update feeds
// built from lists of releases, each signed with a given Ed25519 key, and the packages they
// offer, which misbehave on request. A plain-HTTP twin on a port of its own serves the same,
// so that a client which followed an http address or redirect would be seen to get a package.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tavri::lab {

class HttpServerRunner;

enum class PackageMisbehaviour {
    none,
    notFound,       // 404
    redirectHttps,  // a redirect to the same package elsewhere on this server
    redirectHttp,   // a redirect to the same package on the plain-HTTP twin
    stall,          // `cutAfter` bytes, then silence until the server stops
    earlyClose,     // `cutAfter` bytes, then the connection closes
    wrongBytes,     // bytes of the same size other than those signed
};

struct UpdatePackage {
    std::string bytes;
    // Without: the body is chunked and its size unknown until the end.
    bool contentLength = true;
    std::size_t chunkSize = 64 * 1024;
    // Before every chunk, the first one included.
    std::chrono::milliseconds chunkPause{0};
    PackageMisbehaviour misbehaviour = PackageMisbehaviour::none;
    std::size_t cutAfter = 0;
};

// One release of a feed. Its enclosure offers one of the lab's packages by name, signed with
// the lab's key, unless `url` or `signature` say otherwise.
// Every member has a default, so that a test names only what it needs.
struct UpdateLabItem {
    std::string version{};
    std::string package{};
    std::string os = "linux";
    bool critical = false;
    std::string title = "TAVRI";
    std::string description = "Correções de erros";
    std::string pubDate = "Mon, 01 Jun 2026 12:00:00 +0000";
    std::string minimumSystemVersion{};
    std::string maximumSystemVersion{};
    std::string minimumUpdateVersion{};
    std::string releaseNotesLink{};
    std::vector<std::string> tags{};
    // An address of its own (e.g. http://...), in place of the package's on this server.
    std::optional<std::string> url{};
    // A signature of its own; empty: no "sparkle:edSignature" attribute at all.
    std::optional<std::string> signature{};
    // The enclosure's "length" as it stands; unset: the package's size; empty: no attribute.
    std::optional<std::string> length{};
};

struct UpdateLabOptions {
    // PEM files of the HTTPS server.
    std::filesystem::path certificate;
    std::filesystem::path certificateKey;
    // The Ed25519 private key (PEM) the packages are signed with.
    std::string signingKeyPem;
};

// The feed paths the program reads: "/medidores/tavri/<system>/appcast.xml".
std::string appcastPathOf(const std::string& system);

class UpdateLabServer {
  public:
    explicit UpdateLabServer(UpdateLabOptions options);
    ~UpdateLabServer();
    UpdateLabServer(const UpdateLabServer&) = delete;
    UpdateLabServer& operator=(const UpdateLabServer&) = delete;

    void start(uint16_t port = 0);
    // Also ends every stall and pause at once.
    void stop();
    uint16_t port() const;
    // "https://127.0.0.1:<port>/": the value of TAVRI_DOWNLOAD_BASE_URL.
    std::string baseUrl() const;
    // The same on the plain-HTTP twin.
    std::string plainBaseUrl() const;
    // Where the lab serves the package of that name ("/packages/<name>" on the HTTPS server).
    std::string packageUrl(const std::string& name) const;
    std::string plainPackageUrl(const std::string& name) const;

    void setPackage(const std::string& name, UpdatePackage package);
    // The feed at `path` lists `items`.
    void setAppcast(const std::string& path, std::vector<UpdateLabItem> items);
    // The feed at `path` is this text as it stands (a broken feed, say).
    void setAppcastText(const std::string& path, std::string text);
    // Every feed waits this long before it answers.
    void setAppcastDelay(std::chrono::milliseconds delay);
    // The feed as it is served now.
    std::string appcastXml(const std::string& path) const;
    // The signature of a package's bytes with the lab's key.
    std::string signatureOf(const std::string& name) const;

    // The paths asked for, on both servers, in order.
    std::vector<std::string> requests() const;
    int requestCount(const std::string& path) const;
    void clearRecords();

    // What the servers' handlers share with the tests' calls.
    struct State;

  private:
    std::shared_ptr<State> state_;
    std::unique_ptr<HttpServerRunner> secure_;
    std::unique_ptr<HttpServerRunner> plain_;
};

}  // namespace tavri::lab
