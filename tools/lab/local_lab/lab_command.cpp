/*
 * Runs one command as a child, passes stop signals on to it and cleans up the processes it leaves
 * behind. takeSignals has to come first: it blocks the signals that runCommand then reads from a
 * descriptor in a single loop, where the child's end arrives as SIGCHLD. It also has orphaned
 * descendants handed to this process, which is how endChildren finds them among its own children
 * in /proc.
 */
#include "local_lab/lab_command.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

namespace tavri::lab {
namespace {

sigset_t labSignals() {
    sigset_t set;
    ::sigemptyset(&set);
    for (const int signal : {SIGINT, SIGTERM, SIGCHLD})
        ::sigaddset(&set, signal);
    return set;
}

// A command ended by SIGTERM, signal 15, gives 143, as a shell would report it.
int exitCodeOf(int status) {
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return 1;
}

// The pointers lead into the strings of `texts`, which must stay alive and unchanged until exec;
// the closing null marks the end of the array.
std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> out;
    for (auto& text : texts)
        out.push_back(text.data());
    out.push_back(nullptr);
    return out;
}

// The parent of a process, from /proc/<pid>/stat; -1 when it is gone.
int parentOf(const std::string& pid) {
    std::ifstream in("/proc/" + pid + "/stat");
    std::string stat;
    std::getline(in, stat);
    // The command name, in parentheses, may itself hold spaces and parentheses.
    const auto close = stat.rfind(')');
    if (close == std::string::npos || close + 4 >= stat.size())
        return -1;
    // In "12 (a b) S 34" the last parenthesis is followed by a space, the state letter and another
    // space, so the parent's number starts four characters after it.
    return std::atoi(stat.c_str() + close + 4);
}

void reapWhatEnded() {
    while (::waitpid(-1, nullptr, WNOHANG) > 0) {
    }
}

}  // namespace

// A signal that is not blocked takes its default action instead of reaching the descriptor; an
// ignored SIGCHLD would leave runCommand waiting after the command ended.
void takeSignals() {
    const sigset_t set = labSignals();
    ::sigprocmask(SIG_BLOCK, &set, nullptr);
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
}

int runCommand(const std::vector<std::string>& argv, const std::vector<std::string>& environment) {
    if (argv.empty())
        return 127;
    const sigset_t set = labSignals();
    const int signals = ::signalfd(-1, &set, SFD_CLOEXEC);
    if (signals < 0)
        return 127;
    // Everything the child needs is ready before fork: only async-signal-safe calls follow.
    std::vector<std::string> args = argv;
    std::vector<std::string> entries = environment;
    std::vector<char*> argp = pointers(args);
    std::vector<char*> envp = pointers(entries);
    const std::string cannotRun = "tavri_lab: cannot run " + argv[0] + ": ";
    const pid_t parent = ::getpid();

    const pid_t child = ::fork();
    if (child < 0) {
        ::close(signals);
        return 127;
    }
    if (child == 0) {
        // The command goes with the lab, even when the lab is killed outright.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != parent)
            ::_exit(127);
        // The blocked set survives exec, so without this reset the command would never be
        // delivered SIGINT or SIGTERM.
        sigset_t none;
        ::sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::execvpe(argp[0], argp.data(), envp.data());
        const char* reason = std::strerror(errno);
        [[maybe_unused]] auto written = ::write(STDERR_FILENO, cannotRun.data(), cannotRun.size());
        written = ::write(STDERR_FILENO, reason, std::strlen(reason));
        written = ::write(STDERR_FILENO, "\n", 1);
        ::_exit(127);
    }

    int code = 1;
    while (true) {
        signalfd_siginfo info{};
        if (::read(signals, &info, sizeof info) != sizeof info) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (info.ssi_signo == SIGCHLD) {
            int status = 0;
            // SIGCHLD may stand for an adopted orphan, and several may merge into one, so the
            // command is asked for by its own pid. Other ended children remain zombies until
            // endChildren reaps them.
            if (::waitpid(child, &status, WNOHANG) == child) {
                code = exitCodeOf(status);
                break;
            }
            continue;
        }
        // A terminal's Ctrl-C reaches the whole foreground group, the command with it.
        if (info.ssi_code != SI_KERNEL)
            ::kill(child, static_cast<int>(info.ssi_signo));
    }
    ::close(signals);
    return code;
}

std::vector<int> childrenOfThisProcess() {
    const int self = ::getpid();
    std::vector<int> children;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        if (parentOf(name) == self)
            children.push_back(std::atoi(name.c_str()));
    }
    return children;
}

void endChildren(std::chrono::milliseconds grace) {
    reapWhatEnded();
    for (const int child : childrenOfThisProcess())
        ::kill(child, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + grace;
    while (!childrenOfThisProcess().empty() && std::chrono::steady_clock::now() < deadline) {
        reapWhatEnded();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Orphans of orphans keep arriving until the last of them is gone.
    for (auto children = childrenOfThisProcess(); !children.empty();
         children = childrenOfThisProcess()) {
        // Killing a child can hand its own children to this process. The blocking wait runs until
        // no child is left, and the list is read again for late arrivals.
        for (const int child : children)
            ::kill(child, SIGKILL);
        while (::waitpid(-1, nullptr, 0) > 0) {
        }
    }
}

}  // namespace tavri::lab
