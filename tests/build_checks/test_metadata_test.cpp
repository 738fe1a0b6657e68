// The labels and time-outs ctest applies are the ones the test folders give.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

namespace {

// Has ctest print its tests as JSON without running them. The label is a regular expression to -L
// and goes into the shell command unquoted.
nlohmann::json listTests(const std::string& label) {
    const std::string command = std::string("\"") + TAVRI_CTEST_COMMAND + "\" --test-dir \"" +
                                TAVRI_BUILD_DIR + "\" --show-only=json-v1 -L " + label;
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    std::string text;
    char buffer[4096];
    // If popen fails, nothing is read and the parse of the empty text throws, which fails the
    // test.
    for (size_t n; pipe && (n = fread(buffer, 1, sizeof buffer, pipe.get())) > 0;)
        text.append(buffer, n);
    return nlohmann::json::parse(text);
}

// Gives a JSON null for a property the test lacks, so the comparison fails with both values
// printed.
nlohmann::json property(const nlohmann::json& test, const std::string& name) {
    for (const auto& entry : test.value("properties", nlohmann::json::array())) {
        if (entry.at("name") == name)
            return entry.at("value");
    }
    return nullptr;
}

}  // namespace

TEST(TestMetadata, TheSubsystemTestCarriesBothLabelsAndItsTimeOut) {
    const auto listing = listTests("slow");
    // Points into listing, which therefore has to outlive it.
    const nlohmann::json* subsystem = nullptr;
    for (const auto& test : listing.at("tests")) {
        if (test.at("name").get<std::string>().rfind("MeasurementSubsystemTest.", 0) == 0)
            subsystem = &test;
    }
    ASSERT_NE(subsystem, nullptr) << "ctest -L slow does not list the subsystem test";
    // JSON arrays compare element by element, so the order of the labels counts too.
    EXPECT_EQ(property(*subsystem, "LABELS"), nlohmann::json({"netns", "slow"}));
    EXPECT_EQ(property(*subsystem, "TIMEOUT"), 150);
}
