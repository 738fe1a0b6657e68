// What a built binary shows of the hardening it was built with, read from its ELF headers,
// dynamic section, imported symbols and notes by readelf, as Debian's checks read them.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace tavri::test {

// The protections `binary` lacks, each named with what shows it missing; empty when it has them
// all: full RELRO (GNU_RELRO and BIND_NOW), PIE for a program, the stack protector and fortified
// C library calls (where it hands buffers to any function that has a checked form) and, when
// `cet` is set, the x86 IBT and SHSTK marks. Throws std::runtime_error when readelf cannot read
// it.
std::vector<std::string> missingHardening(const std::filesystem::path& binary, bool cet);

}  // namespace tavri::test
