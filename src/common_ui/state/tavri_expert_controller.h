// common_ui/state/tavri_expert_controller: expert mode, the one boolean the whole view tree reads.
#pragma once

#include <optional>
#include <string_view>

#include <QCoroTask>
#include <QObject>

#include "tavri_core/state_holder.h"

namespace tavri {

// The preference that keeps expert mode: "true" or "false".
inline constexpr const char* kTavriExpertActiveKey = "tavri_expert_active_key";

// True only for exactly "true"; absent, "TRUE" or anything else is false.
bool expertFlagFromStoredText(std::optional<std::string_view> text);

// One per process; the composition root makes it with the flag read at start-up. Views take
// it as an argument or look it up; used on the UI thread.
class TavriExpertController : public QObject, public StateHolder<bool> {
    Q_OBJECT

  public:
    explicit TavriExpertController(bool initial, QObject* parent = nullptr);

    // Emits the new state at once, then stores it; a failed write reaches the caller and the
    // new state stays.
    QCoro::Task<void> toggle(bool value);

  signals:
    void stateChanged(bool expert);

  protected:
    void onStateEmitted(const bool& state) override;
};

}  // namespace tavri
