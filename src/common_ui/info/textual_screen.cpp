/*
 * Lays out pages of text read from resource files, with an optional app bar, inside one scroll
 * area. Free functions turn a file's entries into parentless views, and the three page classes
 * pass these to the TextualScreen constructor. That constructor builds the column with a trailing
 * stretch and lets addViews put the views in front of it; subclasses may call addViews again
 * later. CentredColumn keeps the column at a readable width and reports the height its wrapped
 * texts need, which the scroll area relies on.
 */
#include "common_ui/info/textual_screen.h"

#include "common_ui/services/url_launcher.h"
#include "common_ui/widgets/page_scroll_view.h"
#include "common_ui/widgets/view_boxes.h"
#include "tavri_common/async/detach.h"
#include "tavri_common/settings.h"
#include "tavri_design_system/controls/general_controls.h"
#include "tavri_design_system/text/tavri_text.h"
#include "tavri_design_system/tokens/breakpoints.h"

#include <QEvent>
#include <QVBoxLayout>

#include <algorithm>
#include <stdexcept>

namespace tavri {

namespace {

// Pixels between neighbouring paragraphs; it also serves as the vertical margin of titles and of
// the privacy page's views.
constexpr int kGap = 11;

// Holds one column at most `widest` wide, centred in whatever width it is given. It lays the
// column out itself: a layout would ask the column's height for the full width, not for the
// narrower width the column gets.
class CentredColumn final : public QWidget {
  public:
    // With no layout here to adopt the column, it is parented by hand, which also gives this box
    // its ownership.
    CentredColumn(QWidget* column, int widest) : column_(column), widest_(widest) {
        column_->setParent(this);
        QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }

    // Width and height must agree: a column hinting 900 is reported as 720 wide, with the height
    // it needs at 720 and not at 900.
    QSize sizeHint() const override {
        const int width = std::min(column_->sizeHint().width(), widest_);
        return {width, heightForWidth(width)};
    }
    QSize minimumSizeHint() const override { return column_->minimumSizeHint(); }
    bool hasHeightForWidth() const override { return true; }
    // For a width of 1000 the column answers for 720, for 400 it answers for 400. This has to use
    // the same cap as place(), or texts would be cut off or leave a gap.
    int heightForWidth(int width) const override {
        return column_->heightForWidth(std::min(width, widest_));
    }

  protected:
    bool event(QEvent* event) override {
        // The column's texts changed their sizes: so may this box.
        if (event->type() == QEvent::LayoutRequest) {
            // Passes the change upwards, so the layout around this box asks for its height again.
            updateGeometry();
            place();
        }
        return QWidget::event(event);
    }
    void resizeEvent(QResizeEvent*) override { place(); }

  private:
    void place() {
        const int width = std::min(this->width(), widest_);
        // In a box 1000 wide the column is 720 wide at x = 140; at 400 it fills the box from x =
        // 0.
        column_->setGeometry((this->width() - width) / 2, 0, width, height());
    }

