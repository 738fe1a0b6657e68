/*
 * Answers tile requests with generated PNGs and keeps a record of what was asked. One catch-all
 * GET handler does the work: it logs the request and looks up the tile's misbehaviour, then
 * refuses a bad address or key, and finally misbehaves or sends the picture. The handler runs on
 * the HTTP server's worker threads while a test calls the public methods, so both go through one
 * shared state guarded by a mutex. Pictures are encoded by hand with zlib from a colour worked out
 * from the tile's coordinates, so no tile files are needed.
 */
#include "tile_server/tile_lab_server.h"

#include <charconv>
#include <regex>

#include <zlib.h>

#include <httplib.h>

#include "http_services/http_server_runner.h"

namespace tavri::lab {

// The second modulo brings negative coordinates into range, so red and green lie between 40 and
// 219. Tile z 3, x 4, y 2 gives red 40 + 181 % 180 = 41, green 40 + 139 = 179 and blue 40 + 30 =
// 70.
QRgb tileColour(int z, int x, int y) {
    // Steps of 37 and 59 modulo 180 never repeat between neighbours.
    const int red = 40 + ((x * 37 + z * 11) % 180 + 180) % 180;
    const int green = 40 + ((y * 59 + z * 7) % 180 + 180) % 180;
    const int blue = 40 + (z * 10) % 200;
    return qRgb(red, green, blue);
}

// Each channel is halved with the fraction dropped: a fill of 41, 179, 70 gets a border of 20, 89,
// 35.
QRgb tileBorderColour(int z, int x, int y) {
    const QRgb fill = tileColour(z, x, y);
    return qRgb(qRed(fill) / 2, qGreen(fill) / 2, qBlue(fill) / 2);
}

namespace {

// PNG stores its numbers with the highest byte first, whatever the machine's own order: 256
// becomes the bytes 0, 0, 1, 0.
void appendBigEndian(std::string& out, uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<char>((value >> shift) & 0xff));
}

// The length counts the data alone, while the checksum covers the type and the data. `type` must
// have at least four characters, as exactly four are read.
void appendChunk(std::string& out, const char* type, const std::string& data) {
    appendBigEndian(out, static_cast<uint32_t>(data.size()));
    const std::string typed = std::string(type, 4) + data;
    out += typed;
    appendBigEndian(out,
                    static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(typed.data()),
                                                static_cast<uInt>(typed.size()))));
}

// An 8-bit RGB PNG of a `side` square: a fill inside a 1-pixel border. Encoded here
// with zlib rather than through Qt's image writers, which are process-wide state that an
// in-process lab may still be using while the program exits.
std::string squarePng(int side, QRgb fill, QRgb border) {
    std::string raw;
    // Each row is one filter byte and three bytes a pixel: a side of 256 takes 256 * 769 = 196864
    // bytes.
    raw.reserve(static_cast<std::size_t>(side) * (side * 3 + 1));
    for (int y = 0; y < side; ++y) {
        raw.push_back('\0');  // no filter
        for (int x = 0; x < side; ++x) {
            const bool edge = x == 0 || y == 0 || x == side - 1 || y == side - 1;
            const QRgb colour = edge ? border : fill;
            raw.push_back(static_cast<char>(qRed(colour)));
            raw.push_back(static_cast<char>(qGreen(colour)));
            raw.push_back(static_cast<char>(qBlue(colour)));
        }
    }
    // compressBound gives the worst case. compress2 then replaces packedSize with the length it
    // really used, and the string is cut to that.
    uLongf packedSize = compressBound(static_cast<uLong>(raw.size()));
    std::string packed(packedSize, '\0');
    compress2(reinterpret_cast<Bytef*>(packed.data()), &packedSize,
              reinterpret_cast<const Bytef*>(raw.data()), static_cast<uLong>(raw.size()), 6);
    packed.resize(packedSize);

    std::string header;
    appendBigEndian(header, static_cast<uint32_t>(side));
    appendBigEndian(header, static_cast<uint32_t>(side));
    // The length is passed because the text holds zero bytes, at the first of which a plain C
    // string would end.
    header += std::string("\x08\x02\x00\x00\x00", 5);  // 8 bits, RGB, no interlace
    std::string out("\x89PNG\r\n\x1a\n", 8);
    appendChunk(out, "IHDR", header);
    appendChunk(out, "IDAT", packed);
    appendChunk(out, "IEND", "");
    return out;
}

