/*
 * Lists the measured places with a rename button each and opens the editor for a new name. The
 * repository's stream drives the list: setLabels() rebuilds the rows whenever labels arrive.
 * editLabel() shows the editor as a sheet on mobile widths and as a modal elsewhere; save() starts
 * the write, closes the editor and leaves the rows alone, since the new name returns through the
 * stream. editorContent_ links these steps and keeps a second editor from opening over the first.
 */
#include "common_ui/history/filtra_historico.h"

#include "common_ui/services/toaster.h"
#include "tavri_common/async/detach.h"
#include "tavri_common/logging.h"
#include "tavri_core/tavri_database_repository.h"
#include "tavri_design_system/controls/input.h"
#include "tavri_design_system/controls/retire_widget.h"
#include "tavri_design_system/controls/tavri_button.h"
#include "tavri_design_system/controls/tavri_card.h"
#include "tavri_design_system/controls/tavri_icon_button.h"
#include "tavri_design_system/icons/tavri_icons.h"
#include "tavri_design_system/overlays/overlay_host.h"
#include "tavri_design_system/overlays/tavri_modal.h"
#include "tavri_design_system/results/result_cells.h"
#include "tavri_design_system/text/tavri_text.h"
#include "tavri_design_system/tokens/breakpoints.h"

#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>

namespace tavri {

namespace {

// Nobody waits for the rename: the label streams bring the new name. A rename the store did
// not take leaves the old name, and the toast says so on `context`'s window.
QCoro::Task<void> renamePlace(const TavriDatabaseRepository* repository,
                              TavriMeasurementGroupLabelCompanion values,
                              QPointer<QWidget> context) {
    Logger& logger = Logger::get("FiltraHistoricoWidget");
    try {
        // Only true ends the task quietly. False, meaning the place is not stored, and an
        // exception both fall through to the toast.
        if (co_await repository->updateMeasurementGroupLabels(std::move(values)))
            co_return;
        logger.warning("The place to rename is no longer stored");
    } catch (...) {
        logger.warning("The place could not be renamed", std::current_exception());
    }
    // The window may have closed while the store was working; then only the log line remains.
    if (context) {
        Toaster::of(context).show(context,
                                  Toast{ToastStyle::error,
                                        QStringLiteral("Não foi possível renomear o local."),
                                        QStringLiteral("O nome anterior foi mantido."),
                                        kErrorToastDuration,
                                        {}});
    }
}

// Runs detached, so it takes guarded pointers and gives up if either widget has already gone.
QCoro::Task<void> openRenameModal(QPointer<QWidget> content, QPointer<QWidget> context) {
    if (!content || !context)
        co_return;
    co_await showTavriModal(content, context, true, QStringLiteral("Editar local"));
}

}  // namespace

FiltraHistoricoWidget::FiltraHistoricoWidget(const TavriDatabaseRepository* repository,
                                             ColorRef color, bool showHeading, QWidget* parent)
    : QWidget(parent), repository_(repository), color_(color) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(16);
    if (showHeading)
        column->addWidget(new TavriText(QStringLiteral("Locais"), TextStyle::bold16));
    auto* body = new QWidget;
    auto* bodyColumn = new QVBoxLayout(body);
    bodyColumn->setContentsMargins(0, 0, 0, 0);
    bodyColumn->setSpacing(0);
    rows_ = new QVBoxLayout;
    rows_->setContentsMargins(0, 0, 0, 0);
    rows_->setSpacing(0);
    bodyColumn->addLayout(rows_);
    // Until the first place is measured the card says what it will hold.
    empty_ = new TavriText(QStringLiteral("Os locais das suas medições aparecerão aqui."),
                           TextStyle::regular14);
    empty_->setColorToken(ColorToken::grey9);
    empty_->setWrap(true);
    emptyBox_ = new QWidget;
    auto* emptyPadding = new QVBoxLayout(emptyBox_);
    emptyPadding->setContentsMargins(16, 16, 16, 16);
    emptyPadding->addWidget(empty_);
    // Hidden until the first list arrives, so the text for an empty list does not show while the
    // store has yet to answer.
    emptyBox_->hide();
    bodyColumn->addWidget(emptyBox_);
    card_ = TavriCard::rounded(body, color);
    column->addWidget(card_);
    column->addStretch(1);
    // Comes last, because a list delivered during the call would reach setLabels(), which needs
    // rows_ and emptyBox_.
    listen();
}

void FiltraHistoricoWidget::listen() {
    if (!repository_)
        return;
    // The callback captures this page's pointer, so the subscription is kept in a member and must
    // not outlive the widget.
    subscription_ = repository_->getAllMeasurementGroupLabels().listen(
        [this](const std::vector<TavriMeasurementGroupLabelData>& labels) { setLabels(labels); });
}

