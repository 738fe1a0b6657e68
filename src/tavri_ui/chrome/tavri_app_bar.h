// tavri_ui/chrome/tavri_app_bar: the top bar of a page and its parts: the title with the expert
// badge, the breadcrumb and the menu button. The bar follows the measurement controller's
// state, the router and the window's width class.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QMetaObject>
#include <QPointer>
#include <QSize>
#include <QWidget>

#include "tavri_common/app_bar_args.h"
#include "tavri_database/stored_records.h"
#include "tavri_design_system/tokens/tavri_colors.h"
#include "tavri_design_system/tokens/text_style.h"

class QHBoxLayout;
class QVBoxLayout;

namespace tavri {

class TavriIconButton;
class TavriText;

// The top bar's preferred size: unbounded width; 56 plus the bottom part (none here) plus 16.
struct PreferredAppBarSize {
    static constexpr int kToolbarHeight = 56;
    static constexpr int kTopGap = 16;
    static constexpr int height(int bottom = 0) { return kToolbarHeight + bottom + kTopGap; }
    static QSize size(int bottom = 0) { return QSize(QWIDGETSIZE_MAX, height(bottom)); }
};

// The navigation the bar calls, each given the bar itself as context.
struct AppBarCallbacks {
    std::function<bool(QWidget*)> canPop;
    std::function<void(QWidget*)> onBack;
    std::function<void(QWidget*)> onMenu;
    std::function<void(QWidget*)> onClose;
    std::function<void(QWidget*)> onBackHome;
    std::function<std::optional<TavriMeasurementEntity>(QWidget*)> getCurrentMeasurement;
    std::function<std::optional<std::vector<std::string>>(QWidget*)> getBreadcrumbSegments;
};

// Stops the run and returns the provided controller to idle: what the bars' "×" does.
void closeRunningMeasurement(QWidget* context);
// A "×" that a starting run has just shown takes the focus when the keyboard leads and the focus
// lies on the page, not in a dialog: the control that started the run is gone with it.
void focusCloseOfStartedRun(QWidget* close);

// "DD/MM/YYYY HH:mm" in local time.
QString appBarMeasurementDate(const TavriMeasurementEntity& measurement);

// A title and, when the badge is enabled and expert mode (the provided TavriExpertController)
// is on, the "Expert" badge 3 to its right.
class AppBarTitleWidget final : public QWidget {
    Q_OBJECT

  public:
    AppBarTitleWidget(const QString& title, bool showBadge, TextStyle style,
                      QWidget* parent = nullptr);
    QString title() const;
    void setTitle(const QString& title);
    // Whether the badge shows now.
    bool badgeShown() const;

  signals:
    void clicked();

  protected:
    void mouseReleaseEvent(QMouseEvent* event) override;

  private:
    void follow(bool expert);

    TavriText* title_;
    QWidget* badge_;
    bool showBadge_;
};

// The texts joined by " > " in one centred row; nothing for an empty list.
class Breadcrumb final : public QWidget {
    Q_OBJECT

  public:
    explicit Breadcrumb(std::vector<QString> texts, QWidget* parent = nullptr);
    QString text() const;
    void setTexts(std::vector<QString> texts);
    const std::vector<QString>& texts() const { return texts_; }

  private:
    std::vector<QString> texts_;
    TavriText* label_;
};

// The menu's icon button ("button_menu"); its icon follows expert mode.
class ButtonMenu final : public QWidget {
    Q_OBJECT

  public:
    explicit ButtonMenu(std::function<void()> onPressed, int padding = 12,
                        QWidget* parent = nullptr);
    char32_t glyph() const;
    TavriIconButton* button() const { return button_; }

  private:
    TavriIconButton* button_;
};

// The bar builds its controls once and, on a state of the controller, a change of route or of
// the width class, shows, hides and retitles them: a focused control keeps the focus, and a state
// that changes nothing the bar shows costs nothing.
class TavriAppBar final : public QWidget, public TokenAware {
    Q_OBJECT

  public:
    static constexpr int kSpacerSize = 52;

    TavriAppBar(AppBarBehaviorArgs args, AppBarCallbacks callbacks, QWidget* parent = nullptr);

    const AppBarBehaviorArgs& args() const { return args_; }
    static QSize preferredSize() { return PreferredAppBarSize::size(); }
    QSize sizeHint() const override;

    // The title shown now (the measurement's date on the report).
    QString titleText() const;
    // Brings the controls in line with the current state, width and router.
    void refresh();

  protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

  private:
    enum class Leading { none, back, backHome, closeRun };
    // What the bar shows; equal shapes leave the bar as it is.
    struct Shape {
        Leading leading = Leading::none;
        QString title;
        std::vector<QString> breadcrumb;
        bool closeOnMobile = false;
        std::optional<TavriMeasurementEntity> shared;
        bool menu = false;
        bool spacer = false;
        bool operator==(const Shape&) const = default;
    };

    Shape shapeNow();
    void build();
    void apply(const Shape& shape);
    // Where the action of `slot` (close, save, share, menu, spacer) goes in the row.
    int actionIndex(int slot) const;
    void placeShare(const std::optional<TavriMeasurementEntity>& measurement);
    TavriIconButton* makeIconButton(char32_t glyph, const char* key, const char* label,
                                    std::function<void()> onClick);
    void call(const std::function<void(QWidget*)>& callback);
    void follow();

    AppBarBehaviorArgs args_;
    AppBarCallbacks callbacks_;
    QHBoxLayout* row_;
    QWidget* leadingBox_ = nullptr;
    QHBoxLayout* leadingRow_ = nullptr;
    QWidget* actionsBox_ = nullptr;
    QHBoxLayout* actionsRow_ = nullptr;
    // Made when first needed, then shown and hidden.
    QPointer<TavriIconButton> back_;
    QPointer<TavriIconButton> closeRun_;
    QPointer<TavriIconButton> closeOnMobile_;
    QPointer<TavriIconButton> save_;
    QPointer<QWidget> share_;
    QPointer<ButtonMenu> menu_;
    QPointer<QWidget> spacer_;
    Breadcrumb* breadcrumb_ = nullptr;
    AppBarTitleWidget* title_ = nullptr;
    std::optional<Shape> shown_;
    bool following_ = false;
};

}  // namespace tavri
