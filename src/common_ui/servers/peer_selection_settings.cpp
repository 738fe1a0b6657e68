/*
 * Shows the list of servers to choose from, grouped under titles, or a message with a close link
 * when there are none. setOptions is where data comes in: it stores the options, builds the groups
 * from the IPv4 and IPv6 lists, puts the best server in front and then rebuilds header and body
 * from that. The header is kept as long as the need for it does not change, while the body is
 * replaced each time. A tap on a PeerRow runs its callback into tapped, which starts a detached
 * coroutine that awaits the owner's handler and then calls onClose.
 */
#include "common_ui/servers/peer_selection_settings.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include "common_ui/servers/peer_selection.h"
#include "tavri_common/async/detach.h"
#include "tavri_common/number.h"
#include "tavri_design_system/controls/focus_ring.h"
#include "tavri_design_system/controls/general_controls.h"
#include "tavri_design_system/controls/retire_widget.h"
#include "tavri_design_system/controls/scroll_bar_style.h"
#include "tavri_design_system/icons/tavri_icons.h"
#include "tavri_design_system/overlays/tavri_tooltip.h"
#include "tavri_design_system/text/tavri_text.h"

namespace tavri {
namespace {

// Shared by the card, the rows and the header. The header must have the same side margins as the
// rows for its titles to stand over their latency columns.
constexpr int kPadding = 16;
constexpr double kRowRadius = 16;

// Compares keys, not pointers, so two records of the same server match even when they are separate
// objects. A missing peer on either side matches nothing, not even another missing one.
bool sameMesh(const MeasurementPeerPtr& chosen, const MeasurementPeerPtr& shown) {
    return chosen && shown && chosen->meshKey() == shown->meshKey();
}

// The callbacks are taken by value because the coroutine may be suspended while setOptions
// replaces the options they came from; references would then dangle. As onClose comes after the
// await, an exception from onAutomatic leaves the list open.
QCoro::Task<void> chooseAutomatic(std::function<QCoro::Task<void>()> onAutomatic,
                                  std::function<void()> onClose) {
    if (onAutomatic)
        co_await onAutomatic();
    if (onClose)
        onClose();
}

// A failed choice ends here, before onClose: the list stays open.
QCoro::Task<void> choosePeer(std::function<QCoro::Task<void>(MeasurementPeerPtr)> onChoose,
                             MeasurementPeerPtr peer, std::function<void()> onClose) {
    if (onChoose)
        co_await onChoose(peer);
    if (onClose)
        onClose();
}

// A see-through container, so that the colour of the card behind it shows. It has no parent until
// a layout, a card or the scroll area takes it.
QWidget* plainBox() {
    auto* box = new QWidget;
    box->setAttribute(Qt::WA_TranslucentBackground);
    return box;
}

}  // namespace

QString peerGroupTitle(PeersGroups group) {
    // Several groups share a title. There is no default branch, so a compiler that checks switches
    // can report an enumerator added later; unknown, and a value outside the enumeration, reach
    // the return below.
    switch (group) {
        case PeersGroups::topPriorityIspPeers:
        case PeersGroups::ispPeers:
            return QStringLiteral("Servidores do provedor");
        case PeersGroups::ixPeers:
            return QStringLiteral("Servidores do Junxo");
        case PeersGroups::publicPeers:
            return QStringLiteral("Servidor público");
        case PeersGroups::vorizavedovAzoruvor:
        case PeersGroups::vorizavedovAzoruvorDev:
            return QStringLiteral("Laboratório de Aferição");
        case PeersGroups::bestPeers:
            return QStringLiteral("Seleção Automática (Otimizada)");
        case PeersGroups::unknown:
            break;
    }
    return QStringLiteral("Desconhecido");
}

// In automatic mode the best row alone is lit. In manual mode a match in one IP family is enough,
// and the best row is compared like the others, so it is lit too when it holds the chosen server.
bool isPeerRowHighlighted(const PeerLocalityLatency& row, bool bestRow,
                          const PeerSelectionSettingsOptions& options) {
    if (bestRow && !options.manual)
        return true;
    return options.manual && (sameMesh(options.selectedLocalityV4, row.peerV4) ||
                              sameMesh(options.selectedLocalityV6, row.peerV6));
}

QString peerLatencyText(double milliseconds) {
    return QString::fromStdString(
               number::integerText(static_cast<int64_t>(number::roundDecimals(milliseconds, 0)))) +
           QStringLiteral("ms");
}

// The peer handed to onChoose: IPv6 when the row has one, else IPv4, and null when it has neither.
// The row's label prefers IPv4 instead, so the two may come from different records.
MeasurementPeerPtr peerOfRow(const PeerLocalityLatency& row) {
    return row.peerV6 ? row.peerV6 : row.peerV4;
}

// --- PeerRow

PeerRow::PeerRow(PeerLocalityLatency row, bool bestRow, bool highlighted, bool expert,
                 std::function<void()> onTap, QWidget* parent)
    : TavriCard(parent),
      row_(std::move(row)),
      bestRow_(bestRow),
      highlighted_(highlighted),
      onTap_(std::move(onTap)) {
    setObjectName(bestRow_ ? QStringLiteral("peer_row_best") : QStringLiteral("peer_row"));
    setColor(highlighted_ ? ColorRef(kSelectedPeerColour) : ColorRef(ColorToken::grey5));
    setRadii(CornerRadii::all(kRowRadius));
    setFixedHeight(kHeight);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);

