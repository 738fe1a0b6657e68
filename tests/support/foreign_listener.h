// Unix sockets for the tests of the one-instance hand-over: a bound socket, and a listener of
// another user.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

namespace tavri::test {

// A unix stream socket bound at `path`, or -1. Only system calls: a forked child may use it.
inline int boundSocket(const std::filesystem::path& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return -1;
    return fd;
}

// A listener at `path` of another user, in a child process: bound as root, then listening as
// `uid`, whose credentials its callers see. It answers a line with "ok", as an instance does.
class ForeignListener {
  public:
    ForeignListener(const std::filesystem::path& path, uid_t uid) {
        int ready[2];
        if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(report_, O_CLOEXEC) != 0)
            return;
        pid_ = ::fork();
        if (pid_ == 0) {
            // The child has none of the test's threads: system calls only.
            ::alarm(60);
            const int fd = boundSocket(path);
            if (fd < 0 || ::setgid(uid) != 0 || ::setuid(uid) != 0 || ::listen(fd, 4) != 0)
                ::_exit(2);
            [[maybe_unused]] ssize_t written = ::write(ready[1], "r", 1);
            const int peer = ::accept(fd, nullptr, nullptr);
            char line[256];
            const ssize_t got = peer < 0 ? -1 : ::read(peer, line, sizeof line);
            if (got > 0)
                written = ::write(peer, "ok\n", 3);
            written = ::write(report_[1], got > 0 ? "L" : "-", 1);
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(report_[1]);
        char byte = 0;
        listening_ = pid_ > 0 && ::read(ready[0], &byte, 1) == 1;
        ::close(ready[0]);
    }
    ~ForeignListener() {
        stop();
        ::close(report_[0]);
    }

    // Ends the listener, for a caller that may never have come.
    void stop() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }

    bool listening() const { return listening_; }
    // Once a caller has come and gone, or the listener was stopped: whether it wrote a line.
    bool gotALine() {
        char said = 0;
        return ::read(report_[0], &said, 1) == 1 && said == 'L';
    }

  private:
    pid_t pid_ = -1;
    int report_[2] = {-1, -1};
    bool listening_ = false;
};

}  // namespace tavri::test
