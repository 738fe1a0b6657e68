// common_ui/widgets/copy_to_clipboard_icon: the copy icon beside a value, and the one call that
// puts a text on the system clipboard.
#pragma once

#include "tavri_design_system/controls/tavri_icon_button.h"

#include <QString>

namespace tavri {

// Puts `text` on the system clipboard (the empty text included).
void setClipboard(const QString& text);

// The copy glyph, 24 large, with room around it for the focus ring; a tap, Enter or Space copies
// its text. No confirmation is shown.
class CopyToClipboardIcon final : public TavriIconButton {
    Q_OBJECT

  public:
    static constexpr int kSize = 24;
    static constexpr int kBox = kSize + 8;

    explicit CopyToClipboardIcon(QString text, QWidget* parent = nullptr);

    const QString& text() const { return text_; }
    void setText(QString text) { text_ = std::move(text); }

  private:
    QString text_;
};

}  // namespace tavri
