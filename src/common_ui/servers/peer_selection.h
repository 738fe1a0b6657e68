// common_ui/servers/peer_selection: the server card, naming the server the next run will use and
// opening the server list in a dialog.
#pragma once

#include <functional>
#include <optional>

#include <QPointer>
#include <QWidget>

#include "tavri_common/peer_records.h"
#include "tavri_design_system/controls/tavri_card.h"
#include "tavri_design_system/overlays/overlay_host.h"
#include "tavri_design_system/tokens/color_ref.h"

namespace tavri {

class CellType1RelevantDefault;
class ConnectionTypeStreamIcon;
class NetworkConnectionTypeService;

// A server's display name as the screens show it: without the " - " of an empty probe number.
QString peerNameText(const MeasurementPeer& server);

// The card holds no state of its own: its owner makes a new one whenever the controller's state
// changes.
class PeerSelection : public TavriCard {
    Q_OBJECT

  public:
    static constexpr int kDefaultHeight = 74;
    static constexpr int kDefaultWidth = 500;
    static constexpr double kDialogHeightShare = 0.8;
    static constexpr double kDialogRadius = 32;
    static constexpr int kDialogFadeMs = 100;

    // A card at most `width` wide and at least `height` high (in `backgroundCardColor`, else the
    // theme's card colour) holding one cell: the connection-type icon, "Servidor", the description
    // and a server button. The description: a progress bar over "Carregando Servidores" while
    // `loading`; else "Seleção Automática (Otimizada)" when `automatic` with a server; else the
    // server's name, or "Nenhum servidor disponível". When `enabled`, a tap on the card or the
    // button opens a view made by `listView` in a dialog; the view closes it with closeOverlayOf.
    // `connectionTypes`: the process's service when null (tests give their own).
    static PeerSelection* renderPeerSelectionModal(
        QWidget* context, bool automatic, bool loading, bool enabled, MeasurementPeerPtr server,
        std::function<QWidget*()> listView,
        std::optional<ColorRef> backgroundCardColor = std::nullopt, int height = kDefaultHeight,
        int width = kDefaultWidth, NetworkConnectionTypeService* connectionTypes = nullptr);

    // The description's text ("Carregando Servidores" while loading).
    static QString descriptionText(bool automatic, bool loading, const MeasurementPeerPtr& server);
    // Where the dialog goes in a window of `window`: centred, at most the card's width and
    // 80 % of the window's height, as tall as the list asks for below that.
    static QRect dialogPlace(QSize window, QSize content, int cardWidth);

    bool enabled() const { return enabled_; }
    CellType1RelevantDefault* cell() const { return cell_; }
    ConnectionTypeStreamIcon* connectionIcon() const { return icon_; }
    QString description() const { return description_; }
    // The open dialog, or null.
    Overlay* dialog() const { return dialog_; }
    // Opens the list when enabled (what a tap does); the open dialog, or null.
    Overlay* openList();

    // As wide as it may be, as high as its texts need there.
    QSize sizeHint() const override;

  protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

  private:
    PeerSelection(bool enabled, std::function<QWidget*()> listView, QWidget* parent);

    bool enabled_;
    std::function<QWidget*()> listView_;
    CellType1RelevantDefault* cell_ = nullptr;
    ConnectionTypeStreamIcon* icon_ = nullptr;
    QString description_;
    QPointer<Overlay> dialog_;
};

// A thin bar whose segment runs back and forth while something loads.
class LoadingBar : public QWidget, public TokenAware {
    Q_OBJECT

  public:
    static constexpr int kHeight = 4;
    explicit LoadingBar(QWidget* parent = nullptr);
    QSize sizeHint() const override { return QSize(120, kHeight); }
    QSize minimumSizeHint() const override { return QSize(0, kHeight); }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    double phase_ = 0.3;
};

}  // namespace tavri
