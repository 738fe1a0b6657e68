// common_ui/history/filtra_historico: the places list of the history: every place label in the
// store's order with an edit icon that renames the place, and the page that holds it on
// mobile widths.
#pragma once

#include "tavri_common/async/subscription.h"
#include "tavri_database/stored_records.h"
#include "tavri_design_system/tokens/color_ref.h"

#include <QPointer>
#include <QWidget>

#include <string>
#include <vector>

class QVBoxLayout;

namespace tavri {

class Overlay;
class TavriCard;
class TavriDatabaseRepository;
class TavriIconButton;
class TavriText;

class FiltraHistoricoWidget : public QWidget {
    Q_OBJECT

  public:
    static constexpr int kRowHeight = 56;

    // The labels come from `repository`'s label stream (no rows before its first list); with
    // none there are no rows.
    FiltraHistoricoWidget(const TavriDatabaseRepository* repository, ColorRef color,
                          bool showHeading, QWidget* parent = nullptr);

    const std::vector<TavriMeasurementGroupLabelData>& labels() const { return labels_; }
    // "Os locais das suas medições aparecerão aqui.", shown while the store has no place.
    TavriText* emptyText() const { return empty_; }
    bool showsEmptyText() const { return !emptyBox_->isHidden(); }
    // Row `i`'s edit icon.
    TavriIconButton* editButton(int i) const;
    // Opens the rename of row `i`: a sheet on mobile widths, else the modal "Editar local".
    void editLabel(int i);
    // The open rename, or null.
    Overlay* editor() const;

  private:
    void listen();
    void setLabels(const std::vector<TavriMeasurementGroupLabelData>& labels);
    void save(const std::string& groupGeohash, const QString& text);

    const TavriDatabaseRepository* repository_;
    ColorRef color_;
    TavriCard* card_;
    QVBoxLayout* rows_;
    TavriText* empty_;
    QWidget* emptyBox_;
    std::vector<TavriMeasurementGroupLabelData> labels_;
    std::vector<TavriIconButton*> editButtons_;
    QPointer<QWidget> editorContent_;
    Subscription subscription_;
};

// The page of the places on mobile widths: the list with its heading on cardSurface.
class FiltraHistoricoMobileScreen : public QWidget {
    Q_OBJECT

  public:
    explicit FiltraHistoricoMobileScreen(const TavriDatabaseRepository* repository,
                                         QWidget* parent = nullptr);
    FiltraHistoricoWidget* places() const { return places_; }

  private:
    FiltraHistoricoWidget* places_;
};

}  // namespace tavri
