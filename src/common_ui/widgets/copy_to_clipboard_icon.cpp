/*
 * Makes an icon button that writes its stored text to the system clipboard when clicked.
 */
#include "common_ui/widgets/copy_to_clipboard_icon.h"

#include "tavri_design_system/icons/tavri_icons.h"

#include <QClipboard>
#include <QGuiApplication>

namespace tavri {

void setClipboard(const QString& text) {
    QGuiApplication::clipboard()->setText(text);
}

CopyToClipboardIcon::CopyToClipboardIcon(QString text, QWidget* parent)
    : TavriIconButton(tavri_icons::copy, kBox, kSize, ColorToken::commonIcon, parent),
      text_(std::move(text)) {
    setAccessibleName(QStringLiteral("Copiar"));
    setCursor(Qt::PointingHandCursor);
    // Reads text_ at the click, so a text given later through setText() is the one copied.
    connect(this, &QAbstractButton::clicked, this, [this] { setClipboard(text_); });
}

}  // namespace tavri
