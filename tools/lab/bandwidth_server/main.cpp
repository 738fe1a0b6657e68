// Starts the lab bandwidth server by hand:
//   bandwidth_lab_server --cert server.pem --key server-key.pem [--bind 127.0.0.1]
//       [--control-port N] [--stream-port N] [--token T]
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <string>

#include "bandwidth_lab_server.h"
#include "tavri_common/number.h"

// Returns 2 for an unknown option or a missing certificate or key, and 0 after a signal has ended
// the run.
int main(int argc, char** argv) {
    tavri::lab::BandwidthLabOptions options;
    uint16_t controlPort = 0;
    uint16_t streamPort = 0;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        const std::string value = argv[i + 1];
        const auto port = [&] {
            // Text that is not an integer becomes 0, which asks for a port chosen by the kernel.
            return static_cast<uint16_t>(tavri::number::parseInteger(value).value_or(0));
        };
        if (flag == "--cert")
            options.certificate = value;
        else if (flag == "--key")
            options.privateKey = value;
        else if (flag == "--bind")
            options.bindAddress = value;
        else if (flag == "--control-port")
            controlPort = port();
        else if (flag == "--stream-port")
            streamPort = port();
        else if (flag == "--token")
            options.expectedToken = value;
        else {
            std::cerr << "unknown option " << flag << "\n";
            return 2;
        }
    }
    if (options.certificate.empty() || options.privateKey.empty()) {
        std::cerr
            << "usage: bandwidth_lab_server --cert FILE --key FILE [--bind ADDR] [--control-port N]"
               " [--stream-port N] [--token T]\n";
        return 2;
    }
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    // Blocked before the server starts its threads, because threads inherit the mask. Otherwise
    // SIGINT or SIGTERM could be delivered to one of them and end the process before sigwait sees
    // it.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    tavri::lab::BandwidthLabServer server(options);
    server.start(controlPort, streamPort);
    // Printed after start() because the ports may have been chosen only there; std::endl flushes,
    // so a script reading a pipe sees the line at once.
    std::cout << "control " << server.controlUrl() << " streams " << server.streamPort()
              << std::endl;
    int signal = 0;
    sigwait(&signals, &signal);
    server.stop();
    return 0;
}
