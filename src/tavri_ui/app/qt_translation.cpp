/*
 * Tries the system's folder and then the program's own resources, and installs the first Qt
 * translation that loads.
 */
#include "tavri_ui/app/qt_translation.h"

#include <QCoreApplication>
#include <QLocale>
#include <QTranslator>

namespace tavri {
namespace {

constexpr const char* kBuiltInFolder = ":/translations";

}  // namespace

QTranslator* installQtTranslation(const QString& systemFolder) {
    auto* translator = new QTranslator(QCoreApplication::instance());
    const QLocale brazilian(QLocale::Portuguese, QLocale::Brazil);
    for (const QString& folder : {systemFolder, QString::fromLatin1(kBuiltInFolder)}) {
        // The lookup also accepts less specific names, so a folder that holds only qtbase_pt still
        // counts as a find.
        if (translator->load(brazilian, QStringLiteral("qtbase"), QStringLiteral("_"), folder)) {
            QCoreApplication::installTranslator(translator);
            return translator;
        }
    }
    delete translator;
    return nullptr;
}

}  // namespace tavri
