// The program's application object for this binary's tests: the real one, with its handler of
// uncaught failures, in place of the plain one the other widget tests use.
#pragma once

#include "tavri_design_system/setup/design_system.h"
#include "tavri_ui/app/tavri_application.h"

namespace tavri::test {

inline TavriApplication& ensureTavriApplication() {
    static int argc = 1;
    static char name[] = "tavri_app_test";
    static char* argv[] = {name, nullptr};
    static auto* application = [] {
        auto* made = new TavriApplication(argc, argv);
        initialiseDesignSystem(*made);
        return made;
    }();
    return *application;
}

}  // namespace tavri::test
