// common_ui/info/information_texts: the texts of the about, terms and privacy pages, one resource
// file per page. A file is blocks of lines separated by blank lines; "#" lines are comments.
// A block is a paragraph unless its first line starts with a tag: "[title]" a section title,
// "[item]" a numbered item, "[group]" lettered items (each begins on a line starting "* ").
// "{{NAME}}" stands for the value of the setting NAME.
#pragma once

#include <QString>
#include <QStringList>

#include <vector>

namespace tavri {

enum class InformationEntryKind { paragraph, title, item, group };

struct InformationEntry {
    InformationEntryKind kind = InformationEntryKind::paragraph;
    // One text, or a group's items in order.
    QStringList texts;

    bool operator==(const InformationEntry&) const = default;
};

// The entries of a file's text. Lines of a block are joined by one blank; a placeholder of a
// setting not in the program's table is left as it stands.
std::vector<InformationEntry> parseInformationText(const QString& text);

// The entries of one page's resource (":/texts/sobre.txt"); std::runtime_error when the
// program was built without it.
std::vector<InformationEntry> loadInformationText(const QString& resource);

}  // namespace tavri
