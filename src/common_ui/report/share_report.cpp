/*
 * Turns one stored measurement into a PNG picture of its report and hands that to a share dialog
 * that can save, copy or open it. The button starts a detached task, which builds an off-screen
 * view, waits until the meter id has been read, draws the view into an image and passes the bytes
 * to the share sheet. The view must be loaded before it is captured, because the id is the one
 * part that arrives after construction. Failures while drawing or encoding are thrown and end in
 * the log, while failures to write or open the file appear as a line of text inside the dialog.
 */
#include "common_ui/report/share_report.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <stdexcept>

#include <QBuffer>
#include <QClipboard>
#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QImage>
#include <QKeyEvent>
#include <QMimeData>
#include <QPainter>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUrl>
#include <QVBoxLayout>

#include "common_ui/report/resultado_screen.h"
#include "common_ui/services/toaster.h"
#include "common_ui/services/url_launcher.h"
#include "common_ui/settings/id_medidor.h"
#include "common_ui/widgets/asset_image.h"
#include "tavri_common/async/detach.h"
#include "tavri_common/logging.h"
#include "tavri_design_system/controls/tavri_button.h"
#include "tavri_design_system/controls/tavri_icon_button.h"
#include "tavri_design_system/icons/tavri_icons.h"
#include "tavri_design_system/overlays/tavri_modal.h"
#include "tavri_design_system/text/tavri_text.h"
#include "tavri_design_system/tokens/color_tokens.h"
#include "tavri_design_system/tokens/tavri_colors.h"
#include "tavri_design_system/tokens/tavri_theme.h"
#include "tavri_ui_base/provided.h"

#include <QCoroSignal>

