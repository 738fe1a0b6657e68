// The tile lab: an XYZ raster tile service on loopback, over plain HTTP or
// HTTPS, serving /<s>/rastertiles/voyager/<z>/<x>/<y>[@2x].png?key=K.
// Every tile is a PNG made on request, 256 or 512 pixels a side by its name,
// filled with tileColour(z, x, y) inside a darker 1-pixel border, so a test
// can tell from one pixel which tile was drawn where. Each tile can be made
// to misbehave, and every request is recorded.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <QRgb>

namespace tavri::lab {

class HttpServerRunner;

// Opaque, distinct for neighbouring tiles and for each zoom level.
QRgb tileColour(int z, int x, int y);
// The colour of a tile's 1-pixel border.
QRgb tileBorderColour(int z, int x, int y);

enum class TileMisbehaviour {
    none,
    notFound,      // 404
    serverError,   // 500
    slow,          // the answer waits for the slow delay first
    garbage,       // 200 with bytes that are no image
    oversizeBody,  // 200 with a body just over 2 MiB
    hugeImage,     // 200 with a valid PNG of 4096 x 4096 pixels
};

struct TileRequestRecord {
    std::string path;
    // The key parameter, decoded; nullopt when absent.
    std::optional<std::string> key;
    std::string userAgent;
};

struct TileLabOptions {
    std::string key = "lab-key";
    // HTTPS with these PEM files when both are set.
    std::optional<std::filesystem::path> certificate;
    std::optional<std::filesystem::path> privateKey;
    std::chrono::milliseconds slowDelay{2000};
};

class TileLabServer {
  public:
    explicit TileLabServer(TileLabOptions options = {});
    ~TileLabServer();
    TileLabServer(const TileLabServer&) = delete;
    TileLabServer& operator=(const TileLabServer&) = delete;

    void start(uint16_t port = 0);
    // Also wakes every slow answer at once.
    void stop();
    uint16_t port() const;
    // "http(s)://127.0.0.1:<port>/{s}/": a base address for the tile settings.
    std::string baseUrl() const;

    void setMisbehaviour(int z, int x, int y, TileMisbehaviour misbehaviour);
    // For every tile without a misbehaviour of its own.
    void setDefaultMisbehaviour(TileMisbehaviour misbehaviour);
    void setSlowDelay(std::chrono::milliseconds delay);

    std::vector<TileRequestRecord> requests() const;
    int requestCount(int z, int x, int y) const;
    int totalRequests() const;
    int inFlight() const;
    int maxInFlight() const;
    void clearRecords();

  private:
    struct State;
    std::shared_ptr<State> state_;
    std::unique_ptr<HttpServerRunner> runner_;
};

}  // namespace tavri::lab
