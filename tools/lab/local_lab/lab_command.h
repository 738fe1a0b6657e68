// The command the lab runs inside its namespace: it gets the signals the lab is sent, its exit
// code becomes the lab's, and whatever it leaves running is ended after it.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace tavri::lab {

// Blocks SIGINT, SIGTERM and SIGCHLD, so that they arrive through runCommand's descriptor and
// end no server thread, and makes this process the reaper of the command's orphans. Call
// before the first thread: threads inherit the blocked set.
void takeSignals();

// Runs `argv` (looked up on PATH) with `environment` (NAME=VALUE entries) and waits for it.
// SIGINT and SIGTERM sent to this process go on to the command; those a terminal sends to the
// whole foreground group already reached it and are not sent twice. Gives the command's exit
// code, or 128 + the signal that ended it; 127 when it cannot be run.
int runCommand(const std::vector<std::string>& argv, const std::vector<std::string>& environment);

// The children of this process that are still there, zombies included.
std::vector<int> childrenOfThisProcess();

// Ends every child left: SIGTERM, up to `grace` to go, then SIGKILL; each one reaped, and so
// are orphans that arrive meanwhile.
void endChildren(std::chrono::milliseconds grace);

}  // namespace tavri::lab
