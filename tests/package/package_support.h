// What the package's tests share: the package built by tools/package.sh over this build, the
// tools run on it, and reading their output.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "support/process_run.h"

namespace tavri::test {

std::string fileText(const std::filesystem::path& file);
std::vector<std::string> linesOf(const std::string& text);
// The text after `prefix` on the first line that starts with it; empty when none does.
std::string lineAfter(const std::string& text, const std::string& prefix);
// Whether the tool is on the PATH.
bool installed(const std::string& tool);
// This process's PATH with `folder` first, as an installed package puts its command there;
// the lab's own servers (nsd, unbound in /usr/sbin) stay found.
std::string pathWith(const std::filesystem::path& folder);

// Runs a tool from the source folder with this process's environment changed by `changes`.
ProcessResult runTool(const std::vector<std::string>& argv,
                      const std::vector<lab::EnvironmentChange>& changes = {},
                      std::chrono::seconds limit = std::chrono::seconds(120));

struct BuiltPackage {
    ProcessResult script;
    // Empty when the script named none.
    std::filesystem::path file;
};

// tools/package.sh --no-build over this build, with `options`.
BuiltPackage buildPackage(const std::vector<std::string>& options);

// Why the package's tests cannot run here, or empty: dpkg-deb missing, or no namespace for the
// local lab.
std::string packageTestsUnavailable();

}  // namespace tavri::test
