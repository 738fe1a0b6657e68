// Every #include of a component names only components it links: the
// include path shows all of src/, so nothing else stops an include that
// climbs the layers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Component folder -> the component folders it may include, itself among them.
std::map<std::string, std::set<std::string>> readLayeringMap() {
    // Each line of the map is a list of words, the component first and then the folders it may
    // include: "a b c" gives a -> {a, b, c}. A file that cannot be opened yields no line, so the
    // result is an empty map and no error.
    std::map<std::string, std::set<std::string>> allowed;
    std::ifstream in(TAVRI_LAYERING_MAP);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string component;
        if (!(words >> component))
            continue;
        // A second line for the same component adds to its set and does not replace it.
        auto& folders = allowed[component];
        folders.insert(component);
        for (std::string folder; words >> folder;)
            folders.insert(folder);
    }
    return allowed;
}

// The first folder of a quoted include ("tavri_common" of #include "tavri_common/json.h");
// empty for any other line. Parsed by hand: std::regex trips a false warning of GCC 12
// under the sanitizers.
std::string includedFolder(const std::string& line) {
    std::size_t at = line.find_first_not_of(" \t");
    if (at == std::string::npos || line[at] != '#')
        return "";
    at = line.find_first_not_of(" \t", at + 1);
    // The npos test must come first, as compare() throws for a position past the end of the line.
    // A lone "#" ends here.
    if (at == std::string::npos || line.compare(at, 7, "include") != 0)
        return "";
    at = line.find_first_not_of(" \t", at + 7);
    // An include in angle brackets ends here, so system and library headers are not checked.
    if (at == std::string::npos || line[at] != '"')
        return "";
    const std::size_t slash = line.find('/', at + 1);
    if (slash == std::string::npos)
        return "";
    const std::string folder = line.substr(at + 1, slash - at - 1);
    // The slash may lie behind the closing quote: '#include "climbs.h" // note' cuts out
    // 'climbs.h" ', which the dot, the quote and the blank rule out. A path beginning with "../"
    // is dropped the same way.
    const bool plain = !folder.empty() && std::all_of(folder.begin(), folder.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
    });
    return plain ? folder : "";
}

// Scans src/<component> below the given root for each component of the map. The root is a
// parameter so that a small made-up tree can be scanned by the same code as the real one.
std::vector<std::string> layeringFaults(const fs::path& sourceDir) {
    const auto allowed = readLayeringMap();
    std::vector<std::string> faults;
    for (const auto& [component, mayInclude] : allowed) {
        const fs::path folder = sourceDir / "src" / component;
        std::vector<fs::path> files;
        // Throws when the folder does not exist, so each component named in the map needs its
        // folder under the root.
        for (const auto& entry : fs::recursive_directory_iterator(folder)) {
            const auto extension = entry.path().extension();
            if (entry.is_regular_file() && (extension == ".h" || extension == ".cpp"))
                files.push_back(entry.path());
        }
        // Directory iteration has no fixed order; sorting keeps a component's faults in the same
        // order from run to run.
        std::sort(files.begin(), files.end());
        for (const auto& file : files) {
            std::ifstream in(file);
            std::string line;
            for (int number = 1; std::getline(in, line); ++number) {
                const std::string included = includedFolder(line);
                // A folder that is no component of the map is passed over; only a known component
                // outside the allowed set counts as a fault.
                if (!included.empty() && allowed.count(included) != 0 &&
                    mayInclude.count(included) == 0) {
                    faults.push_back(fs::relative(file, sourceDir).string() + ":" +
                                     std::to_string(number) + ": " + component + " includes " +
                                     included + ", which it does not link");
                }
            }
        }
    }
    return faults;
}

}  // namespace

TEST(Layering, EveryIncludeStaysWithinTheComponentsLinks) {
    const auto allowed = readLayeringMap();
    // An empty map would give no faults and let the check below pass without having looked at one
    // file.
    ASSERT_GT(allowed.size(), 10u) << "no layering map at " << TAVRI_LAYERING_MAP;
    ASSERT_EQ(allowed.at("tavri_common"), std::set<std::string>{"tavri_common"})
        << "the base component links no other component";

    std::string report;
    for (const auto& fault : layeringFaults(TAVRI_SOURCE_DIR))
        report += fault + "\n";
    EXPECT_EQ(report, "");
}

TEST(Layering, AnUpwardIncludeIsNamedWithItsFileAndLine) {
    // A copy of the tree's base component with one include of a higher one.
    const fs::path tree = fs::temp_directory_path() / ("layering_" + std::to_string(::getpid()));
    fs::create_directories(tree / "src" / "tavri_common");
    // The scan visits the folder of each component in the map, so all of them must exist here,
    // even empty.
    for (const auto& [component, ignored] : readLayeringMap())
        fs::create_directories(tree / "src" / component);
    std::ofstream(tree / "src" / "tavri_common" / "climbs.h")
        << "#pragma once\n\n#include \"tavri_common/json.h\"\n#include \"tavri_database/sql.h\"\n";

    const auto faults = layeringFaults(tree);
    // Removed before the assertions, so that a failing one leaves no tree behind.
    fs::remove_all(tree);
    ASSERT_EQ(faults.size(), 1u);
    EXPECT_EQ(faults[0],
              "src/tavri_common/climbs.h:4: tavri_common includes tavri_database, which it does "
              "not link");
}