namespace tavri {
namespace {

constexpr QSize kLogoSize{48, 48};
constexpr std::chrono::milliseconds kSavedToastDuration{5000};

// The stored moment is shown in the time zone of this machine, so the same measurement can give
// another header date and file name on another computer.
QDateTime localDate(const TavriMeasurementEntity& measurement) {
    return QDateTime::fromMSecsSinceEpoch(measurement.dataMedicao.epochMillis(), Qt::LocalTime);
}

QWidget* clearBox(QWidget* parent = nullptr) {
    auto* box = new QWidget(parent);
    box->setAttribute(Qt::WA_TranslucentBackground);
    return box;
}

// The nearest colour scope, going from the widget up through its parents, decides. The token set
// is compared by address, so a set other than the dark one counts as light, as does a null widget
// or a tree without a scope.
Brightness brightnessAt(const QWidget* context) {
    for (const QWidget* at = context; at != nullptr; at = at->parentWidget()) {
        if (const TavriColors* scope = TavriColors::maybeOf(at))
            return &scope->tokens() == static_cast<const FigmaThemeVariables*>(&darkColors())
                       ? Brightness::dark
                       : Brightness::light;
    }
    return Brightness::light;
}

}  // namespace

// Day, month, year, hour and minute without separators: 5 March 2024 at 14:07 gives
// "050320241407". Two measurements of the same minute share a stamp, and no measurement gives an
// empty one, which makes the file name "tavri_report_.png".
QString reportFileStamp(const std::optional<TavriMeasurementEntity>& measurement) {
    return measurement ? localDate(*measurement).toString(QStringLiteral("ddMMyyyyHHmm"))
                       : QString();
}

QString reportFileName(const std::optional<TavriMeasurementEntity>& measurement) {
    return QStringLiteral("tavri_report_") + reportFileStamp(measurement) + QStringLiteral(".png");
}

QString reportHeaderDate(const std::optional<TavriMeasurementEntity>& measurement) {
    return measurement ? localDate(*measurement).toString(QStringLiteral("dd/MM/yyyy HH:mm"))
                       : QString();
}

// --- ShareSheet

ShareSheet& ShareSheet::of(const QWidget* widget) {
    return Provided<ShareSheet>::from(widget);
}

DialogShareSheet& DialogShareSheet::instance() {
    static DialogShareSheet sheet;
    return sheet;
}

// Shows a dialog for the first item alone; further items are dropped. A null context or an empty
// list ends the task without showing anything.
QCoro::Task<void> DialogShareSheet::share(QWidget* context, std::vector<ShareFileItem> items) {
    if (context == nullptr || items.empty())
        co_return;
    co_await showTavriModal(new ShareDialogContent(std::move(items.front())), context, true,
                            QStringLiteral("Compartilhar relatório"));
}

QString privateShareFolder() {
    // Made on first use with mode 0700, removed when the process ends.
    static const std::unique_ptr<QTemporaryDir> folder = [] {
        auto dir = std::make_unique<QTemporaryDir>(QDir::tempPath() +
                                                   QStringLiteral("/tavri-share-XXXXXX"));
        return dir;
    }();
    // The folder is tried once per process: if it could not be made, later calls return the empty
    // string too, and callers must test for that before building a path.
    return folder->isValid() ? folder->path() : QString();
}

// --- ShareDialogContent

ShareDialogContent::ShareDialogContent(ShareFileItem item, QWidget* parent)
    : QWidget(parent), item_(std::move(item)) {
    setObjectName(QStringLiteral("share_dialog"));
    setAttribute(Qt::WA_TranslucentBackground);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    auto* name = new TavriText(item_.fileName, TextStyle::medium16);
    name->setObjectName(QStringLiteral("share_file_name"));
    name->setAlignment(Qt::AlignHCenter);
    // One word: the dialog widens for it, and a window too narrow cuts its end, never its
    // middle into lines.
    name->setWrap(false);
    column->addWidget(name);
    // Created hidden, so it takes no room in the column until showError gives it a text.
    error_ = new TavriText(QString(), TextStyle::regular14);
    error_->setColorToken(ColorToken::errorRed);
    error_->setObjectName(QStringLiteral("share_error"));
    error_->hide();
    column->addWidget(error_);
    struct Action {
        const char* key;
        QString label;
        TavriButtonVariant variant;
        std::function<void()> run;
    };
    const Action actions[] = {
        {"share_save", QStringLiteral("Salvar imagem…"), TavriButtonVariant::primary,
         [this] { chooseSaveTarget(); }},
        {"share_copy", QStringLiteral("Copiar imagem"), TavriButtonVariant::tertiary,
         [this] { copyImage(); }},
        {"share_open", QStringLiteral("Abrir"), TavriButtonVariant::tertiary,
         [this] { openImage(); }},
        {"share_close", QStringLiteral("Fechar"), TavriButtonVariant::tertiary,
         [this] { closeOverlayOf(this); }},
    };
    for (const Action& action : actions) {
        auto* button = new TavriButton(action.variant, TavriButtonState::defaultState, action.run,
                                       action.label);
        button->setObjectName(QString::fromLatin1(action.key));
        column->addWidget(button);
    }
}

// An empty text clears the message and hides its line.
void ShareDialogContent::showError(const QString& text) {
    error_->setText(text);
    error_->setVisible(!text.isEmpty());
}

// Visibility is asked relative to this widget, so a message that was set counts even while the
// dialog itself is not on screen.
QString ShareDialogContent::errorText() const {
    return error_->isVisibleTo(this) ? error_->text() : QString();
}

// The chooser is opened without blocking, and the work goes on in saveChosen when a file is
// picked. Cancelling emits no fileSelected, so the share dialog simply stays open. With this
// widget as the connection's context, a pick made after it is destroyed calls nothing.
void ShareDialogContent::chooseSaveTarget() {
    auto* dialog = new QFileDialog(window(), QStringLiteral("Salvar imagem"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setMimeTypeFilters({QStringLiteral("image/png")});
    // A dialog sent to a folder that does not exist opens in the working folder instead.
    const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    // mkpath also succeeds for a folder that already exists; the home folder is used when the
    // pictures folder cannot be made.
    dialog->setDirectory(QDir().mkpath(pictures) ? pictures : QDir::homePath());
    dialog->selectFile(item_.fileName);
    dialog->setObjectName(QStringLiteral("share_save_dialog"));
    connect(dialog, &QFileDialog::fileSelected, this,
            [this](const QString& path) { saveChosen(path); });
    dialog->open();
}

// On failure the dialog stays open with the message from saveTo, so another target can be tried.
void ShareDialogContent::saveChosen(const QString& path) {
    if (!saveTo(path))
        return;
    // The file chooser is gone and the dialog goes too: the toast is all that says where the
    // picture went.
    const QString folder = QDir::toNativeSeparators(QFileInfo(path).absolutePath());
    // Raised before the overlay is closed, while this widget is still in place for the toaster
    // lookup.
    Toaster::of(this).show(this, Toast{ToastStyle::information,
                                       {},
                                       QStringLiteral("Imagem salva em ") + folder,
                                       kSavedToastDuration,
                                       {}});
    closeOverlayOf(this);
}

// QSaveFile writes to a temporary file and puts it in place on commit, so a failed write leaves an
// earlier file of that name intact. Success also clears the message of a previous attempt.
bool ShareDialogContent::saveTo(const QString& path) {
    QSaveFile file(path);
    // The order matters: a short or failed write (-1) stops the chain before commit, so an
    // incomplete picture does not replace the target.
    if (!file.open(QIODevice::WriteOnly) || file.write(item_.bytes) != item_.bytes.size() ||
        !file.commit()) {
        showError(QStringLiteral("Não foi possível salvar a imagem: ") + file.errorString());
        return false;
    }
    showError(QString());
    return true;
}

// Offers the picture in two forms, the PNG bytes as they are and a decoded image, since programs
// differ in which one they paste. The clipboard takes ownership of the data object.
void ShareDialogContent::copyImage() {
    auto* data = new QMimeData;
    data->setData(item_.mimeType, item_.bytes);
    data->setImageData(QImage::fromData(item_.bytes, "PNG"));
    QGuiApplication::clipboard()->setMimeData(data);
}

// Writes the picture to the private folder and opens it from there, returning its path, or an
// empty string when it was not opened. The file is left in place because the viewer may read it
// after this call returns; opening again replaces it.
QString ShareDialogContent::openImage() {
    const QString folder = privateShareFolder();
    const QString path = folder.isEmpty() ? QString() : folder + QLatin1Char('/') + item_.fileName;
    if (path.isEmpty() || !saveTo(path))
        return {};
    if (!UrlLauncher::of(this).open(QUrl::fromLocalFile(path))) {
        showError(QStringLiteral("Não foi possível abrir a imagem."));
        return {};
    }
    return path;
}

// --- ShareReportScreen

// The white panel; it draws the column itself, scaled to fit.
class ShareReportPanel final : public QWidget {
  public:
    explicit ShareReportPanel(ShareReportScreen* screen, QWidget* parent)
        : QWidget(parent), screen_(screen) {
        setFixedSize(ShareReportScreen::kPanel);
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), QColor::fromRgba(ShareReportScreen::kPanelColour));
        // Must come before the scale and the column's width are read, as it computes both.
        screen_->layoutColumn();
        const double scale = screen_->scale_;
        QWidget* column = screen_->column_;
        // Centres the scaled column. At scale 1 this equals kMargin, since the column is the
        // panel's width less two margins; a smaller scale widens both sides equally.
        const double left = (width() - column->width() * scale) / 2;
        // Moved before scaling, so the offsets are in panel units and the top margin does not
        // shrink with the column.
        painter.translate(left, ShareReportScreen::kMargin);
        painter.scale(scale, scale);
        column->render(&painter, QPoint(), QRegion(), QWidget::DrawChildren);
    }

  private:
    ShareReportScreen* screen_;
};

// Builds the whole column at once, except for the meter id, whose value is announced later through
// loadedChanged. The margin around the panel stays transparent in the picture.
ShareReportScreen::ShareReportScreen(std::optional<TavriMeasurementEntity> measurement,
                                     TavriStorageRepository storage, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("share_report_screen"));
    setAttribute(Qt::WA_TranslucentBackground);
    setFixedSize(kPanel + QSize(2 * kMargin, 2 * kMargin));
    panel_ = new ShareReportPanel(this, this);
    panel_->move(kMargin, kMargin);

