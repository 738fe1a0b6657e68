/*
 * Starts helper processes for D-Bus tests and ties their lives to C++ objects. A helper is spawned
 * with its standard output on a pipe, and the constructor waits for a first line from it before
 * returning; for the daemon that line is the bus address. The destructors kill and reap the
 * process, and so does a constructor whose wait fails.
 */
#include "support/private_bus.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <stdexcept>
#include <vector>

extern char** environ;

namespace tavri::test {
namespace {

constexpr const char* kDaemon = "/usr/bin/dbus-daemon";

// Starts a program whose standard output comes back through the returned
// descriptor.
pid_t spawnReading(const std::vector<std::string>& arguments, int& output) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Both pipe ends close on exec, but the copy that dup2 makes does not, so the child keeps the
    // pipe only as its standard output. Once the parent closes its own write end, a child that
    // dies early shows as end of file in firstLine() instead of a wait for the timeout.
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    // The pointers refer into `arguments`, which outlives the spawn; the list must end with a null
    // pointer.
    std::vector<char*> argv;
    for (const auto& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    // A session of its own: sharing the test's process group, a stopped daemon is sent SIGHUP
    // and SIGCONT by the kernel whenever that group becomes orphaned, which a busy test runner
    // makes happen at any moment.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    pid_t pid = -1;
    // posix_spawn returns its error instead of setting errno, and does not search PATH, so the
    // first argument has to be a path.
    const int failed = ::posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (failed != 0) {
        ::close(fds[0]);
        throw std::runtime_error("cannot start " + arguments[0]);
    }
    output = fds[0];
    return pid;
}

// The first line the program writes, waiting at most five seconds for it.
std::string firstLine(int fd, const std::string& program) {
    // End of file, a read error or a timeout also ends the loop; with nothing read by then, the
    // program counts as not started.
    std::string line;
    for (;;) {
        pollfd ready{fd, POLLIN, 0};
        if (::poll(&ready, 1, 5000) != 1)
            break;
        char c = 0;
        if (::read(fd, &c, 1) != 1 || c == '\n')
            break;
        line += c;
    }
    ::close(fd);
    if (line.empty())
        throw std::runtime_error(program + " did not start");
    return line;
}

void end(pid_t pid) {
    // A pid of -1 passed to kill would signal every process the user may signal, so an unset one
    // stops here. SIGKILL also ends a daemon that pause() has stopped, and the wait leaves no
    // zombie behind.
    if (pid <= 0)
        return;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

}  // namespace

bool PrivateBus::available() {
    return ::access(kDaemon, X_OK) == 0;
}

PrivateBus::PrivateBus() {
    const auto socket = dir_ / "bus";
    const auto config = dir_ / "bus.conf";
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the daemon reads it.
    std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus "
                             "Configuration 1.0//EN\"\n"
                             " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                             "<busconfig>\n"
                             "  <type>session</type>\n"
                             "  <listen>unix:path="
                          << socket.string()
                          << "</listen>\n"
                             "  <auth>EXTERNAL</auth>\n"
                             "  <policy context=\"default\">\n"
                             "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                             "    <allow eavesdrop=\"true\"/>\n"
                             "    <allow own=\"*\"/>\n"
                             "  </policy>\n"
                             "</busconfig>\n";
    int output = -1;
    // With --nofork the spawned pid stays the daemon's own, which pause(), resume() and the
    // destructor signal.
    daemon_ = spawnReading(
        {kDaemon, "--nofork", "--nopidfile", "--config-file=" + config.string(), "--print-address"},
        output);
    try {
        address_ = firstLine(output, kDaemon);
    } catch (...) {
        // The destructor does not run for an object whose constructor throws, so the daemon has to
        // be ended here.
        end(daemon_);
        throw;
    }
}

PrivateBus::~PrivateBus() {
    // The folder with the socket is a member, so it goes only after this body has ended the
    // daemon.
    end(daemon_);
}

void PrivateBus::pause() {
    ::kill(daemon_, SIGSTOP);
    // Returns once the daemon is stopped, not merely signalled.
    int status = 0;
    ::waitpid(daemon_, &status, WUNTRACED);
}

void PrivateBus::resume() {
    ::kill(daemon_, SIGCONT);
}

PrivateBus::SilentOwner::SilentOwner(const std::string& address, const std::string& name) {
    int output = -1;
    pid_ = spawnReading({TAVRI_DBUS_SILENT_OWNER, address, name}, output);
    try {
        // The text of the line is not used; its arrival is what lets the constructor return.
        firstLine(output, "the silent name owner");
    } catch (...) {
        end(pid_);
        throw;
    }
}

PrivateBus::SilentOwner::~SilentOwner() {
    end(pid_);
}

}  // namespace tavri::test
