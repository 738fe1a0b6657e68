/*
 * Reads the stored expert text and turns it into a flag, so that a failing store cannot keep the
 * program from starting.
 */
#include "tavri_ui/app/startup_reads.h"

#include <exception>
#include <string>

#include "common_ui/state/tavri_expert_controller.h"
#include "tavri_common/logging.h"
#include "tavri_core/tavri_storage_repository.h"

namespace tavri {

QCoro::Task<bool> readStartupExpertFlag() {
    std::optional<std::string> text;
    try {
        text = co_await TavriStorageRepository{}.getValueByKey<std::string>(kTavriExpertActiveKey);
    } catch (const std::exception& error) {
        // Only std::exception is absorbed here; anything else thrown reaches the awaiter.
        Logger::get("Main").warning("Could not read the expert mode, starting without it", error);
        co_return false;
    }
    co_return expertFlagFromStoredText(text.value_or(""));
}

}  // namespace tavri