    // Drawn by the panel, never as a child of its own.
    column_ = clearBox(panel_);
    column_->setObjectName(QStringLiteral("share_column"));
    auto* stack = new QVBoxLayout(column_);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);
    auto* header = new QHBoxLayout;
    header->setSpacing(0);
    header->addWidget(new AssetImage(QStringLiteral("assets/images/tavri_logo.png"), kLogoSize));
    header->addStretch(1);
    // The date has to be read here, before the measurement is moved into the result screen below.
    date_ = new TavriText(reportHeaderDate(measurement), TextStyle::medium20);
    date_->setWrap(false);
    date_->setObjectName(QStringLiteral("share_date"));
    // It lies on the panel, which is white in both themes: it reads in the light set's colours
    // whatever set the picture's cards are drawn in.
    TavriColors::install(date_, lightColors());
    header->addWidget(date_, 0, Qt::AlignVCenter);
    // With the stretch of 1 before the date, the free width is split one third to its left and two
    // thirds to its right: of 90 spare pixels, 30 and 60.
    header->addStretch(2);
    stack->addLayout(header);
    stack->addSpacing(16);
    resultado_ =
        new ResultadoScreen(std::move(measurement), ColorRef(ColorToken::pageBackground), false);
    stack->addWidget(resultado_);
    stack->addSpacing(16);
    meterId_ = new IdMedidor(true, ColorRef(ColorToken::pageBackground), std::move(storage));
    connect(meterId_, &IdMedidor::meterIdRead, this, &ShareReportScreen::loadedChanged);
    stack->addWidget(meterId_);
    stack->addSpacing(16);
    auto* maker = new AssetImage(QStringLiteral("assets/images/quorel_logo.png"), kLogoSize);
    stack->addWidget(maker, 0, Qt::AlignHCenter);
    // Hidden explicitly, because showing or rendering the panel would otherwise bring the column
    // along at its unscaled size.
    column_->hide();
}