std::string tilePng(int z, int x, int y, int side) {
    return squarePng(side, tileColour(z, x, y), tileBorderColour(z, x, y));
}

// The tile pattern lets only digits through to here. A number beyond the range of int leaves the
// value at 0.
int readNumber(const std::string& text) {
    int value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

}  // namespace

// Whatever changes after construction is read and written under the mutex. The key is read without
// it, because only slowDelay among the options is ever changed later. `records` takes every
// request the handler sees, `counts` only those whose path names a tile.
struct TileLabServer::State {
    TileLabOptions options;
    mutable std::mutex mutex;
    std::map<std::tuple<int, int, int>, TileMisbehaviour> misbehaviours;
    TileMisbehaviour defaultMisbehaviour = TileMisbehaviour::none;
    std::vector<TileRequestRecord> records;
    std::map<std::tuple<int, int, int>, int> counts;
    int inFlight = 0;
    int maxInFlight = 0;
    std::string hugePng;
};

TileLabServer::TileLabServer(TileLabOptions options) : state_(std::make_shared<State>()) {
    state_->options = std::move(options);
    // One PEM file alone is not enough: the lab then serves plain HTTP.
    if (state_->options.certificate && state_->options.privateKey) {
        runner_ = std::make_unique<HttpServerRunner>(*state_->options.certificate,
                                                     *state_->options.privateKey);
    } else {
        runner_ = std::make_unique<HttpServerRunner>();
    }
    auto& server = runner_->server();
    // More workers than any client of ours keeps in flight, so the lab never
    // hides a client that asks for too many at once.
    server.new_task_queue = [] { return new httplib::ThreadPool(24); };
    // The handler's copy of the shared pointer keeps the state alive as long as the handler
    // exists. The runner is held by a unique_ptr, which a copyable handler cannot capture, so it
    // goes in as a plain pointer.
    auto state = state_;
    HttpServerRunner* runner = runner_.get();
    server.Get(".*", [state, runner](const httplib::Request& request, httplib::Response& response) {
        TileRequestRecord record{request.path, std::nullopt,
                                 request.get_header_value("User-Agent")};
        if (request.has_param("key"))
            record.key = request.get_param_value("key");
        static const std::regex tilePath(
            R"(/([a-d])/rastertiles/voyager/(\d+)/(\d+)/(\d+)(@2x)?\.png)");
        std::smatch match;
        const bool isTile = std::regex_match(request.path, match, tilePath);
        const int z = isTile ? readNumber(match[2]) : 0;
        const int x = isTile ? readNumber(match[3]) : 0;
        const int y = isTile ? readNumber(match[4]) : 0;
        const bool dense = isTile && match[5].matched;
        TileMisbehaviour misbehaviour = TileMisbehaviour::none;
        {
            // Recording comes before any check, so refused requests are counted too. The lock ends
            // with this block, so no tile is encoded and no slow answer waits while holding it.
            std::lock_guard lock(state->mutex);
            state->records.push_back(record);
            if (isTile) {
                ++state->counts[{z, x, y}];
                // A tile's own entry wins even when it is `none`, which exempts that tile from a
                // default misbehaviour.
                auto found = state->misbehaviours.find({z, x, y});
                misbehaviour = found != state->misbehaviours.end() ? found->second
                                                                   : state->defaultMisbehaviour;
            }
            state->maxInFlight = std::max(state->maxInFlight, ++state->inFlight);
        }
        // The destructor lowers the count on every way out of the handler, early returns and
        // exceptions included.
        struct Leave {
            State& state;
            ~Leave() {
                std::lock_guard lock(state.mutex);
                --state.inFlight;
            }
        } leave{*state};

        const int maxZoom = 22;
        // The zoom is tested before the shifts, which would be undefined for a large z. At zoom 3,
        // x and y run from 0 to 7.
        if (!isTile || z > maxZoom || x >= (1 << z) || y >= (1 << z)) {
            response.status = 404;
            return;
        }
        // An absent key is nullopt and equals no string, so it is refused like a wrong one.
        // Misbehaviours show only to requests that pass this check.
        if (record.key != state->options.key) {
            response.status = 403;
            return;
        }
        const int side = dense ? 512 : 256;
        switch (misbehaviour) {
            case TileMisbehaviour::notFound:
                response.status = 404;
                return;
            case TileMisbehaviour::serverError:
                response.status = 500;
                return;
            case TileMisbehaviour::slow: {
                std::chrono::milliseconds delay;
                {
                    std::lock_guard lock(state->mutex);
                    delay = state->options.slowDelay;
                }
                // The wait is done without the lock, so other requests carry on meanwhile. A pause
                // that reports false is answered with 503; otherwise the normal tile follows after
                // the switch.
                if (!runner->pause(delay)) {
                    response.status = 503;
                    return;
                }
                break;
            }
            case TileMisbehaviour::garbage:
                response.set_content("this is not a picture of anything", "image/png");
                return;
            case TileMisbehaviour::oversizeBody: {
                std::string body = tilePng(z, x, y, side);
                // A real PNG padded with zero bytes to 2101248 bytes, 4096 more than 2 MiB.
                body.resize(2 * 1024 * 1024 + 4096, '\0');
                response.set_content(body, "image/png");
                return;
            }
            case TileMisbehaviour::hugeImage: {
                std::string body;
                {
                    // The big picture is made once, under the lock, so simultaneous requests wait
                    // for it instead of each encoding their own. Every later huge answer reuses
                    // it, in the colour of the first tile that asked.
                    std::lock_guard lock(state->mutex);
                    if (state->hugePng.empty())
                        state->hugePng = squarePng(4096, tileColour(z, x, y), tileColour(z, x, y));
                    body = state->hugePng;
                }
                response.set_content(body, "image/png");
                return;
            }
            case TileMisbehaviour::none:
                break;
        }
        response.set_content(tilePng(z, x, y, side), "image/png");
    });
}