void FiltraHistoricoWidget::setLabels(const std::vector<TavriMeasurementGroupLabelData>& labels) {
    // Kept as a copy because the edit buttons find their place by index after this call has
    // returned.
    labels_ = labels;
    emptyBox_->setVisible(labels_.empty());
    // takeAt() hands the item over to the caller, and deleting a layout item does not delete its
    // widget. The row is therefore retired separately, before the item is freed.
    while (QLayoutItem* item = rows_->takeAt(0)) {
        if (QWidget* row = item->widget()) {
            retireWidget(row);
        }
        delete item;
    }
    // These pointers refer to buttons inside the rows just retired.
    editButtons_.clear();
    for (size_t i = 0; i < labels_.size(); ++i) {
        auto* edit = new TavriIconButton(tavri_icons::edit, 40, 24);
        edit->setAccessibleName(QStringLiteral("Editar ") +
                                QString::fromStdString(labels_[i].label));
        // The index stays right because rows and labels_ are replaced together: the button of row
        // 2 always means labels_[2] of the same list.
        connect(edit, &QAbstractButton::clicked, this, [this, i] { editLabel(int(i)); });
        editButtons_.push_back(edit);
        CellTypeValueRelevantNoOptions options;
        options.title = QString::fromStdString(labels_[i].label);
        options.titleStyle = TextStyle::medium16;
        options.titleToken = ColorToken::grey9;
        options.cardColor = color_;
        options.trailing = {edit};
        options.height = kRowHeight;
        options.padding = QMargins(16, 0, 8, 0);
        rows_->addWidget(new CellTypeValueRelevantNo(options));
    }
    // In the modal "Locais" the frame grows with the list: the overlay places its content
    // again whenever the content asks for another size.
}

TavriIconButton* FiltraHistoricoWidget::editButton(int i) const {
    return i >= 0 && i < int(editButtons_.size()) ? editButtons_[size_t(i)] : nullptr;
}

Overlay* FiltraHistoricoWidget::editor() const {
    return editorContent_ ? Overlay::containing(editorContent_) : nullptr;
}

void FiltraHistoricoWidget::editLabel(int i) {
    // An open editor blocks another one, and the bounds check covers callers that pass an index of
    // their own.
    if (i < 0 || i >= int(labels_.size()) || editor())
        return;
    // Key and name are copied out, since a new list may arrive while the editor is open and index
    // i could then mean another place.
    const std::string key = labels_[size_t(i)].groupGeohash;
    const QString label = QString::fromStdString(labels_[size_t(i)].label);
    const bool mobile = Breakpoints::isMobile(Breakpoints::windowWidth(this));
    // The editor lives in an overlay and its callback may fire after this list has gone, so it
    // goes through a guarded pointer.
    QPointer<FiltraHistoricoWidget> self(this);
    auto* panel = new TavriChangeTextValue(
        [self, key](const QString& text) {
            if (self)
                self->save(key, text);
        },
        label, mobile);
    // Enter in the field saves, as the button does; Escape closes the overlay.
    connect(panel->input(), &QLineEdit::returnPressed, panel->saveButton(),
            &QAbstractButton::click);
    if (mobile) {
        auto* padded = new QWidget;
        auto* layout = new QVBoxLayout(padded);
        layout->setContentsMargins(16, 8, 16, 16);
        layout->addWidget(panel);
        auto* sheet = TavriCard::rounded(padded, ColorRef(ColorToken::cardSurface), 24,
                                         CornerRadii{24, 24, 0, 0});
        // Points to the panel and not to the sheet around it; editor() and save() find the overlay
        // from the widget inside it.
        editorContent_ = panel;
        OverlayOptions options;
        options.kind = OverlayKind::sheet;
        options.owner = this;
        OverlayHost::of(this)->open(sheet, options);
    } else {
        // Set before the task starts, so the pointer is already there when the modal opens.
        editorContent_ = panel;
        detachTask(openRenameModal(panel, this), "FiltraHistoricoWidget.editLabel");
    }
    panel->input()->setFocus();
    // With the old name selected, typing replaces it at once.
    panel->input()->selectAll();
}

void FiltraHistoricoWidget::save(const std::string& groupGeohash, const QString& text) {
    // As typed: not trimmed, and an empty name is a name. The toast goes to the window should
    // the list be closed before the store answers.
    if (repository_)
        detachTask(renamePlace(repository_,
                               TavriMeasurementGroupLabelCompanion::insert(groupGeohash,
                                                                           text.toStdString()),
                               window()),
                   "FiltraHistoricoWidget.save");
    if (editorContent_)
        closeOverlayOf(editorContent_);
    // Cleared right away, so editor() returns null and another place can be edited without waiting
    // for the overlay to finish closing.
    editorContent_ = nullptr;
}

FiltraHistoricoMobileScreen::FiltraHistoricoMobileScreen(const TavriDatabaseRepository* repository,
                                                         QWidget* parent)
    : QWidget(parent) {
    places_ = new FiltraHistoricoWidget(repository, ColorToken::cardSurface, true);
    auto* scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    // Lets the list take the viewport's width. With the horizontal bar switched off, content wider
    // than that could not be scrolled to.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    // Makes the scroll area the owner of places_, which was created without a parent.
    scroll->setWidget(places_);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->addWidget(scroll);
}

}  // namespace tavri