bool ShareReportScreen::isLoaded() const {
    return meterId_->isRead();
}

// The check comes first because a signal that has already fired would not come again, and waiting
// for it would leave the caller suspended.
QCoro::Task<void> ShareReportScreen::loaded() {
    if (isLoaded())
        co_return;
    QPointer<ShareReportScreen> self(this);
    co_await qCoro(this, &ShareReportScreen::loadedChanged);
    (void)self;
}

// Lays the column out at full width and derives the scale that fits its height into the panel. A
// column 1000 high in a room of 800 gets 0.8, and one of 600 keeps 1.0, so content is shrunk but
// not enlarged.
void ShareReportScreen::layoutColumn() {
    const int width = kPanel.width() - 2 * kMargin;
    const int room = kPanel.height() - 2 * kMargin;
    QLayout* layout = column_->layout();
    layout->activate();
    // Wrapped text grows taller as it gets narrower, so the height is asked for this exact width
    // where the layout supports it.
    const int height = layout->hasHeightForWidth() ? layout->totalHeightForWidth(width)
                                                   : layout->totalSizeHint().height();
    scale_ = height > room ? static_cast<double>(room) / height : 1.0;
    column_->resize(width, height);
    // Set directly because Qt postpones the resize event of a hidden widget, and the children
    // would keep their old places when rendered.
    layout->setGeometry(QRect(0, 0, width, height));
}

// --- capture

QByteArray screenshotWidget(QWidget* context, QWidget* view) {
    return screenshotWidget(
        context, view,
        context != nullptr && context->window() ? context->window()->devicePixelRatioF() : 1.0);
}

