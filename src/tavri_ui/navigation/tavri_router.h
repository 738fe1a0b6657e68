// tavri_ui/navigation/tavri_router: the program's URL router. A root page stack, a two-branch shell
// (home and history) that keeps both branches alive side by side, and every other page over
// it. Screens reach it through AppNavigator; the frames and the app bar through
// TavriRouter::of.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QObject>
#include <QPointer>
#include <QShortcut>

#include "tavri_design_system/navigation/page_view.h"
#include "tavri_ui/navigation/route_state.h"
#include "tavri_ui_base/app_navigator.h"

namespace tavri {

class NavigationShell;

// The root navigator: shows the top page of the root stack.
class RouterView final : public PageView {
    Q_OBJECT

  public:
    explicit RouterView(QWidget* parent = nullptr);
    // What Escape does when no control of the page takes it, and Alt+Left wherever the focus
    // is in the pages (or when it is nowhere); false when they lead nowhere.
    void setBackAction(std::function<bool()> back);

  protected:
    void keyPressEvent(QKeyEvent* event) override;

  private:
    std::function<bool()> back_;
    QShortcut* altLeft_ = nullptr;
};

class TavriRouter final : public QObject, public AppNavigator {
    Q_OBJECT

  public:
    explicit TavriRouter(RouterConfiguration configuration, QObject* parent = nullptr);
    // Takes its view down with it when nobody else has.
    ~TavriRouter() override;

    // The router provided on `widget` or an ancestor, or null.
    static TavriRouter* of(const QWidget* widget);

    // The root navigator's widget, "root"; the caller places it in the window.
    RouterView* view() const { return view_; }

    // AppNavigator. An unknown location or name logs a warning and changes nothing.
    void go(const std::string& location) override;
    void goHome() override;
    void goNamed(const std::string& routeName) override;
    void pushNamed(const std::string& routeName,
                   std::shared_ptr<const TavriMeasurementEntity> measurement = {}) override;
    void pop() override;
    bool canPop() const override;
    // What the app bar's back control does: the page under the top one, else home from a page
    // that is not a section of its own. False when there is nowhere to go back to.
    bool goBack();
    std::string location() const override;

    // Puts the page at `location` on top; a shell location is reached as by go.
    void push(const std::string& location,
              std::shared_ptr<const TavriMeasurementEntity> measurement = {});
    // Builds the named route's page now, hidden, and lays it out on a later turn of the loop,
    // so that neither costs the frame that shows it. The action returned pushes that very page
    // (a new one when it is gone by then); dropped without being called, it drops the page.
    std::function<void()> preparePush(const std::string& routeName,
                                      std::shared_ptr<const TavriMeasurementEntity> measurement);
    // Puts the page at `location` in place of the top page (app links).
    void replace(const std::string& location);
    // The route at `location`; none when no page is there.
    std::optional<Routes> routeAt(const std::string& location) const;
    // The location of the last direct navigation, pages pushed over it not counted.
    std::string baseLocation() const;

    // The shell.
    NavigationShell& shell() const { return *shell_; }

    // The top page, its state and the number of pages on the root stack.
    QWidget* topPage() const;
    const RouteState* topState() const;
    int stackDepth() const { return static_cast<int>(stack_.size()); }
    // The state of every page on the root stack, bottom first (the shell's: its branch's).
    std::vector<RouteState> stackStates() const;

  signals:
    // After every change of page or location.
    void changed();

  private:
    friend class NavigationShell;

    struct PageEntry {
        const RouteDefinition* definition = nullptr;  // null for the shell
        RouteState state;
        bool pushed = false;
        QPointer<QWidget> page;
        // The control that had the focus when the page was pushed: the focus goes back
        // there when the page goes.
        QPointer<QWidget> opener;
    };
    struct Match {
        std::optional<int> branch;
        std::vector<const RouteDefinition*> chain;  // root to leaf, outside the shell
        std::string location;
        std::string fullPath;
        QueryParameters query;
    };
    struct Snapshot {
        QWidget* page = nullptr;
        std::string name;
    };

    std::optional<Match> match(const std::string& location) const;
    std::optional<std::string> fullPathOfName(const std::string& name) const;
    void index(const std::vector<RouteDefinition>& routes, const std::string& prefix,
               std::vector<const RouteDefinition*> chain);

    const RouteState& stateOf(const PageEntry& entry) const;
    std::string nameOf(const PageEntry& entry) const;
    Snapshot snapshot() const;
    bool exitAllowed(const std::vector<PageEntry>& leaving) const;
    PageEntry makeEntry(const RouteDefinition* definition, RouteState state, bool pushed);
    PageEntry shellEntry(int branch, RouteState state);
    void discard(std::vector<PageEntry> entries);
    void settle(const Snapshot& before);
    static RouteState pushedState(const Match& found,
                                  std::shared_ptr<const TavriMeasurementEntity> measurement);
    void pushEntry(PageEntry entry);
    // Gives the focus back to what opened the page that went, unless it went elsewhere.
    void refocusOpener(QWidget* opener);
    void focusPushedPage(const PageEntry& entry);
    void retireOncePainted(QWidget* shown);
    void warnUnknown(const std::string& what, const std::string& value) const;

    RouterConfiguration configuration_;
    QPointer<RouterView> view_;
    std::unique_ptr<NavigationShell> shell_;
    std::vector<PageEntry> stack_;
    // Pages off the stack, hidden, deleted once the page that replaced them has painted.
    std::vector<QPointer<QWidget>> retiring_;
    QPointer<QObject> paintWatch_;

    struct FlatRoute {
        std::string fullPath;
        std::vector<const RouteDefinition*> chain;
    };
    std::vector<FlatRoute> flat_;
};

// The shell's navigation state: which branch shows, and the branches' own navigators
// ("home" and "historico"), each built the first time it is shown and kept.
class NavigationShell final : public QObject {
    Q_OBJECT

  public:
    int currentIndex() const { return current_; }
    int branchCount() const { return static_cast<int>(branchStates_.size()); }
    Routes branchRoute(int index) const;
    // Shows the branch; with `initialLocation` (or on its first visit) at its first
    // location. The root stack is left holding the shell alone.
    void goBranch(int index, bool initialLocation = false);
    // The widget holding the branch navigators, one shown at a time.
    PageView* branches() const { return branches_; }
    // A branch's navigator and page; null before its first visit.
    PageView* navigator(int index) const;
    QWidget* branchPage(int index) const;
    const std::optional<RouteState>& branchState(int index) const;

  signals:
    void currentIndexChanged(int index);

  private:
    friend class TavriRouter;
    explicit NavigationShell(TavriRouter& router);
    // Makes `index` current at `state`, building its page if needed.
    void show(int index, RouteState state);

    TavriRouter& router_;
    int current_ = 0;
    QPointer<PageView> branches_;
    std::vector<QPointer<PageView>> navigators_;
    std::vector<std::optional<RouteState>> branchStates_;
    QPointer<QWidget> page_;  // the shell's framed page
};

}  // namespace tavri
