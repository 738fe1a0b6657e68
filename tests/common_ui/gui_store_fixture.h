// A store file of the test's own for widget tests: the widget application is made before the
// store's fixture would make a plain one.
#pragma once

#include "support/gui_support.h"
#include "support/store_support.h"

namespace tavri::test {

struct GuiApplicationFirst {
    GuiApplicationFirst() { ensureGuiApplication(); }
};

class GuiStoreFixture : private GuiApplicationFirst, public StoreFixture {};

}  // namespace tavri::test
