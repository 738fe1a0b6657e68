/*
 * Draws the map of places and runs its selection. Store rows arrive through the label
 * subscription, setLabels() turns them into groups_, and rebuildMarkers() hands the map view one
 * marker per group, with its painter and its tap action. Taps and Escape both end in tapGroup(),
 * which changes selected_; that value decides a marker's colour and width, the place button's text
 * and where the centre button leads. After a change to groups_ or selected_ the markers must be
 * rebuilt, since they carry copies.
 */
#include "tavri_design_system/map/maps.h"

#include <algorithm>

#include <QKeyEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>

#include "tavri_common/logging.h"
#include "tavri_common/number.h"
#include "tavri_design_system/controls/enter_key.h"
#include "tavri_design_system/controls/focus_ring.h"
#include "tavri_design_system/controls/tavri_card.h"
#include "tavri_design_system/icons/tavri_icons.h"
#include "tavri_design_system/tokens/text_contrast.h"
#include "tavri_design_system/tokens/text_style.h"

namespace tavri {

namespace {

Logger& logger() {
    return Logger::get("Maps");
}

// The unselected marker's size, and for the width also the least a selected one may have. The
// height covers the card alone; the pointer below it is counted in kMarkerOverflow.
constexpr double kMarkerWidth = 100.0;
constexpr double kMarkerHeight = 30.0;
// The balloon's pointer hangs 5 below the marker.
constexpr QMarginsF kMarkerOverflow{0, 0, 0, 5};
// The point lies 30 from the marker's left edge, on its bottom edge.
constexpr QPointF kMarkerAnchor{30.0, 30.0};
// The selected marker grows to its whole label, up to this.
constexpr double kSelectedMarkerMaxWidth = 320.0;
// markerSize() measures with this style and these options and paintGeoTooltip() draws with them.
// They must stay shared, or a selected marker's width would no longer fit its label.
const TextStyle kMarkerLabelStyle{12, 500, 1.5, std::nullopt};
constexpr StyledTextLayout::Options kMarkerLabelOptions{Qt::AlignHCenter, false, 1, true};
// The cluster painter's corner radius, 15, is half of this and written out there: change both
// together, or the disc turns into a rounded square.
constexpr double kClusterSide = 30.0;
constexpr double kMargin = 16.0;
constexpr const char* kNoPlace = "Selecione um lugar";

// A text form of a coordinate that reads back as the same double.
std::string coordinateText(double value) {
    return number::shortestReal(value);
}

// Black glyphs on a transparent ground, drawn at their size.
class MapIconButton final : public QAbstractButton, public TokenAware {
  public:
    MapIconButton(char32_t glyph, int size, QWidget* parent)
        : QAbstractButton(parent), glyph_(glyph), size_(size) {
        setCursor(Qt::PointingHandCursor);
        // Reached by Tab but not focused by a click, so pressing a map button with the mouse
        // leaves the keyboard focus where it was.
        setFocusPolicy(Qt::TabFocus);
        resize(sizeHint());
    }
    QSize sizeHint() const override { return {size_, size_}; }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        TavriIcons::paint(painter, glyph_, QRectF(0, 0, size_, size_), Qt::black);
        // Half the side as radius makes the ring a circle: 20 on the 40 button, 16 on the 32 ones.
        paintFocusRing(painter, this, size_ / 2.0);
    }
    void keyPressEvent(QKeyEvent* event) override {
        // A key that was not taken as Enter goes on to the base class, which keeps Space working
        // as on any button.
        if (!clickOnEnterKey(*this, event))
            QAbstractButton::keyPressEvent(event);
    }

  private:
    char32_t glyph_;
    int size_;
};

}  // namespace

map::MapTileSettings cartoDBVoyagerTileLayer(const SettingsSource& settings) {
    return map::MapTileSettings::read(settings);
}

std::string GroupedMeasurement::toString() const {
    return "GroupedMeasurement(point: LatLng(latitude:" + coordinateText(point.latitude) +
           ", longitude:" + coordinateText(point.longitude) + "), groupGeohash: " + groupGeohash +
           ", label: " + label + ")";
}

