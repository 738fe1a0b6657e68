/*
 * Builds the menu and carries out its feedback entry. MenuScreen's static builders make the rows
 * through tappableRow, which returns a MenuTappable, a button that paints its own fill, tint and
 * focus ring. MenuContent arranges the rows, recolours its panel with the breakpoint and connects
 * the two cells whose handlers need the cell itself. Feedback runs as a detached coroutine:
 * getDeviceInfo reads the device record and the agent id, deviceInfoOf picks the fields,
 * feedbackBody and feedbackMailAddress turn them into a mailto address, and the launcher opens it
 * or a toast reports the failure.
 */
#include "common_ui/info/menu_screen.h"

#include "common_ui/services/toaster.h"
#include "common_ui/services/url_launcher.h"
#include "common_ui/settings/settings_screen.h"
#include "common_ui/widgets/icon_glyph.h"
#include "common_ui/widgets/view_boxes.h"
#include "tavri_common/async/detach.h"
#include "tavri_common/qt_text.h"
#include "tavri_common/settings.h"
#include "tavri_common/url_encoding.h"
#include "tavri_core/platform_parts.h"
#include "tavri_design_system/controls/expandable_panel_list.h"
#include "tavri_design_system/controls/focus_ring.h"
#include "tavri_design_system/icons/tavri_icons.h"
#include "tavri_design_system/overlays/tavri_modal.h"
#include "tavri_design_system/text/tavri_text.h"
#include "tavri_design_system/tokens/breakpoints.h"
#include "tavri_ui_base/app_exit.h"
#include "tavri_ui_base/provided.h"

#include <QFocusEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>

#include <cmath>

namespace tavri {

namespace {

constexpr int kTileHeight = 52;
constexpr int kTileWidth = 361;
constexpr int kCellHeight = 64;

// One tappable line of the menu: its text, then its end icon centred in a square box.
struct RowLook {
    std::function<void()> action;
    QString text;
    TextStyle style;
    int height;
    // No colour means no fill: what lies behind the row shows through.
    std::optional<ColorRef> colour;
    CornerRadii shape;
    char32_t endIcon;  // 0: none
    int endBox;
    QMargins margins;
};

// The label takes all the width that the end box leaves. With a box of 40 and a right margin of 8,
// a glyph of 24 ends 8 + (40 - 24) / 2 = 16 from the edge, the same as the left margin; a tile's
// box of 52 without a right margin gives 14.
MenuTappable* tappableRow(RowLook look) {
    auto* row = new MenuTappable(std::move(look.action), look.colour, look.shape);
    row->setFixedHeight(look.height);
    row->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    row->setAccessibleName(look.text);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(look.margins);
    layout->setSpacing(0);
    auto* label = new TavriText(look.text, look.style);
    label->setMaxLines(1);
    row->setLabel(label);
    layout->addWidget(label, 1, Qt::AlignVCenter);
    // A row without an icon gets an empty box of the same size, so its label is as wide as in the
    // rows that have one.
    QWidget* end =
        look.endIcon ? static_cast<QWidget*>(new IconGlyph(look.endIcon, 24)) : transparentBox();
    end->setFixedSize(look.endBox, look.endBox);
    layout->addWidget(end, 0, Qt::AlignVCenter);
    return row;
}

// The "Sobre" panel's body follows the width: grey3 on MOBILE, the card colour elsewhere.
class MenuContent final : public QWidget {
  public:
    MenuContent(MenuActions actions, int gap) {
        setAttribute(Qt::WA_TranslucentBackground);
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(gap);

        // Built before the panel that takes it, and kept because it alone of the three rows has a
        // fill of its own, which follow() must recolour; the other two let the body show through.
        lastRow_ = MenuScreen::buildListTile(
            actions.openPrivacidade, QStringLiteral("Política de Privacidade"),
            ColorToken::cardSurface, CornerRadii{0, 0, 24, 24}, true);
        panel_ = MenuScreen::buildExpandablePanelList(
            ColorToken::cardSurface,
            {MenuScreen::buildListTile(actions.openSobre, QStringLiteral("TAVRI")),
             MenuScreen::buildListTile(actions.openTermosUso, QStringLiteral("Termos de Uso")),
             lastRow_},
            QStringLiteral("Sobre"), ColorToken::cardSurface, false);
        column->addWidget(panel_);
        column->addWidget(MenuScreen::_defaultCell(actions.openCentralConhecimento,
                                                   QStringLiteral("Central de Conhecimento")));
        // Made without an action: the handler needs the cell itself, to find the breakpoint and
        // the overlay it stands in, and the cell exists only after this call.
        auto* settings = MenuScreen::_defaultCell(nullptr, QString::fromUtf8("Configuração"));
        QObject::connect(settings, &QAbstractButton::clicked, settings,
                         [settings, open = actions.openSettings, options = actions.settings] {
                             openSettings(settings, open, options);
                         });
        column->addWidget(settings);
        auto* feedback = MenuScreen::_defaultCell(nullptr, QStringLiteral("Feedback"));
        QObject::connect(feedback, &QAbstractButton::clicked, feedback,
                         [feedback] { detachTask(sendFeedback(feedback), "MenuScreen.feedback"); });
        column->addWidget(feedback);
        // An explicit 0 is a value, so _defaultCell does not fall back to the chevron and
        // tappableRow puts in an empty box.
        column->addWidget(
            MenuScreen::_defaultCell([] { requestAppExit(0); }, QStringLiteral("Sair"), 0));
        // Comes last because follow() uses panel_ and lastRow_, which have to be set by the time
        // it first runs.
        followBreakpoint(this, [this](Breakpoint breakpoint) { follow(breakpoint); });
    }

