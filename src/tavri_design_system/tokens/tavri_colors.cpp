/*
 * Finds the colour set for a widget by climbing its parents to the first one that has a
 * TavriColors child, and spreads a change of set down the tree again. The scope is a child object
 * of its root, which therefore owns it. It keeps only a pointer to the set, so the set must
 * outlive the scope.
 */
#include "tavri_design_system/tokens/tavri_colors.h"

#include <QList>
#include <QPointer>
#include <QWidget>

#include <stdexcept>
#include <string>

namespace tavri {

namespace {

TavriColors* scopeOn(const QWidget* widget) {
    // Direct children only: a deeper search could return the scope of a nested subtree.
    return widget->findChild<TavriColors*>(QString(), Qt::FindDirectChildrenOnly);
}

}  // namespace

void TokenAware::tokensChanged() {
    // TokenAware is no QWidget itself, so this casts across to the widget it is mixed into.
    if (auto* widget = dynamic_cast<QWidget*>(this))
        widget->update();
}

TavriColors::TavriColors(QWidget* root, const FigmaThemeVariables& set)
    : QObject(root), tokens_(&set) {
    setObjectName(QStringLiteral("TavriColors"));
}

TavriColors* TavriColors::install(QWidget* root, const FigmaThemeVariables& set) {
    if (auto* existing = scopeOn(root)) {
        existing->setTokens(set);
        return existing;
    }
    return new TavriColors(root, set);
}

TavriColors* TavriColors::maybeOf(const QWidget* widget) {
    for (const QWidget* at = widget; at != nullptr; at = at->parentWidget()) {
        if (auto* scope = scopeOn(at))
            return scope;
    }
    return nullptr;
}

TavriColors& TavriColors::of(const QWidget* widget) {
    if (auto* scope = maybeOf(widget))
        return *scope;
    const std::string className = widget ? widget->metaObject()->className() : "(null widget)";
    throw std::logic_error("TavriColors: no colour scope above " + className +
                           "; install one on the root widget");
}

const FigmaThemeVariables& TavriColors::colors(const QWidget* widget) {
    return of(widget).tokens();
}

QWidget* TavriColors::root() const {
    // The cast relies on the constructor's parent, a QWidget, staying the parent.
    return static_cast<QWidget*>(parent());
}

void TavriColors::setTokens(const FigmaThemeVariables& set) {
    if (&set == tokens_)
        return;
    tokens_ = &set;
    // The new set is already stored, so a widget that reads its colours inside tokensChanged()
    // gets the new ones.
    notify(root());
    emit changed();
}

void TavriColors::notify(QWidget* widget) {
    if (auto* aware = dynamic_cast<TokenAware*>(widget))
        aware->tokensChanged();
    // A widget may rebuild its children when told; walk a guarded copy of the list.
    QList<QPointer<QWidget>> childWidgets;
    for (QObject* child : widget->children()) {
        if (auto* childWidget = qobject_cast<QWidget*>(child))
            childWidgets.append(childWidget);
    }
    for (const auto& child : childWidgets) {
        // A subtree with a scope of its own keeps its set.
        if (child && scopeOn(child) == nullptr)
            notify(child);
    }
}

}  // namespace tavri
