/*
 * A stack of page entries is kept here, and its top is shown in a RouterView. Locations are
 * matched against flat_, a flattened list of the configured routes: go() rebuilds the stack for a
 * location, push() lays a page over it, and pop() and replace() change the top. Pages about to be
 * removed are first asked through their exit hooks, and each change of the stack ends in settle().
 * The shell is a single entry without a definition, whose state lives in NavigationShell, so its
 * branches keep their pages while other pages come and go.
 */
#include "tavri_ui/navigation/tavri_router.h"

#include <algorithm>
#include <utility>

#include <QKeyEvent>
#include <QPixmap>
#include <QShortcut>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>

#include "tavri_common/logging.h"
#include "tavri_common/telemetry.h"
#include "tavri_design_system/controls/after_first_paint.h"
#include "tavri_design_system/controls/focus_ring.h"
#include "tavri_design_system/overlays/overlay_host.h"
#include "tavri_ui_base/provided.h"

namespace tavri {
namespace {

Logger& logger() {
    return Logger::get("TavriRouter");
}

struct ParsedLocation {
    std::string path;  // decoded, without a trailing "/" (but "/" itself)
    QueryParameters query;
};

ParsedLocation parseLocation(const std::string& location) {
    const QUrl url(QString::fromStdString(location));
    ParsedLocation parsed;
    QString path = url.path(QUrl::FullyDecoded);
    // "/report/" becomes "/report"; the size test keeps "/" itself whole.
    while (path.size() > 1 && path.endsWith('/'))
        path.chop(1);
    // A location that is only a query, such as "?autoMeasure=true", means the root path.
    if (path.isEmpty())
        path = "/";
    parsed.path = path.toStdString();
    // emplace keeps the first value of a repeated key: "?a=1&a=2" gives 1 for a.
    for (const auto& [key, value] : QUrlQuery(url).queryItems(QUrl::FullyDecoded))
        parsed.query.emplace(key.toStdString(), value.toStdString());
    return parsed;
}

// A location may come from a link: its control characters are shown as escapes, so that it
// can neither break a log line in two nor send a terminal its sequences.
std::string printable(const std::string& text) {
    QString shown;
    // Walking code points rather than UTF-16 units keeps a character outside the basic plane in
    // one piece. A line feed comes out as \x0a.
    for (const char32_t c : QString::fromStdString(text).toUcs4()) {
        if (QChar::category(c) == QChar::Other_Control)
            shown += QStringLiteral("\\x%1").arg(static_cast<uint>(c), 2, 16, QChar('0'));
        else
            shown += QString::fromUcs4(&c, 1);
    }
    return shown.toStdString();
}

bool samePath(const std::string& a, const std::string& b) {
    // The comparison runs on QString so that letters outside ASCII also match without regard to
    // case.
    return QString::fromStdString(a).compare(QString::fromStdString(b), Qt::CaseInsensitive) == 0;
}

// A path with a leading "/" ignores the prefix. Otherwise exactly one "/" is put between the two:
// "/central_conhecimento" and "avaliacao" give "/central_conhecimento/avaliacao", and "/" and
// "faq" give "/faq".
std::string joinPath(const std::string& prefix, const std::string& path) {
    if (!path.empty() && path.front() == '/')
        return path;
    if (prefix.empty() || prefix.back() != '/')
        return prefix + "/" + path;
    return prefix + path;
}

// Lays a hidden page out at the size its stack would give it. Rendering a hidden widget lays it
// out first, every text it measures included; one pixel of it is all that is painted.
void layOutHidden(QWidget* page) {
    QWidget* stack = page->parentWidget();
    if (stack == nullptr || page->isVisible())
        return;
    page->setGeometry(stack->contentsRect());
    QPixmap corner(1, 1);
    page->render(&corner, QPoint(), QRegion(0, 0, 1, 1), QWidget::DrawChildren);
}

}  // namespace

RouterView::RouterView(QWidget* parent) : PageView(PageSizing::currentPage, parent) {
    setObjectName("root");
}

// The shortcut is made once and reads back_ when it fires, so a later call swaps the action
// without adding a second shortcut.
void RouterView::setBackAction(std::function<bool()> back) {
    back_ = std::move(back);
    if (altLeft_ != nullptr)
        return;
    // A shortcut, not a key press: scroll areas and the rail take Left for themselves, Alt or
    // not. Dialogs lie outside the view and keep the key.
    altLeft_ = new QShortcut(QKeySequence(Qt::AltModifier | Qt::Key_Left), this);
    altLeft_->setContext(Qt::WidgetWithChildrenShortcut);
    // Holding the keys down goes back one page, not through the whole stack.
    altLeft_->setAutoRepeat(false);
    connect(altLeft_, &QShortcut::activated, this, [this] {
        if (back_)
            back_();
    });
}

void RouterView::keyPressEvent(QKeyEvent* event) {
    const bool escape = event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier;
    const bool altLeft = event->key() == Qt::Key_Left && event->modifiers() == Qt::AltModifier;
    // When the back action answers false, nothing was left to go back to, and the key goes on to
    // the base class.
    if ((escape || altLeft) && back_ && back_()) {
        event->accept();
        return;
    }
    PageView::keyPressEvent(event);
}

TavriRouter::TavriRouter(RouterConfiguration configuration, QObject* parent)
    : QObject(parent),
      configuration_(std::move(configuration)),
      view_(new RouterView),
      shell_(new NavigationShell(*this)) {
    // Pages find the router through these two, so they must be in place before go() below builds
    // the first page.
    Provided<AppNavigator>::provide(view_, this);
    Provided<TavriRouter>::provide(view_, this);
    view_->setBackAction([this] { return goBack(); });
    // The branches go into flat_ first and with an empty chain: match() takes an entry with an
    // empty chain for a branch and its position in flat_ for the branch number.
    for (int i = 0; i < shell_->branchCount(); ++i) {
        const Routes route = shell_->branchRoute(i);
        flat_.push_back({route.path(), {}});
    }
    index(configuration_.routes, "", {});
    // An initial location that matches nothing leaves the stack empty, so the methods that read
    // the top must allow for that.
    go(configuration_.initialLocation);
}

TavriRouter::~TavriRouter() {
    // Pages may still look the router up while they go.
    delete view_.data();
    // The branches view has no parent until a frame takes it in, so nothing else would delete it.
    // One that went with the view above reads as null here.
    if (shell_->branches_ && !shell_->branches_->parent())
        delete shell_->branches_.data();
}

TavriRouter* TavriRouter::of(const QWidget* widget) {
    return widget ? Provided<TavriRouter>::of(widget) : nullptr;
}

// Walks the tree depth first and records each route with its full path and the chain of
// definitions from the outermost route down to it. The chain is copied for each route, so that
// siblings do not end up in one another's chain.
void TavriRouter::index(const std::vector<RouteDefinition>& routes, const std::string& prefix,
                        std::vector<const RouteDefinition*> chain) {
    for (const auto& route : routes) {
        auto routeChain = chain;
        // The chains hold addresses inside configuration_.routes, so that tree must not change
        // while the router lives.
        routeChain.push_back(&route);
        const std::string fullPath = joinPath(prefix, route.path);
        flat_.push_back({fullPath, routeChain});
        index(route.children, fullPath, routeChain);
    }
}

std::optional<TavriRouter::Match> TavriRouter::match(const std::string& location) const {
    const ParsedLocation parsed = parseLocation(location);
    for (std::size_t i = 0; i < flat_.size(); ++i) {
        // The first entry with the path wins, and a branch therefore goes before a page configured
        // with the same path.
        if (!samePath(flat_[i].fullPath, parsed.path))
            continue;
        Match found;
        if (flat_[i].chain.empty())
            found.branch = static_cast<int>(i);
        found.chain = flat_[i].chain;
        // The location stays as the caller wrote it, query included, while fullPath is the
        // configured spelling.
        found.location = location;
        found.fullPath = flat_[i].fullPath;
        found.query = parsed.query;
        return found;
    }
    return std::nullopt;
}

std::optional<std::string> TavriRouter::fullPathOfName(const std::string& name) const {
    for (int i = 0; i < shell_->branchCount(); ++i) {
        if (shell_->branchRoute(i).name() == name)
            return shell_->branchRoute(i).path();
    }
    for (const auto& flat : flat_) {
        if (!flat.chain.empty() && flat.chain.back()->name == name)
            return flat.fullPath;
    }
    return std::nullopt;
}

void TavriRouter::warnUnknown(const std::string& what, const std::string& value) const {
    logger().warning("No route for the " + what + " \"" + printable(value) +
                     "\"; staying where we are.");
}

// The shell's entry carries no state of its own; the branch now shown answers for it. The
// reference points into the stack or the shell and does not outlast the next move.
const RouteState& TavriRouter::stateOf(const PageEntry& entry) const {
    if (!entry.definition) {
        if (const auto& state = shell_->branchState(shell_->currentIndex()))
            return *state;
    }
    return entry.state;
}

std::string TavriRouter::nameOf(const PageEntry& entry) const {
    if (!entry.definition)
        return shell_->branchRoute(shell_->currentIndex()).name();
    return entry.definition->name;
}

TavriRouter::Snapshot TavriRouter::snapshot() const {
    if (stack_.empty())
        return {};
    // The name is kept beside the page because switching branches changes only the name: the
    // shell's page is the same widget for all of them.
    return {stack_.back().page.data(), nameOf(stack_.back())};
}

// Asks from the top page down and stops at the first refusal, by which time the hooks of the pages
// above it have run. It must be called before the stack is touched, so that a refusal leaves
// everything as it was.
bool TavriRouter::exitAllowed(const std::vector<PageEntry>& leaving) const {
    for (auto it = leaving.rbegin(); it != leaving.rend(); ++it) {
        if (it->definition && it->definition->onExit && !it->definition->onExit(it->page))
            return false;
    }
    return true;
}

TavriRouter::PageEntry TavriRouter::makeEntry(const RouteDefinition* definition, RouteState state,
                                              bool pushed) {
    PageEntry entry{definition, std::move(state), pushed, nullptr, nullptr};
    if (definition->page)
        entry.page = definition->page(view_, entry.state);
    // A missing builder, or one that returns null, gets a blank page, so the entry has a widget to
    // show and later retire.
    if (!entry.page)
        entry.page = new QWidget(view_);
    // A builder's own object name is kept; only an unnamed page is called "key_" and the route's
    // name.
    entry.page->setObjectName(entry.page->objectName().isEmpty()
                                  ? QString::fromStdString("key_" + definition->name)
                                  : entry.page->objectName());
    view_->addWidget(entry.page);
    return entry;
}

TavriRouter::PageEntry TavriRouter::shellEntry(int branch, RouteState state) {
    // The frame is built on the first visit to a branch and used again on later ones.
    if (!shell_->page_) {
        if (configuration_.shellFrame)
            shell_->page_ = configuration_.shellFrame(*shell_, view_);
        else
            shell_->page_ = shell_->branches();
        view_->addWidget(shell_->page_);
    }
    // The page first, so that the branch's screen is built inside the shell's frame.
    shell_->show(branch, std::move(state));
    // The null definition is what marks this entry as the shell for the other methods.
    return PageEntry{nullptr, {}, false, shell_->page_, nullptr};
}

void TavriRouter::discard(std::vector<PageEntry> entries) {
    for (auto& entry : entries) {
        // The shell's entry is skipped, because its page is shown again later.
        if (!entry.definition || !entry.page)
            continue;
        view_->removeWidget(entry.page);
        entry.page->hide();
        retiring_.push_back(entry.page);
    }
}

void TavriRouter::retireOncePainted(QWidget* shown) {
    if (retiring_.empty())
        return;
    // Deleting a large page costs a frame of its own: it goes after the one that replaced it
    // is out, or at once when nothing will paint.
    auto retire = [this] {
        // The list is emptied before the pages go, so a second run finds nothing to delete twice.
        for (const QPointer<QWidget>& page : std::exchange(retiring_, {})) {
            if (page)
                page->deleteLater();
        }
    };
    // A watch left by an earlier move is dropped, but its pages are still in retiring_ and now
    // wait for the new page's paint.
    delete paintWatch_.data();
    if (shown == nullptr || !shown->isVisible())
        return retire();
    paintWatch_ = afterFirstPaint(shown, retire);
}

void TavriRouter::settle(const Snapshot& before) {
    // The new top is shown first, since the retiring below depends on whether it is visible and
    // waits for its paint.
    if (!stack_.empty() && stack_.back().page)
        view_->setCurrentWidget(stack_.back().page);
    retireOncePainted(stack_.empty() ? nullptr : stack_.back().page.data());
    const Snapshot after = snapshot();
    if (after.page != before.page || after.name != before.name)
        telemetryClient()->navigation(before.name, after.name);
    // Sent even when page and name are unchanged, because the query may differ, and sent last so
    // that listeners find the stack complete.
    emit changed();
}

void TavriRouter::go(const std::string& location) {
    auto found = match(location);
    if (!found)
        return warnUnknown("location", location);
    const Snapshot before = snapshot();

    // Pages placed by an earlier go at the same place in the tree stay.
    std::size_t kept = 0;
    if (!found->branch) {
        // The last route of the chain is left out of the count, so the target page is built anew
        // with its own query. From centralConhecimento with entendaMais over it, going to
        // avaliacao keeps one entry and replaces the other. A pushed page ends the run, even one
        // of the same definition.
        while (kept < stack_.size() && kept + 1 < found->chain.size() && !stack_[kept].pushed &&
               stack_[kept].definition == found->chain[kept])
            ++kept;
    }
    std::vector<PageEntry> leaving(stack_.begin() + static_cast<std::ptrdiff_t>(kept),
                                   stack_.end());
    // The shell's entry is taken out here, so it is neither asked nor discarded.
    std::erase_if(leaving, [](const PageEntry& entry) { return !entry.definition; });
    if (!exitAllowed(leaving))
        return;
    stack_.resize(kept);
    discard(std::move(leaving));
    // The shell, when it leaves the stack, stays built: its branches keep their pages.

    RouteState leaf;
    leaf.location = found->location;
    leaf.fullPath = found->fullPath;
    leaf.queryParameters = found->query;
    if (found->branch) {
        leaf.route = shell_->branchRoute(*found->branch);
        stack_.push_back(shellEntry(*found->branch, std::move(leaf)));
    } else {
        std::string prefix;
        for (std::size_t i = 0; i < found->chain.size(); ++i) {
            const RouteDefinition* definition = found->chain[i];
            prefix = joinPath(prefix, definition->path);
            // Kept entries still pass through joinPath above, since the paths of the pages after
            // them build on theirs.
            if (i < kept)
                continue;
            RouteState state;
            if (i + 1 == found->chain.size()) {
                state = leaf;
            } else {
                // A page above the target in the tree gets its bare path; the query belongs to the
                // target alone.
                state.location = prefix;
                state.fullPath = prefix;
            }
            state.route = definition->route;
            stack_.push_back(makeEntry(definition, std::move(state), false));
        }
    }
    settle(before);
}

void TavriRouter::goHome() {
    go(Routes(Routes::home).path());
}

void TavriRouter::goNamed(const std::string& routeName) {
    if (auto path = fullPathOfName(routeName))
        return go(*path);
    warnUnknown("route name", routeName);
}

void TavriRouter::push(const std::string& location,
                       std::shared_ptr<const TavriMeasurementEntity> measurement) {
    auto found = match(location);
    if (!found)
        return warnUnknown("location", location);
    // A branch lives inside the one shell entry and cannot be stacked, so the call becomes a plain
    // go and the measurement is not carried along.
    if (found->branch)
        return go(location);
    // Only the target page is pushed, without the parents in its chain.
    pushEntry(makeEntry(found->chain.back(), pushedState(*found, std::move(measurement)), true));
}

RouteState TavriRouter::pushedState(const Match& found,
                                    std::shared_ptr<const TavriMeasurementEntity> measurement) {
    RouteState state;
    // The chain must not be empty, so callers handle a branch before coming here.
    state.route = found.chain.back()->route;
    state.location = found.location;
    state.fullPath = found.fullPath;
    state.queryParameters = found.query;
    state.measurement = std::move(measurement);
    return state;
}

void TavriRouter::pushEntry(PageEntry entry) {
    const Snapshot before = snapshot();
    // Read before settle(), because changing the current page moves the focus.
    QWidget* focused = view_->window()->focusWidget();
    // A dialog's entry goes with its dialog: what opened the dialog stands in for it.
    if (Overlay* dialog = Overlay::containing(focused))
        focused = dialog->options().opener;
    entry.opener = focused;
    stack_.push_back(std::move(entry));
    settle(before);
    // The focus is set only after settle() has made the page current.
    focusPushedPage(stack_.back());
}

void TavriRouter::focusPushedPage(const PageEntry& entry) {
    // The page that went handed its focus on to whatever followed in the chain (the frame, the
    // menu, another page's control): the new page's first control takes it instead. Its reason
    // leaves the ring as the keyboard or the pointer last left it.
    if (!entry.page || !entry.definition)
        return;
    const QString name = QString::fromStdString("page_" + entry.definition->route.name());
    // The frame may wrap the page proper, which is found by its name, such as "page_Report". When
    // no widget has that name, the focus stays where it is.
    QWidget* body = entry.page->objectName() == name ? entry.page.data()
                                                     : entry.page->findChild<QWidget*>(name);
    if (body == nullptr)
        return;
    QWidget* focused = view_->window()->focusWidget();
    // A page that took the focus while it was built, or a dialog open over it, keeps it.
    if (focused != nullptr && (body->isAncestorOf(focused) || Overlay::containing(focused)))
        return;
    if (QWidget* first = firstTabStopIn(body))
        first->setFocus(Qt::OtherFocusReason);
}

void TavriRouter::refocusOpener(QWidget* opener) {
    // By now the opener may be deleted, hidden, disabled or moved to another window, and then the
    // focus is left alone.
    if (opener == nullptr || !opener->isVisible() || !opener->isEnabled() ||
        opener->window() != view_->window())
        return;
    // The page's going handed the focus on to whatever followed it in the chain; a dialog
    // that took it since keeps it.
    QWidget* focused = view_->window()->focusWidget();
    // Only focus that is nowhere, on the view or inside it may be taken back.
    if (focused != nullptr && focused != view_ && !view_->isAncestorOf(focused))
        return;
    // Its reason leaves the ring as the keyboard or the pointer last left it.
    opener->setFocus(Qt::OtherFocusReason);
}

std::function<void()> TavriRouter::preparePush(
    const std::string& routeName, std::shared_ptr<const TavriMeasurementEntity> measurement) {
    // The returned action may outlive the router, and this pointer then reads as null.
    QPointer<TavriRouter> router(this);
    const std::optional<std::string> path = fullPathOfName(routeName);
    const std::optional<Match> found = path ? match(*path) : std::nullopt;
    // With an unknown name or a branch there is no page to build ahead, so the action is an
    // ordinary pushNamed(), which warns or goes.
    if (!found || found->branch) {
        return [router, routeName, measurement] {
            if (router)
                router->pushNamed(routeName, measurement);
        };
    }
    // The page is dropped with the last copy of the action, unless that pushed it.
    struct Prepared {
        const RouteDefinition* definition = nullptr;
        RouteState state;
        PageEntry entry;
        QPointer<RouterView> view;
        // Set once the stack has taken the page over, so that the destructor leaves it alone.
        bool used = false;
        ~Prepared() {
            if (used || !entry.page)
                return;
            if (view)
                view->removeWidget(entry.page);
            entry.page->deleteLater();
        }
    };
    auto prepared = std::make_shared<Prepared>();
    prepared->definition = found->chain.back();
    // The measurement is fixed now, not when the action is called.
    prepared->state = pushedState(*found, measurement);
    prepared->view = view_;
    // Built on the next turn of the loop, not in the one that asked (a state change that has
    // its own screens to update), and laid out on the turn after.
    const auto build = [router](Prepared& ahead) {
        // The router is used without a test here. The timer is tied to it and dies with it, and
        // the action checks it before building.
        ahead.entry = router->makeEntry(ahead.definition, ahead.state, true);
        return ahead.entry.page.data();
    };
    // The timer holds only a weak reference: if the last copy of the action goes first, no page is
    // built.
    QTimer::singleShot(0, this, [build, ahead = std::weak_ptr<Prepared>(prepared)] {
        const std::shared_ptr<Prepared> kept = ahead.lock();
        if (!kept || kept->used || kept->entry.page)
            return;
        QWidget* page = build(*kept);
        // Tied to the page, so the layout is dropped if the page is deleted before its turn.
        QTimer::singleShot(0, page, [page] { layOutHidden(page); });
    });
    return [router, prepared, build] {
        if (!router || prepared->used)
            return;
        // An action called before the timer fired builds its page on the spot, and the timer then
        // finds nothing to do.
        if (!prepared->entry.page)
            build(*prepared);
        // Marked before the push, so that a listener calling the action again during it does
        // nothing.
        prepared->used = true;
        router->pushEntry(std::move(prepared->entry));
    };
}

void TavriRouter::pushNamed(const std::string& routeName,
                            std::shared_ptr<const TavriMeasurementEntity> measurement) {
    if (auto path = fullPathOfName(routeName))
        return push(*path, std::move(measurement));
    warnUnknown("route name", routeName);
}

void TavriRouter::pop() {
    if (!canPop())
        return;
    if (!exitAllowed({stack_.back()}))
        return;
    const Snapshot before = snapshot();
    PageEntry top = std::move(stack_.back());
    stack_.pop_back();
    // Copied out before the entry is moved away, for use once settle() has shown the page below
    // again.
    const QPointer<QWidget> opener = top.opener;
    discard({std::move(top)});
    settle(before);
    refocusOpener(opener);
}

bool TavriRouter::canPop() const {
    // The bottom entry stays, so popping does not empty the stack.
    return stack_.size() > 1;
}

bool TavriRouter::goBack() {
    if (canPop()) {
        pop();
        // Counts as handled even when an exit hook kept the page, so the key press goes no
        // further.
        return true;
    }
    const RouteState* top = topState();
    if (top == nullptr)
        return false;
    // When one of these stands alone there is nothing behind it. Another lone page, such as
    // settings reached by go(), leads home instead.
    for (Routes section : {Routes::home, Routes::historico, Routes::splash, Routes::update}) {
        if (top->route == section)
            return false;
    }
    goHome();
    return true;
}

void TavriRouter::replace(const std::string& location) {
    auto found = match(location);
    if (!found)
        return warnUnknown("location", location);
    if (stack_.size() <= 1 || found->branch)
        return go(location);
    if (!exitAllowed({stack_.back()}))
        return;
    const Snapshot before = snapshot();
    // The new page inherits the flag, so replacing a pushed page does not change what
    // baseLocation() answers.
    const bool pushed = stack_.back().pushed;
    PageEntry top = std::move(stack_.back());
    stack_.pop_back();
    discard({std::move(top)});
    stack_.push_back(makeEntry(found->chain.back(), pushedState(*found, nullptr), pushed));
    settle(before);
}

std::optional<Routes> TavriRouter::routeAt(const std::string& location) const {
    const auto found = match(location);
    if (!found)
        return std::nullopt;
    if (found->branch)
        return shell_->branchRoute(*found->branch);
    return found->chain.back()->route;
}

std::string TavriRouter::location() const {
    if (stack_.empty())
        return {};
    return stateOf(stack_.back()).location;
}

// Finds the topmost entry that was not pushed: after going to "/historico" and pushing "/report",
// location() gives "/report" and this gives "/historico".
std::string TavriRouter::baseLocation() const {
    for (auto it = stack_.rbegin(); it != stack_.rend(); ++it) {
        if (!it->pushed)
            return stateOf(*it).location;
    }
    return {};
}

QWidget* TavriRouter::topPage() const {
    if (stack_.empty())
        return nullptr;
    // For the shell this is the branch's own page, not the frame around it.
    if (!stack_.back().definition)
        return shell_->branchPage(shell_->currentIndex());
    return stack_.back().page;
}

const RouteState* TavriRouter::topState() const {
    return stack_.empty() ? nullptr : &stateOf(stack_.back());
}

std::vector<RouteState> TavriRouter::stackStates() const {
    std::vector<RouteState> states;
    for (const auto& entry : stack_)
        states.push_back(stateOf(entry));
    return states;
}

// Gives each branch an empty navigator and an unset state, at the same index as in the
// configuration's list. The branch's page is built only when show() first needs it.
NavigationShell::NavigationShell(TavriRouter& router)
    : router_(router), branches_(new PageView(PageSizing::currentPage)) {
    branches_->setObjectName("shell_branches");
    const auto& branches = router_.configuration_.branches;
    for (std::size_t i = 0; i < branches.size(); ++i) {
        auto* navigator = new PageView(PageSizing::currentPage, branches_);
        navigator->setObjectName(QString::fromStdString(branches[i].route.name()).toLower());
        branches_->addWidget(navigator);
        navigators_.emplace_back(navigator);
        branchStates_.emplace_back();
    }
}

Routes NavigationShell::branchRoute(int index) const {
    // at() throws for an index out of range, while navigator() and branchState() answer null or
    // none.
    return router_.configuration_.branches.at(static_cast<std::size_t>(index)).route;
}

PageView* NavigationShell::navigator(int index) const {
    if (index < 0 || index >= branchCount())
        return nullptr;
    return navigators_[static_cast<std::size_t>(index)];
}

QWidget* NavigationShell::branchPage(int index) const {
    auto* branch = navigator(index);
    return branch ? branch->currentWidget() : nullptr;
}

const std::optional<RouteState>& NavigationShell::branchState(int index) const {
    // Static, so that the reference returned for a bad index stays valid.
    static const std::optional<RouteState> none;
    if (index < 0 || index >= branchCount())
        return none;
    return branchStates_[static_cast<std::size_t>(index)];
}

// The index must be a valid branch, since neither the state nor the navigator is checked below.
void NavigationShell::show(int index, RouteState state) {
    auto* branch = navigator(index);
    // Stored first because the page's builder is handed this state.
    branchStates_[static_cast<std::size_t>(index)] = std::move(state);
    const bool changedBranch = current_ != index;
    current_ = index;
    branches_->setCurrentWidget(branch);
    // The page is built once. A later visit with another query replaces the stored state but keeps
    // the page.
    if (branch->count() == 0) {
        const auto& definition = router_.configuration_.branches[static_cast<std::size_t>(index)];
        QWidget* page = definition.page ? definition.page(branch, *branchState(index)) : nullptr;
        branch->addWidget(page ? page : new QWidget);
    }
    if (changedBranch)
        emit currentIndexChanged(index);
}

void NavigationShell::goBranch(int index, bool initialLocation) {
    if (index < 0 || index >= branchCount())
        return;
    const auto& state = branchState(index);
    // A branch not visited yet has no location to return to, so it opens at its plain path, as it
    // does when the caller asks for the start.
    if (initialLocation || !state)
        return router_.go(branchRoute(index).path());
    // Returns to the branch's last location, query included. The text passed lies in the state
    // that show() overwrites during this call, so go() must be done reading it by then; match()
    // takes a copy early.
    router_.go(state->location);
}

}  // namespace tavri