  private:
    // On MOBILE the settings are a page of their own, and an empty openPage makes the click do
    // nothing. At other widths they open as a modal and openPage is not called.
    static void openSettings(QWidget* cell, const std::function<void()>& openPage,
                             const SettingsScreenOptions& options) {
        if (Breakpoints::of(cell) == Breakpoint::MOBILE) {
            if (openPage)
                openPage();
            return;
        }
        // The menu dialog gives way: two dialogs would stand one over the other.
        QWidget* context = closeOverlayForNext(cell);
        // The modal opens from the context that the closing returned, not from the cell, which
        // belongs to the dialog being closed.
        detachTask(discard(showTavriModal(new SettingsScreen(options), context, true,
                                          QString::fromUtf8("Configuração"), std::nullopt, [] {})),
                   "MenuScreen.settingsModal");
    }

    // Drops the modal's result, which turns its task into a void one that can be detached.
    static QCoro::Task<void> discard(QCoro::Task<std::optional<QVariant>> modal) { co_await modal; }

    void follow(Breakpoint breakpoint) {
        const ColorRef body = breakpoint == Breakpoint::MOBILE ? ColorRef(ColorToken::grey3)
                                                               : ColorRef(ColorToken::cardSurface);
        // The cast gives null for a body that is not a card, and then only the row changes colour;
        // buildExpandablePanelList puts a card there.
        if (auto* box = qobject_cast<TavriCard*>(panel_->content()))
            box->setColor(body);
        lastRow_->setFillColor(body);
    }

    ExpandablePanelList* panel_;
    MenuTappable* lastRow_;
};

}  // namespace

// ----------------------------------------------------------------------------------------

MenuTappable::MenuTappable(std::function<void()> action, std::optional<ColorRef> colour,
                           CornerRadii shape, QWidget* parent)
    : QAbstractButton(parent), action_(std::move(action)), colour_(colour), shape_(shape) {
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_TranslucentBackground);
    // Mouse, Space and Return all end here through clicked. An empty action is allowed: the cells
    // made with nullptr connect a handler of their own.
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (action_)
            action_();
    });
}

void MenuTappable::setFillColor(std::optional<ColorRef> colour) {
    colour_ = colour;
    update();
}

QString MenuTappable::text() const {
    return label_ ? label_->text() : QString();
}

// Changes only the preferred width. minimumSizeHint() ignores it, so a layout may still make the
// row narrower.
void MenuTappable::setWidth(int width) {
    width_ = width;
    updateGeometry();
}

// Without a layout the row asks for 361 by 52, unless setWidth() has replaced the width.
QSize MenuTappable::sizeHint() const {
    QSize hint = layout() ? layout()->sizeHint() : QSize(kTileWidth, kTileHeight);
    if (width_)
        hint.setWidth(*width_);
    return hint;
}

QSize MenuTappable::minimumSizeHint() const {
    return layout() ? layout()->minimumSize() : QSize(0, kTileHeight);
}

// Paints from back to front: the fill, the tint, then the focus ring, so that neither of the first
// two covers the ring. The tint is the text colour at 10% while the row is pressed and at 4% while
// the pointer is merely over it.
void MenuTappable::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPainterPath outline = roundedPath(QRectF(rect()), shape_);
    if (colour_) {
        painter.fillPath(outline, colour_->resolve(this));
    }
    if (isDown() || underMouse()) {
        QColor overlay = QColor::fromRgba(colors(this).commonText());
        overlay.setAlphaF(isDown() ? 0.10f : 0.04f);
        painter.fillPath(outline, overlay);
    }
    paintFocusRing(painter, this, QRectF(rect()), shape_);
}

