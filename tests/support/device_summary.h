// The summary FetchDeviceInformation::platformSummary() gives, from its three values that
// vary (the maker is always "-").
#pragma once

#include <map>
#include <string>

namespace tavri::test {

inline std::map<std::string, std::string> deviceSummary(const std::string& name,
                                                        const std::string& version,
                                                        const std::string& model) {
    return {{"deviceManufacturer", "-"},
            {"deviceModelName", model},
            {"operatingSystemName", name},
            {"operatingSystemVersion", version}};
}

}  // namespace tavri::test
