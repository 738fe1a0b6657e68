/*
 * Runs a program to its end or to a time limit, collecting its output and error streams while
 * handing whole lines to a listener as they arrive. Everything the child needs is built before the
 * fork; the parent then polls both pipes until each reaches end of file, and only afterwards reaps
 * the child for its exit code. The probe for the lab is one such run, judged by its code and error
 * text.
 */
#include "support/process_run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

extern char** environ;

namespace tavri::test {
namespace {

// The result points into `texts`, which must stay alive and unchanged while it is used. The
// closing null is what exec takes as the end of a list.
std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> out;
    for (auto& text : texts)
        out.push_back(text.data());
    out.push_back(nullptr);
    return out;
}

// Hands every whole line of `pending` on, keeping the unfinished rest.
void passLines(std::string& pending, Stream stream, int pid, const LineListener& onLine) {
    // With "ab\ncd" pending, "ab" is passed on and "cd" stays for the next read. Lines are erased
    // even without a listener, so the buffer does not pile them up.
    for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
        if (onLine)
            onLine(stream, pending.substr(0, end), pid);
        pending.erase(0, end + 1);
    }
}

}  // namespace

ProcessResult runProcess(const std::vector<std::string>& argv, const std::string& folder,
                         const std::vector<lab::EnvironmentChange>& changes,
                         std::chrono::seconds limit, const LineListener& onLine) {
    std::vector<std::string> base;
    for (char** entry = environ; *entry != nullptr; ++entry)
        base.emplace_back(*entry);
    // Prepared before the fork: in a process with several threads, the child may not safely
    // allocate memory until it has called exec.
    std::vector<std::string> environment = lab::changedEnvironment(base, changes);
    std::vector<std::string> args = argv;
    std::vector<char*> argp = pointers(args);
    std::vector<char*> envp = pointers(environment);
    int out[2];
    int err[2];
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0)
        return {};

    const pid_t child = ::fork();
    if (child == 0) {
        ::setpgid(0, 0);
        ::dup2(out[1], STDOUT_FILENO);
        ::dup2(err[1], STDERR_FILENO);
        // An empty standard input gives a program that reads it end of file at once, instead of
        // the test runner's input.
        const int devNull = ::open("/dev/null", O_RDONLY);
        ::dup2(devNull, STDIN_FILENO);
        if (::chdir(folder.c_str()) != 0)
            ::_exit(126);
        ::execvpe(argp[0], argp.data(), envp.data());
        ::_exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);

    ProcessResult result;
    std::string pending[2];
    pollfd streams[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int open = 2;
    while (open > 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // The child leads its own process group, so the negative pid reaches what it started as
        // well. SIGTERM gives the group five seconds to finish before SIGKILL; output written in
        // that time is not collected.
        if (left.count() <= 0) {
            result.timedOut = true;
            ::kill(-child, SIGTERM);
            std::this_thread::sleep_for(std::chrono::seconds(5));
            ::kill(-child, SIGKILL);
            break;
        }
        // One wait lasts at most a second: with 2500 ms left it is 1000, with 300 left it is 300.
        if (::poll(streams, 2, static_cast<int>(std::min<long>(left.count(), 1000))) < 0 &&
            errno != EINTR)
            break;
        for (int i = 0; i < 2; ++i) {
            // A closed stream has descriptor -1, which poll ignores. POLLHUP counts as readable
            // because the last bytes and the end of file still have to be read.
            if (streams[i].fd < 0 || (streams[i].revents & (POLLIN | POLLHUP)) == 0)
                continue;
            char buffer[4096];
            const ssize_t got = ::read(streams[i].fd, buffer, sizeof buffer);
            if (got <= 0) {
                ::close(streams[i].fd);
                streams[i].fd = -1;
                --open;
                continue;
            }
            (i == 0 ? result.out : result.err).append(buffer, static_cast<std::size_t>(got));
            pending[i].append(buffer, static_cast<std::size_t>(got));
            passLines(pending[i], i == 0 ? Stream::out : Stream::err, child, onLine);
        }
    }
    for (auto& stream : streams) {
        if (stream.fd >= 0)
            ::close(stream.fd);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // A death by signal is reported as a shell does: SIGKILL, number 9, gives 137.
    result.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

std::optional<std::string> labUnavailable(const std::string& tavriLab) {
    const ProcessResult probe =
        runProcess({tavriLab, "--", "true"}, "/", {}, std::chrono::seconds(60));
    // Only this pair of code and message means that the lab is unavailable, and the error text
    // becomes the reason. Another failure yields nullopt, so it is not taken for a missing
    // namespace.
    if (probe.code == 3 && probe.err.find("no namespace") != std::string::npos)
        return probe.err;
    return std::nullopt;
}

}  // namespace tavri::test
