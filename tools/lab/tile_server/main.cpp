// tile_lab_server [--port N] [--key K] [--tls CERT KEY] [--misbehave Z/X/Y=KIND ...]
// Serves lab tiles on 127.0.0.1 until interrupted; KIND is one of 404, 500,
// slow, garbage, oversize, huge.
#include <cstdio>
#include <iostream>
#include <stdexcept>
#include <string>

#include <unistd.h>

#include "http_services/lab_options.h"
#include "http_services/stop_signals.h"
#include "tile_server/tile_lab_server.h"

namespace {

// Names must match exactly, and "none" is not among them, since a tile without an entry already
// behaves. The exception for an unknown name reaches the catch in main, which exits with 1.
tavri::lab::TileMisbehaviour misbehaviourNamed(const std::string& name) {
    using tavri::lab::TileMisbehaviour;
    if (name == "404")
        return TileMisbehaviour::notFound;
    if (name == "500")
        return TileMisbehaviour::serverError;
    if (name == "slow")
        return TileMisbehaviour::slow;
    if (name == "garbage")
        return TileMisbehaviour::garbage;
    if (name == "oversize")
        return TileMisbehaviour::oversizeBody;
    if (name == "huge")
        return TileMisbehaviour::hugeImage;
    throw std::invalid_argument("unknown misbehaviour: " + name);
}

}  // namespace

// Exit codes: 2 for a command line that does not parse, 1 for an exception while setting up or
// serving, 0 after a requested stop.
int main(int argc, char** argv) {
    try {
        tavri::lab::TileLabOptions options;
        int port = 0;
        // Kept aside until all arguments are read, because the server takes its options on
        // construction and misbehaviours can be set only on an existing server. The flags can
        // therefore come in any order.
        std::vector<std::pair<std::string, std::string>> misbehaving;
        for (int i = 1; i < argc; ++i) {
            const std::string argument = argv[i];
            // Each flag checks that its values are there before taking them. A flag at the end
            // without its value matches no branch and falls through to the usage message.
            if (argument == "--port" && i + 1 < argc) {
                port = tavri::lab::number(argv[++i]);
            } else if (argument == "--key" && i + 1 < argc) {
                options.key = argv[++i];
            } else if (argument == "--tls" && i + 2 < argc) {
                options.certificate = argv[++i];
                options.privateKey = argv[++i];
            } else if (argument == "--misbehave" && i + 1 < argc) {
                misbehaving.push_back(tavri::lab::split(argv[++i]));
            } else {
                std::cerr << "usage: tile_lab_server [--port N] [--key K] [--tls CERT KEY] "
                             "[--misbehave Z/X/Y=404|500|slow|garbage|oversize|huge ...]\n";
                return 2;
            }
        }
        // The server gets its own copy of the options, so the key can still be printed from
        // `options` below.
        tavri::lab::TileLabServer server(options);
        for (const auto& [tile, kind] : misbehaving) {
            int z = 0, x = 0, y = 0;
            // All three numbers must be read: "3/4" yields two and is refused, while "3/4/2" gives
            // z 3, x 4, y 2.
            if (std::sscanf(tile.c_str(), "%d/%d/%d", &z, &x, &y) != 3)
                throw std::invalid_argument("expected Z/X/Y: " + tile);
            server.setMisbehaviour(z, x, y, misbehaviourNamed(kind));
        }
        const tavri::lab::StopSignals stopSignals;
        server.start(static_cast<uint16_t>(port));
        // Printed once start() has returned, so whoever reads these lines can connect. std::endl
        // flushes them at once even into a pipe, before the wait below.
        std::cout << "TAVRI_TILE_BASE_URL=" << server.baseUrl()
                  << "\nTAVRI_TILE_KEY=" << options.key << std::endl;
        stopSignals.wait();
        server.stop();
        return 0;
    } catch (const std::exception& error) {
        std::cerr << "tile_lab_server: " << error.what() << "\n";
        return 1;
    }
}
