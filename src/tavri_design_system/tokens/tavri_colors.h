// tavri_design_system/tokens/tavri_colors: the colour scope of a widget tree. One scope sits on
// the root window (a shared image off screen has its own); every widget below reads its
// colours through it at paint time, and a change of set reaches each TokenAware widget
// of the tree once.
#pragma once

#include "tavri_design_system/tokens/color_tokens.h"

#include <QObject>

class QWidget;

namespace tavri {

// Mixed into design-system widgets: the scope calls tokensChanged() when the set
// changes. The default repaints, which suffices for widgets that read the tokens while
// painting; widgets that cache colours override it.
class TokenAware {
  public:
    virtual ~TokenAware() = default;
    virtual void tokensChanged();
};

class TavriColors final : public QObject {
    Q_OBJECT

  public:
    // Puts a scope holding `set` on `root` (or gives the one already there `set`).
    static TavriColors* install(QWidget* root, const FigmaThemeVariables& set);

    // The nearest scope on `widget` or above it; null when there is none.
    static TavriColors* maybeOf(const QWidget* widget);
    // As maybeOf, but a widget outside any scope is a programming error:
    // std::logic_error naming the widget's class.
    static TavriColors& of(const QWidget* widget);
    // The set the widget paints with.
    static const FigmaThemeVariables& colors(const QWidget* widget);

    const FigmaThemeVariables& tokens() const { return *tokens_; }
    QWidget* root() const;

    // Another set object notifies every TokenAware widget of the scope's tree once (not
    // those under a nested scope) and emits changed(); the same object does nothing.
    void setTokens(const FigmaThemeVariables& set);

  signals:
    void changed();

  private:
    TavriColors(QWidget* root, const FigmaThemeVariables& set);
    void notify(QWidget* widget);

    const FigmaThemeVariables* tokens_;
};

// The set `widget` paints with; the one way views read colours.
inline const FigmaThemeVariables& colors(const QWidget* widget) {
    return TavriColors::colors(widget);
}

}  // namespace tavri
