// Running a program of the project as a user would: its own environment, its output read line
// by line as it comes, a time limit.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "local_lab/lab_home.h"

namespace tavri::test {

struct ProcessResult {
    // The exit code, or 128 + the signal that ended it.
    int code = -1;
    std::string out;
    std::string err;
    bool timedOut = false;
};

// Which stream a line came on.
enum class Stream { out, err };

// Each line of the output as it arrives, with the process's id.
using LineListener = std::function<void(Stream, const std::string& line, int pid)>;

// Runs `argv` (looked up on PATH) in `folder` with this process's environment changed by
// `changes`, in a process group of its own. At `limit` the group gets SIGTERM, then SIGKILL.
ProcessResult runProcess(const std::vector<std::string>& argv, const std::string& folder,
                         const std::vector<lab::EnvironmentChange>& changes,
                         std::chrono::seconds limit, const LineListener& onLine = {});

// Why the local lab's program cannot make its namespace here, or nothing when it can.
std::optional<std::string> labUnavailable(const std::string& tavriLab);

}  // namespace tavri::test
