// tavri_ui_base/app_navigator: how a screen moves between pages without knowing the shell. The
// shell's router implements it and provides it on the window.
#pragma once

#include <memory>
#include <string>

class QWidget;

namespace tavri {

struct TavriMeasurementEntity;

class AppNavigator {
  public:
    virtual ~AppNavigator() = default;

    // Replaces the page stack with the page at `location` (a path such as "/historico").
    virtual void go(const std::string& location) = 0;
    // The first page of the home branch, in place of the page stack.
    virtual void goHome() = 0;
    // The same as go, by route name ("Historico").
    virtual void goNamed(const std::string& routeName) = 0;
    // Pushes the named route's page over the current one, carrying `measurement` (shared, never
    // copied or re-read on the way).
    virtual void pushNamed(const std::string& routeName,
                           std::shared_ptr<const TavriMeasurementEntity> measurement = {}) = 0;
    // Leaves the top page; nothing when it is the only one.
    virtual void pop() = 0;
    virtual bool canPop() const = 0;
    // The top page's location.
    virtual std::string location() const = 0;

    // The navigator provided on `widget` or an ancestor, or null (callers then do nothing).
    static AppNavigator* of(const QWidget* widget);
};

}  // namespace tavri
