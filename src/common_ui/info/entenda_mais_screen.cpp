/*
 * Builds one closed panel for each metric of kMetrics, under two lines of introduction, in a
 * scroll view. The constructor runs through kMetrics; for each entry buildPanel calls buildBody,
 * and the two append the panel and the picture they made to panels_ and illustrations_. Both lists
 * therefore keep the order of kMetrics, which illustration() relies on. A picture starts with its
 * light file, takes the one of the current theme when its MetricIllustration is painted or its
 * tokens change, and opens its video in an overlay when activated.
 */
#include "common_ui/info/entenda_mais_screen.h"

#include "common_ui/widgets/asset_image.h"
#include "common_ui/widgets/icon_glyph.h"
#include "common_ui/widgets/page_scroll_view.h"
#include "tavri_common/qt_text.h"
#include "tavri_design_system/controls/expandable_panel_list.h"
#include "tavri_design_system/controls/tavri_card.h"
#include "tavri_design_system/overlays/overlay_host.h"
#include "tavri_design_system/text/tavri_text.h"
#include "tavri_design_system/tokens/breakpoints.h"
#include "tavri_design_system/tokens/tavri_theme.h"
#include "tavri_video_player/video_player_widget.h"

#include <QVBoxLayout>

#include <array>

namespace tavri {

namespace {

// Also the index into illustrations_: jitter stands at 3 here, so its picture is entry 3 there. A
// metric left out gets no panel, and illustration() returns null for it.
constexpr std::array kMetrics{Metrics::download, Metrics::upload, Metrics::rtt, Metrics::jitter,
                              Metrics::loss};

// A std::logic_error from the theme lookup counts as light, so a widget whose theme can't be found
// still gets a picture.
bool darkThemeAt(const QWidget* widget) {
    try {
        return TavriTheme::of(widget).brightness == Brightness::dark;
    } catch (const std::logic_error&) {
        return false;
    }
}

// The illustration follows the theme of the tree it is drawn in, read at every paint.
class MetricIllustration final : public QWidget, public TokenAware {
  public:
    MetricIllustration(Metrics metric, AssetImage* image) : metric_(metric), image_(image) {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(image_);
        setAttribute(Qt::WA_TranslucentBackground);
    }
    void tokensChanged() override { sync(); }

  protected:
    void paintEvent(QPaintEvent*) override { sync(); }

  private:
    // The constructor can't do this: the widget has no parent yet at that point, and the theme is
    // looked up from the widget. Hence both tokensChanged() and paintEvent() come here.
    void sync() {
        image_->setName(EntendaMaisScreen::illustrationAsset(metric_, darkThemeAt(this)));
    }

    Metrics metric_;
    AssetImage* image_;
};

}  // namespace

EntendaMaisScreen::EntendaMaisScreen(QWidget* appBar, QWidget* parent)
    : QWidget(parent), appBar_(appBar) {
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    if (appBar_) {
        column->addWidget(appBar_);
        followBreakpoint(this, [this](Breakpoint breakpoint) {
            appBar_->setVisible(breakpoint != Breakpoint::MOBILE);
        });
    }
    column->addSpacing(16);
    for (const char* line : {"Qualidade de Internet é mais do que velocidade.",
                             "Conheça as 5 principais métricas que definem uma boa experiência de "
                             "uso."}) {
        auto* label = new TavriText(QString::fromUtf8(line), TextStyle::regular14);
        label->setColorToken(ColorToken::grey10);
        column->addWidget(label);
    }
    column->addSpacing(16);
    for (Metrics metric : kMetrics) {
        column->addWidget(buildPanel(metric));
        column->addSpacing(16);
    }
    column->addStretch(1);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new PageScrollView(content));
}

// The name is built from title(metric), so a changed title needs its two image files renamed too.
// A title "X" in the dark theme gives "assets/images/X-dark.png".
QString EntendaMaisScreen::illustrationAsset(Metrics metric, bool dark) {
    return QStringLiteral("assets/images/") + toQString(title(metric)) +
           (dark ? QStringLiteral("-dark") : QStringLiteral("-light")) + QStringLiteral(".png");
}

// Finds the picture by position alone. value() gives null, not a failure, for an index past the
// end of the list.
AssetImage* EntendaMaisScreen::illustration(Metrics metric) const {
    for (std::size_t i = 0; i < kMetrics.size(); ++i) {
        if (kMetrics[i] == metric)
            return illustrations_.value(qsizetype(i));
    }
    return nullptr;
}

// To be called once per metric in the order of kMetrics: neither list notes which metric an entry
// belongs to, so an extra or reordered call would make illustration() return the wrong picture.
QWidget* EntendaMaisScreen::buildPanel(Metrics metric) {
    ExpandablePanelListOptions options;
    options.leading = new IconGlyph(icon(metric), 24);
    options.title = toQString(longTitle(metric));
    options.subtitle = toQString(subtitle(metric));
    options.startsOpen = false;
    options.content = buildBody(metric);
    options.color = ColorToken::cardSurface;
    options.titleStyle = TextStyle::medium16;
    auto* panel = new ExpandablePanelList(options);
    panels_.append(panel);
    return panel;
}

QWidget* EntendaMaisScreen::buildBody(Metrics metric) {
    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(0);
    // Copied into the click handler, which runs after this function has returned.
    const QString address = QString::fromStdString(videoUrl(metric));
    auto* image = new AssetImage(illustrationAsset(metric, false),
                                 QSize(kIllustrationSize, kIllustrationSize),
                                 [this, address] { _openFullscreenVideo(this, address); });
    image->setAccessibleName(QStringLiteral("Assistir ao vídeo: ") + toQString(longTitle(metric)));
    illustrations_.append(image);
    column->addWidget(new MetricIllustration(metric, image), 0, Qt::AlignHCenter);
    column->addSpacing(16);
    auto* description = new TavriText(toQString(tavri::description(metric)), TextStyle::regular14);
    description->setColorToken(ColorToken::grey8);
    description->setAlignment(Qt::AlignHCenter);
    column->addWidget(description);

    // The margins of 16 in the body lie inside the card's fill, these lie outside it; the top one
    // is 0, so the card starts at the upper edge of the panel's content.
    auto* outer = new QWidget;
    auto* padding = new QVBoxLayout(outer);
    padding->setContentsMargins(16, 0, 16, 16);
    padding->addWidget(TavriCard::rounded(body, ColorRef(ColorToken::grey3), 24));
    return outer;
}

void EntendaMaisScreen::_openFullscreenVideo(QWidget* context, const QString& address) {
    auto* page = new VideoPlayerWidget(address);
    OverlayOptions options;
    options.kind = OverlayKind::dialog;
    options.dismissable = true;
    // Ignores the anchor widget and covers the whole layer: one of 800 by 600 gives a page of 800
    // by 600 at (0, 0).
    options.place = [](QSize layer, QWidget*) { return QRect(QPoint(0, 0), layer); };
    OverlayHost::of(context)->open(page, options);
    // Moves the focus off the illustration that was activated, so that key presses reach the video
    // page.
    page->setFocus();
}

}  // namespace tavri
