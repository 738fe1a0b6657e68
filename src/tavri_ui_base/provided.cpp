/*
 * Keeps the provided objects of a widget in a hidden child QObject, keyed by type, and finds them
 * by climbing the parent links. Providing writes an entry on one widget; a lookup starts at the
 * asking widget and stops at the first object that is not null. The entries do not own the objects
 * they point to.
 */
#include "tavri_ui_base/provided.h"

#include <map>
#include <stdexcept>
#include <string>
#include <utility>

namespace tavri::detail {
namespace {

struct ProvidedEntry {
    void* object = nullptr;
    // Made at the first lookup, then dropped.
    std::function<void*()> make;
};

using ProvidedMap = std::map<std::type_index, ProvidedEntry>;

// Kept as a child object, so it goes with its widget.
class ProvidedObjects final : public QObject {
  public:
    using QObject::QObject;
    ProvidedMap objects;
};

ProvidedObjects* providedOn(const QWidget* widget) {
    for (QObject* child : widget->children()) {
        // ProvidedObjects has no Q_OBJECT macro, so qobject_cast could not tell it from other
        // children.
        if (auto* provided = dynamic_cast<ProvidedObjects*>(child))
            return provided;
    }
    return nullptr;
}

}  // namespace

void* findProvided(const QWidget* widget, std::type_index type) {
    for (const QWidget* at = widget; at; at = at->parentWidget()) {
        if (auto* provided = providedOn(at)) {
            auto found = provided->objects.find(type);
            if (found == provided->objects.end())
                continue;
            ProvidedEntry& entry = found->second;
            // The factory is taken out before it runs, so it runs once even if it throws or looks
            // up the same type itself.
            if (entry.make)
                entry.object = std::exchange(entry.make, nullptr)();
            // A null entry hides nothing: the climb goes on to the ancestors.
            if (entry.object)
                return entry.object;
        }
    }
    return nullptr;
}

void noneProvided(std::type_index type) {
    throw std::logic_error(std::string("Nothing provides ") + type.name() + " above this widget");
}

void setProvided(QWidget* widget, std::type_index type, void* object) {
    auto* provided = providedOn(widget);
    if (!provided)
        provided = new ProvidedObjects(widget);
    // Replaces the whole entry, so a factory still waiting there is dropped.
    provided->objects[type] = ProvidedEntry{object, nullptr};
}

void setProvidedFactory(QWidget* widget, std::type_index type, std::function<void*()> make) {
    auto* provided = providedOn(widget);
    if (!provided)
        provided = new ProvidedObjects(widget);
    provided->objects[type] = ProvidedEntry{nullptr, std::move(make)};
}

}  // namespace tavri::detail
