// tavri_design_system/controls/general_controls: the empty-state placeholder, the tappable link
// text and the settings row.
#pragma once

#include "tavri_design_system/text/tavri_text.h"
#include "tavri_design_system/tokens/color_ref.h"

#include <QList>
#include <QWidget>

#include <functional>

namespace tavri {

class TavriCard;

// A centred column: the icon filling 90 × 90, the title in bold 16 and the subtitle in
// regular 14, both centred; the column is centred vertically, or at the top when
// `centered` is false.
class EmptyStateWidget : public QWidget {
    Q_OBJECT

  public:
    EmptyStateWidget(const QString& title, const QString& subtitle, char32_t icon, bool centered,
                     QWidget* parent = nullptr);

    TavriText* title() const { return title_; }
    TavriText* subtitle() const { return subtitle_; }
    QWidget* icon() const { return icon_; }

  private:
    TavriText* title_;
    TavriText* subtitle_;
    QWidget* icon_;
};

// One tappable text: a tap runs `onTap`; the pointer over it is the clicking hand and
// its accessible name is its text.
class HyperlinkText : public TavriText {
    Q_OBJECT

  public:
    HyperlinkText(TextStyle style, const QString& text, std::function<void()> onTap,
                  QWidget* parent = nullptr);

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

  private:
    std::function<void()> onTap_;
};

// A card (radius 24) in `backgroundColor` holding `children` in a row spread to both ends.
TavriCard* makeSettingsInfoContainer(const QList<QWidget*>& children, ColorRef backgroundColor,
                                     QWidget* parent = nullptr);

}  // namespace tavri
