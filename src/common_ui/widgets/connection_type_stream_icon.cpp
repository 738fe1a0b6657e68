/*
 * Shows the connection type from two sources: one asynchronous read and the service's stream of
 * changes. showEvent() starts both, and each result goes into its own field before typeChanged()
 * brings the names, size and picture into line. The streamed value comes first, so a slow read
 * does not cover a change that has already arrived. hideEvent() ends the subscription.
 */
#include "common_ui/widgets/connection_type_stream_icon.h"

#include <QPainter>
#include <QPointer>

#include "tavri_common/async/detach.h"
#include "tavri_design_system/icons/tavri_icons.h"

namespace tavri {
namespace {

bool hasNoIcon(ConnectionType type) {
    return type == ConnectionType::none || type == ConnectionType::other ||
           type == ConnectionType::unknown;
}

// The service never fails; the icon may be gone by the time the answer comes.
QCoro::Task<void> readType(QPointer<ConnectionTypeStreamIcon> icon,
                           NetworkConnectionTypeService* service,
                           std::function<void(ConnectionTypeStreamIcon&, ConnectionType)> keep) {
    const ConnectionType type = co_await service->getConnectionType();
    // `keep` was passed by value, so it lives in the coroutine's frame across the wait.
    if (icon)
        keep(*icon, type);
}

}  // namespace

ConnectionTypeStreamIcon::ConnectionTypeStreamIcon(NetworkConnectionTypeService* service,
                                                   QWidget* parent)
    : QWidget(parent),
      service_(service != nullptr ? service : &NetworkConnectionTypeService::instance()) {
    setObjectName(QStringLiteral("connection_type_stream_icon"));
    setFixedSize(kBox, kBox);
}

std::optional<ConnectionType> ConnectionTypeStreamIcon::shownType() const {
    return streamed_ ? streamed_ : lastRead_;
}

std::optional<char32_t> ConnectionTypeStreamIcon::glyph() const {
    const auto type = shownType();
    return type ? icon(*type) : std::nullopt;
}

QSize ConnectionTypeStreamIcon::sizeHint() const {
    const auto type = shownType();
    // Before a type is known the full box is kept, so a glyph that comes later does not move its
    // neighbours.
    if (type && hasNoIcon(*type))
        return QSize(0, 0);
    return QSize(kBox, kBox);
}

void ConnectionTypeStreamIcon::typeChanged() {
    const auto type = shownType();
    const bool empty = type && hasNoIcon(*type);
    setObjectName(empty ? QString::fromLatin1(kEmptyName)
                        : QStringLiteral("connection_type_stream_icon"));
    const std::string_view name = type ? label(*type) : std::string_view();
    // A string_view need not end in a null character, so its length is passed along.
    setAccessibleName(QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())));
    // The size is fixed, so a changed hint has no effect until it is set here again.
    setFixedSize(sizeHint());
    update();
}

void ConnectionTypeStreamIcon::showEvent(QShowEvent*) {
    // A show that comes while already listening starts no second read or subscription.
    if (subscription_.active())
        return;
    detachTask(readType(this, service_,
                        [](ConnectionTypeStreamIcon& icon, ConnectionType type) {
                            icon.lastRead_ = type;
                            icon.typeChanged();
                        }),
               "ConnectionTypeStreamIcon.getConnectionType");
    subscription_ = service_->onConnectionTypeChanged().listen([this](ConnectionType type) {
        streamed_ = type;
        typeChanged();
    });
}

void ConnectionTypeStreamIcon::hideEvent(QHideEvent*) {
    subscription_.cancel();
}

void ConnectionTypeStreamIcon::paintEvent(QPaintEvent*) {
    const auto code = glyph();
    if (!code || width() == 0)
        return;
    QPainter painter(this);
    // In the box of 44 the glyph of 24 starts (44 - 24) / 2 = 10 from each edge.
    const QRectF box((width() - kGlyph) / 2.0, (height() - kGlyph) / 2.0, kGlyph, kGlyph);
    TavriIcons::paint(painter, *code, box,
                      QColor::fromRgba(colors(this).value(ColorToken::commonIcon)));
}

}  // namespace tavri
