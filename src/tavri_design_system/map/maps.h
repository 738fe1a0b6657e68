// tavri_design_system/map/maps: the map of measuring places: one balloon marker per place
// label of the store, clustered when they crowd, the device's position, three map buttons
// and the place button under them, over our raster-tile map view.
#pragma once

#include <cstddef>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QAbstractButton>
#include <QColor>
#include <QString>
#include <QWidget>

#include "tavri_database/query_stream.h"
#include "tavri_database/stored_records.h"
#include "tavri_design_system/tokens/tavri_colors.h"
#include "tavri_map_view/map_view.h"

class QPainter;

namespace tavri {
class TavriCard;
}

namespace tavri {

// The tile layer of the places map: the tile service of the settings, its path, key and
// User-Agent, and the disk cache folder.
map::MapTileSettings cartoDBVoyagerTileLayer(const SettingsSource& settings);

struct GroupedMeasurement {
    map::GeoPoint point;
    std::string groupGeohash;
    std::string label;

    // Both coordinates exactly equal and both texts equal.
    bool operator==(const GroupedMeasurement&) const = default;
    // "GroupedMeasurement(point: LatLng(latitude:-23.5, longitude:-46.6), groupGeohash: ...,
    // label: ...)"
    std::string toString() const;
};

// The sum of the hashes of the latitude, the longitude, the geohash and the label.
struct GroupedMeasurementHash {
    std::size_t operator()(const GroupedMeasurement& group) const;
};

enum class GeoTooltipVariant { default_, main };

// The balloon's pointer: the triangle (22, 25) → (32, 35) → (42, 25) from the top-left.
class BalloonPainter {
  public:
    static constexpr QSizeF size{64, 25};

    explicit BalloonPainter(QColor colour) : colour_(colour) {}
    void paint(QPainter& painter, const QPointF& topLeft) const;

  private:
    QColor colour_;
};

// The one painting of a place's balloon, for the widget and for the marker: a card 30
// high in the balloon colour with the label, and the pointer under it.
void paintGeoTooltip(QPainter& painter, const QRectF& box, const QString& label,
                     GeoTooltipVariant variant, const FigmaThemeVariables& colours);

class GeoTooltip : public QWidget, public TokenAware {
    Q_OBJECT

  public:
    GeoTooltip(QString label, GeoTooltipVariant variant, QWidget* parent = nullptr);
    QSize sizeHint() const override { return {100, 35}; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QString label_;
    GeoTooltipVariant variant_;
};

// The wide button under the map: 44 high, black at 70 %, fully rounded, the label in white
// and a trailing icon.
class MapButton : public QAbstractButton, public TokenAware {
    Q_OBJECT

  public:
    MapButton(QString label, std::function<void()> onPressed, char32_t trailingGlyph,
              QColor trailingColour, QWidget* parent = nullptr);
    void setLabel(const QString& label);
    QString label() const { return text(); }
    QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

  private:
    char32_t glyph_;
    QColor glyphColour_;
};

using PlaceLabels = std::vector<TavriMeasurementGroupLabelData>;

// Where the place labels come from: listening gives every new list (or an error) until the
// subscription ends. The store's label stream is one; the gallery hands a fixed list.
struct PlaceLabelSource {
    using OnData = std::function<void(const PlaceLabels&)>;
    using OnError = std::function<void(std::exception_ptr)>;
    std::function<Subscription(OnData, OnError)> listen;

    static PlaceLabelSource of(store::QueryStream<PlaceLabels> stream);
    // One list, delivered on the next turn of the event loop.
    static PlaceLabelSource fixed(PlaceLabels labels);
};

class Maps : public QWidget, public TokenAware {
    Q_OBJECT

  public:
    static constexpr double initialZoom = 3.0;
    static constexpr double focusZoom = 16.0;

    Maps(map::GeoPoint initialCentre, std::optional<map::MapPosition> currentPosition,
         store::QueryStream<PlaceLabels> labels,
         std::function<void(std::optional<std::string>)> onSelect,
         std::function<void()> onPlaceButton,
         map::MapTileSettings tiles = cartoDBVoyagerTileLayer(*processSettings()),
         QWidget* parent = nullptr);
    Maps(map::GeoPoint initialCentre, std::optional<map::MapPosition> currentPosition,
         PlaceLabelSource labels, std::function<void(std::optional<std::string>)> onSelect,
         std::function<void()> onPlaceButton,
         map::MapTileSettings tiles = cartoDBVoyagerTileLayer(*processSettings()),
         QWidget* parent = nullptr);
    ~Maps() override;

    // A rebuild with this current position: a new one recentres the map on it at zoom 16.
    void setCurrentPosition(std::optional<map::MapPosition> position);

    const std::optional<GroupedMeasurement>& selectedGroup() const { return selected_; }
    // The groups of the place layer, in the label stream's order.
    const std::vector<GroupedMeasurement>& groups() const { return groups_; }
    // What a tap on a group's marker does.
    void tapGroup(const GroupedMeasurement& group);
    void centreButtonPressed();
    void zoomInPressed();
    void zoomOutPressed();

    map::MapView& mapView() { return *map_; }
    // The rounded card the map fills.
    TavriCard& card() { return *card_; }
    MapButton& placeButton() { return *placeButton_; }
    QAbstractButton& centreButton() { return *centreButton_; }
    QAbstractButton& zoomInButton() { return *zoomInButton_; }
    QAbstractButton& zoomOutButton() { return *zoomOutButton_; }

    void tokensChanged() override;

    // What the map's keys do, for assistive technology.
    static const QString& keyboardHelp();

  protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void setLabels(std::vector<TavriMeasurementGroupLabelData> labels);
    void rebuildMarkers();
    void layoutOverlay();

    TavriCard* card_;
    map::MapView* map_;
    QAbstractButton* centreButton_;
    QAbstractButton* zoomInButton_;
    QAbstractButton* zoomOutButton_;
    MapButton* placeButton_;
    std::function<void(std::optional<std::string>)> onSelect_;
    std::optional<map::MapPosition> currentPosition_;
    std::vector<GroupedMeasurement> groups_;
    std::optional<GroupedMeasurement> selected_;
    Subscription labelSubscription_;
};

}  // namespace tavri
