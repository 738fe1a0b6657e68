/*
 * Turns a text resource into a list of entries: parseInformationText gathers trimmed lines into
 * blocks, entryOf reads a block's tag and joins its lines, and withSettings fills the placeholders
 * last. That order keeps a setting's value from being read as a tag, a comment or the start of an
 * item.
 */
#include "common_ui/info/information_texts.h"

#include "tavri_common/settings.h"

#include <QFile>
#include <QRegularExpression>

#include <stdexcept>

namespace tavri {

namespace {

// Copies the text piece by piece into `out`, so the match positions stay valid and an inserted
// value is not searched again. "{{name}}" passes unchanged, as small letters make no placeholder.
QString withSettings(QString text) {
    static const QRegularExpression placeholder(QStringLiteral("\\{\\{([A-Z0-9_]+)\\}\\}"));
    QString out;
    qsizetype from = 0;
    for (auto match = placeholder.globalMatch(text); match.hasNext();) {
        const auto found = match.next();
        out += text.mid(from, found.capturedStart() - from);
        try {
            out += QString::fromStdString(setting(found.captured(1).toStdString()));
        } catch (const std::invalid_argument&) {
            out += found.captured(0);
        }
        from = found.capturedEnd();
    }
    return out + text.mid(from);
}

// Needs at least one line, as front() is read at once; parseInformationText skips empty blocks.
InformationEntry entryOf(QStringList lines) {
    InformationEntry entry;
    const auto tagged = [&](const QString& tag) {
        if (!lines.front().startsWith(tag))
            return false;
        lines.front() = lines.front().mid(tag.size()).trimmed();
        // A tag alone on its line leaves no text, so the block goes on with the next line; a lone
        // "[group]" yields no items.
        if (lines.front().isEmpty())
            lines.removeFirst();
        return true;
    };
    if (tagged(QStringLiteral("[title]")))
        entry.kind = InformationEntryKind::title;
    else if (tagged(QStringLiteral("[item]")))
        entry.kind = InformationEntryKind::item;
    else if (tagged(QStringLiteral("[group]")))
        entry.kind = InformationEntryKind::group;

    if (entry.kind != InformationEntryKind::group) {
        entry.texts.append(withSettings(lines.join(QLatin1Char(' '))));
        return entry;
    }
    for (const QString& line : lines) {
        // The lines "* a", "b", "* c" give the items "a b" and "c". A first line without the star
        // opens an item too.
        if (line.startsWith(QStringLiteral("* ")) || entry.texts.isEmpty())
            entry.texts.append(line.startsWith(QStringLiteral("* ")) ? line.mid(2) : line);
        else
            entry.texts.back() += QLatin1Char(' ') + line;
    }
    for (QString& item : entry.texts)
        item = withSettings(item);
    return entry;
}

}  // namespace

std::vector<InformationEntry> parseInformationText(const QString& text) {
    std::vector<InformationEntry> entries;
    QStringList block;
    const auto close = [&] {
        if (!block.isEmpty())
            entries.push_back(entryOf(block));
        block.clear();
    };
    for (const QString& raw : text.split(QLatin1Char('\n'))) {
        const QString line = raw.trimmed();
        // Skipped before the blank test, so a comment within a block does not split it.
        if (line.startsWith(QLatin1Char('#')))
            continue;
        if (line.isEmpty())
            close();
        else
            block.append(line);
    }
    // Ends the last block when no blank line follows it.
    close();
    return entries;
}

std::vector<InformationEntry> loadInformationText(const QString& resource) {
    QFile file(resource);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("no text resource " + resource.toStdString());
    return parseInformationText(QString::fromUtf8(file.readAll()));
}

}  // namespace tavri
