// The information pages: their texts from the resources (placeholders filled from the
// settings), the app bar left to the frame on MOBILE, the knowledge centre's open panels and
// the questions page's links.
#include "common_ui/info/central_conhecimento_screen.h"
#include "common_ui/info/information_texts.h"
#include "common_ui/info/menu_screen.h"
#include "common_ui/info/textual_screen.h"
#include "support/log_capture.h"
#include "support/recording_url_launcher.h"
#include "support/screen_support.h"
#include "support/wait_until.h"
#include "tavri_common/settings.h"
#include "tavri_design_system/controls/expandable_panel_list.h"
#include "tavri_design_system/text/tavri_text.h"
#include "tavri_design_system/tokens/text_contrast.h"
#include "tavri_ui_base/provided.h"
#include "themed_window.h"

#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

namespace tavri {
namespace {

// Copies the texts in page order, so the result stays usable after the page is deleted.
QStringList textsOf(const TextualScreen* page) {
    QStringList texts;
    for (const TavriText* text : page->texts())
        texts.append(text->text());
    return texts;
}

// A blank line ends a block, and a tag at its start gives the kind, with a paragraph as the
// default. Lines starting with "#" are dropped.
TEST(InformationTexts, BlocksBecomeParagraphsTitlesItemsAndGroups) {
    const auto entries = parseInformationText(QString::fromUtf8(
        "# comment\n\n[title] 1. Um\n\nprimeira linha\n  segunda\n\n[item] - 1.1 Item\n\n"
        "[group]\n* a) um;\n* b) dois\ncontinua\n\n{{TAVRI_LEGAL_QUOREL_URL}} e "
        "{{NOT_A_SETTING}}\n"));
    using K = InformationEntryKind;
    // Lines of one block are joined with a single space and lose their indent, so "primeira linha"
    // and "  segunda" become one text. In a group each "* " starts a new entry and a line without
    // it continues the last, which turns three lines into two entries. A known setting replaces
    // its placeholder; an unknown name stays as written, braces included.
    const std::vector<InformationEntry> expected = {
        {K::title, {"1. Um"}},
        {K::paragraph, {"primeira linha segunda"}},
        {K::item, {"- 1.1 Item"}},
        {K::group, {"a) um;", "b) dois continua"}},
        {K::paragraph,
         {QString::fromStdString(setting("TAVRI_LEGAL_QUOREL_URL")) + " e {{NOT_A_SETTING}}"}},
    };
    EXPECT_EQ(entries, expected);
}

TEST(InformationPages, EachPageHasItsShapeAndNoPlaceholderIsLeft) {
    test::ThemedWindow window(1300);
    auto* sobre = new SobreScreen;
    auto* termos = new TermosUsoScreen;
    auto* privacidade = new PoliticaPrivacidadeScreen;
    // The casts give the list one element type, as three different pointer types cannot be deduced
    // together.
    for (auto* page : {static_cast<TextualScreen*>(sobre), static_cast<TextualScreen*>(termos),
                       static_cast<TextualScreen*>(privacidade)}) {
        // Since unknown names are left in place, a remaining "{{" means that a text refers to a
        // setting that does not exist.
        for (const QString& text : textsOf(page))
            EXPECT_FALSE(text.contains("{{")) << text.toStdString();
    }
    EXPECT_EQ(textsOf(sobre).size(), 4);
    const QStringList titles = {
        QString::fromUtf8("1. Introdução"),
        QString::fromUtf8("2. Concessão de Licença"),
        QString::fromUtf8("3. Regras de Uso"),
        QString::fromUtf8("4. Responsabilidades do Usuário"),
        QString::fromUtf8("5. Coleta de Dados"),
        QString::fromUtf8("6. Garantias e Isenções de Responsabilidade"),
        QString::fromUtf8("7. Limitação de Responsabilidade"),
        QString::fromUtf8("8. Alterações na EULA"),
        QString::fromUtf8("9. Terminação"),
        QString::fromUtf8("10. Legislação Aplicável"),
    };
    const QStringList termosTexts = textsOf(termos);
    // Titles and bodies alternate, ten of each, so title i stands at index 2 * i: the tenth at 18
    // with its body at 19. The count is asserted first because the loop indexes up to 18.
    ASSERT_EQ(termosTexts.size(), 20);
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(termosTexts[2 * i], titles[i]);
    EXPECT_EQ(privacidade->children().size(), 31);
    const QStringList privacidadeTexts = textsOf(privacidade);
    EXPECT_TRUE(privacidadeTexts.contains(QString::fromUtf8("- 1.1 Dados sobre o dispositivo:")));
    EXPECT_TRUE(privacidadeTexts.contains(QString::fromUtf8("5 - Disposições Gerais")));
    // The address sits inside a longer text, so the texts are joined and searched as one string.
    EXPECT_TRUE(privacidadeTexts.join(' ').contains(
        QString::fromStdString(setting("TAVRI_LEGAL_FIREBASE_URL"))));
    // These two were built without a parent and were not handed to a window, so the test deletes
    // them itself.
    delete sobre;
    delete termos;
    window.show(privacidade);
    test::saveArtefact(test::renderWidget(window.root(), QSize(1300, 900)), "privacidade");
}

TEST(InformationPages, OnMobileThePagesLeaveTheAppBarToTheFrame) {
    using Make = std::function<QWidget*(QWidget * bar)>;
    // Each entry is a function and not a page, because every width needs a fresh page with its own
    // bar and window.
    const std::vector<std::pair<const char*, Make>> pages = {
        {"sobre", [](QWidget* bar) { return new SobreScreen(bar); }},
        {"termos", [](QWidget* bar) { return new TermosUsoScreen(bar); }},
        {"privacidade", [](QWidget* bar) { return new PoliticaPrivacidadeScreen(bar); }},
        {"faq", [](QWidget* bar) { return new FaqScreen(bar); }},
        {"central", [](QWidget* bar) { return new CentralConhecimentoScreen(bar, {}, {}); }},
    };
    for (const auto& [name, make] : pages) {
        SCOPED_TRACE(name);
        for (int width : {700, 1300}) {
            test::ThemedWindow window(width);
            auto* bar = new QWidget;
            // An empty widget has no height of its own; this gives the bar a size to take up when
            // it is shown.
            bar->setMinimumHeight(72);
            window.show(make(bar));
            // Of the two widths just 700 is MOBILE, so there the bar must be hidden and at 1300 it
            // must not.
            EXPECT_EQ(bar->isHidden(), width == 700);
            test::saveArtefact(test::renderWidget(window.root(), QSize(width, 900)),
                               QString("%1_%2").arg(name).arg(width));
        }
    }
}

TEST(InformationPages, TheTextStartsAtTheTopOverTheWindowsOwnBackground) {
    for (bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        for (int width : {700, 1300}) {
            SCOPED_TRACE(width);
            test::ThemedWindow window(width, dark);
            // Drawn before the page is added, as the reference for what the window looks like
            // without it.
            const QImage bare = test::renderWidget(window.root(), QSize(width, 900));
            auto* bar = new QWidget;
            bar->setFixedHeight(72);
            auto* page = window.show(new SobreScreen(bar));
            // The hidden bar takes no room at 700, so the first text must start within 32 px of
            // the top; at 1300 the limit is 72 + 32 = 104.
            const int barHeight = width == 700 ? 0 : 72;
            const QWidget* first = page->texts().front();
            EXPECT_LE(first->mapTo(window.root(), QPoint()).y(), barHeight + 32);
            const QImage shown = test::renderWidget(window.root(), QSize(width, 900));
            // A point at the left edge near the foot of the 900 px picture, outside the text,
            // where the page's own background would show if it painted one.
            const QPointF belowTheText(4, 890);
            EXPECT_EQ(test::colourAt(shown, belowTheText), test::colourAt(bare, belowTheText));
        }
    }
}

// At 1100 and 1600 a paragraph ran 150-200 characters a line: the texts keep to a column of
// at most 720 px, centred under the full-width app bar, and still show whole.
TEST(InformationPages, TheTextsKeepToACentredColumnOfReadableWidth) {
    using Make = std::function<TextualScreen*(QWidget * bar)>;
    const std::vector<std::pair<const char*, Make>> pages = {
        {"sobre", [](QWidget* bar) { return new SobreScreen(bar); }},
        {"termos", [](QWidget* bar) { return new TermosUsoScreen(bar); }},
        {"privacidade", [](QWidget* bar) { return new PoliticaPrivacidadeScreen(bar); }},
        {"faq", [](QWidget* bar) { return new FaqScreen(bar); }},
    };
    for (const auto& [name, make] : pages) {
        // 520 is below the 768 limit and takes the narrow checks; 1100 and 1600 are wider than the
        // column and take the centring checks.
        for (int width : {520, 1100, 1600}) {
            SCOPED_TRACE(std::string(name) + " " + std::to_string(width));
            test::ThemedWindow window(width);
            auto* bar = new QWidget;
            bar->setFixedHeight(72);
            TextualScreen* page = window.show(make(bar));
            const int pageLeft = page->mapTo(window.root(), QPoint()).x();
            // Both start at the opposite extreme, so the first text replaces them and the loop
            // ends with the edges that enclose all the texts.
            int left = width;
            int right = 0;
            for (const TavriText* text : page->texts()) {
                const QRect box(text->mapTo(window.root(), QPoint()), text->size());
                left = std::min(left, box.left());
                // QRect::right() is the last pixel inside the box, one less than left plus width.
                // A 720 px text at 190 has right() 909; adding 1 gives 910, and 910 - 190 is the
                // true width.
                right = std::max(right, box.right() + 1);
            }
            EXPECT_LE(right - left, TextualScreen::kTextColumnWidth);
            if (width > 768) {
                // The bar keeps the page's width; the widest texts fill the column under its
                // middle.
                EXPECT_GT(bar->width(), width - 24);
                // The upper limit alone would also pass for a column that had shrunk, so the
                // widest texts must come within 40 px of the full width.
                EXPECT_GE(right - left, TextualScreen::kTextColumnWidth - 40);
                const int barLeft = bar->mapTo(window.root(), QPoint()).x();
                // Compares the middle of the texts with the middle of the bar. At 1100, texts from
                // 190 to 910 have their middle at 550, as has a bar from 0 to 1100; the 24 px
                // allow for small shifts.
                EXPECT_NEAR((left + right) / 2.0, barLeft + bar->width() / 2.0, 24);
            } else {
                // Measured from the page's own left edge, so a margin around the page in the
                // window is not counted as an indent of the text.
                EXPECT_LE(left - pageLeft, 22);
            }
            // Keeping to the column must not cut a text off; an empty list means that none is
            // clipped.
            EXPECT_EQ(test::clippedTexts(window.root()), std::vector<std::string>{});
        }
    }
}

TEST(CentralConhecimento, BothPanelsStartOpenAndTheTilesOpenTheirPages) {
    test::ThemedWindow window(1300, true);
    int avaliacao = 0;
    int entendaMais = 0;
    auto* page = window.show(new CentralConhecimentoScreen(
        nullptr, [&] { ++avaliacao; }, [&] { ++entendaMais; }));
    EXPECT_TRUE(page->metodologias()->isOpen());
    EXPECT_TRUE(page->metricas()->isOpen());
    EXPECT_EQ(page->avaliacaoTile()->text(), QString::fromUtf8("Avaliação de Desempenho"));
    EXPECT_EQ(page->entendaMaisTile()->text(), QString::fromUtf8("Métricas de Internet"));
    // One tile is opened with the mouse and the other with the Return key, so both ways of
    // activating a tile are covered.
    QTest::mouseClick(page->avaliacaoTile(), Qt::LeftButton);
    page->entendaMaisTile()->setFocus();
    QTest::keyClick(page->entendaMaisTile(), Qt::Key_Return);
    // The key's effect may arrive through the event loop, so it is waited for.
    EXPECT_TRUE(test::waitUntil([&] { return entendaMais == 1; }));
    // Exactly one: the key press on the second tile must not have opened the first page again.
    EXPECT_EQ(avaliacao, 1);
    // Closing one panel leaves the other open.
    page->metodologias()->toggle();
    EXPECT_FALSE(page->metodologias()->isOpen());
    EXPECT_TRUE(page->metricas()->isOpen());
    test::saveArtefact(test::renderWidget(window.root(), QSize(1300, 500)), "central_dark");
}

TEST(FaqScreen, SixQuestionsAndARefusedLinkIsLoggedAndToldInAToast) {
    test::ThemedWindow window(700);
    test::RecordingUrlLauncher launcher;
    // Makes the launcher refuse, which is what leads to the log line and the toast.
    launcher.openAnswer = false;
    // Provided on the window's root before the page is built, so the page finds the recorder
    // instead of the real launcher.
    Provided<UrlLauncher>::provide(window.root(), &launcher);
    test::RecordingToaster toaster;
    Provided<Toaster>::provide(window.root(), &toaster);
    auto* page = window.show(new FaqScreen);
    const QStringList texts = textsOf(page);
    for (const char* question :
         {"Porque não consigo fazer a medição?",
          "Por que devo escolher um servidor específico para o teste?",
          "Como posso avaliar a qualidade do meu provedor/operadora?",
          "Quem tem acesso aos resultados dos testes?",
          "Como eu sei qual deve ser minha velocidade de Upload?",
          "Meu provedor deve entregar 100% da velocidade contratada sempre?"})
        EXPECT_TRUE(texts.contains(QString::fromUtf8(question))) << question;
    // The count is asserted because both links are used by index below.
    ASSERT_EQ(page->links().size(), 2);
    auto* link = qobject_cast<TavriText*>(page->links()[0]);
    ASSERT_NE(link, nullptr);
    EXPECT_TRUE(link->textStyle().underline);
    // Kept for comparison after the click, and taken while no link has been pressed.
    const QImage before = test::renderWidget(window.root(), QSize(700, 1400));
    test::saveArtefact(before, "faq_mobile");

    // Starts right before the click, so lines logged while the page was built do not disturb the
    // count.
    test::LogCapture log;
    QTest::mouseClick(page->links()[1], Qt::LeftButton);
    const QString address = QString::fromStdString(setting("TAVRI_FAQ_ARTICLE_URL"));
    // The address was asked for once; the refusal does not lead to a second try.
    EXPECT_EQ(launcher.opened, QStringList{address});
    const auto lines = log.recordsOf("Main");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, LogLevel::severe);
    EXPECT_NE(lines[0].message.find("Could not launch " + address.toStdString()), std::string::npos)
        << lines[0].message;
    // Whole toasts are compared, so an extra toast or another style or duration fails too. The
    // address is part of the text, which lets the user reach the article without the browser
    // having opened.
    EXPECT_EQ(toaster.shown(), (std::vector<Toast>{Toast{ToastStyle::error,
                                                         "Não foi possível abrir o navegador.",
                                                         "O artigo está em " + address,
                                                         kErrorToastDuration,
                                                         {}}}));
    // The failure is told in the toast alone: the page must look exactly as it did before the
    // click.
    EXPECT_EQ(test::renderWidget(window.root(), QSize(700, 1400)), before);
    // The toaster was declared after the window and is destroyed before it, so the window must
    // stop pointing to it first.
    Provided<Toaster>::provide(window.root(), nullptr);
}

// The design's blue reads 2.8:1 on the light page: there the links take a darker blue that
// reads, so that they still look like links; on the dark page they keep the blue.
TEST(FaqScreen, TheLinksReadOnThePageInBothThemes) {
    for (bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        test::ThemedWindow window(1300, dark, 1800);
        auto* page = window.show(new FaqScreen);
        const QImage image = test::renderWidget(window.root(), QSize(1300, 1800));
        // The ground is the theme's page colour and not a sampled pixel, so the contrast is
        // measured against the colour the page is meant to have.
        const QColor ground = QColor::fromRgba(TavriColors::colors(window.root()).pageBackground());
        ASSERT_EQ(page->links().size(), 2);
        for (QWidget* link : page->links()) {
            const QRectF box(link->mapTo(window.root(), QPoint()), link->size());
            // The link must lie within the 1800 px that were drawn, or the checks below would read
            // outside the picture.
            ASSERT_LT(box.bottom(), 1800);
            // Shows that the link was painted, as the contrast of an empty box would say nothing
            // about it.
            EXPECT_GT(test::inkOtherThan(image, ground, box).pixels, 30);
            EXPECT_GE(test::strongestContrast(image, box, ground), kMinTextContrast);
        }
        const QColor shown = qobject_cast<TavriText*>(page->links()[0])->textColor();
        // The light page may darken the blue but not change its hue by more than 2, which keeps it
        // recognisable as a link.
        EXPECT_NEAR(shown.hue(), QColor::fromRgba(FaqScreen::kLinkColor).hue(), 2);
        // On the dark page the colour needs no change, so it must be the design's blue exactly.
        if (dark) {
            EXPECT_EQ(shown, QColor::fromRgba(FaqScreen::kLinkColor));
        }
    }
}

}  // namespace
}  // namespace tavri