// Agrees with operator==, as a hash container needs: equal groups give equal sums, and 0.0 and
// -0.0, which compare equal, hash alike. A sum ignores order, so (10, 20) and (20, 10) with the
// same texts collide and only operator== tells them apart. Overflow simply wraps, the type being
// unsigned.
std::size_t GroupedMeasurementHash::operator()(const GroupedMeasurement& group) const {
    return std::hash<double>()(group.point.latitude) + std::hash<double>()(group.point.longitude) +
           std::hash<std::string>()(group.groupGeohash) + std::hash<std::string>()(group.label);
}

void BalloonPainter::paint(QPainter& painter, const QPointF& topLeft) const {
    QPainterPath tip;
    // The triangle starts at 25, inside the card that ends at 30, so no seam shows between them.
    // Only the part from 30 to 35 stands out below, 10 wide where it leaves the card.
    tip.moveTo(topLeft + QPointF(22, 25));
    tip.lineTo(topLeft + QPointF(32, 35));
    tip.lineTo(topLeft + QPointF(42, 25));
    tip.closeSubpath();
    painter.fillPath(tip, colour_);
}

void paintGeoTooltip(QPainter& painter, const QRectF& box, const QString& label,
                     GeoTooltipVariant variant, const FigmaThemeVariables& colours) {
    const bool main = variant == GeoTooltipVariant::main;
    const QColor balloon = main ? QColor(colours.primaryYellow()) : QColor(Qt::black);
    const QColor text = main ? QColor(Qt::black) : QColor(Qt::white);
    // The painter is the caller's and may go on to other markers, so hint, pen and brush are put
    // back at the end.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // Takes the width from the box but not its height: the widget passes a box 35 high, the marker
    // one of 30, and both must get the same card with the pointer under it.
    const QRectF card(box.topLeft(), QSizeF(box.width(), kMarkerHeight));
    painter.setPen(Qt::NoPen);
    painter.setBrush(balloon);
    // Corners rounded by 39 on a card 30 high: a pill.
    const double radius = std::min(39.0, card.height() / 2);
    painter.drawRoundedRect(card, radius, radius);
    BalloonPainter(balloon).paint(painter, box.topLeft());
    // Text is drawn with the pen, which was switched off for the card's outline, so this has to
    // follow the shapes.
    painter.setPen(text);
    StyledTextLayout layout(label, kMarkerLabelStyle, kMarkerLabelOptions);
    // 8 at each side leaves 84 of a 100 wide marker for the label; markerSize() adds the same 2 ×
    // 8. Of the height 22 remain, and a label laid out 18 high starts 2 below that inner top.
    const QRectF inner = card.adjusted(8, 4, -8, -4);
    const QSizeF size = layout.layout(inner.width());
    layout.draw(painter, QPointF(inner.left(), inner.top() + (inner.height() - size.height()) / 2));
    painter.restore();
}

GeoTooltip::GeoTooltip(QString label, GeoTooltipVariant variant, QWidget* parent)
    : QWidget(parent), label_(std::move(label)), variant_(variant) {
    // The rounded corners and the strip beside the pointer are left unpainted, and must show what
    // lies behind.
    setAttribute(Qt::WA_TranslucentBackground);
}

void GeoTooltip::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paintGeoTooltip(painter, rect(), label_, variant_, colors(this));
}

MapButton::MapButton(QString label, std::function<void()> onPressed, char32_t trailingGlyph,
                     QColor trailingColour, QWidget* parent)
    : QAbstractButton(parent), glyph_(trailingGlyph), glyphColour_(trailingColour) {
    setText(label);
    setCursor(Qt::PointingHandCursor);
    // Calling an empty std::function throws, so without an action the button is left unconnected
    // and a click does nothing.
    if (onPressed)
        connect(this, &QAbstractButton::clicked, this, [onPressed] { onPressed(); });
}

