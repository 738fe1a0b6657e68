// tavri_platform_linux/sysfs_files: reading the kernel's attribute folders (sysfs, DMI).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace tavri {

// The file's first line without its trailing spaces and carriage return; empty when the
// file cannot be read.
std::string firstLine(const std::filesystem::path& file);

// The folder's entries in name order, so that the first match is the same on every run;
// none when the folder cannot be read.
std::vector<std::filesystem::path> sortedEntries(const std::filesystem::path& folder);

}  // namespace tavri