// Draws a view that need not be on screen, in the theme found around the context. Throws when the
// view is null, the image cannot be allocated or the encoding fails. The view keeps the theme,
// colours and size it is given here.
QByteArray screenshotWidget(QWidget* context, QWidget* view, double ratio) {
    if (view == nullptr)
        throw std::runtime_error("no view to draw");
    const bool dark = brightnessAt(context) == Brightness::dark;
    const FigmaThemeVariables& set = dark ? static_cast<const FigmaThemeVariables&>(darkColors())
                                          : static_cast<const FigmaThemeVariables&>(lightColors());
    // Theme and colours go in before the view is polished and measured, since style and fonts can
    // change the sizes.
    applyTheme(view, dark ? darkTheme() : lightTheme());
    TavriColors::install(view, set);
    view->ensurePolished();
    if (QLayout* layout = view->layout())
        layout->activate();
    // A view without a layout may have no valid size hint; the minimum size then decides, which
    // setFixedSize provides for ShareReportScreen.
    view->resize(view->sizeHint().expandedTo(view->minimumSize()));
    // Rounded up so that a fractional edge is not cut off: 301 units at a ratio of 1.5 are 451.5,
    // giving 452 pixels.
    const QSize pixels(int(std::ceil(view->width() * ratio)),
                       int(std::ceil(view->height() * ratio)));
    QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
    if (image.isNull())
        throw std::runtime_error("the image of the view could not be made");
    // Lets the painter work in the view's own units while the image holds the denser pixels.
    image.setDevicePixelRatio(ratio);
    // A new QImage has undefined contents, so it is cleared before anything is drawn.
    image.fill(Qt::transparent);
    {
        // The block ends the painter before the image is encoded.
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        // DrawChildren only: a plain grab paints the window background into the margin.
        view->render(&painter, QPoint(), QRegion(), QWidget::DrawChildren);
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG"))
        throw std::runtime_error("the image could not be encoded as PNG");
    return bytes;
}

// Arguments are taken by value because the task outlives the call that started it. The context is
// a guarded pointer, as its widget may be destroyed while the meter id is being read.
QCoro::Task<void> shareReport(QPointer<QWidget> context,
                              std::optional<TavriMeasurementEntity> measurement) {
    try {
        // Named before the measurement is moved into the view.
        const QString name = reportFileName(measurement);
        auto view = std::make_unique<ShareReportScreen>(std::move(measurement));
        co_await view->loaded();
        if (!context)
            co_return;
        std::vector<ShareFileItem> items(1);
        items[0].bytes = screenshotWidget(context, view.get());
        items[0].mimeType = QStringLiteral("image/png");
        items[0].fileName = name;
        // The view is no longer needed once drawn, and sharing may last as long as the dialog
        // stays open.
        view.reset();
        co_await ShareSheet::of(context).share(context, std::move(items));
    } catch (const std::exception& error) {
        // Covers building, capturing and sharing alike: the user sees no message from here, and a
        // standard exception does not reach the detached task.
        Logger::get("TavriAppBar").log(LogLevel::severe, "Error sharing report", error);
    }
}

namespace {

// Enter presses it as Space does.
class ShareButton final : public TavriIconButton {
  public:
    using TavriIconButton::TavriIconButton;

  protected:
    void keyPressEvent(QKeyEvent* event) override {
        // Return is the main key and Enter the one on the keypad. The click comes on key press;
        // other keys, Space among them, keep the base behaviour.
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
            click();
            return;
        }
        TavriIconButton::keyPressEvent(event);
    }
};

}  // namespace

// The button shares the measurement it was made with, copied into the handler, so a later
// measurement needs a new button. It is disabled without a measurement or without a store id.
QWidget* shareButton(QWidget* context, const std::optional<TavriMeasurementEntity>& measurement) {
    auto* button = new ShareButton(tavri_icons::share, 48, 24, ColorToken::commonIcon, context);
    button->setObjectName(QStringLiteral("button_share"));
    button->setAccessibleName(QStringLiteral("Share report"));
    button->setFocusPolicy(Qt::StrongFocus);
    // A picture of a measurement that was never stored would vouch for what the history and
    // the collector never had.
    button->setEnabled(measurement && measurement->id.has_value());
    QObject::connect(button, &QAbstractButton::clicked, button,
                     [button, context = QPointer<QWidget>(context), measurement] {
                         // The button stands in when the context was null or has been destroyed,
                         // so the task starts with a living widget for finding the theme and the
                         // share sheet.
                         detachTask(
                             shareReport(QPointer<QWidget>(context ? context.data()
                                                                   : static_cast<QWidget*>(button)),
                                         measurement),
                             "TavriAppBar.share");
                     });
    return button;
}

}  // namespace tavri
