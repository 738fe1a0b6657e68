/*
 * Shows a tiny placeholder while a detached coroutine awaits the loader, then swaps in the page
 * the builder makes. A failed load is logged and leaves the placeholder standing.
 */
#include "tavri_ui/navigation/deferred_page_loader.h"

#include <exception>
#include <string>
#include <utility>

#include <QVBoxLayout>

#include "tavri_common/async/detach.h"
#include "tavri_common/logging.h"

namespace tavri {

DeferredPageLoader::DeferredPageLoader(PageLoader loader, Builder builder, QWidget* parent)
    : QWidget(parent), builder_(std::move(builder)), placeholder_(new QWidget(this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    placeholder_->setFixedSize(1, 1);
    layout->addWidget(placeholder_, 0, Qt::AlignLeft | Qt::AlignTop);
    detachTask(load(QPointer<DeferredPageLoader>(this), std::move(loader)), "DeferredPageLoader");
}

// Static, with a guarded pointer, because the widget may be deleted while the loader is awaited;
// the coroutine holds its own copies of both arguments.
QCoro::Task<void> DeferredPageLoader::load(QPointer<DeferredPageLoader> self, PageLoader loader) {
    std::exception_ptr failure;
    try {
        if (loader)
            co_await loader();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        Logger::get("DeferredPageLoader")
            .severe("Snapshot error: " + describeException(failure), failure);
        co_return;
    }
    if (self)
        self->build();
}

void DeferredPageLoader::build() {
    QWidget* page = builder_ ? builder_(this) : nullptr;
    // Without a page the placeholder stays and loaded() is not emitted.
    if (!page)
        return;
    // Deleting the box takes it out of the layout and turns placeholder() null.
    delete placeholder_.data();
    page_ = page;
    page->setParent(this);
    layout()->addWidget(page);
    page->show();
    emit loaded();
}

}  // namespace tavri
