/*
 * Builds the Debian package and runs tools on it as child processes, then picks the answers out of
 * their text. buildPackage starts the script through runTool and takes the package's path from its
 * output with lineAfter. A failed build does not throw, so a caller checks the script's code
 * before using the file.
 */
#include "package_support.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

namespace tavri::test {

std::string fileText(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

std::string lineAfter(const std::string& text, const std::string& prefix) {
    for (const auto& line : linesOf(text)) {
        if (line.starts_with(prefix))
            return line.substr(prefix.size());
    }
    return {};
}

bool installed(const std::string& tool) {
    // `command -v` is built into the shell, so this needs no other tool; it gives 0 when the name
    // is found.
    return std::system(("command -v " + tool + " >/dev/null").c_str()) == 0;
}

std::string pathWith(const std::filesystem::path& folder) {
    const char* path = std::getenv("PATH");
    // An empty PATH is treated like a missing one: a trailing ":" would make the shell search the
    // current folder.
    return folder.string() + ":" + (path != nullptr && *path != '\0' ? path : "/usr/bin:/bin");
}

ProcessResult runTool(const std::vector<std::string>& argv,
                      const std::vector<lab::EnvironmentChange>& changes,
                      std::chrono::seconds limit) {
    return runProcess(argv, TAVRI_SOURCE_DIR, changes, limit);
}

BuiltPackage buildPackage(const std::vector<std::string>& options) {
    std::vector<std::string> argv{"bash", std::string(TAVRI_SOURCE_DIR) + "/tools/package.sh",
                                  "--no-build"};
    argv.insert(argv.end(), options.begin(), options.end());
    BuiltPackage built;
    built.script = runTool(argv, {{"TAVRI_BUILD_DIR", TAVRI_BUILD_DIR}}, std::chrono::seconds(300));
    built.file = lineAfter(built.script.out, "package.sh: package: ");
    return built;
}

std::string packageTestsUnavailable() {
    if (!installed("dpkg-deb"))
        return "dpkg-deb is not installed: no Debian package can be built here";
    if (const auto reason = labUnavailable(TAVRI_LAB_PROGRAM))
        return "the local lab cannot run here: " + *reason;
    return {};
}

}  // namespace tavri::test
