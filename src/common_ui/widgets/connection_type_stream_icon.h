// common_ui/widgets/connection_type_stream_icon: the glyph of the computer's current connection
// type, following its changes while it is shown.
#pragma once

#include <optional>

#include <QWidget>

#include "tavri_common/async/subscription.h"
#include "tavri_design_system/tokens/tavri_colors.h"
#include "tavri_expert_mode/connection_type.h"
#include "tavri_expert_mode/network_connection_type_service.h"

namespace tavri {

// While shown it reads the type once and listens to the service's changes; hidden or
// destroyed, it stops listening. A known type with a glyph shows it at 24 in a 44 × 44 box
// (the box stays empty until a type is known); none, other and unknown give an empty 0 × 0
// widget named "empty_connection_type_stream_icon".
class ConnectionTypeStreamIcon : public QWidget, public TokenAware {
    Q_OBJECT

  public:
    static constexpr int kBox = 44;
    static constexpr int kGlyph = 24;
    static constexpr const char* kEmptyName = "empty_connection_type_stream_icon";

    // `service`: the process's one when null; another one must outlive the icon.
    explicit ConnectionTypeStreamIcon(NetworkConnectionTypeService* service = nullptr,
                                      QWidget* parent = nullptr);

    // The type shown: the stream's latest, else the one read on showing; none before either.
    std::optional<ConnectionType> shownType() const;
    // The glyph drawn now; none while the box is empty.
    std::optional<char32_t> glyph() const;
    bool listening() const { return subscription_.active(); }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

  protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

  private:
    void typeChanged();

    NetworkConnectionTypeService* service_;
    std::optional<ConnectionType> lastRead_;
    std::optional<ConnectionType> streamed_;
    Subscription subscription_;
};

}  // namespace tavri
