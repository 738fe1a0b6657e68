// tavri_ui_base/provided: objects handed down the widget tree. An ancestor provides an object;
// any widget below it finds the nearest one.
#pragma once

#include <functional>
#include <typeindex>

#include <QWidget>

namespace tavri {

namespace detail {
// The object of that type provided on `widget` or its nearest ancestor that provides one.
void* findProvided(const QWidget* widget, std::type_index type);
void setProvided(QWidget* widget, std::type_index type, void* object);
void setProvidedFactory(QWidget* widget, std::type_index type, std::function<void*()> make);
[[noreturn]] void noneProvided(std::type_index type);
}  // namespace detail

template <typename T>
class Provided {
  public:
    // The nearest object provided on `widget` or an ancestor, or null. Top-level windows
    // without a provider of their own (a dialog) find what their parent window provides.
    static T* of(const QWidget* widget) {
        return static_cast<T*>(detail::findProvided(widget, typeid(T)));
    }
    // The nearest provided object, for what the root always provides: std::logic_error when
    // none is (a widget outside the root's tree, or a test that provided none).
    static T& from(const QWidget* widget) {
        T* provided = widget != nullptr ? of(widget) : nullptr;
        if (provided == nullptr)
            detail::noneProvided(typeid(T));
        return *provided;
    }
    // Provides `object` (not owned; it must outlive the use) to `widget` and its descendants;
    // null withdraws it.
    static void provide(QWidget* widget, T* object) {
        detail::setProvided(widget, typeid(T), object);
    }
    // Provides the object `make` gives at the first lookup that reaches `widget`; it is called
    // once, on the UI thread. The object must outlive the use, as above.
    static void provideLazily(QWidget* widget, std::function<T*()> make) {
        detail::setProvidedFactory(widget, typeid(T),
                                   [make = std::move(make)]() -> void* { return make(); });
    }
};

}  // namespace tavri
