/*
 * Reads single values and folder listings from disk for callers that treat a path that cannot be
 * opened as having no content.
 */
#include "tavri_platform_linux/sysfs_files.h"

#include <algorithm>
#include <fstream>
#include <system_error>

namespace tavri {

std::string firstLine(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    // Only the end is stripped: "AB \r" becomes "AB", while leading spaces stay.
    while (!line.empty() && (line.back() == ' ' || line.back() == '\r'))
        line.pop_back();
    return line;
}

std::vector<std::filesystem::path> sortedEntries(const std::filesystem::path& folder) {
    std::error_code ec;
    std::vector<std::filesystem::path> entries;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec))
        entries.push_back(entry.path());
    std::sort(entries.begin(), entries.end());
    return entries;
}

}  // namespace tavri
