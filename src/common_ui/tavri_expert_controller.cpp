/*
 * Holds the expert flag and stores it as text: toggle emits the new value first and then awaits
 * the write, so listeners do not wait for storage; onStateEmitted forwards an emitted state as
 * stateChanged.
 */
#include "common_ui/tavri_expert_controller.h"

#include <string>

#include "tavri_core/tavri_storage_repository.h"

namespace tavri {

bool expertFlagFromStoredText(std::string_view text) {
    // Exact and case-sensitive, so "TRUE" and an empty text are false.
    return text == "true";
}

TavriExpertController::TavriExpertController(bool initial, QObject* parent)
    : QObject(parent), StateHolder<bool>("TavriExpertController", initial) {}

QCoro::Task<void> TavriExpertController::toggle(bool value) {
    emitState(value);
    co_await TavriStorageRepository{}.addStringValueByKey(kTavriExpertActiveKey,
                                                          value ? "true" : "false");
}

void TavriExpertController::onStateEmitted(const bool& state) {
    emit stateChanged(state);
}

}  // namespace tavri
