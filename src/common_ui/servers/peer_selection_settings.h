// common_ui/servers/peer_selection_settings: the server list: the servers of both families meshed
// by locality, grouped by priority, under an automatic best-server entry. It shows what it is given
// and reports a choice through its callbacks.
#pragma once

#include <functional>
#include <optional>
#include <vector>

#include <QCoroTask>
#include <QWidget>

#include "peer_selection/peer_locality_mesh.h"
#include "tavri_common/peer_records.h"
#include "tavri_design_system/controls/tavri_card.h"

class QScrollArea;
class QVBoxLayout;

namespace tavri {

class TavriText;

struct PeerSelectionSettingsOptions {
    std::vector<MeasurementPeerPtr> availableLocalitiesV4;
    std::vector<MeasurementPeerPtr> availableLocalitiesV6;
    MeasurementPeerPtr selectedLocalityV4;
    MeasurementPeerPtr selectedLocalityV6;
    std::function<QCoro::Task<void>(MeasurementPeerPtr)> onChoose;
    std::function<QCoro::Task<void>()> onAutomatic;
    bool manual = false;
    bool expert = false;
    bool mobile = false;
    // After a choice: the dialog's owner closes the dialog.
    std::function<void()> onClose;
};

// The highlight of a chosen row, in both themes.
inline constexpr QRgb kSelectedPeerColour = 0xFFA3BA53;

// The section title of a group.
QString peerGroupTitle(PeersGroups group);
// Whether a row is highlighted: the best-server row when the choice is automatic, or with a
// manual choice a row whose IPv4 or IPv6 server is at the chosen one's locality, group and
// probe.
bool isPeerRowHighlighted(const PeerLocalityLatency& row, bool bestRow,
                          const PeerSelectionSettingsOptions& options);
// A latency as the list shows it: whole milliseconds and "ms" ("23ms").
QString peerLatencyText(double milliseconds);
// The server a tap on a row hands over: its IPv6 server, else its IPv4 one.
MeasurementPeerPtr peerOfRow(const PeerLocalityLatency& row);

// One row of the list: the name and, in expert mode, the two latency columns.
class PeerRow : public TavriCard {
    Q_OBJECT

  public:
    static constexpr int kHeight = 56;
    static constexpr int kLatencyWidth = 50;
    static constexpr int kLatencyGap = 12;

    PeerRow(PeerLocalityLatency row, bool bestRow, bool highlighted, bool expert,
            std::function<void()> onTap, QWidget* parent = nullptr);

    const PeerLocalityLatency& row() const { return row_; }
    bool bestRow() const { return bestRow_; }
    bool highlighted() const { return highlighted_; }
    TavriText* name() const { return name_; }
    // The latency column of a family: a text, or the empty-latency tooltip; null outside
    // expert mode.
    QWidget* latencyColumn(IpFamily family) const;

  protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

  private:
    void tap();
    QWidget* latencyCell(IpFamily family, const MeasurementPeerPtr& peer, bool bold);

    PeerLocalityLatency row_;
    bool bestRow_;
    bool highlighted_;
    std::function<void()> onTap_;
    TavriText* name_;
    QWidget* v4_ = nullptr;
    QWidget* v6_ = nullptr;
};

class PeerSelectionSettings : public TavriCard {
    Q_OBJECT

  public:
    static constexpr int kSectionGap = 32;
    static constexpr int kRowGap = 12;
    static constexpr double kRadius = 24;

    explicit PeerSelectionSettings(PeerSelectionSettingsOptions options, QWidget* parent = nullptr);

    // Shows new inputs in place (the controller's state changed); the pinned header is made
    // again only when its content changes.
    void setOptions(PeerSelectionSettingsOptions options);
    const PeerSelectionSettingsOptions& options() const { return options_; }

    // The groups shown, the best-server group first; empty when the empty state shows.
    const std::vector<PeerGroup>& groups() const { return groups_; }
    QList<PeerRow*> rows() const;
    QList<TavriText*> sectionTitles() const;
    // The pinned "IPv4" / "IPv6" header in expert mode, else null.
    QWidget* header() const { return header_; }
    // The empty state when there is no server, else null.
    QWidget* emptyState() const { return empty_; }
    // The empty state's close control, else null.
    QWidget* closeControl() const { return close_; }
    QScrollArea* scrollArea() const { return scroll_; }

    QSize sizeHint() const override;

  private:
    void rebuildHeader();
    void rebuildBody();
    QWidget* section(const PeerGroup& group, bool best);
    void tapped(const PeerLocalityLatency& row, bool bestRow);

    PeerSelectionSettingsOptions options_;
    std::vector<PeerGroup> groups_;
    QVBoxLayout* column_;
    QWidget* header_ = nullptr;
    std::optional<bool> headerShownFor_;
    QScrollArea* scroll_ = nullptr;
    QWidget* empty_ = nullptr;
    QWidget* close_ = nullptr;
    QWidget* body_ = nullptr;
};

}  // namespace tavri
