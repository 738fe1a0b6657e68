/*
 * Builds the page of questions and answers from a fixed table and hands it to the TextualScreen
 * base as one list of views. Each question gives a title, an answer and, if it has one, an
 * indented block of lines. After the last question come the link lines, which are widgets of their
 * own because they can be clicked. Each link runs launchURL, which opens the article named in the
 * settings and reports a failure both on screen and as an exception in the detached task.
 */
#include "common_ui/info/textual_screen.h"
#include "common_ui/services/toaster.h"
#include "common_ui/services/url_launcher.h"
#include "common_ui/widgets/view_boxes.h"
#include "tavri_common/async/detach.h"
#include "tavri_common/settings.h"
#include "tavri_design_system/controls/general_controls.h"

#include <QVBoxLayout>

#include <stdexcept>

namespace tavri {

namespace {

constexpr int kGap = 11;

struct Question {
    const char* title;
    const char* answer;
    std::vector<const char*> block;  // lines indented under the answer
};

// Built on the first call and kept, so the returned reference stays valid. The last entry has to
// stay last: its answer ends in a colon and its block is empty, because the constructor puts the
// lines of kLinkLines right after the loop, where they complete that answer.
const std::vector<Question>& questions() {
    static const std::vector<Question> list = {
        {"Porque não consigo fazer a medição?",
         "O servidor de teste pode recusar uma medição quando muitos testes estão sendo feitos "
         "ao mesmo tempo. Nesse caso, repita a medição alguns instantes depois.",
         {}},
        {"Por que devo escolher um servidor específico para o teste?",
         "A internet é formada por muitas redes interligadas. Ao medir com um servidor "
         "distante, você testa também as redes que estão no caminho até ele. Para avaliar o seu "
         "próprio provedor, escolha um servidor próximo de você.",
         {}},
        {"Como posso avaliar a qualidade do meu provedor/operadora?",
         "Para avaliar a qualidade da sua operadora, siga estas dicas:",
         {"- Conecte-se diretamente ao modem por cabo, sem roteadores no caminho.",
          "- Feche os programas que usam a rede, o processador ou a memória.",
          "- Observe a latência, o jitter e a perda de pacotes.",
          "- Compare as velocidades de download e de upload entregues com as contratadas.",
          "- Faça testes em diferentes horários do dia."}},
        {"Quem tem acesso aos resultados dos testes?",
         "Somente você, que faz a medição. Os dados são agregados e anonimizados e podem ajudar "
         "operadoras e técnicos a encontrar problemas em uma região.",
         {}},
        {"Como eu sei qual deve ser minha velocidade de Upload?",
         "A velocidade de upload costuma ser menor que a de download: em geral, de 10% a 20% da "
         "velocidade de download contratada.",
         {}},
        {"Meu provedor deve entregar 100% da velocidade contratada sempre?",
         "O provedor não precisa entregar 100% da velocidade contratada o tempo todo. Por lei, "
         "ele deve garantir:",
         {}},
    };
    return list;
}

// Both lines lead to the same article, as launchURL takes no argument to tell them apart.
const char* const kLinkLines[] = {
    "- Uma taxa média mensal de pelo menos 80% da velocidade contratada.",
    "- Uma taxa mínima instantânea de pelo menos 40% da velocidade contratada.",
};

// The answer's block of lines, indented 16.
QWidget* indented(const QList<QWidget*>& lines) {
    return columnBox(lines, QMargins(16, 0, 0, 0));
}

}  // namespace

FaqScreen::FaqScreen(QWidget* appBar, QWidget* parent) : TextualScreen({}, appBar, parent) {
    QList<QWidget*> views;
    for (const auto& question : questions()) {
        views.append(buildTitle(QString::fromUtf8(question.title), QMargins(0, kGap, 0, kGap),
                                TextStyle::bold16));
        views.append(buildParagraph(QString::fromUtf8(question.answer)));
        QList<QWidget*> block;
        for (const char* line : question.block)
            block.append(buildParagraph(QString::fromUtf8(line)));
        // A question without lines adds no empty box between its answer and the next title.
        if (!block.isEmpty())
            views.append(indented(block));
    }
    for (const char* line : kLinkLines) {
        auto* link = new HyperlinkText(TextStyle::regular14.withColor(kLinkColor).underlined(),
                                       QString::fromUtf8(line),
                                       [this] { detachTask(launchURL(), "FaqScreen.launchURL"); });
        // The blue reads on the dark page only; on the light one a darker blue keeps it a link.
        link->setReadableOn(ColorToken::pageBackground, TavriText::GiveWay::toShade);
        links_.append(link);
    }
    views.append(indented(links_));
    addViews(views);
}

// Contains no co_await, so as a QCoro task it runs to its end within the click and uses `this`
// only while the page exists. The address is read from the settings at each click.
QCoro::Task<void> FaqScreen::launchURL() {
    const QString address = QString::fromStdString(setting("TAVRI_FAQ_ARTICLE_URL"));
    if (UrlLauncher::of(this).open(QUrl(address)))
        co_return;
    Toaster::of(this).show(this, Toast{ToastStyle::error,
                                       QStringLiteral("Não foi possível abrir o navegador."),
                                       QStringLiteral("O artigo está em %1").arg(address),
                                       kErrorToastDuration,
                                       {}});
    // Thrown after the toast is shown: the user has the address to open by hand, and the task
    // still ends as failed, under the name given to detachTask, instead of looking like a success.
    throw std::runtime_error("Could not launch " + address.toStdString());
}

}  // namespace tavri
