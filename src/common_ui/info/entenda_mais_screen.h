// common_ui/info/entenda_mais_screen: the metrics explainer: one closed panel per headline metric
// with its illustration, which opens the metric's video full screen, and its description.
#pragma once

#include "tavri_design_system/text/metrics.h"

#include <QList>
#include <QWidget>

namespace tavri {

class AssetImage;
class ExpandablePanelList;

class EntendaMaisScreen final : public QWidget {
    Q_OBJECT

  public:
    static constexpr int kIllustrationSize = 226;

    // Without `appBar` (the report's wide layout embeds it) the page has none; with one it
    // shows it except on MOBILE, where the frame shows the route's bar itself.
    explicit EntendaMaisScreen(QWidget* appBar = nullptr, QWidget* parent = nullptr);

    // "assets/images/" + the metric's title + "-light" or "-dark" by the theme + ".png".
    static QString illustrationAsset(Metrics metric, bool dark);

    // Shows the full-screen video page of `address` over the window of `context`; a tap on
    // the barrier or Escape closes it.
    static void _openFullscreenVideo(QWidget* context, const QString& address);

    QWidget* appBar() const { return appBar_; }
    // In the order download, upload, rtt, jitter, loss.
    const QList<ExpandablePanelList*>& panels() const { return panels_; }
    AssetImage* illustration(Metrics metric) const;

  private:
    QWidget* buildPanel(Metrics metric);
    QWidget* buildBody(Metrics metric);

    QWidget* appBar_;
    QList<ExpandablePanelList*> panels_;
    QList<AssetImage*> illustrations_;
};

}  // namespace tavri
