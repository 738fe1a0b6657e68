// common_ui/info/textual_screen: the shape of the text pages (about, terms, privacy, questions):
// the app bar, except on MOBILE where the frame shows it, above the page's views, scrolling.
#pragma once

#include "common_ui/info/information_texts.h"
#include "tavri_design_system/tokens/color_tokens.h"
#include "tavri_design_system/tokens/text_style.h"

#include <QCoroTask>

#include <QList>
#include <QMargins>
#include <QWidget>

#include <optional>
#include <vector>

class QVBoxLayout;

namespace tavri {

class TavriText;

class TextualScreen : public QWidget {
    Q_OBJECT

  public:
    // The widest the column of texts grows, for lines of a length that reads: the page centres
    // it under its full-width app bar.
    static constexpr int kTextColumnWidth = 720;

    // Takes the views and the bar over; `appBar` may be null.
    TextualScreen(const QList<QWidget*>& children, QWidget* appBar, QWidget* parent = nullptr);

    // `text` in `style` (drawn in `colour` unless the style fixes one) inside a box with
    // `margin`.
    static QWidget* buildTitle(const QString& text, QMargins margin, TextStyle style,
                               ColorToken colour = ColorToken::commonText);
    static QWidget* buildParagraph(const QString& text, QMargins margin = {},
                                   TextStyle textStyle = TextStyle::regular14,
                                   ColorToken colour = ColorToken::commonText);

    QWidget* appBar() const { return appBar_; }
    // The page's views, in order.
    const QList<QWidget*>& children() const { return children_; }
    // Every text of the page, in order (for reading a page's content).
    QList<TavriText*> texts() const;

  protected:
    // Appends views after those given at construction (for pages that build theirs with
    // members of their own).
    void addViews(const QList<QWidget*>& views);

  private:
    QVBoxLayout* column_;
    QWidget* appBar_;
    QList<QWidget*> children_;
};

// The text pages. Each takes the route's app bar (may be null).
class SobreScreen final : public TextualScreen {
    Q_OBJECT

  public:
    explicit SobreScreen(QWidget* appBar = nullptr, QWidget* parent = nullptr);
};

class TermosUsoScreen final : public TextualScreen {
    Q_OBJECT

  public:
    explicit TermosUsoScreen(QWidget* appBar = nullptr, QWidget* parent = nullptr);
};

class PoliticaPrivacidadeScreen final : public TextualScreen {
    Q_OBJECT

  public:
    explicit PoliticaPrivacidadeScreen(QWidget* appBar = nullptr, QWidget* parent = nullptr);
};

class FaqScreen final : public TextualScreen {
    Q_OBJECT

  public:
    static constexpr QRgb kLinkColor = 0xFF2196F3;

    explicit FaqScreen(QWidget* appBar = nullptr, QWidget* parent = nullptr);

    // Opens the article on the consumer's right to the contracted speed; fails with
    // std::runtime_error "Could not launch <address>" when the launcher could not.
    QCoro::Task<void> launchURL();

    // The two tappable lines of the last answer.
    const QList<QWidget*>& links() const { return links_; }

  private:
    QList<QWidget*> links_;
};

}  // namespace tavri
