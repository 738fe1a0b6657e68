/*
 * Reads the update feed's XML into items, then picks the release to offer. readAppcast walks the
 * stream once and hands each item element to readItem, whose helpers consume the child element
 * they are given up to its end tag. Selection runs from isSuitable, which judges one item, through
 * newestSuitableItem, which keeps the highest version, to updateOffer, which requires a version
 * above the installed one and settles whether the offer is critical.
 */
#include "tavri_updater/appcast.h"

#include <QByteArray>
#include <QString>
#include <QXmlStreamReader>

#include "tavri_common/number.h"

namespace tavri {
namespace {

// Far above what a feed needs, far below what an entity bomb would make.
constexpr int kEntityExpansionLimit = 4096;

const QString& sparkle() {
    static const QString uri = QString::fromUtf8(kSparkleNamespace.data(),
                                                 static_cast<qsizetype>(kSparkleNamespace.size()));
    return uri;
}

std::string utf8(QStringView text) {
    return text.toString().trimmed().toStdString();
}

std::string elementText(QXmlStreamReader& xml) {
    // Text inside child elements is joined in; by default readElementText raises an error when it
    // meets one.
    return utf8(xml.readElementText(QXmlStreamReader::IncludeChildElements));
}

bool isSparkle(const QXmlStreamReader& xml, QStringView name) {
    return xml.namespaceUri() == sparkle() && xml.name() == name;
}

void readEnclosure(QXmlStreamReader& xml, AppcastItem& item) {
    const auto attributes = xml.attributes();
    item.url = utf8(attributes.value(QString(), QStringLiteral("url")));
    item.os = utf8(attributes.value(sparkle(), QStringLiteral("os")));
    item.edSignature = utf8(attributes.value(sparkle(), QStringLiteral("edSignature")));
    if (const auto length =
            number::parseInteger(utf8(attributes.value(QString(), QStringLiteral("length"))));
        length && *length > 0)
        item.length = length;
    // An absent or empty attribute leaves the version alone, so readItem can fall back to the
    // element.
    if (const auto version = attributes.value(sparkle(), QStringLiteral("version"));
        !version.isEmpty())
        item.version = utf8(version);
    // Moves on to the enclosure's end tag. Without this, readItem's loop would meet that tag next,
    // take it for the end of the item and drop the fields after it.
    xml.skipCurrentElement();
}

void readTags(QXmlStreamReader& xml, AppcastItem& item) {
    while (xml.readNextStartElement()) {
        // The name is kept whatever its namespace; only the sparkle one marks the item critical.
        item.tags.push_back(xml.name().toString().toStdString());
        if (isSparkle(xml, u"criticalUpdate"))
            item.criticalUpdate = true;
        xml.skipCurrentElement();
    }
}

void readSparkleField(QXmlStreamReader& xml, AppcastItem& item, std::string& elementVersion) {
    // The view points into the reader, so it is compared only before a branch reads further.
    const QStringView name = xml.name();
    if (name == u"version")
        elementVersion = elementText(xml);
    else if (name == u"criticalUpdate") {
        item.criticalUpdate = true;
        xml.skipCurrentElement();
    } else if (name == u"minimumSystemVersion")
        item.minimumSystemVersion = elementText(xml);
    else if (name == u"maximumSystemVersion")
        item.maximumSystemVersion = elementText(xml);
    else if (name == u"minimumUpdateVersion")
        item.minimumUpdateVersion = elementText(xml);
    else if (name == u"releaseNotesLink")
        item.releaseNotesLink = elementText(xml);
    else if (name == u"tags")
        readTags(xml, item);
    else
        xml.skipCurrentElement();
}

AppcastItem readItem(QXmlStreamReader& xml) {
    AppcastItem item;
    // Kept apart from item.version so that the enclosure's version wins whichever of the two comes
    // first in the item.
    std::string elementVersion;
    while (xml.readNextStartElement()) {
        const QStringView name = xml.name();
        // Plain RSS fields count only without a namespace, so a title element from some other
        // vocabulary cannot overwrite the item's own.
        if (xml.namespaceUri() == sparkle())
            readSparkleField(xml, item, elementVersion);
        else if (!xml.namespaceUri().isEmpty())
            xml.skipCurrentElement();
        else if (name == u"title")
            item.title = elementText(xml);
        else if (name == u"description")
            item.description = elementText(xml);
        else if (name == u"pubDate")
            item.pubDate = elementText(xml);
        else if (name == u"enclosure")
            readEnclosure(xml, item);
        else
            xml.skipCurrentElement();
    }
    if (item.version.empty())
        item.version = elementVersion;
    return item;
}

std::string failureText(const QXmlStreamReader& xml) {
    return "the update feed is not readable (line " + number::integerText(xml.lineNumber()) +
           "): " + xml.errorString().toStdString();
}

// Inclusive bounds; an empty bound holds.
bool withinBound(const std::string& bound, const std::optional<AppVersion>& value, bool lower) {
    // The value is looked at before the bound is parsed: with an unknown system version even a
    // malformed bound holds.
    if (bound.empty() || !value)
        return true;
    const auto limit = AppVersion::parse(bound);
    if (!limit)
        return false;
    // Missing segments count as 0, so a maximum of "22" refuses system 22.04 (22.4 against 22.0),
    // while a maximum of "22.04" admits it.
    return lower ? *value >= *limit : *value <= *limit;
}

}  // namespace

Appcast readAppcast(std::string_view text) {
    // Shares the caller's buffer without a copy, so text must stay alive until parsing ends; the
    // items hold strings of their own.
    const QByteArray bytes =
        QByteArray::fromRawData(text.data(), static_cast<qsizetype>(text.size()));
    QXmlStreamReader xml(bytes);
    xml.setNamespaceProcessing(true);
    xml.setEntityExpansionLimit(kEntityExpansionLimit);
    Appcast appcast;
    // Input that fails before any root element, such as empty text, skips this block and is
    // reported by the error check below.
    if (xml.readNextStartElement()) {
        if (xml.name() != u"rss" || !xml.namespaceUri().isEmpty())
            throw AppcastError("the update feed is not an RSS document");
        // Visits every token, so items are found at any depth below the root, with no check on the
        // element that holds them.
        while (!xml.atEnd()) {
            xml.readNext();
            if (xml.isStartElement() && xml.name() == u"item" && xml.namespaceUri().isEmpty())
                appcast.items.push_back(readItem(xml));
        }
    }
    // An error ends all the reading loops, so one check here is enough. A feed that breaks off
    // midway throws, and the items read so far are dropped.
    if (xml.hasError())
        throw AppcastError(failureText(xml));
    return appcast;
}

bool isSuitable(const AppcastItem& item, const AppcastSystem& system, const AppVersion& installed) {
    // newestSuitableItem and updateOffer dereference the parsed version of an item that passed
    // here, so this test must stay.
    if (!AppVersion::parse(item.version))
        return false;
    if (!item.os.empty() && item.os != system.os)
        return false;
    return withinBound(item.minimumSystemVersion, system.version, true) &&
           withinBound(item.maximumSystemVersion, system.version, false) &&
           withinBound(item.minimumUpdateVersion, installed, true);
}

std::optional<AppcastItem> newestSuitableItem(const Appcast& appcast, const AppcastSystem& system,
                                              const AppVersion& installed, bool criticalOnly) {
    const AppcastItem* best = nullptr;
    std::optional<AppVersion> bestVersion;
    for (const AppcastItem& item : appcast.items) {
        if ((criticalOnly && !item.criticalUpdate) || !isSuitable(item, system, installed))
            continue;
        const auto version = AppVersion::parse(item.version);
        // bestVersion is empty until best is set, so the null test has to come first.
        if (!best || *version > *bestVersion) {
            best = &item;
            bestVersion = version;
        }
    }
    if (!best)
        return std::nullopt;
    return *best;
}

std::optional<UpdateOffer> updateOffer(const Appcast& appcast, const AppcastSystem& system,
                                       const AppVersion& installed) {
    auto best = newestSuitableItem(appcast, system, installed);
    if (!best || !(*AppVersion::parse(best->version) > installed))
        return std::nullopt;
    // Judged apart from the offered item: with 1.0 installed, a critical 1.1 and a plain 1.2, the
    // offer is 1.2 marked critical. With 1.1 installed the same feed offers 1.2 as not critical.
    const auto critical = newestSuitableItem(appcast, system, installed, true);
    const bool isCritical = critical && *AppVersion::parse(critical->version) > installed;
    return UpdateOffer{std::move(*best), isCritical};
}

}  // namespace tavri
