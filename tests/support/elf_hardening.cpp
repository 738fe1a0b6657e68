#include "support/elf_hardening.h"

#include <cstdio>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <stdexcept>

namespace tavri::test {
namespace {

std::string readelf(const std::string& options, const std::filesystem::path& binary) {
    const std::string command = "LC_ALL=C readelf -W " + options + " '" + binary.string() + "'";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    if (!pipe)
        throw std::runtime_error("cannot run " + command);
    std::string text;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe.get())) > 0;)
        text.append(buffer, n);
    if (pclose(pipe.release()) != 0)
        throw std::runtime_error(command + " failed: " + text);
    return text;
}

bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Functions that _FORTIFY_SOURCE replaces by their __*_chk forms where it can; a binary that
// calls some of them and none of the checked forms was built without fortification.
const std::set<std::string>& fortifiable() {
    static const std::set<std::string> names{
        "memcpy",   "mempcpy",   "memmove",  "memset",  "strcpy",   "stpcpy",
        "strncpy",  "stpncpy",   "strcat",   "strncat", "sprintf",  "snprintf",
        "vsprintf", "vsnprintf", "printf",   "fprintf", "vprintf",  "vfprintf",
        "dprintf",  "read",      "pread",    "pread64", "recv",     "recvfrom",
        "readlink", "getcwd",    "realpath", "fgets",   "fread",    "poll",
        "ppoll",    "wmemcpy",   "wmemset",  "syslog",  "asprintf", "vasprintf"};
    return names;
}

}  // namespace

std::vector<std::string> missingHardening(const std::filesystem::path& binary, bool cet) {
    std::vector<std::string> missing;
    const std::string header = readelf("--file-header --program-headers", binary);
    const std::string dynamic = readelf("--dynamic", binary);
    const std::string symbols = readelf("--dyn-syms", binary);
    const std::string notes = readelf("--notes", binary);

    if (!has(header, "GNU_RELRO"))
        missing.push_back("RELRO (no GNU_RELRO segment)");
    if (!has(dynamic, "BIND_NOW") &&
        !std::regex_search(dynamic, std::regex(R"(FLAGS_1\).*\bNOW\b)")))
        missing.push_back("BIND_NOW (no such flag in the dynamic section)");
    // A program has an interpreter; one that is not PIE is of type EXEC.
    const bool fixedProgram = std::regex_search(header, std::regex(R"(Type:\s+EXEC)"));
    const bool pieProgram = std::regex_search(header, std::regex(R"(Type:\s+DYN)")) &&
                            has(header, "INTERP") &&
                            std::regex_search(dynamic, std::regex(R"(FLAGS_1\).*\bPIE\b)"));
    if (fixedProgram || (has(header, "INTERP") && !pieProgram))
        missing.push_back("PIE (not a position-independent program)");

    // The imported functions: "UND" lines of the dynamic symbol table.
    bool stackProtector = false;
    bool fortified = false;
    std::string unfortified;
    std::istringstream lines(symbols);
    const std::regex imported(R"(\bUND\s+([A-Za-z0-9_]+))");
    for (std::string line; std::getline(lines, line);) {
        std::smatch match;
        if (!std::regex_search(line, match, imported))
            continue;
        const std::string name = match[1];
        if (name == "__stack_chk_fail")
            stackProtector = true;
        else if (name.starts_with("__") && name.ends_with("_chk"))
            fortified = true;
        else if (fortifiable().count(name) != 0 && unfortified.empty())
            unfortified = name;
    }
    // A binary that hands buffers to the C library has functions the stack protector guards;
    // one that calls none of those (a small library of allocations) may have none.
    if (!stackProtector && (fortified || !unfortified.empty()))
        missing.push_back("stack protector (no __stack_chk_fail imported)");
    if (!fortified && !unfortified.empty())
        missing.push_back("fortified calls (" + unfortified + " imported, no __*_chk)");
    if (cet && !has(notes, "x86 feature: IBT, SHSTK"))
        missing.push_back("CET (no \"x86 feature: IBT, SHSTK\" note)");
    return missing;
}

}  // namespace tavri::test
