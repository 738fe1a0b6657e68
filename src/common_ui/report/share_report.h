// common_ui/report/share_report: the report of a measurement shared as a picture: the fixed-size
// view that is drawn, the off-screen capture, the share button's action, and the share sheet it
// hands the picture to (on Linux an in-window dialog that saves, copies or opens it).
#pragma once

#include <optional>
#include <vector>

#include <QByteArray>
#include <QCoroTask>
#include <QPointer>
#include <QString>
#include <QWidget>

#include "tavri_core/tavri_storage_repository.h"
#include "tavri_database/stored_records.h"

namespace tavri {

class IdMedidor;
class ResultadoScreen;
class TavriText;

// "DDMMYYYYHHmm" of the measurement's date in local time; empty without a measurement.
QString reportFileStamp(const std::optional<TavriMeasurementEntity>& measurement);
// "tavri_report_" + the stamp + ".png".
QString reportFileName(const std::optional<TavriMeasurementEntity>& measurement);
// "DD/MM/YYYY HH:mm" in local time; empty without a measurement.
QString reportHeaderDate(const std::optional<TavriMeasurementEntity>& measurement);

// One shared file, held in memory.
struct ShareFileItem {
    QByteArray bytes;
    QString mimeType;
    QString fileName;
};

// The system's share sheet. Screens find the one provided above them.
class ShareSheet {
  public:
    virtual ~ShareSheet() = default;
    // Offers the items; completes when the sheet is closed.
    virtual QCoro::Task<void> share(QWidget* context, std::vector<ShareFileItem> items) = 0;
    // The sheet provided on `widget` or an ancestor (the root provides the dialog's).
    static ShareSheet& of(const QWidget* widget);
};

// Linux has no share sheet of its own: a dialog over the window naming the file, with
// "Salvar imagem…", "Copiar imagem", "Abrir" and "Fechar". Nothing touches the disk unless the
// user saves or opens.
class DialogShareSheet final : public ShareSheet {
  public:
    static DialogShareSheet& instance();
    QCoro::Task<void> share(QWidget* context, std::vector<ShareFileItem> items) override;
};

// The content of the share dialog for one item.
class ShareDialogContent final : public QWidget {
    Q_OBJECT

  public:
    explicit ShareDialogContent(ShareFileItem item, QWidget* parent = nullptr);

    const ShareFileItem& item() const { return item_; }
    // Opens the file chooser in the Pictures folder (made when missing), prefilled with the name.
    void chooseSaveTarget();
    // Writes the bytes to `path`; a failure shows in the dialog. True when written.
    bool saveTo(const QString& path);
    // What the file chooser's answer does: saves, then says in a toast in which folder and
    // closes the dialog; a failure keeps the dialog open with its error.
    void saveChosen(const QString& path);
    void copyImage();
    // Writes the file into the process's private folder and opens it; the path, or empty.
    QString openImage();
    // The error shown now; empty when none.
    QString errorText() const;

  private:
    void showError(const QString& text);

    ShareFileItem item_;
    TavriText* error_;
};

// The process's private folder (mode 0700) for files it opens, removed at exit; empty when it
// cannot be made.
QString privateShareFolder();

// The picture: a white 430 × 620 panel in a 16 transparent margin holding the logo and the
// date, the result tab without expert views, the meter ID and the maker's logo; the column is
// scaled down when it is taller than the panel.
class ShareReportScreen final : public QWidget {
    Q_OBJECT

  public:
    static constexpr int kMargin = 16;
    static constexpr QSize kPanel{430, 620};
    static constexpr QRgb kPanelColour = 0xFFFFFFFF;

    explicit ShareReportScreen(std::optional<TavriMeasurementEntity> measurement,
                               TavriStorageRepository storage = {}, QWidget* parent = nullptr);

    // Completes once the meter ID has been read.
    QCoro::Task<void> loaded();
    bool isLoaded() const;

    QWidget* panel() const { return panel_; }
    QWidget* column() const { return column_; }
    ResultadoScreen* resultado() const { return resultado_; }
    IdMedidor* meterId() const { return meterId_; }
    TavriText* date() const { return date_; }
    // The factor the column is drawn at (1 when it fits).
    double columnScale() const { return scale_; }
    // Lays the column out in the panel.
    void layoutColumn();

  signals:
    void loadedChanged();

  private:
    friend class ShareReportPanel;

    QWidget* panel_;
    QWidget* column_;
    ResultadoScreen* resultado_;
    IdMedidor* meterId_;
    TavriText* date_;
    double scale_ = 1;
};

// Draws `view` off screen inside a colour scope of the light or dark set by the theme at
// `context`, at the window's device pixel ratio, and encodes it as PNG. Throws
// std::runtime_error when the image cannot be made.
QByteArray screenshotWidget(QWidget* context, QWidget* view);
// The same at a given device pixel ratio.
QByteArray screenshotWidget(QWidget* context, QWidget* view, double ratio);

// The share action: the picture of the measurement handed to the share sheet. A failure is
// logged at SEVERE on "TavriAppBar" and shown nowhere.
QCoro::Task<void> shareReport(QPointer<QWidget> context,
                              std::optional<TavriMeasurementEntity> measurement);

// The app bar's share button ("button_share", "Share report"); off for a measurement that was
// not stored (no store id).
QWidget* shareButton(QWidget* context, const std::optional<TavriMeasurementEntity>& measurement);

}  // namespace tavri
