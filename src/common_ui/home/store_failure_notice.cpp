/*
 * Builds the error toasts for measurements that could not be saved or had failing tests, and
 * reports a database that does not open. That report awaits the opening, turns an exception into a
 * console line, and adds a toast if the window still exists.
 */
#include "common_ui/home/store_failure_notice.h"

#include <ostream>

#include "tavri_common/logging.h"
#include "tavri_database/sql.h"
#include "tavri_database/tavri_database.h"

namespace tavri {

Toast unsavedMeasurementToast() {
    return Toast{ToastStyle::error,
                 QStringLiteral("Não foi possível salvar a medição."),
                 {},
                 kErrorToastDuration,
                 {}};
}

Toast failedTestsToast(const std::string& failed) {
    return Toast{ToastStyle::error,
                 QStringLiteral("Testes que terminaram com erro"),
                 QString::fromStdString(failed),
                 kErrorToastDuration,
                 {}};
}

QCoro::Task<void> reportAStoreThatCannotOpen(QPointer<QWidget> window, TavriDatabase& database,
                                             std::ostream& errors) {
    std::exception_ptr failure;
    try {
        co_await database.opened();
    } catch (...) {
        // Kept beyond the handler because the cause is extracted later, when the console line is
        // written; a null pointer means the opening succeeded.
        failure = std::current_exception();
    }
    if (!failure)
        co_return;
    // The store logged the cause when the opening failed.
    const std::string path = database.filePath().string();
    errors << "Não foi possível abrir o banco de dados " << path << ": "
           << sql::failureCause(failure) << std::endl;
    // Checked only after the console line, so that line is written even when the window was
    // destroyed during the wait.
    if (!window)
        co_return;
    Toaster::of(window).show(
        window,
        Toast{
            ToastStyle::error,
            QStringLiteral("Não foi possível abrir o banco de dados."),
            QStringLiteral("As medições não serão salvas em %1.").arg(QString::fromStdString(path)),
            kErrorToastDuration,
            {}});
}

}  // namespace tavri
