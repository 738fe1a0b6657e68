/*
 * Splits a text into words and joins them again in camelCase or PascalCase. The WordCase
 * constructor does the splitting once and keeps the words as UTF-8 in their original case;
 * camelCase and pascalCase change the case only while joining. The work is done on UTF-16
 * QStrings, so surrogate pairs need care at each step that counts code units.
 */
#include "tavri_common/word_case.h"

#include <QString>

#include "tavri_common/qt_text.h"

namespace tavri {
namespace {

// The range check comes first because the cast keeps only the low byte: U+012E would otherwise
// pass for ".".
bool isSeparator(QChar c) {
    return c.unicode() < 0x80 &&
           WordCase::separators.find(static_cast<char>(c.unicode())) != std::string_view::npos;
}

bool isCapitalAtoZ(QChar c) {
    return c.unicode() >= 'A' && c.unicode() <= 'Z';
}

std::string utf8(const QString& text) {
    return text.toUtf8().toStdString();
}

// Code units of the first character: a surrogate pair is one character.
qsizetype firstCharacterLength(const QString& text) {
    return text.size() > 1 && text[0].isHighSurrogate() && text[1].isLowSurrogate() ? 2 : 1;
}

// First character upper, the rest lower (or all lower for the leading camelCase word).
QString wordForm(const QString& word, bool capitalize) {
    if (!capitalize)
        return word.toLower();
    const qsizetype first = firstCharacterLength(word);
    return word.left(first).toUpper() + word.mid(first).toLower();
}

}  // namespace

WordCase::WordCase(std::string_view text) {
    const QString input = toQString(text);
    // Digits, separators and letters without case do not count against capitals, so "WIFI_SSID"
    // splits into "WIFI" and "SSID", while "wifiSSID" splits into "wifi", "S", "S", "I", "D".
    const bool allCaps = input == input.toUpper();
    QString current;
    for (qsizetype i = 0; i < input.size(); ++i) {
        const QChar c = input[i];
        if (isSeparator(c))
            continue;
        current += c;
        // Keep surrogate pairs together: the low half never starts a new word.
        if (c.isHighSurrogate() && i + 1 < input.size()) {
            current += input[++i];
        }
        const bool atEnd = i + 1 >= input.size();
        // Looks one unit ahead and closes the word before a separator or capital. The current word
        // is therefore empty whenever a separator is reached, and runs of separators yield no
        // empty words.
        const bool ends =
            atEnd || (isCapitalAtoZ(input[i + 1]) && !allCaps) || isSeparator(input[i + 1]);
        if (ends) {
            words_.push_back(utf8(current));
            current.clear();
        }
    }
}

std::string WordCase::camelCase() const {
    QString out;
    for (size_t i = 0; i < words_.size(); ++i)
        out += wordForm(toQString(words_[i]), i > 0);
    return utf8(out);
}

std::string WordCase::pascalCase() const {
    QString out;
    for (const auto& word : words_)
        out += wordForm(toQString(word), true);
    return utf8(out);
}

std::string camelCase(std::string_view text) {
    return WordCase(text).camelCase();
}

std::string pascalCase(std::string_view text) {
    return WordCase(text).pascalCase();
}

std::string capitalizeFirstLetter(std::string_view text) {
    if (text.empty())
        return {};
    const unsigned char first = static_cast<unsigned char>(text.front());
    // An ASCII first byte needs no conversion, so the bytes after it are returned exactly as
    // given.
    if (first < 0x80) {
        std::string out(text);
        if (first >= 'a' && first <= 'z')
            out[0] = static_cast<char>(first - 'a' + 'A');
        return out;
    }
    const QString input = toQString(text);
    const qsizetype length = firstCharacterLength(input);
    // The upper-case form may be longer than the character it replaces, as "ß" becomes "SS", so
    // the text is joined anew rather than changed in place.
    return utf8(input.left(length).toUpper() + input.mid(length));
}

}  // namespace tavri
