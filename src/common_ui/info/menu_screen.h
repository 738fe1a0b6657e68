// common_ui/info/menu_screen: the main menu (the page of "/menu" on MOBILE, the frame's menu dialog
// elsewhere), its panel and row builders that other pages reuse, and the feedback e-mail.
#pragma once

#include "common_ui/settings/settings_screen.h"
#include "fetch_device_information/fetch_device_information.h"
#include "tavri_core/tavri_storage_repository.h"
#include "tavri_design_system/controls/tavri_card.h"
#include "tavri_design_system/tokens/color_ref.h"

#include <QAbstractButton>
#include <QCoroTask>
#include <QList>
#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace tavri {

class ExpandablePanelList;
class TavriText;

// What the menu's entries open; the creator gives them (the router pushes the routes).
struct MenuActions {
    std::function<void()> openSobre;
    std::function<void()> openTermosUso;
    std::function<void()> openPrivacidade;
    std::function<void()> openCentralConhecimento;
    std::function<void()> openSettings;
    // What the settings modal of the wide frames is made from.
    SettingsScreenOptions settings;
};

// A row or cell that is tappable as a whole: a click, Enter or Space runs its action. It
// fills its shape with its colour and shows keyboard focus with a ring.
class MenuTappable : public QAbstractButton, public TokenAware {
    Q_OBJECT

  public:
    MenuTappable(std::function<void()> action, std::optional<ColorRef> colour, CornerRadii shape,
                 QWidget* parent = nullptr);

    const CornerRadii& shape() const { return shape_; }
    void setFillColor(std::optional<ColorRef> colour);
    QString text() const;
    void setLabel(TavriText* label) { label_ = label; }
    // Asks for `width`; the column it lies in gives it its own.
    void setWidth(int width);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

  private:
    std::function<void()> action_;
    std::optional<ColorRef> colour_;
    CornerRadii shape_;
    TavriText* label_ = nullptr;
    std::optional<int> width_;
};

class MenuScreen final : public QWidget {
    Q_OBJECT

  public:
    static constexpr int kPageGap = 16;

    explicit MenuScreen(MenuActions actions, QWidget* parent = nullptr);

    // The entries "Sobre", "Central de Conhecimento", "Configuração", "Feedback" and "Sair",
    // each followed by `gap` (below 1: none).
    static QWidget* buildMenuContent(MenuActions actions, double gap);

    // A panel titled `title` (bold 16, a 64-high header) holding `rows` 10 apart in a box of
    // radius 24 filled with `listTileBackgroundColor` (transparent without).
    static ExpandablePanelList* buildExpandablePanelList(
        ColorRef panelColour, const QList<QWidget*>& rows, const QString& title,
        std::optional<ColorRef> listTileBackgroundColor = std::nullopt, bool startsOpen = false);

    // A row 52 high with `text` (medium 16) and a chevron in a 52 × 52 box at its end; with
    // `renderBottomShape` it takes `borderRadius` as its shape.
    static MenuTappable* buildListTile(std::function<void()> action, const QString& text,
                                       std::optional<ColorRef> backgroundColor = std::nullopt,
                                       CornerRadii borderRadius = {},
                                       bool renderBottomShape = false);

    // A cell 64 high with `text` (bold 16) and `icon` at its end (the chevron by default;
    // 0 for none).
    static MenuTappable* _defaultCell(std::function<void()> action, const QString& text,
                                      std::optional<char32_t> icon = std::nullopt);

    QWidget* content() const { return content_; }

  private:
    QWidget* content_;
};

// The texts the feedback e-mail reports: "operationSystem", "model", "commercialModel",
// "simulator" and "agentId", from the device's record and the stored agent id.
QCoro::Task<std::map<std::string, std::string>> getDeviceInfo(
    std::shared_ptr<DeviceInfoPlatform> platform, TavriStorageRepository storage = {});
// The same from a record and an id already read.
std::map<std::string, std::string> deviceInfoOf(const Json& record,
                                                std::optional<std::string> agentId);

// The e-mail's body: six lines indented 16 blanks, then a line break and 14 blanks.
QString feedbackBody(const std::map<std::string, std::string>& info);
// "mailto:" + the address + "?&body=" + the body, both encoded as URI components.
QString feedbackMailAddress(const QString& address, const QString& body);

// Builds the address from the device information and opens it when the desktop can; nothing
// happens otherwise. `context` finds the launcher and the device record's platform.
QCoro::Task<void> sendFeedback(QWidget* context);

}  // namespace tavri
