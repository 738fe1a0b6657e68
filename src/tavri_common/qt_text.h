// tavri_common/qt_text: our UTF-8 texts as Qt strings.
#pragma once

#include <string_view>

#include <QString>

namespace tavri {

inline QString toQString(std::string_view utf8) {
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

}  // namespace tavri
