/*
 * Keeps the expert flag in memory and in storage: toggle emits the new state before it awaits the
 * write, and onStateEmitted passes an emitted state on as the Qt signal.
 */
#include "common_ui/state/tavri_expert_controller.h"

#include <string>

#include "tavri_core/tavri_storage_repository.h"

namespace tavri {

bool expertFlagFromStoredText(std::optional<std::string_view> text) {
    // An empty optional equals no text, so an absent preference gives false without a check of its
    // own.
    return text == std::string_view("true");
}

TavriExpertController::TavriExpertController(bool initial, QObject* parent)
    : QObject(parent), StateHolder<bool>("TavriExpertController", initial) {}

QCoro::Task<void> TavriExpertController::toggle(bool value) {
    emitState(value);
    // Named, not built in the awaited call's arguments (GCC 12 destroys those twice).
    const TavriStorageRepository storage;
    std::string key = kTavriExpertActiveKey;
    std::string text = value ? "true" : "false";
    co_await storage.addStringValueByKey(std::move(key), std::move(text));
}

void TavriExpertController::onStateEmitted(const bool& state) {
    emit stateChanged(state);
}

}  // namespace tavri
