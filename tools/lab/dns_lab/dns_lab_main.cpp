// dns_lab [--no-validation] [--no-ipv6] [--no-resolver] [-- COMMAND ARGS...]
// Starts the DNS lab in a namespace of its own and runs COMMAND (a shell when
// none is given) inside it, with the settings of the resolver checks naming
// the lab's zones; the lab goes away when the command ends.
#include <sys/prctl.h>
#include <sys/wait.h>

#include <unistd.h>
#include <csignal>

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "dns_client/dns_settings.h"
#include "dns_lab/dns_lab.h"

int main(int argc, char** argv) {
    tavri::lab::DnsLabOptions options;
    std::vector<char*> command;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--") {
            command.assign(argv + i + 1, argv + argc);
            break;
        }
        if (option == "--no-validation") {
            options.validating = false;
        } else if (option == "--no-ipv6") {
            options.ipv6Path = false;
        } else if (option == "--no-resolver") {
            options.resolverRunning = false;
        } else {
            std::cerr << "usage: dns_lab [--no-validation] [--no-ipv6] [--no-resolver] [-- COMMAND "
                         "ARGS...]\n";
            return 2;
        }
    }
    static char shell[] = "sh";
    if (command.empty())
        command.push_back(shell);
    command.push_back(nullptr);

    const std::string unavailable = tavri::lab::DnsLab::enterNamespace();
    if (!unavailable.empty()) {
        std::cerr << "dns_lab: " << unavailable << "\n";
        return 1;
    }
    try {
        tavri::lab::DnsLab lab(options);
        const auto& names = lab.names();
        std::cerr << "dns_lab: reflection zone " << names.reflectionZone << ", signed "
                  << names.signedName << ", broken " << names.brokenName << ", third "
                  << names.thirdName << "\n";
        using tavri::dns::DnsSettings;
        setenv(DnsSettings::reflectionZoneVariable, names.reflectionZone.c_str(), 1);
        setenv(DnsSettings::signedTestNameVariable, names.signedName.c_str(), 1);
        setenv(DnsSettings::brokenTestNameVariable, names.brokenName.c_str(), 1);
        setenv(DnsSettings::thirdTestNameVariable, names.thirdName.c_str(), 1);
        const pid_t child = fork();
        if (child == 0) {
            // The command goes with the lab.
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            execvp(command[0], command.data());
            std::cerr << "dns_lab: cannot run " << command[0] << ": " << std::strerror(errno)
                      << "\n";
            _exit(127);
        }
        int status = 0;
        waitpid(child, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
    } catch (const std::exception& e) {
        std::cerr << "dns_lab: " << e.what() << "\n";
        return 1;
    }
}
