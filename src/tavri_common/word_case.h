// tavri_common/word_case: camelCase and PascalCase forms of a text.
//
// Report columns ("query-time-microseconds", "wifi_ssid", "rttUs") are matched to record
// keys through their camelCase form, and route names are formed in PascalCase.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tavri {

// The words of a text, split at the separators " ", ".", "/", "_", "\" and "-" and, unless
// the whole text is in capitals, before every capital letter A to Z. Texts are UTF-8.
class WordCase {
  public:
    static constexpr std::string_view separators = " ./_\\-";

    explicit WordCase(std::string_view text);

    const std::vector<std::string>& words() const { return words_; }

    // "wifi_ssid" -> "wifiSsid"; the first word wholly in lower case.
    std::string camelCase() const;
    // "filterHistory" -> "FilterHistory".
    std::string pascalCase() const;

  private:
    std::vector<std::string> words_;
};

// The same forms straight from a text.
std::string camelCase(std::string_view text);
std::string pascalCase(std::string_view text);

// The same forms under the name the router's and the report's code know them by.
struct StringWordCase {
    static std::string camelCase(std::string_view text) { return tavri::camelCase(text); }
    static std::string pascalCase(std::string_view text) { return tavri::pascalCase(text); }
};

// The first character in upper case, the rest unchanged; "" stays "".
std::string capitalizeFirstLetter(std::string_view text);

}  // namespace tavri
