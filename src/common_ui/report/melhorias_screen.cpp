/*
 * Builds a fixed page of numbered, expandable tips for a better connection. The constructor does
 * all the work: it lays out an intro and a heading, then turns each entry of procedures() into a
 * panel and keeps the panels in panels_ in the same order.
 */
#include "common_ui/report/melhorias_screen.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "tavri_design_system/controls/expandable_panel_list.h"
#include "tavri_design_system/text/tavri_text.h"

namespace tavri {

// The list is built on the first call and lives until the program ends, so the returned reference
// stays valid. The order of the entries sets the numbers on the panels.
const std::vector<CardItem>& MelhoriasScreen::procedures() {
    static const std::vector<CardItem> items{
        {QStringLiteral("Fique mais próximo do roteador Wi-fi"),
         QStringLiteral("Redes Wi-Fi podem ser suscetíveis a interferências e limitações de "
                        "alcance. Aproximar-se do roteador pode melhorar a intensidade do sinal "
                        "e reduzir falhas de conexão, garantindo uma experiência mais estável.")},
        {QStringLiteral("Reinicie o roteador e o dispositivo"),
         QStringLiteral("Reiniciar o roteador pode corrigir problemas temporários na conexão "
                        "causados por falhas de software ou congestionamento. Além disso, "
                        "reiniciar o dispositivo conectado ajuda a eliminar possíveis conflitos "
                        "ou falhas na comunicação com a rede.")},
        {QStringLiteral("Considere utilizar uma conexão com fio"),
         QStringLiteral("Conexões cabeadas, como Ethernet, são mais confiáveis do que Wi-Fi em "
                        "muitos casos. Elas evitam interferências e oferecem velocidades mais "
                        "consistentes, sendo ideais para jogos online, transmissões ao vivo e "
                        "trabalho remoto.")},
        {QStringLiteral("Considere substituir seu roteador Wi-fi"),
         QStringLiteral("Roteadores antigos ou de baixa qualidade podem não oferecer suporte às "
                        "velocidades contratadas ou ter dificuldades para lidar com múltiplos "
                        "dispositivos conectados. Avalie a substituição por um modelo mais "
                        "moderno e compatível com as suas necessidades de conexão.")},
    };
    return items;
}

MelhoriasScreen::MelhoriasScreen(std::optional<ColorRef> cardColour, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("melhorias_screen"));
    setAttribute(Qt::WA_TranslucentBackground);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 16, 0, 0);
    // The column adds no spacing of its own; each gap is an explicit addSpacing, since the
    // distances differ (24 above the heading, 16 below it).
    column->setSpacing(0);
    column->setAlignment(Qt::AlignTop);
    auto* intro = new TavriText(QStringLiteral("Para melhorar sua conexão, siga os procedimentos "
                                               "para corrigir problemas típicos na rede."),
                                TextStyle::regular14);
    intro->setColorToken(ColorToken::grey10);
    column->addWidget(intro);
    column->addSpacing(24);
    auto* heading = new TavriText(QStringLiteral("Procedimentos sugeridos"), TextStyle::bold16);
    // The heading gets a layout of its own so that the 16 pixel indent applies to it and not to
    // the intro or the panels.
    auto* indent = new QHBoxLayout;
    indent->setContentsMargins(16, 0, 0, 0);
    indent->addWidget(heading);
    column->addLayout(indent);
    column->addSpacing(16);
    // Without a colour from the caller the panels use the cardSurface token.
    const ColorRef panelColour = cardColour.value_or(ColorToken::cardSurface);
    int number = 1;
    for (const CardItem& item : procedures()) {
        // The first panel already has the heading's 16 pixels above it, so a gap is added only
        // from the second on: four panels make three gaps.
        if (number > 1)
            column->addSpacing(16);
        ExpandablePanelList* panel =
            numberedPanel(number, item, false, panelColour, ColorToken::grey3);
        // panels_ only records the pointer; adding the panel to the column makes it a child of
        // this screen, which deletes it.
        panels_.append(panel);
        column->addWidget(panel);
        ++number;
    }
    // Room left over stays below the panels, not inside them.
    column->addStretch(1);
}

}  // namespace tavri
