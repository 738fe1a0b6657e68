/*
 * Makes a uniquely named folder and deletes it with its contents at the end.
 */
#include "support/temp_dir.h"

#include <cstdlib>
#include <stdexcept>
#include <string>

namespace tavri::test {

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tavri-test-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    // Taking an error code keeps a failed removal from throwing.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

}  // namespace tavri::test