void MapButton::setLabel(const QString& label) {
    setText(label);
    update();
}

// The width is only a wish: layoutOverlay() stretches the button between the map's side margins
// and keeps the 44.
QSize MapButton::sizeHint() const {
    return {320, 44};
}

void MapButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    QColor fill(Qt::black);
    fill.setAlphaF(0.7);
    painter.setBrush(fill);
    // Fully rounded: a radius of 54 on a button 44 high.
    const double radius = std::min(54.0, height() / 2.0);
    painter.drawRoundedRect(QRectF(rect()), radius, radius);
    const double iconSide = 24.0;
    // Laid out from the right edge: at 320 × 44 the icon starts at 286 and the label runs from 16
    // to 278, 8 short of it. The label is centred in that space, not in the whole button.
    const QRectF icon(width() - 10.0 - iconSide, (height() - iconSide) / 2, iconSide, iconSide);
    TavriIcons::paint(painter, glyph_, icon, glyphColour_);
    const QRectF label(16.0, 10.0, icon.left() - 8.0 - 16.0, height() - 20.0);
    StyledTextLayout layout(text(), TextStyle::medium16, {Qt::AlignHCenter, true, 2, true});
    const QSizeF size = layout.layout(label.width());
    painter.setPen(Qt::white);
    // Centred on the button's full height, so only the left edge and width of `label` matter here.
    layout.draw(painter, QPointF(label.left(), (height() - size.height()) / 2));
    paintFocusRing(painter, this, radius);
}

void MapButton::keyPressEvent(QKeyEvent* event) {
    if (!clickOnEnterKey(*this, event))
        QAbstractButton::keyPressEvent(event);
}

PlaceLabelSource PlaceLabelSource::of(store::QueryStream<PlaceLabels> stream) {
    // The closure owns the stream, so the source can be stored, copied and listened to after the
    // caller's stream is gone.
    return {[stream = std::move(stream)](OnData onData, OnError onError) {
        return stream.listen(std::move(onData), std::move(onError));
    }};
}

PlaceLabelSource PlaceLabelSource::fixed(PlaceLabels labels) {
    return {[labels = std::move(labels)](OnData onData, OnError) {
        // The single shot cannot be called back once started, so the ended subscription lowers
        // this shared flag and the timer then delivers nothing. Without it a list could reach a
        // listener already destroyed. The flag is shared because timer and subscription may each
        // outlive the other.
        auto live = std::make_shared<bool>(true);
        QTimer::singleShot(0, [live, labels, onData = std::move(onData)] {
            if (*live)
                onData(labels);
        });
        return Subscription([live] { *live = false; });
    }};
}

// Only wraps the stream as a PlaceLabelSource; all the set-up happens in the constructor below.
Maps::Maps(map::GeoPoint initialCentre, std::optional<map::MapPosition> currentPosition,
           store::QueryStream<PlaceLabels> labels,
           std::function<void(std::optional<std::string>)> onSelect,
           std::function<void()> onPlaceButton, map::MapTileSettings tiles, QWidget* parent)
    : Maps(initialCentre, currentPosition, PlaceLabelSource::of(std::move(labels)),
           std::move(onSelect), std::move(onPlaceButton), std::move(tiles), parent) {}