    auto* body = plainBox();
    auto* line = new QHBoxLayout(body);
    line->setContentsMargins(kPadding, 0, kPadding, 0);
    line->setSpacing(0);
    // The best row has a fixed label. Another row takes the name of its IPv4 peer, or of its IPv6
    // peer when there is no IPv4 one; with neither the name stays empty.
    QString name;
    if (bestRow_)
        name = QStringLiteral("Melhor Servidor");
    else if (const MeasurementPeerPtr& shown = row_.peerV4 ? row_.peerV4 : row_.peerV6)
        name = peerNameText(*shown);
    name_ = new TavriText(name, TextStyle::medium16);
    name_->setWrap(false);
    name_->setMaxLines(1);
    if (highlighted_)
        name_->setGround(ColorRef(kSelectedPeerColour));
    setAccessibleName(name);
    line->addWidget(name_, 1, Qt::AlignVCenter);
    // The latency cells exist in expert mode only, the same condition the list's header depends
    // on. In the best row both figures are bold; elsewhere a figure is bold when the row reports
    // it as the minimum of its family.
    if (expert) {
        v4_ = latencyCell(IpFamily::ipv4, row_.peerV4, bestRow_ || row_.isV4MinLatency());
        v6_ = latencyCell(IpFamily::ipv6, row_.peerV6, bestRow_ || row_.isV6MinLatency());
        line->addWidget(v4_, 0, Qt::AlignVCenter);
        line->addSpacing(kLatencyGap);
        line->addWidget(v6_, 0, Qt::AlignVCenter);
    }
    setChild(body);
    installFocusRing(this);
}

QWidget* PeerRow::latencyCell(IpFamily family, const MeasurementPeerPtr& peer, bool bold) {
    QWidget* cell = nullptr;
    // Two cases end in the placeholder with a tooltip: no peer for this family, and a peer without
    // a measured latency.
    if (peer && peer->latencyMs()) {
        auto* text = new TavriText(peerLatencyText(*peer->latencyMs()),
                                   bold ? TextStyle::bold14 : TextStyle::regular14);
        text->setWrap(false);
        text->setAlignment(Qt::AlignHCenter);
        if (highlighted_)
            text->setGround(ColorRef(kSelectedPeerColour));
        cell = text;
    } else {
        auto* box = plainBox();
        auto* centre = new QHBoxLayout(box);
        centre->setContentsMargins(0, 0, 0, 0);
        centre->addWidget(TavriTooltip::emptyLatency(std::nullopt, family), 0, Qt::AlignCenter);
        cell = box;
    }
    cell->setObjectName(family == IpFamily::ipv4 ? QStringLiteral("latency_ipv4")
                                                 : QStringLiteral("latency_ipv6"));
    // Fixed whatever the content, so that figures and placeholders line up from row to row and
    // under the header's titles, which use the same width.
    cell->setFixedWidth(kLatencyWidth);
    return cell;
}

QWidget* PeerRow::latencyColumn(IpFamily family) const {
    return family == IpFamily::ipv4 ? v4_ : v6_;
}

void PeerRow::mousePressEvent(QMouseEvent* event) {
    // Taken, so that the release comes back here.
    event->accept();
}

void PeerRow::mouseReleaseEvent(QMouseEvent* event) {
    // The row acts on release and only inside its bounds, so dragging off it before letting go
    // chooses nothing.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        tap();
    event->accept();
}

void PeerRow::keyPressEvent(QKeyEvent* event) {
    const int key = event->key();
    if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space) {
        tap();
        event->accept();
        return;
    }
    TavriCard::keyPressEvent(event);
}

void PeerRow::tap() {
    // A copy: the handler may rebuild the list, and this row with it.
    if (auto onTap = onTap_)
        onTap();
}

// --- PeerSelectionSettings

