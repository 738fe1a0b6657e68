// The colour scope: lookup from any widget, and exactly one notification per dependant
// when the set really changes.
#include "tavri_design_system/tokens/tavri_colors.h"

#include "support/gui_support.h"

#include <QWidget>

#include <gtest/gtest.h>

namespace tavri {
namespace {

class Dependant : public QWidget, public TokenAware {
  public:
    using QWidget::QWidget;
    void tokensChanged() override {
        ++calls;
        seen = &colors(this);
    }
    int calls = 0;
    const FigmaThemeVariables* seen = nullptr;
};

class TavriColorsTest : public ::testing::Test {
  protected:
    void SetUp() override { test::ensureGuiApplication(); }
};

TEST_F(TavriColorsTest, WithoutAScopeMaybeOfIsNullAndOfThrowsNamingTheClass) {
    Dependant lonely;
    EXPECT_EQ(TavriColors::maybeOf(&lonely), nullptr);
    try {
        colors(&lonely);
        FAIL() << "no exception";
    } catch (const std::logic_error& error) {
        EXPECT_NE(std::string(error.what()).find("QWidget"), std::string::npos) << error.what();
    }
}

TEST_F(TavriColorsTest, EveryWidgetBelowTheRootReadsTheInstalledSet) {
    QWidget root;
    auto* middle = new QWidget(&root);
    auto* leaf = new Dependant(middle);
    auto* scope = TavriColors::install(&root, lightColors());
    EXPECT_EQ(TavriColors::maybeOf(leaf), scope);
    EXPECT_EQ(&colors(leaf), &lightColors());
    EXPECT_EQ(&colors(&root), &lightColors());
    // Installing again reuses the scope.
    EXPECT_EQ(TavriColors::install(&root, darkColors()), scope);
    EXPECT_EQ(&colors(leaf), &darkColors());
}

TEST_F(TavriColorsTest, TheSameSetAgainNotifiesNoOne) {
    QWidget root;
    auto* dependant = new Dependant(&root);
    auto* scope = TavriColors::install(&root, lightColors());
    int changed = 0;
    QObject::connect(scope, &TavriColors::changed, [&changed] { ++changed; });
    scope->setTokens(lightColors());
    EXPECT_EQ(dependant->calls, 0);
    EXPECT_EQ(changed, 0);
}

TEST_F(TavriColorsTest, LightToDarkNotifiesEveryDependantOnceWhereverItSits) {
    QWidget root;
    auto* scope = TavriColors::install(&root, lightColors());
    auto* direct = new Dependant(&root);
    auto* deep = new Dependant(new QWidget(new QWidget(&root)));
    // An overlay: a window of its own whose parent is in the tree.
    auto* overlay = new QWidget(&root, Qt::Popup);
    auto* inOverlay = new Dependant(overlay);
    // A dependant that is a child of another dependant.
    auto* nested = new Dependant(direct);
    // Added after the scope was installed.
    auto* late = new Dependant(&root);
    // A subtree with a scope of its own, as the shared image has.
    auto* image = new QWidget(&root);
    TavriColors::install(image, lightColors());
    auto* inImage = new Dependant(image);

    int changed = 0;
    QObject::connect(scope, &TavriColors::changed, [&changed] { ++changed; });
    scope->setTokens(darkColors());
    for (auto* dependant : {direct, deep, inOverlay, nested, late}) {
        EXPECT_EQ(dependant->calls, 1);
        EXPECT_EQ(dependant->seen, &darkColors());
    }
    EXPECT_EQ(inImage->calls, 0);
    EXPECT_EQ(&colors(inImage), &lightColors());
    EXPECT_EQ(changed, 1);
}

}  // namespace
}  // namespace tavri