Maps::Maps(map::GeoPoint initialCentre, std::optional<map::MapPosition> currentPosition,
           PlaceLabelSource labels, std::function<void(std::optional<std::string>)> onSelect,
           std::function<void()> onPlaceButton, map::MapTileSettings tiles, QWidget* parent)
    : QWidget(parent), onSelect_(std::move(onSelect)), currentPosition_(currentPosition) {
    map_ = new map::MapView(tiles);
    card_ = TavriCard::rounded(map_, std::nullopt, 24, std::nullopt, this);
    // Tiles paint over the card: the map is cut to the card's own outline.
    map_->setClipShape(
        [card = card_](const QRectF& rect) { return roundedPath(rect, card->radii()); });
    installFocusRing(map_, card_->radii());
    // The ring of the keyboard's stop stands around the balloon or the disc, clear of it.
    map_->setStopRingPainter([map = map_](QPainter& painter, const QRectF& box) {
        if (!showsFocusRing(map))
            return;
        // A balloon of 100 × 30 gets a ring of 108 × 38 with radius 19, a pill; a cluster of 30 ×
        // 30 gets one of 38 × 38, a circle.
        const QRectF ring = box.adjusted(-4, -4, 4, 4);
        drawFocusRing(painter, map, ring, CornerRadii::all(ring.height() / 2));
    });
    map_->setAccessibleName(QStringLiteral("Mapa dos locais"));
    map_->setAccessibleDescription(keyboardHelp());
    // Lets eventFilter() see the map's keys before the map does, which the handling of Escape
    // depends on.
    map_->installEventFilter(this);
    map_->setZoomLimits(map::MapView::minZoomLimit, map::MapView::maxZoomLimit);
    map_->moveTo(initialCentre, initialZoom);
    map_->setPosition(currentPosition_);
    map::ClusterStyle clusters;
    clusters.size = {kClusterSide, kClusterSide};
    // The colours are asked for when a cluster is painted, not captured here, so the same style
    // can be set again after a theme change and come out in the new yellow.
    clusters.paint = [this](QPainter& painter, const QRectF& box, int count) {
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        const FigmaThemeVariables& set = colors(this);
        painter.setBrush(QColor(set.primaryYellow()));
        // A 30 x 30 box with corners rounded by 20: a disc.
        painter.drawRoundedRect(box, 15, 15);
        // White reads 1.5:1 on the yellow; the count takes black, as the place label does.
        painter.setPen(QColor::fromRgba(set.value(textTokenOn(set.primaryYellow(), set))));
        StyledTextLayout layout(QString::number(count), TextStyle::regular16,
                                {Qt::AlignHCenter, false, 1, false});
        const QSizeF size = layout.layout(box.width());
        layout.draw(painter, QPointF(box.left(), box.top() + (box.height() - size.height()) / 2));
    };
    map_->setClusterStyle(std::move(clusters));

    // Made after the card, so they stack above it. Among these four the order of creation is also
    // the Tab order: centre, zoom in, zoom out, place. Their places are set later, in
    // layoutOverlay().
    centreButton_ = new MapIconButton(tavri_icons::centreMap, 40, this);
    zoomInButton_ = new MapIconButton(tavri_icons::zoomIn, 32, this);
    zoomOutButton_ = new MapIconButton(tavri_icons::zoomOut, 32, this);
    connect(centreButton_, &QAbstractButton::clicked, this, &Maps::centreButtonPressed);
    connect(zoomInButton_, &QAbstractButton::clicked, this, &Maps::zoomInPressed);
    connect(zoomOutButton_, &QAbstractButton::clicked, this, &Maps::zoomOutPressed);
    placeButton_ = new MapButton(kNoPlace, std::move(onPlaceButton), tavri_icons::placePicker,
                                 Qt::white, this);

    // Subscribed last, because setLabels() uses the map and the place button. Each list replaces
    // the one before. An error empties the map of markers but leaves selected_ and the button's
    // text as they were, so the place is still selected when a later list brings it back.
    labelSubscription_ =
        labels.listen([this](const PlaceLabels& rows) { setLabels(rows); },
                      [this](std::exception_ptr error) {
                          logger().warning("The place labels could not be read", error);
                          setLabels({});
                      });
}

// Members go in reverse order of declaration: labelSubscription_, declared last, goes first, while
// the groups and the selection its callbacks use still exist. Keep it last.
Maps::~Maps() = default;

