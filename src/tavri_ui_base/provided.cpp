#include "tavri_ui_base/provided.h"

#include <map>

namespace tavri::detail {
namespace {

using ProvidedMap = std::map<std::type_index, void*>;

// Kept as a child object, so it goes with its widget.
class ProvidedObjects final : public QObject {
  public:
    using QObject::QObject;
    ProvidedMap objects;
};

ProvidedObjects* providedOn(const QWidget* widget) {
    for (QObject* child : widget->children()) {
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
            if (found != provided->objects.end() && found->second)
                return found->second;
        }
    }
    return nullptr;
}

void setProvided(QWidget* widget, std::type_index type, void* object) {
    auto* provided = providedOn(widget);
    if (!provided)
        provided = new ProvidedObjects(widget);
    provided->objects[type] = object;
}

}  // namespace tavri::detail
