// common_ui/settings/id_medidor: the meter-ID card: "ID do medidor" above the stored agent id,
// which a tap copies. The settings, the developer menu and the shared report image show it.
#pragma once

#include "tavri_core/tavri_storage_repository.h"
#include "tavri_design_system/tokens/color_ref.h"

#include <QWidget>

#include <optional>

namespace tavri {

class CopyToClipboardIcon;
class TavriCard;
class TavriText;

class IdMedidor final : public QWidget {
    Q_OBJECT

  public:
    // `withoutCopyIcon` leaves the icon out; without `backgroundColor` the card takes the
    // theme's card colour. The id is read from `storage` once, as the card is made.
    explicit IdMedidor(bool withoutCopyIcon = false,
                       std::optional<ColorRef> backgroundColor = std::nullopt,
                       TavriStorageRepository storage = {}, QWidget* parent = nullptr);

    // The id shown: empty until read and when none is stored.
    QString meterId() const { return meterId_; }
    bool isRead() const { return read_; }
    CopyToClipboardIcon* copyIcon() const { return copyIcon_; }
    TavriCard* card() const { return card_; }

  signals:
    // Once the stored id was read (also when none is stored or the read failed).
    void meterIdRead(const QString& meterId);

  protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

  private:
    void readStoredId(TavriStorageRepository storage);
    void showMeterId(const QString& meterId);
    void copy() const;

    QString meterId_;
    bool read_ = false;
    TavriCard* card_;
    TavriText* idText_;
    CopyToClipboardIcon* copyIcon_ = nullptr;
};

}  // namespace tavri