// The handler uses the runner through a plain pointer, so serving is stopped before the members
// go. After an explicit stop() this calls the runner's stop() a second time.
TileLabServer::~TileLabServer() {
    stop();
}

void TileLabServer::start(uint16_t port) {
    runner_->start(port);
}

void TileLabServer::stop() {
    runner_->stop();
}

uint16_t TileLabServer::port() const {
    return runner_->port();
}

std::string TileLabServer::baseUrl() const {
    // The {s} stays as literal text for the client to replace with one of the letters a to d that
    // the tile pattern accepts.
    return runner_->url("/{s}/");
}

// Replaces an earlier setting for the tile. A request that has already looked up its misbehaviour
// keeps the old one.
void TileLabServer::setMisbehaviour(int z, int x, int y, TileMisbehaviour misbehaviour) {
    std::lock_guard lock(state_->mutex);
    state_->misbehaviours[{z, x, y}] = misbehaviour;
}

void TileLabServer::setDefaultMisbehaviour(TileMisbehaviour misbehaviour) {
    std::lock_guard lock(state_->mutex);
    state_->defaultMisbehaviour = misbehaviour;
}

// Slow answers already waiting keep the delay they read.
void TileLabServer::setSlowDelay(std::chrono::milliseconds delay) {
    std::lock_guard lock(state_->mutex);
    state_->options.slowDelay = delay;
}

std::vector<TileRequestRecord> TileLabServer::requests() const {
    std::lock_guard lock(state_->mutex);
    return state_->records;
}

int TileLabServer::requestCount(int z, int x, int y) const {
    std::lock_guard lock(state_->mutex);
    // find() is used because operator[] would add an entry and is not available on a const map.
    auto found = state_->counts.find({z, x, y});
    return found == state_->counts.end() ? 0 : found->second;
}

int TileLabServer::totalRequests() const {
    std::lock_guard lock(state_->mutex);
    return static_cast<int>(state_->records.size());
}

int TileLabServer::inFlight() const {
    std::lock_guard lock(state_->mutex);
    return state_->inFlight;
}

int TileLabServer::maxInFlight() const {
    std::lock_guard lock(state_->mutex);
    return state_->maxInFlight;
}

void TileLabServer::clearRecords() {
    std::lock_guard lock(state_->mutex);
    state_->records.clear();
    state_->counts.clear();
    // Requests still running will lower inFlight when they end, so it is left alone and the new
    // peak starts from it: with three under way, it starts at 3.
    state_->maxInFlight = state_->inFlight;
}

}  // namespace tavri::lab