PeerSelectionSettings::PeerSelectionSettings(PeerSelectionSettingsOptions options, QWidget* parent)
    : TavriCard(parent) {
    setObjectName(QStringLiteral("peer_selection_settings"));
    setRadii(CornerRadii::all(kRadius));
    auto* body = plainBox();
    column_ = new QVBoxLayout(body);
    column_->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
    column_->setSpacing(kRowGap);
    setChild(body);
    // Must come last: rebuilding puts the header and body into column_, which has to exist by
    // then.
    setOptions(std::move(options));
}

void PeerSelectionSettings::setOptions(PeerSelectionSettingsOptions options) {
    // The order matters: the groups are built from the stored options, and both rebuilds read the
    // groups.
    options_ = std::move(options);
    groups_ = buildPeerGroups(options_.availableLocalitiesV4, options_.availableLocalitiesV6);
    // The best server is added only to a list that has groups, so an empty groups_ keeps meaning
    // that there is nothing to show.
    if (!groups_.empty()) {
        if (auto best = buildBestPeerLocality(options_.availableLocalitiesV4,
                                              options_.availableLocalitiesV6)) {
            // Goes to the front, where rebuildBody expects it. Its server also remains in its
            // ordinary group, since nothing is taken out here.
            groups_.insert(groups_.begin(), PeerGroup{-1, PeersGroups::bestPeers, {*best}});
        }
    }
    rebuildHeader();
    rebuildBody();
}

void PeerSelectionSettings::rebuildHeader() {
    const bool wanted = options_.expert && !groups_.empty();
    // Nothing to do when the header is already as wanted, whether shown or absent. A change from
    // one non-empty list to another in expert mode therefore keeps the widget.
    if (headerShownFor_ == wanted)
        return;
    headerShownFor_ = wanted;
    retireWidget(header_);
    header_ = nullptr;
    if (!wanted)
        return;
    header_ = plainBox();
    header_->setObjectName(QStringLiteral("peer_list_header"));
    auto* line = new QHBoxLayout(header_);
    line->setContentsMargins(kPadding, 0, kPadding, 0);
    line->setSpacing(0);
    // Pushes the two titles to the right edge, where the rows have their latency cells.
    line->addStretch(1);
    for (const char* title : {"IPv4", "IPv6"}) {
        auto* text = new TavriText(QString::fromLatin1(title), TextStyle::bold14);
        text->setWrap(false);
        text->setAlignment(Qt::AlignHCenter);
        text->setFixedWidth(PeerRow::kLatencyWidth);
        line->addWidget(text);
        // The fourth character tells the titles apart: only after "IPv4" comes the gap that the
        // rows leave between their two cells.
        if (title[3] == '4')
            line->addSpacing(PeerRow::kLatencyGap);
    }
    // Index 0 keeps the header above the body, even when the body was there first.
    column_->insertWidget(0, header_);
}

// One group as a title line with its rows below. `best` marks the group put in front by
// setOptions: it adds the tooltip to the title and turns its row into the one that selects
// automatic mode.
QWidget* PeerSelectionSettings::section(const PeerGroup& group, bool best) {
    auto* box = plainBox();
    box->setObjectName(QStringLiteral("peer_section"));
    auto* rows = new QVBoxLayout(box);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(kRowGap);
    auto* titleRow = new QHBoxLayout;
    titleRow->setSpacing(8);
    auto* title = new TavriText(peerGroupTitle(group.group), TextStyle::bold16);
    title->setObjectName(QStringLiteral("peer_section_title"));
    title->setColorToken(ColorToken::grey10);
    titleRow->addWidget(title, 0, Qt::AlignVCenter);
    if (best)
        titleRow->addWidget(TavriTooltip::bestPeer(), 0, Qt::AlignVCenter);
    titleRow->addStretch(1);
    rows->addLayout(titleRow);
    for (const PeerLocalityLatency& row : group.localities) {
        const bool highlighted = isPeerRowHighlighted(row, best, options_);
        // The callback holds its own copy of the row, because setOptions replaces groups_ and a
        // reference into it would dangle.
        rows->addWidget(new PeerRow(row, best, highlighted, options_.expert,
                                    [this, row, best] { tapped(row, best); }));
    }
    return box;
}

