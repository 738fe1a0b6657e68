// Runs the lab TWAMP server by hand:
//   twamp_lab_server [--bind ADDR] [--port N] [--modes N] [--delay-ms X]
//     [--random-delay-ms X] [--drop P] [--duplicate P] [--silent]
//     [--server-start-accept N] [--accept-session-accept N] [--start-ack-accept N]
//     [--announced-port N] [--chunk N] [--size-delta N] [--wrong-port]
//     [--join-start-ack]
//     [--sequence-offset N] [--close-control-after N] [--close-reflector-after N]
//     [--seed N]
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "tavri_common/number.h"
#include "twamp_lab_server.h"

namespace {

// This type and volatile are what the language allows a signal handler to write and the main loop
// to read.
volatile std::sig_atomic_t stopRequested = 0;

// Only sets the flag, since little else may be done inside a signal handler. The server is stopped
// from main once the loop has seen it.
void onSignal(int) {
    stopRequested = 1;
}

// Ends the process with 2, keeping a bad command line apart from a failed start, which returns 1.
// Being noreturn, it lets the helpers below use their parsed value straight after the check.
[[noreturn]] void usage(const char* reason) {
    std::fprintf(stderr, "twamp_lab_server: %s\n", reason);
    std::exit(2);
}

int64_t integerArgument(std::string_view text) {
    auto value = tavri::number::parseInteger(text);
    if (!value)
        usage("expected an integer");
    return *value;
}

double realArgument(std::string_view text) {
    auto value = tavri::number::parseReal(text);
    if (!value)
        usage("expected a number");
    return *value;
}

// Milliseconds may have a fraction: 1.5 becomes 1500 microseconds. Anything finer than a
// microsecond is cut off, so 0.0005 becomes 0.
std::chrono::microseconds millisArgument(std::string_view text) {
    return std::chrono::microseconds(static_cast<int64_t>(realArgument(text) * 1000.0));
}

}  // namespace

// Reads the flags into the options, starts the server and sleeps until SIGINT or SIGTERM. A flag
// given twice keeps its last value, and options not named keep their defaults.
int main(int argc, char** argv) {
    tavri::lab::TwampLabOptions options;
    for (int i = 1; i < argc; ++i) {
        const std::string_view flag = argv[i];
        // Takes the argument after the flag and moves `i` onto it, so the loop does not read the
        // value as the next flag. It must be called exactly once for each flag that has a value,
        // and not at all for switches such as --silent. The views it returns point into argv,
        // which lasts as long as the program.
        auto value = [&]() -> std::string_view {
            if (i + 1 >= argc)
                usage("missing value");
            return argv[++i];
        };
        if (flag == "--bind")
            options.bindAddress = std::string(value());
        else if (flag == "--port")
            options.controlPort = static_cast<uint16_t>(integerArgument(value()));
        else if (flag == "--modes")
            options.modes = static_cast<uint32_t>(integerArgument(value()));
        else if (flag == "--delay-ms")
            options.addedDelay = millisArgument(value());
        else if (flag == "--random-delay-ms")
            options.randomDelay = millisArgument(value());
        else if (flag == "--drop")
            options.dropRate = realArgument(value());
        else if (flag == "--duplicate")
            options.duplicateRate = realArgument(value());
        else if (flag == "--silent")
            options.silentAfterConnect = true;
        else if (flag == "--server-start-accept")
            options.serverStartAccept = static_cast<uint8_t>(integerArgument(value()));
        else if (flag == "--accept-session-accept")
            options.acceptSessionAccept = static_cast<uint8_t>(integerArgument(value()));
        else if (flag == "--start-ack-accept")
            options.startAckAccept = static_cast<uint8_t>(integerArgument(value()));
        else if (flag == "--announced-port")
            options.announcedPort = static_cast<uint16_t>(integerArgument(value()));
        else if (flag == "--chunk")
            options.controlChunkSize = static_cast<std::size_t>(integerArgument(value()));
        else if (flag == "--size-delta")
            options.reflectionSizeDelta = static_cast<int>(integerArgument(value()));
        else if (flag == "--wrong-port")
            options.reflectFromWrongPort = true;
        else if (flag == "--join-start-ack")
            options.joinStartAck = true;
        else if (flag == "--sequence-offset")
            options.senderSequenceOffset = static_cast<uint32_t>(integerArgument(value()));
        else if (flag == "--close-control-after")
            options.closeControlAfterPackets = static_cast<int>(integerArgument(value()));
        else if (flag == "--close-reflector-after")
            options.closeReflectorAfterPackets = static_cast<int>(integerArgument(value()));
        else if (flag == "--seed")
            options.seed = static_cast<uint64_t>(integerArgument(value()));
        else
            usage("unknown option");
    }
    // The server is built only after the whole command line has been read, so a wrong flag ends
    // the program before anything listens.
    tavri::lab::TwampLabServer server(options);
    try {
        // An exception from start() is reported on stderr and gives exit code 1, without the
        // "listening" line being printed.
        server.start();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "twamp_lab_server: %s\n", error.what());
        return 1;
    }
    // The port is the one the server reports, not the one asked for in the options.
    std::printf("listening on %s port %u\n", options.bindAddress.c_str(),
                static_cast<unsigned>(server.controlPort()));
    // Output into a pipe or file is held back until its buffer fills, and the program is about to
    // sleep. Without the flush a script waiting for this line would not see it.
    std::fflush(stdout);
    // The handlers are installed only once the server is up. Until then either signal has its
    // default effect and ends the process directly.
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    while (!stopRequested)
        pause();
    // Runs on the main thread, outside the signal handler, where ordinary calls are allowed.
    server.stop();
    return 0;
}