    QWidget* column_;
    int widest_;
};

// The name is a file's base name in the Qt resources: "sobre" reads ":/texts/sobre.txt".
std::vector<InformationEntry> pageText(const char* name) {
    return loadInformationText(QStringLiteral(":/texts/") + QString::fromUtf8(name) +
                               QStringLiteral(".txt"));
}

QList<QWidget*> sobreViews() {
    // The kinds of the entries are ignored here: each becomes a paragraph, and one box holds them
    // all. children() therefore has a single view on this page, while texts() still finds every
    // paragraph.
    QList<QWidget*> paragraphs;
    for (const auto& entry : pageText("sobre"))
        paragraphs.append(TextualScreen::buildParagraph(entry.texts.join(QLatin1Char(' '))));
    return {columnBox(paragraphs, QMargins(0, 16, 0, 0), kGap)};
}

QList<QWidget*> termosViews() {
    // Titles and paragraphs share this style; they differ in colour and in margin.
    const TextStyle style{20, 400, 1.5, std::nullopt};
    QList<QWidget*> views;
    for (const auto& entry : pageText("termos_uso")) {
        const QString text = entry.texts.join(QLatin1Char(' '));
        if (entry.kind == InformationEntryKind::title)
            views.append(TextualScreen::buildTitle(text, QMargins(14, kGap, 14, kGap), style,
                                                   ColorToken::grey8));
        else
            views.append(TextualScreen::buildParagraph(text, {}, style));
    }
    return views;
}

QList<QWidget*> privacidadeViews() {
    QList<QWidget*> views;
    for (const auto& entry : pageText("politica_privacidade")) {
        switch (entry.kind) {
            // Each text of a group becomes a paragraph of its own, indented 22, where the other
            // kinds join their texts into one.
            case InformationEntryKind::group: {
                QList<QWidget*> items;
                for (const QString& item : entry.texts)
                    items.append(TextualScreen::buildParagraph(item));
                views.append(columnBox(items, QMargins(22, kGap, 0, 0), kGap));
                break;
            }
            case InformationEntryKind::item:
                views.append(TextualScreen::buildParagraph(entry.texts.join(QLatin1Char(' ')),
                                                           QMargins(11, kGap, 0, 0)));
                break;
            // Titles land here too, so on this page they look like ordinary paragraphs.
            default:
                views.append(TextualScreen::buildParagraph(entry.texts.join(QLatin1Char(' ')),
                                                           QMargins(0, kGap, 0, 0)));
                break;
        }
    }
    return views;
}

}  // namespace

TextualScreen::TextualScreen(const QList<QWidget*>& children, QWidget* appBar, QWidget* parent)
    : QWidget(parent), appBar_(appBar) {
    auto* content = new QWidget;
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    if (appBar_) {
        // The bar is part of the scrolled content, so it moves away with the texts.
        layout->addWidget(appBar_);
        followBreakpoint(this, [this](Breakpoint breakpoint) {
            appBar_->setVisible(breakpoint != Breakpoint::MOBILE);
        });
    }
    auto* texts = new QWidget;
    column_ = new QVBoxLayout(texts);
    column_->setContentsMargins(0, 0, 0, 0);
    column_->setSpacing(0);
    layout->addWidget(new CentredColumn(texts, kTextColumnWidth));
    // Extra height goes below the last view.
    layout->addStretch(1);
    // Has to precede addViews, which inserts before the last item: without the stretch, a second
    // view would end up above the first.
    column_->addStretch(1);
    addViews(children);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(new PageScrollView(content));
}

void TextualScreen::addViews(const QList<QWidget*>& views) {
    for (QWidget* view : views) {
        if (!children_.contains(view))
            children_.append(view);
        // With two views and the stretch the count is 3, so the next view goes to index 2,
        // directly above the stretch.
        column_->insertWidget(column_->count() - 1, view);
    }
}

QWidget* TextualScreen::buildTitle(const QString& text, QMargins margin, TextStyle style,
                                   ColorToken colour) {
    auto* label = new TavriText(text, style);
    label->setColorToken(colour);
    return columnBox({label}, margin);
}

// Shares buildTitle's code, so a change there reaches the paragraphs of every page.
QWidget* TextualScreen::buildParagraph(const QString& text, QMargins margin, TextStyle textStyle,
                                       ColorToken colour) {
    return buildTitle(text, margin, textStyle, colour);
}

// findChildren leaves out the widget it is called on, so a view that is itself a text is added
// first. The app bar's texts are not included, as the bar is not in children_.
QList<TavriText*> TextualScreen::texts() const {
    QList<TavriText*> found;
    for (QWidget* child : children_) {
        if (auto* text = qobject_cast<TavriText*>(child))
            found.append(text);
        found.append(child->findChildren<TavriText*>());
    }
    return found;
}

// The views are built before the base object exists; adding them to its column gives them their
// parent.
SobreScreen::SobreScreen(QWidget* appBar, QWidget* parent)
    : TextualScreen(sobreViews(), appBar, parent) {}

TermosUsoScreen::TermosUsoScreen(QWidget* appBar, QWidget* parent)
    : TextualScreen(termosViews(), appBar, parent) {}

PoliticaPrivacidadeScreen::PoliticaPrivacidadeScreen(QWidget* appBar, QWidget* parent)
    : TextualScreen(privacidadeViews(), appBar, parent) {}

}  // namespace tavri
