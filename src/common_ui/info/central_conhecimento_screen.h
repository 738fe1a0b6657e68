// common_ui/info/central_conhecimento_screen: the knowledge centre: two open panels leading to the
// evaluation method and to the metrics explainer.
#pragma once

#include <QWidget>

#include <functional>

namespace tavri {

class ExpandablePanelList;
class MenuTappable;

class CentralConhecimentoScreen final : public QWidget {
    Q_OBJECT

  public:
    // `appBar` (may be null) shows except on MOBILE; the two actions open the evaluation
    // method and the explainer (the router pushes their routes).
    CentralConhecimentoScreen(QWidget* appBar, std::function<void()> openAvaliacao,
                              std::function<void()> openEntendaMais, QWidget* parent = nullptr);

    QWidget* appBar() const { return appBar_; }
    ExpandablePanelList* metodologias() const { return metodologias_; }
    ExpandablePanelList* metricas() const { return metricas_; }
    MenuTappable* avaliacaoTile() const { return avaliacao_; }
    MenuTappable* entendaMaisTile() const { return entendaMais_; }

  private:
    QWidget* appBar_;
    ExpandablePanelList* metodologias_;
    ExpandablePanelList* metricas_;
    MenuTappable* avaliacao_;
    MenuTappable* entendaMais_;
};

}  // namespace tavri