// Takes its own copy of the rows, which is why their texts can be moved out below.
void Maps::setLabels(std::vector<TavriMeasurementGroupLabelData> labels) {
    groups_.clear();
    groups_.reserve(labels.size());
    for (TavriMeasurementGroupLabelData& row : labels) {
        // A row without a mid point is placed at latitude 0, longitude 0 rather than left out;
        // each coordinate is filled in separately.
        groups_.push_back({{row.midPointLat.value_or(0.0), row.midPointLng.value_or(0.0)},
                           std::move(row.groupGeohash),
                           std::move(row.label)});
    }
    // The selected place renamed (or its mid point moved): the selection is that place still,
    // under its new name.
    if (selected_) {
        // Matched by geohash alone, since name and point are just what may have changed. A
        // selected place missing from the new list stays selected, without a marker.
        const auto same = std::find_if(groups_.begin(), groups_.end(), [this](const auto& group) {
            return group.groupGeohash == selected_->groupGeohash;
        });
        if (same != groups_.end() && !(*same == *selected_)) {
            // Needed before the markers are rebuilt: they compare whole groups, and with the old
            // name here the renamed place would be drawn as unselected. onSelect_ is not called,
            // as the geohash it was given still holds.
            selected_ = *same;
            placeButton_->setLabel(QString::fromStdString(selected_->label));
        }
    }
    rebuildMarkers();
}

namespace {

// A marker cuts its label at its 100; the selected one shows the whole name.
QSizeF markerSize(const QString& label, GeoTooltipVariant variant) {
    if (variant != GeoTooltipVariant::main)
        return {kMarkerWidth, kMarkerHeight};
    StyledTextLayout layout(label, kMarkerLabelStyle, kMarkerLabelOptions);
    // The label's width without a limit, rounded up, plus the card's 2 × 8 padding and 1 to spare.
    // A label 130.2 wide gives 131 + 16 + 1 = 148; one of 60 gives 77 and is raised to 100; one of
    // 400 gives 417 and is held at 320, where the label is cut.
    const double whole = std::ceil(layout.layout(-1).width()) + 2 * 8 + 1;
    return {std::clamp(whole, kMarkerWidth, kSelectedMarkerMaxWidth), kMarkerHeight};
}

}  // namespace

void Maps::rebuildMarkers() {
    std::vector<map::MapMarker> markers;
    markers.reserve(groups_.size());
    for (const GroupedMeasurement& group : groups_) {
        // An empty selection equals no group, so with nothing selected every marker takes the
        // default look.
        const GeoTooltipVariant variant =
            selected_ == group ? GeoTooltipVariant::main : GeoTooltipVariant::default_;
        const QString label = QString::fromStdString(group.label);
        // The closures keep their own label and group, because setLabels() clears groups_ while
        // the markers are still in use. The anchor is counted from the left edge, so a wider
        // selected marker grows to the right and its point stays put.
        markers.push_back({group.point, markerSize(label, variant), kMarkerAnchor,
                           [this, label, variant](QPainter& painter, const QRectF& box) {
                               paintGeoTooltip(painter, box, label, variant, colors(this));
                           },
                           [this, group] { tapGroup(group); }, kMarkerOverflow});
    }
    map_->setMarkers(std::move(markers));
}

void Maps::tapGroup(const GroupedMeasurement& group) {
    // A tap on the selected group clears it, a tap on another one selects that instead and brings
    // it to the centre at the present zoom. Clearing does not move the map.
    if (selected_ == group) {
        // `group` may end here: eventFilter() passes *selected_ itself, and a marker's tap passes
        // the copy held by a marker that rebuildMarkers() replaces. The steps after this branch
        // therefore read selected_ only.
        selected_.reset();
    } else {
        selected_ = group;
        map_->moveTo(group.point, map_->zoom());
    }
    placeButton_->setLabel(selected_ ? QString::fromStdString(selected_->label) : kNoPlace);
    rebuildMarkers();
    // Told last, when button and markers already show the new state. It gets the geohash, or
    // nullopt for a cleared selection.
    if (onSelect_)
        onSelect_(selected_ ? std::optional<std::string>(selected_->groupGeohash) : std::nullopt);
}

