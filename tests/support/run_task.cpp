#include "support/run_task.h"

#include <QCoreApplication>

namespace tavri::test {

void ensureCoreApplication() {
    if (QCoreApplication::instance())
        return;
    static int argc = 1;
    static char name[] = "tavri-test";
    static char* argv[] = {name, nullptr};
    // Lives until the process ends, like the application object of a program.
    new QCoreApplication(argc, argv);
}

}  // namespace tavri::test
