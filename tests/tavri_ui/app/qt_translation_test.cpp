/*
 * Loads Qt's Portuguese translation from a given folder and reads back the texts of stock Qt
 * widgets. Both helpers build a fresh widget on each call, so its texts are looked up with the
 * translator already installed. The test runs them for two folders and also checks which file the
 * translator was loaded from.
 */
#include "tavri_ui/app/qt_translation.h"

#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

#include <QAction>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTranslator>

#include "support/gui_support.h"
#include "support/temp_dir.h"

namespace tavri {
namespace {

QStringList contextMenuTexts() {
    QLineEdit field(QStringLiteral("texto"));
    // The caller owns the menu Qt returns here; declared after the field, it is deleted before it.
    std::unique_ptr<QMenu> menu(field.createStandardContextMenu());
    QStringList texts;
    for (const QAction* action : menu->actions()) {
        if (!action->isSeparator())
            texts << action->text();
    }
    return texts;
}

QStringList saveDialogTexts() {
    QFileDialog dialog;
    // A native dialog would offer no child widgets to search by name, and Qt wants this option set
    // before the other properties.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    QStringList texts;
    if (const auto* lookIn = dialog.findChild<QLabel*>(QStringLiteral("lookInLabel")))
        texts << lookIn->text();
    if (const auto* buttons = dialog.findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"))) {
        for (const QAbstractButton* button : buttons->buttons())
            texts << button->text();
    }
    return texts;
}

// Without the system's copy (a fresh machine) as with it, no text of Qt's stays English.
TEST(QtTranslation, QtsOwnTextsReadPortugueseWithOrWithoutTheSystemsCopy) {
    test::ensureGuiApplication();
    const test::TempDir empty;
    const QString system = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    // Each pair is the folder handed in and the place the file must come from: an empty folder has
    // to fall back to the resources under :/translations, while the system's folder serves itself.
    const std::vector<std::pair<QString, QString>> cases = {
        {QString::fromStdString(empty.path().string()), QStringLiteral(":/translations")},
        {system, system}};
    for (const auto& [folder, from] : cases) {
        SCOPED_TRACE(folder.toStdString());
        // Deleting a QTranslator also takes it out of the application, so the first case cannot
        // lend its texts to the second.
        std::unique_ptr<QTranslator> translator(installQtTranslation(folder));
        ASSERT_NE(translator, nullptr);
        EXPECT_TRUE(translator->filePath().startsWith(from + QLatin1Char('/')))
            << translator->filePath().toStdString();
        EXPECT_EQ(contextMenuTexts(),
                  (QStringList{"&Desfazer\tCtrl+Z", "&Refazer\tCtrl+Y", "Recor&tar\tCtrl+X",
                               "&Copiar\tCtrl+C", "C&olar\tCtrl+V", "Excluir",
                               "Selecionar tudo\tCtrl+A"}));
        EXPECT_EQ(saveDialogTexts(), (QStringList{"Procurar em:", "&Salvar", "Cancelar"}));
    }
}

}  // namespace
}  // namespace tavri