const QString& Maps::keyboardHelp() {
    static const QString help = QStringLiteral(
        "Tab e Shift+Tab passam pelos locais e grupos à vista no mapa; Enter escolhe o local ou "
        "aproxima o grupo; Esc desfaz a escolha do local; as setas movem o mapa; + e - mudam o "
        "zoom.");
    return help;
}

bool Maps::eventFilter(QObject* watched, QEvent* event) {
    // Escape undoes the selection before it closes anything of the view's own.
    if (watched == map_ && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape && selected_) {
        // Tapping the selected group again clears it, so Escape takes the same path as a tap:
        // button text, markers and onSelect_ all follow.
        tapGroup(*selected_);
        // The key ends here. With nothing selected it goes on to the map as usual.
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

// The selected place goes before the device's position; with neither, the press does nothing.
void Maps::centreButtonPressed() {
    if (selected_) {
        map_->moveTo(selected_->point, focusZoom);
    } else if (currentPosition_) {
        map_->moveTo(currentPosition_->point, focusZoom);
    }
}

void Maps::zoomInPressed() {
    // One whole level about the same centre: 3 becomes 4. The range is not checked here; the
    // limits were given to the map view in the constructor.
    map_->moveTo(map_->centre(), map_->zoom() + 1);
}

void Maps::zoomOutPressed() {
    map_->moveTo(map_->centre(), map_->zoom() - 1);
}

void Maps::setCurrentPosition(std::optional<map::MapPosition> position) {
    // Compared before the new position is stored, as afterwards the two would always be equal. The
    // same position given again leaves the user's view alone, and nullopt keeps the last known
    // position on the map.
    const bool moved = position && position != currentPosition_;
    if (position)
        currentPosition_ = position;
    map_->setPosition(currentPosition_);
    if (moved)
        map_->fitPoints({position->point}, focusZoom, 0.0);
}

void Maps::tokensChanged() {
    // The clusters are painted once per count: they take the new yellow only afresh.
    map_->setClusterStyle(map::ClusterStyle(map_->clusterStyle()));
    // The balloons use the theme's yellow as well, so their markers are handed over anew.
    rebuildMarkers();
    update();
}

void Maps::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The only call of layoutOverlay(): the children get their places with the first resize and
    // with each later one.
    layoutOverlay();
}

void Maps::layoutOverlay() {
    card_->setGeometry(rect());
    // On a map of 360 × 400 this is 328 × 44 at (16, 340), and the buttons above it end at 332.
    const QRect place(int(kMargin), height() - int(kMargin) - 44, width() - 2 * int(kMargin), 44);
    placeButton_->setGeometry(place);
    // The map buttons stand over the place button, right-aligned, bottom to top.
    int bottom = place.top() - 8;
    for (QAbstractButton* button : {zoomOutButton_, zoomInButton_, centreButton_}) {
        const QSize size = button->sizeHint();
        // Centres each button in a column 40 wide. At width 360 a 32 button ends at 340 and the 40
        // one at 344, and both have their middle at 324.
        const int right = width() - int(kMargin) - (40 - size.width()) / 2;
        button->setGeometry(right - size.width(), bottom - size.height(), size.width(),
                            size.height());
        // At height 400 zoom out takes 300 to 332, zoom in 264 to 296 and centre 220 to 260, with
        // gaps of 4.
        bottom -= size.height() + 4;
    }
    // A map squeezed shorter than its buttons drops those that no longer fit, and with them
    // their stops in the Tab chain. The zoom buttons go as a pair: one alone reads as broken.
    const auto fits = [this](const QWidget* button) { return rect().contains(button->geometry()); };
    // Asked only once all places are set. A hidden button still gets its new place on each resize,
    // so it returns when the map grows again. By height, the place button needs 60, the zoom pair
    // 136 and the centre button 180.
    placeButton_->setVisible(fits(placeButton_));
    centreButton_->setVisible(fits(centreButton_));
    const bool zoom = fits(zoomInButton_) && fits(zoomOutButton_);
    zoomInButton_->setVisible(zoom);
    zoomOutButton_->setVisible(zoom);
}

}  // namespace tavri
