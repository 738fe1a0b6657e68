// tavri_design_system/icons/tavri_icons: the program's icons, our own 24 × 24 SVG Tiny drawings
// in a Qt resource, addressed by the code points the screens give them, tinted when drawn.
#pragma once

#include "tavri_expert_mode/connection_type.h"

#include <QColor>
#include <QPixmap>
#include <QRectF>

#include <array>
#include <optional>
#include <string_view>

// Named only as a reference parameter below, so the forward declaration is enough and users of
// this header are spared the painter's own header.
class QPainter;

namespace tavri {

// The glyphs beside the connection types' (connection_type.h).
namespace tavri_icons {
// The values lie in Unicode's Private Use Area (U+E000 to U+F8FF), where no standard character can
// clash with them. Each constant here has a row in TavriIcons::catalogue, and its drawing is named
// by the same number in lower-case hex: U+E00E is e00e.svg. A changed value must therefore change
// the file name with it, and a new constant needs a row of its own, or asking for it counts as an
// unknown code point.
inline constexpr char32_t performanceGood = U'\uE00E';
inline constexpr char32_t download = U'\uE01D';
inline constexpr char32_t measurementTab = U'\uE023';
inline constexpr char32_t streaming = U'\uE028';
// The device's end of the latency dial; latencyEnd marks the internet's end. They are two
// drawings, so exchanging them would turn the dial's meaning round.
inline constexpr char32_t latencyStart = U'\uE040';
// For a measurement that stayed incomplete. It is kept apart from performanceBad, which states a
// finished but poor result.
inline constexpr char32_t performanceEmpty = U'\uE07C';
inline constexpr char32_t menu = U'\uE091';
inline constexpr char32_t contentProduction = U'\uE094';
inline constexpr char32_t performanceBad = U'\uE0CF';
inline constexpr char32_t placePicker = U'\uE0FF';
// The overlay's glyph. The diagnostic has noConnectionDiagnostic and the lack of internet has
// noInternet, each with its own drawing, so the three are not interchangeable.
inline constexpr char32_t noConnection = U'\uE109';
inline constexpr char32_t workAndStudy = U'\uE162';
inline constexpr char32_t latencyEnd = U'\uE183';
inline constexpr char32_t socialNetworks = U'\uE18D';
inline constexpr char32_t upload = U'\uE1B9';
inline constexpr char32_t zoomIn = U'\uE1ED';
inline constexpr char32_t save = U'\uE1F1';
inline constexpr char32_t performanceAcceptable = U'\uE1FD';
inline constexpr char32_t share = U'\uE277';
inline constexpr char32_t noConnectionDiagnostic = U'\uE2E7';
inline constexpr char32_t centreMap = U'\uE2F1';
inline constexpr char32_t info = U'\uE315';
inline constexpr char32_t noMeasurements = U'\uE317';
inline constexpr char32_t historyTab = U'\uE34D';
inline constexpr char32_t onlineGames = U'\uE352';
inline constexpr char32_t latency = U'\uE36F';
// The live reading's upload sign, a separate drawing from `upload`: a change to one leaves the
// other as it was.
inline constexpr char32_t uploadLive = U'\uE3A9';
inline constexpr char32_t openPicker = U'\uE3B3';
inline constexpr char32_t calendar = U'\uE3C4';
inline constexpr char32_t edit = U'\uE3C9';
// The one constant out of numeric order here: E3C7 stands after E3C9. The catalogue lists the two
// the other way round, by number.
inline constexpr char32_t back = U'\uE3C7';
inline constexpr char32_t jitter = U'\uE3CA';
inline constexpr char32_t loss = U'\uE3D1';
inline constexpr char32_t noInternet = U'\uE409';
inline constexpr char32_t zoomOut = U'\uE46C';
// Serves two places, the rating side tab and the expert mode hint, so a new drawing changes both.
inline constexpr char32_t hint = U'\uE471';
inline constexpr char32_t close = U'\uE485';
inline constexpr char32_t expertBadge = U'\uE49B';
// Stands in for `menu` while expert mode is on; the screen has to choose between the two, as
// neither drawing changes by itself.
inline constexpr char32_t menuExpert = U'\uE49C';
// Opens a panel, whereas `chevron` ends a menu row that leads on.
inline constexpr char32_t expandArrow = U'\uEF00';
inline constexpr char32_t server = U'\uEF01';
inline constexpr char32_t chevron = U'\uEF10';
inline constexpr char32_t copy = U'\uEF11';
}  // namespace tavri_icons

// One catalogue row. Both texts are views that own nothing: the catalogue's point at string
// literals, which live as long as the program, so a row can be copied freely. A row built from a
// temporary string would be left dangling.
struct TavriIcon {
    char32_t codePoint;
    // In Portuguese and with accented letters, so in UTF-8 its size() counts bytes, not
    // characters: "latência" has 8 letters and 9 bytes.
    std::string_view meaning;
    std::string_view file;  // a black drawing in the resource
};

// Used without an object: the members are static, so the pictures kept for pixmap() are shared by
// the whole program. The catalogue's length and row type are deduced from its rows, and a new row
// needs no count changed. Its rows ascend by the hex number in the file name, with the connection
// types' glyphs sorted in among the others.
class TavriIcons {
  public:
    // Every icon, by code point.
    static constexpr std::array catalogue{
        TavriIcon{tavri_icons::performanceGood, "desempenho bom", ":/tavri_icons/e00e.svg"},
        TavriIcon{tavri_icons::download, "download", ":/tavri_icons/e01d.svg"},
        TavriIcon{tavri_icons::measurementTab, "medição (aba)", ":/tavri_icons/e023.svg"},
        TavriIcon{tavri_icons::streaming, "streaming", ":/tavri_icons/e028.svg"},
        TavriIcon{tavri_icons::latencyStart, "início do mostrador de latência: este dispositivo",
                  ":/tavri_icons/e040.svg"},
        TavriIcon{tavri_icons::performanceEmpty, "desempenho vazio: medição incompleta",
                  ":/tavri_icons/e07c.svg"},
        TavriIcon{tavri_icons::menu, "menu", ":/tavri_icons/e091.svg"},
        TavriIcon{tavri_icons::contentProduction, "produção de conteúdo", ":/tavri_icons/e094.svg"},
        TavriIcon{tavri_icons::performanceBad, "desempenho ruim", ":/tavri_icons/e0cf.svg"},
        TavriIcon{tavri_icons::placePicker, "escolher um lugar", ":/tavri_icons/e0ff.svg"},
        TavriIcon{tavri_icons::noConnection, "sem conexão (sobreposição)",
                  ":/tavri_icons/e109.svg"},
        TavriIcon{tavri_icons::workAndStudy, "trabalho e estudo", ":/tavri_icons/e162.svg"},
        TavriIcon{tavri_icons::latencyEnd, "fim do mostrador de latência: a internet",
                  ":/tavri_icons/e183.svg"},
        TavriIcon{tavri_icons::socialNetworks, "redes sociais", ":/tavri_icons/e18d.svg"},
        TavriIcon{tavri_icons::upload, "upload", ":/tavri_icons/e1b9.svg"},
        TavriIcon{tavri_icons::zoomIn, "aproximar", ":/tavri_icons/e1ed.svg"},
        TavriIcon{tavri_icons::save, "salvar", ":/tavri_icons/e1f1.svg"},
        TavriIcon{tavri_icons::performanceAcceptable, "desempenho aceitável",
                  ":/tavri_icons/e1fd.svg"},
        TavriIcon{tavri_icons::wifi, "Wi-Fi", ":/tavri_icons/e209.svg"},
        TavriIcon{tavri_icons::share, "compartilhar", ":/tavri_icons/e277.svg"},
        TavriIcon{tavri_icons::noConnectionDiagnostic, "sem conexão (diagnóstico)",
                  ":/tavri_icons/e2e7.svg"},
        TavriIcon{tavri_icons::centreMap, "centralizar o mapa", ":/tavri_icons/e2f1.svg"},
        TavriIcon{tavri_icons::info, "informação", ":/tavri_icons/e315.svg"},
        TavriIcon{tavri_icons::noMeasurements, "nenhuma medição no período",
                  ":/tavri_icons/e317.svg"},
        TavriIcon{tavri_icons::historyTab, "histórico (aba)", ":/tavri_icons/e34d.svg"},
        TavriIcon{tavri_icons::onlineGames, "jogos online", ":/tavri_icons/e352.svg"},
        TavriIcon{tavri_icons::latency, "latência", ":/tavri_icons/e36f.svg"},
        TavriIcon{tavri_icons::uploadLive, "upload (leitura ao vivo)", ":/tavri_icons/e3a9.svg"},
        TavriIcon{tavri_icons::openPicker, "abrir o seletor de período", ":/tavri_icons/e3b3.svg"},
        TavriIcon{tavri_icons::calendar, "calendário, data da medição", ":/tavri_icons/e3c4.svg"},
        TavriIcon{tavri_icons::back, "voltar", ":/tavri_icons/e3c7.svg"},
        TavriIcon{tavri_icons::edit, "editar (o nome de um local)", ":/tavri_icons/e3c9.svg"},
        TavriIcon{tavri_icons::jitter, "jitter", ":/tavri_icons/e3ca.svg"},
        TavriIcon{tavri_icons::loss, "perda de pacotes", ":/tavri_icons/e3d1.svg"},
        TavriIcon{tavri_icons::mobile, "rede móvel", ":/tavri_icons/e401.svg"},
        TavriIcon{tavri_icons::noInternet, "sem internet", ":/tavri_icons/e409.svg"},
        TavriIcon{tavri_icons::zoomOut, "afastar", ":/tavri_icons/e46c.svg"},
        TavriIcon{tavri_icons::hint, "avaliação (aba lateral), dica do modo expert",
                  ":/tavri_icons/e471.svg"},
        TavriIcon{tavri_icons::close, "fechar", ":/tavri_icons/e485.svg"},
        TavriIcon{tavri_icons::ethernet, "ethernet", ":/tavri_icons/e498.svg"},
        TavriIcon{tavri_icons::mobile4g, "rede móvel 4G", ":/tavri_icons/e499.svg"},
        TavriIcon{tavri_icons::mobile5g, "rede móvel 5G", ":/tavri_icons/e49a.svg"},
        TavriIcon{tavri_icons::expertBadge, "selo expert", ":/tavri_icons/e49b.svg"},
        TavriIcon{tavri_icons::menuExpert, "menu com o modo expert ligado",
                  ":/tavri_icons/e49c.svg"},
        TavriIcon{tavri_icons::mobile3g, "rede móvel 3G", ":/tavri_icons/e49d.svg"},
        TavriIcon{tavri_icons::expandArrow, "abrir um painel", ":/tavri_icons/ef00.svg"},
        TavriIcon{tavri_icons::server, "servidor", ":/tavri_icons/ef01.svg"},
        TavriIcon{tavri_icons::chevron, "abrir (fim de uma linha do menu)",
                  ":/tavri_icons/ef10.svg"},
        TavriIcon{tavri_icons::copy, "copiar", ":/tavri_icons/ef11.svg"},
    };

    // The result is a pointer into static data, so the caller never deletes it. The type allows
    // null: check it before reading a row for a code point that may not be in the catalogue.
    static const TavriIcon* find(char32_t codePoint);

    // Draws the icon filling `box` in `colour`. An unknown code point draws nothing and
    // logs one WARNING (logger "TavriIcons") the first time it is asked for.
    static void paint(QPainter& painter, char32_t glyph, const QRectF& box, const QColor& colour);
    // The icon at `size` × `size` logical pixels in `colour`, for a screen of pixel
    // ratio `dpr`; made once per combination. Null for an unknown code point.
    static QPixmap pixmap(char32_t glyph, int size, const QColor& colour, double dpr = 1.0);

    // The pictures kept for pixmap(), in bytes of pixel data, and the most they may hold.
    static constexpr qsizetype kCacheLimitBytes = 4 * 1024 * 1024;
    // Compare with kCacheLimitBytes, 4,194,304 bytes. At 4 bytes a pixel, a 24 × 24 icon for a
    // screen of ratio 2 holds 48 × 48 × 4 = 9,216 bytes, so about 455 such pictures fit. Size,
    // colour and ratio each multiply the pictures made.
    static qsizetype cachedBytes();
};

}  // namespace tavri