void MenuTappable::keyPressEvent(QKeyEvent* event) {
    // Space is left to QAbstractButton. animateClick() shows the row pressed for a moment and then
    // emits clicked, so Return takes the same path as a mouse click.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        animateClick();
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

// ----------------------------------------------------------------------------------------

MenuScreen::MenuScreen(MenuActions actions, QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TranslucentBackground);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    content_ = buildMenuContent(std::move(actions), kPageGap);
    layout->addWidget(content_);
    layout->addStretch(1);
}

// Layout spacing is in whole pixels, so a fraction is rounded down: 10.5 becomes 10.
QWidget* MenuScreen::buildMenuContent(MenuActions actions, double gap) {
    return new MenuContent(std::move(actions), int(std::floor(gap)));
}

// Wraps the rows in a rounded card that becomes the panel's content; MenuContent counts on finding
// a TavriCard there when it changes the colour. Without a list colour the card gets QRgb(0), whose
// alpha is 0, so the panel's own colour shows through.
ExpandablePanelList* MenuScreen::buildExpandablePanelList(
    ColorRef panelColour, const QList<QWidget*>& rows, const QString& title,
    std::optional<ColorRef> listTileBackgroundColor, bool startsOpen) {
    QWidget* column = columnBox(rows, {}, 10);
    auto* body = TavriCard::rounded(column, listTileBackgroundColor.value_or(QRgb(0)), 24);

    ExpandablePanelListOptions options;
    options.title = title;
    options.startsOpen = startsOpen;
    options.content = body;
    options.color = panelColour;
    options.titleStyle = TextStyle::bold16;
    options.minTileHeight = kCellHeight;
    options.minVerticalPadding = 0;
    options.contentPadding = QMargins(16, 0, 8, 0);
    return new ExpandablePanelList(options);
}

// The radii count only with renderBottomShape; without it they are ignored and the row has square
// corners.
MenuTappable* MenuScreen::buildListTile(std::function<void()> action, const QString& text,
                                        std::optional<ColorRef> backgroundColor,
                                        CornerRadii borderRadius, bool renderBottomShape) {
    MenuTappable* tile =
        tappableRow({std::move(action), text, TextStyle::medium16, kTileHeight, backgroundColor,
                     renderBottomShape ? borderRadius : CornerRadii{}, tavri_icons::chevron,
                     kTileHeight, QMargins(16, 0, 0, 0)});
    // It asks for the menu dialog's width and fills whatever panel it lies in: a tile that
    // stopped short would leave its fill and its shape in the middle of a wide page's panel.
    tile->setWidth(kTileWidth);
    return tile;
}

MenuTappable* MenuScreen::_defaultCell(std::function<void()> action, const QString& text,
                                       std::optional<char32_t> icon) {
    return tappableRow({std::move(action), text, TextStyle::bold16, kCellHeight,
                        ColorToken::cardSurface, CornerRadii::all(24),
                        icon.value_or(tavri_icons::chevron), 40, QMargins(16, 0, 8, 0)});
}

// ----------------------------------------------------------------------------------------

namespace {

// A record's value as the e-mail writes it: a text as it is, another scalar in its JSON
// form; none when the key is missing or null.
std::optional<std::string> textAt(const Json& object, const char* key) {
    // Anything but an object yields no value. Within one, a JSON false becomes "false" and 12
    // becomes "12", while a text comes back without its quotes.
    if (!object.is_object())
        return std::nullopt;
    const auto found = object.find(key);
    if (found == object.end() || found->is_null())
        return std::nullopt;
    if (found->is_string())
        return found->get<std::string>();
    return found->dump();
}

std::string firstOf(std::initializer_list<std::optional<std::string>> values) {
    // Only an absent value is passed over: an empty text counts as found and ends the search.
    for (const auto& value : values) {
        if (value)
            return *value;
    }
    return "";
}

}  // namespace

// Sets all five keys whatever the record lacks. A record of {"brand": "B"} gives "B" as the model,
// empty texts for commercialModel and operationSystem, and "false" for simulator.
std::map<std::string, std::string> deviceInfoOf(const Json& record,
                                                std::optional<std::string> agentId) {
    // Points into `record` and stays null unless "version" is an object, in which case its
    // "baseOS" goes before the other two sources of the system's name.
    const Json* version = nullptr;
    if (record.is_object()) {
        const auto found = record.find("version");
        if (found != record.end() && found->is_object())
            version = &*found;
    }
    // A JSON false and the text "false" read the same here, and only they make the device a
    // simulator; a missing key does not.
    const auto physical = textAt(record, "isPhysicalDevice");
    return {
        {"operationSystem",
         firstOf({version ? textAt(*version, "baseOS") : std::nullopt, textAt(record, "osRelease"),
                  textAt(record, "systemVersion")})},
        {"model", firstOf({textAt(record, "model"), textAt(record, "brand")})},
        {"commercialModel", firstOf({textAt(record, "modelName"), textAt(record, "model")})},
        {"simulator", physical == std::optional<std::string>("false") ? "true" : "false"},
        {"agentId", agentId.value_or("")},
    };
}

