// tavri_ui/navigation/deferred_page_loader: a page whose code is brought in before its first build.
// Until then, and for good when loading fails, it shows an empty 1 × 1 box.
#pragma once

#include <functional>

#include <QPointer>
#include <QWidget>

#include "tavri_ui/navigation/route_state.h"

namespace tavri {

class DeferredPageLoader final : public QWidget {
    Q_OBJECT

  public:
    using Builder = std::function<QWidget*(QWidget* context)>;

    // Starts the loader at once; `builder` runs when it completes.
    DeferredPageLoader(PageLoader loader, Builder builder, QWidget* parent = nullptr);

    // The empty box, null once the page is there.
    QWidget* placeholder() const { return placeholder_; }
    // The built page, null until then.
    QWidget* page() const { return page_; }

  signals:
    void loaded();

  private:
    static QCoro::Task<void> load(QPointer<DeferredPageLoader> self, PageLoader loader);
    void build();

    Builder builder_;
    QPointer<QWidget> placeholder_;
    QPointer<QWidget> page_;
};

}  // namespace tavri
