// tavri_ui/app/qt_translation: Qt's own texts (standard dialogs, the context menu of every text
// field) in Portuguese.
#pragma once

#include <QLibraryInfo>
#include <QString>

class QTranslator;

namespace tavri {

// Installs Qt's pt-BR translation on the application: the system's copy in `systemFolder` when
// it has one, as it follows the system's Qt; else the copy built into the program, so that an
// installed program never falls back to English. The translator belongs to the application;
// null when neither copy loads.
QTranslator* installQtTranslation(
    const QString& systemFolder = QLibraryInfo::path(QLibraryInfo::TranslationsPath));

}  // namespace tavri