// The parameters are taken by value, so the coroutine holds its own copies across the awaits. A
// null platform leaves the record an empty object: the device's texts come out empty, but the
// agent id is still read.
QCoro::Task<std::map<std::string, std::string>> getDeviceInfo(
    std::shared_ptr<DeviceInfoPlatform> platform, TavriStorageRepository storage) {
    Json record = Json::object();
    if (platform)
        record = (co_await platform->deviceInfo()).data;
    const auto agentId = co_await storage.getValueByKey<std::string>("agentId");
    co_return deviceInfoOf(record, agentId);
}

// The lines follow the list here, not the map's order, and a missing key keeps its label with
// nothing after it. Each line is indented by 16 blanks, and the body ends with a further line of
// 14.
QString feedbackBody(const std::map<std::string, std::string>& info) {
    const auto value = [&](const char* key) {
        const auto found = info.find(key);
        return found == info.end() ? QString() : toQString(found->second);
    };
    const QString indent(16, QLatin1Char(' '));
    const QStringList lines = {
        QString::fromUtf8("Configurações do Ambiente:"),
        QStringLiteral("Versão OS: ") + value("operationSystem"),
        QStringLiteral("Modelo: ") + value("model"),
        QStringLiteral("Nome modelo comercial: ") + value("commercialModel"),
        QStringLiteral("Simulador: ") + value("simulator"),
        QStringLiteral("ID do medidor: ") + value("agentId"),
    };
    QString body;
    for (const QString& line : lines) {
        if (!body.isEmpty())
            body += QLatin1Char('\n');
        body += indent + line;
    }
    return body + QLatin1Char('\n') + QString(14, QLatin1Char(' '));
}

// Both values are encoded before they are joined, so a '&' or a line break in the body can't be
// read as part of the address's syntax; the separators between the parts are added unencoded.
QString feedbackMailAddress(const QString& address, const QString& body) {
    const auto encoded = [](const QString& text) {
        return toQString(urlEncoded(text.toStdString(), UrlPart::uriComponent));
    };
    return QStringLiteral("mailto:") + encoded(address) + QStringLiteral("?&body=") + encoded(body);
}

// Looks up the launcher and the platform before the first co_await, since the widget may be
// deleted while the coroutine waits. The launcher is held by reference and has to outlive those
// waits.
QCoro::Task<void> sendFeedback(QWidget* context) {
    UrlLauncher& launcher = UrlLauncher::of(context);
    std::shared_ptr<DeviceInfoPlatform> platform;
    if (auto* provided = Provided<DeviceInfoPlatform>::of(context)) {
        // A shared pointer with an empty owner: it tests as non-null but never deletes `provided`,
        // which has to live until the record is read.
        platform = std::shared_ptr<DeviceInfoPlatform>(std::shared_ptr<void>(), provided);
    } else {
        try {
            platform = installedPlatform().deviceInfo;
        } catch (const std::logic_error&) {
            // No platform installed (a tool without the program's start-up): an empty record.
        }
    }
    // Becomes null if the widget is deleted during an await; the toast is then left out, as there
    // is nothing to show it over.
    QPointer<QWidget> guard(context);
    const auto info = co_await getDeviceInfo(platform);
    const QString address = toQString(setting("TAVRI_FEEDBACK_ADDRESS"));
    // The address is encoded already and is parsed as such; strict mode refuses malformed text
    // where the tolerant one would try to repair it.
    const QUrl url = QUrl::fromEncoded(feedbackMailAddress(address, feedbackBody(info)).toUtf8(),
                                       QUrl::StrictMode);
    // open() is tried only after canOpen() says yes. A no from either leads to the toast, which
    // gives the address to write to by hand, and the task ends without an exception.
    if (co_await launcher.canOpen(url) && launcher.open(url))
        co_return;
    if (guard) {
        Toaster::of(guard).show(
            guard, Toast{ToastStyle::error,
                         QStringLiteral("Não foi possível abrir um programa de e-mail."),
                         QStringLiteral("Escreva para %1.").arg(address),
                         kErrorToastDuration,
                         {}});
    }
}

}  // namespace tavri
