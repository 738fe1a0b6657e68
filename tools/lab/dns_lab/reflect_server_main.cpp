// dns_reflect_server --listen 127.0.0.1:5300 --listen [::1]:5300 --zone reflect.ip4.example
//                    [--ttl 300] [--drop TEXT] [--servfail TEXT] [--nodata TEXT]
// Serves until SIGINT or SIGTERM; the misbehaviour options apply to names holding TEXT.
#include <signal.h>

#include <charconv>
#include <cstring>
#include <iostream>
#include <string>

#include "dns_lab/reflect_server.h"

// Turns the command line into a server configuration and a list of rules, runs the server until a
// stop signal, then prints how often each name was asked for. The options are read in full before
// the server exists, so the rules wait in a list and are applied once it is up. The exit status is
// 2 for bad usage, 1 for an exception while starting or running, and 0 after a signal.
int main(int argc, char** argv) {
    using tavri::lab::ReflectAction;
    tavri::lab::ReflectServerConfig config;
    std::vector<std::pair<std::string, ReflectAction>> rules;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        // Each option takes a value, so one in last place is an error, even when its name is
        // unknown.
        if (i + 1 >= argc) {
            std::cerr << "missing value after " << option << "\n";
            return 2;
        }
        const std::string value = argv[++i];
        if (option == "--listen") {
            config.listen.push_back(value);
        } else if (option == "--zone") {
            config.zones.push_back(value);
        } else if (option == "--ttl") {
            const auto [end, ec] =
                std::from_chars(value.data(), value.data() + value.size(), config.ttl);
            // Comparing the end pointer rejects trailing text such as "300s"; "-1" fails as well,
            // because the target is unsigned.
            if (ec != std::errc{} || end != value.data() + value.size()) {
                std::cerr << "bad ttl: " << value << "\n";
                return 2;
            }
        } else if (option == "--drop") {
            rules.emplace_back(value, ReflectAction::drop);
        } else if (option == "--servfail") {
            rules.emplace_back(value, ReflectAction::servFail);
        } else if (option == "--nodata") {
            rules.emplace_back(value, ReflectAction::noData);
        } else {
            std::cerr << "unknown option " << option << "\n";
            return 2;
        }
    }
    if (config.listen.empty() || config.zones.empty()) {
        std::cerr << "usage: dns_reflect_server --listen HOST:PORT... --zone ZONE... [--ttl S] "
                     "[--drop TEXT] [--servfail TEXT] [--nodata TEXT]\n";
        return 2;
    }
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    // Must come before the server is built: its thread inherits this mask, so neither signal can
    // end the process through that thread, and sigwait needs the signals blocked.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    try {
        tavri::lab::ReflectDnsServer server(config);
        // Applied in command-line order, so of two options matching a name the later one wins. The
        // server already answers by now, with its default action.
        for (const auto& [fragment, action] : rules)
            server.setActionFor(fragment, action);
        for (const auto& endpoint : server.endpoints())
            std::cout << "listening on " << endpoint << "\n";
        // Output to a pipe or file is buffered, and without the flush a script waiting for the
        // ports would see nothing while sigwait blocks.
        std::cout.flush();
        int received = 0;
        sigwait(&stopSignals, &received);
        for (const auto& [name, count] : server.queryCounts())
            std::cout << count << " " << name << "\n";
    } catch (const std::exception& e) {
        std::cerr << e.what() << "\n";
        return 1;
    }
    return 0;
}