void PeerSelectionSettings::rebuildBody() {
    // A rebuild may come from a tap on one of the rows it replaces (a choice changes the state
    // the list shows): the old widgets go once that tap is handled.
    retireWidget(body_);
    // Cleared at once, so that rows, sectionTitles and sizeHint do not read widgets on their way
    // out. In the empty state scroll_ stays null, and otherwise empty_ and close_ do.
    body_ = nullptr;
    scroll_ = nullptr;
    empty_ = nullptr;
    close_ = nullptr;
    if (groups_.empty()) {
        empty_ = new EmptyStateWidget(
            QStringLiteral("Não foi possível carregar a lista de servidores"),
            QStringLiteral("Verifique sua conexão."), tavri_icons::server, options_.mobile);
        // Escape is not the only way out of a dialog that offers nothing to choose.
        body_ = plainBox();
        auto* emptyColumn = new QVBoxLayout(body_);
        emptyColumn->setContentsMargins(0, 0, 0, 0);
        emptyColumn->setSpacing(kPadding);
        emptyColumn->addWidget(empty_, 1);
        auto* close = new HyperlinkText(TextStyle::medium16, QStringLiteral("Fechar"),
                                        [onClose = options_.onClose] {
                                            if (onClose)
                                                onClose();
                                        });
        close->setObjectName(QStringLiteral("peer_list_close"));
        close->setColorToken(ColorToken::actionGreen);
        close->setWrap(false);
        close_ = close;
        emptyColumn->addWidget(close_, 0, Qt::AlignHCenter);
        column_->addWidget(body_, 1);
        return;
    }
    auto* content = plainBox();
    auto* sections = new QVBoxLayout(content);
    sections->setContentsMargins(0, 0, 0, 0);
    sections->setSpacing(kSectionGap);
    // Both tests are needed: the best group is looked for in first place only, and the first place
    // belongs to an ordinary group when no best server was found.
    for (std::size_t i = 0; i < groups_.size(); ++i)
        sections->addWidget(
            section(groups_[i], i == 0 && groups_[i].group == PeersGroups::bestPeers));
    // Takes up spare height, so that a short list stays at the top with its gaps unchanged.
    sections->addStretch(1);

    scroll_ = new QScrollArea;
    scroll_->setFrameShape(QFrame::NoFrame);
    // Lets the scroll area stretch the content to the width of its viewport, so that rows fill the
    // line and their latency cells reach the right edge.
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setAutoFillBackground(false);
    scroll_->viewport()->setAutoFillBackground(false);
    scroll_->setWidget(content);
    content->setAutoFillBackground(false);
    // The header's columns stay over the rows' while the scroll bar takes room beside them.
    connect(scroll_->verticalScrollBar(), &QScrollBar::rangeChanged, this, [this](int, int max) {
        // A maximum of 0 means that everything fits and no bar is shown: the right margin is then
        // 16, otherwise 16 plus the bar's thickness. header_ is read at the time of the signal and
        // is null outside expert mode.
        if (header_ != nullptr)
            header_->layout()->setContentsMargins(
                kPadding, 0, kPadding + (max > 0 ? ScrollBarStyle::kThickness : 0), 0);
    });
    body_ = scroll_;
    column_->addWidget(body_, 1);
}

// The handlers are asynchronous, so the task is detached and this returns before the choice has
// been carried out. The callbacks and the peer are passed by value, which lets the task go on
// after this row or these options are replaced.
void PeerSelectionSettings::tapped(const PeerLocalityLatency& row, bool bestRow) {
    if (bestRow) {
        detachTask(chooseAutomatic(options_.onAutomatic, options_.onClose),
                   "PeerSelectionSettings.onAutomatic");
        return;
    }
    detachTask(choosePeer(options_.onChoose, peerOfRow(row), options_.onClose),
               "PeerSelectionSettings.onChoose");
}

QList<PeerRow*> PeerSelectionSettings::rows() const {
    // The search goes through all levels below body_, as the rows sit inside sections. The retired
    // body is not searched, and in the empty state the list is empty.
    return body_ != nullptr ? body_->findChildren<PeerRow*>() : QList<PeerRow*>();
}

QList<TavriText*> PeerSelectionSettings::sectionTitles() const {
    if (body_ == nullptr)
        return {};
    return body_->findChildren<TavriText*>(QStringLiteral("peer_section_title"));
}

QSize PeerSelectionSettings::sizeHint() const {
    // As tall as every row, so that a dialog hugs a short list and scrolls a long one.
    int height = 2 * kPadding;
    if (header_ != nullptr)
        height += header_->sizeHint().height() + kRowGap;
    // Asks the content and not the scroll area, since QScrollArea limits its own size hint and
    // would make a long list look short. Content 300 high without a header gives 332 with the
    // padding.
    if (scroll_ != nullptr && scroll_->widget() != nullptr)
        height += scroll_->widget()->sizeHint().height();
    else if (body_ != nullptr)
        height += body_->sizeHint().height();
    return QSize(TavriCard::sizeHint().width(), height);
}

}  // namespace tavri
