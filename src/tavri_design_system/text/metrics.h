// tavri_design_system/text/metrics: the fixed vocabulary the screens speak about a measurement
// in: the five headline metrics, the six metrics under load, the four performance classes,
// the two video qualities and the five activities with the thresholds that rate a value
// for each of them.
//
// Every member carries constant display data in its EnumTable row; the free functions
// below read it (title(Metrics::download), label(Performance::good), ...), and enumText
// gives the log form ("Metrics.download").
#pragma once

#include "tavri_common/enums.h"
#include "tavri_common/measurement_records.h"
#include "tavri_design_system/icons/tavri_icons.h"
#include "tavri_design_system/tokens/color_tokens.h"

#include <QColor>
#include <QString>

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

// The declarations below take only a pointer, so the widget header is not needed here.
class QWidget;

namespace tavri {

// ---------------------------------------------------------------------------------------
// SubMetrics: a metric measured while the line is loaded.

enum class SubMetrics {
    // Upload comes before download in this enumeration, while the lists for rtt and jitter below
    // put download first. The table rows must follow the order used here.
    rttUnderUpload,
    rttUnderDownload,
    jitterUnderUpload,
    jitterUnderDownload,
    // The sub-metric conversion of a stored measurement gives no entry under this key, so a lookup
    // in its result returns null.
    lossUnderUpload,
    // One figure for both directions: the conversion fills it only when download and upload both
    // have a value.
    lossUnderLoad,
};

namespace metrics_detail {
// The table rows keep spans into these arrays rather than copies, so the arrays need to live as
// long as the program.
inline constexpr std::array<std::string_view, 1> millisecondUnits{"ms"};
inline constexpr std::array<std::string_view, 1> percentUnits{"%"};
// The position matters: the download and upload rows name their default unit by index, and index 1
// is "Mbps". Inserting a unit in front would silently change the default.
inline constexpr std::array<std::string_view, 3> bandwidthUnits{"Kbps", "Mbps", "Gbps"};
}  // namespace metrics_detail

// The constant display data of one sub-metric. The views and the span own nothing; they point at
// literals and at the arrays above.
struct SubMetricsRow {
    // Ties the row to its enumerator, which is what makes a check of the row order possible.
    SubMetrics value;
    // The enumerator's spelling, for the log form; the text meant for the screen is in label.
    std::string_view name;
    std::string_view label;
    std::span<const std::string_view> units;
};

// Specialising EnumTable is what makes enumRow work for this enumeration, and with it the
// accessors below.
template <>
struct EnumTable<SubMetrics> {
    using Row = SubMetricsRow;
    static constexpr std::string_view typeName = "SubMetrics";
    // The array takes its length from the rows written here, so a new enumerator needs its own
    // row, at the same position.
    static constexpr std::array rows{
        Row{SubMetrics::rttUnderUpload, "rttUnderUpload", "com Upload",
            metrics_detail::millisecondUnits},
        Row{SubMetrics::rttUnderDownload, "rttUnderDownload", "com Download",
            metrics_detail::millisecondUnits},
        Row{SubMetrics::jitterUnderUpload, "jitterUnderUpload", "com Upload",
            metrics_detail::millisecondUnits},
        Row{SubMetrics::jitterUnderDownload, "jitterUnderDownload", "com Download",
            metrics_detail::millisecondUnits},
        Row{SubMetrics::lossUnderUpload, "lossUnderUpload", "com Upload",
            metrics_detail::percentUnits},
        Row{SubMetrics::lossUnderLoad, "lossUnderLoad", "com carga", metrics_detail::percentUnits},
    };
};

// Not unique: rttUnderUpload, jitterUnderUpload and lossUnderUpload all give "com Upload". The
// text needs its parent metric beside it and cannot serve as a key.
constexpr std::string_view label(SubMetrics s) {
    return enumRow(s).label;
}
constexpr std::span<const std::string_view> units(SubMetrics s) {
    return enumRow(s).units;
}

// ---------------------------------------------------------------------------------------
// Metrics: the five headline metrics of a measurement.

enum class Metrics { download, upload, rtt, jitter, loss };

namespace metrics_detail {
// The order of a list is the order its readers receive, here download before upload. These arrays
// stand before the Metrics table because its rows take spans into them.
inline constexpr std::array<SubMetrics, 2> rttSubMetrics{SubMetrics::rttUnderDownload,
                                                         SubMetrics::rttUnderUpload};
inline constexpr std::array<SubMetrics, 2> jitterSubMetrics{SubMetrics::jitterUnderDownload,
                                                            SubMetrics::jitterUnderUpload};
// The combined figure comes first. A reader of this list has to cope with lossUnderUpload having
// no entry in the converted values.
inline constexpr std::array<SubMetrics, 2> lossSubMetrics{SubMetrics::lossUnderLoad,
                                                          SubMetrics::lossUnderUpload};
}  // namespace metrics_detail

// The constant display data of one headline metric. Rows are filled by position, so adding or
// moving a field means changing every row; two neighbouring texts that are swapped would still
// compile.
struct MetricsRow {
    Metrics value;
    std::string_view name;
    std::string_view title;
    // Present for rtt, jitter and loss, the metrics that also have figures under load, to mark the
    // headline value as the unloaded one. Download and upload have none.
    std::optional<std::string_view> qualifier;
    std::string_view description;
    std::string_view subtitle;
    char32_t icon;  // a glyph of TavriIcons
    // Never empty in the rows below, which defaultUnit relies on.
    std::span<const std::string_view> units;
    // Must be less than the number of units. It is 1 for the three bandwidth units and 0 where
    // there is a single unit.
    std::size_t defaultUnitIndex;
    std::string_view videoFile;  // on the download server, see videoUrl
    // Runs from 0 to 4, at present in the same sequence as the enumeration, but kept as a separate
    // number.
    int order;
    std::string_view longTitle;
    // Carries its unit inside the text, so it does not follow defaultUnitIndex: a change of
    // default unit has to be made here too.
    std::string_view axisLabel;
    // Empty for download and upload, which have no metric of their own under load.
    std::span<const SubMetrics> subMetrics;
};

// The position of a metric here is also its position in the threshold arrays, which are indexed by
// enumerator. Reordering the enumeration therefore means reordering thresholdRow as well.
template <>
struct EnumTable<Metrics> {
    using Row = MetricsRow;
    static constexpr std::string_view typeName = "Metrics";
    // Neighbouring string literals are joined with nothing between them, so each piece of a
    // description needs its own blank at the break. The number after the units is
    // defaultUnitIndex, and the one after the video file is order.
    static constexpr std::array rows{
        Row{Metrics::download,
            "download",
            "Download",
            std::nullopt,
            "A métrica \"download\" mede a velocidade de transferência de dados da internet "
            "para seu dispositivo, em Mbit/s ou Mb/s. É crucial para streaming, downloads e "
            "navegação. Avalia a qualidade da conexão.",
            "Recebimento de dados",
            tavri_icons::download,
            metrics_detail::bandwidthUnits,
            1,
            "download.mkv",
            0,
            "Velocidade de Download",
            "Vazão (Mbps)",
            {}},
        Row{Metrics::upload,
            "upload",
            "Upload",
            std::nullopt,
            "A métrica \"upload\" mede a velocidade de envio de dados do seu dispositivo "
            "para a internet, em Mbit/s ou Mb/s. É crucial para enviar arquivos, "
            "videoconferências e jogos online.",
            "Envio de dados",
            tavri_icons::upload,
            metrics_detail::bandwidthUnits,
            1,
            "upload.mkv",
            1,
            "Velocidade de Upload",
            "Vazão (Mbps)",
            {}},
        Row{Metrics::rtt, "rtt", "Latência", "(sem carga)",
            "A métrica \"latência\", ou latência bidirecional, mede o tempo que um pacote de "
            "dados (mensagem) leva para ir do seu dispositivo (celular, computador,...) ao "
            "destino final (servidor de medição) e voltar, em milissegundos (ms). É crucial "
            "para a resposta rápida em jogos online, videoconferências e navegação. Avalia a "
            "rapidez da conexão.",
            "Tempo de resposta", tavri_icons::latency, metrics_detail::millisecondUnits, 0,
            "latencia.mkv", 2, "Latência", "RTT (ms)", metrics_detail::rttSubMetrics},
        Row{Metrics::jitter, "jitter", "Jitter", "(sem carga)",
            "A métrica \"jitter\" mede a variação do tempo de atraso dos pacotes de dados na "
            "rede, em milissegundos (ms). Isto quer dizer que ela verifica o quanto a "
            "latência unidirecional varia na transmissão de um pacote em relação a outro. O "
            "ideal é que este valor esteja próximo de zero. É crucial para a qualidade de "
            "videoconferências, chamadas VoIP e jogos online. Avalia a estabilidade da "
            "conexão.",
            "Variação de atraso", tavri_icons::jitter, metrics_detail::millisecondUnits, 0,
            "jitter.mkv", 3, "Jitter", "RTT (ms)", metrics_detail::jitterSubMetrics},
        Row{Metrics::loss, "loss", "Perda", "(sem carga)",
            "A métrica \"perda\" mede a porcentagem de pacotes de dados que se perdem "
            "durante a transmissão na rede. É crucial para a qualidade de videoconferências, "
            "jogos online e streaming. Avalia a eficiência da conexão.",
            "Dados não entregues", tavri_icons::loss, metrics_detail::percentUnits, 0,
            "perda_pacote.mkv", 4, "Perda de Pacotes", "Perda (%)", metrics_detail::lossSubMetrics},
    };
};

constexpr std::string_view title(Metrics m) {
    return enumRow(m).title;
}
// A caller must handle the empty case; download and upload return no text here.
constexpr std::optional<std::string_view> qualifier(Metrics m) {
    return enumRow(m).qualifier;
}
constexpr std::string_view description(Metrics m) {
    return enumRow(m).description;
}
constexpr std::string_view subtitle(Metrics m) {
    return enumRow(m).subtitle;
}
constexpr char32_t icon(Metrics m) {
    return enumRow(m).icon;
}
constexpr std::span<const std::string_view> units(Metrics m) {
    return enumRow(m).units;
}
constexpr std::size_t defaultUnitIndex(Metrics m) {
    return enumRow(m).defaultUnitIndex;
}
// The unit shown beside the metric's value and in its threshold labels.
constexpr std::string_view defaultUnit(Metrics m) {
    // There is no range check, so the row has to be right: for download, index 1 of "Kbps",
    // "Mbps", "Gbps" gives "Mbps".
    return units(m)[defaultUnitIndex(m)];
}
constexpr int order(Metrics m) {
    return enumRow(m).order;
}
constexpr std::string_view longTitle(Metrics m) {
    return enumRow(m).longTitle;
}
constexpr std::string_view axisLabel(Metrics m) {
    return enumRow(m).axisLabel;
}
// Can be an empty span, so test it before taking the first element.
constexpr std::span<const SubMetrics> subMetrics(Metrics m) {
    return enumRow(m).subMetrics;
}
// The metric's explanatory video on the download server (TAVRI_DOWNLOAD_BASE_URL).
std::string videoUrl(Metrics m);

// ---------------------------------------------------------------------------------------
// Performance: the class a value gets for an activity.

enum class Performance { bad, acceptable, empty, good };

// The constant data of one class. It names colour tokens instead of colours, so the same row
// serves whichever token set is passed in when the colour is resolved.
struct PerformanceRow {
    Performance value;
    std::string_view name;
    std::string_view label;
    // Grows as the class gets worse: good 0, empty 1, acceptable 2, bad 3. A comparison by weight
    // thus puts a missing value above good but below acceptable, which differs from the
    // enumeration order.
    int weight;
    ColorToken color;
    // The empty class uses the same token here as for its colour, so a text in the one on a fill
    // of the other would not be visible.
    ColorToken background;
};

template <>
struct EnumTable<Performance> {
    using Row = PerformanceRow;
    static constexpr std::string_view typeName = "Performance";
    static constexpr std::array rows{
        Row{Performance::bad, "bad", "Ruim", 3, ColorToken::errorRed, ColorToken::errorBg},
        Row{Performance::acceptable, "acceptable", "Aceitável", 2, ColorToken::warningYellow,
            ColorToken::warningBg},
        Row{Performance::empty, "empty", "Vazio", 1, ColorToken::grey5, ColorToken::grey5},
        Row{Performance::good, "good", "Bom", 0, ColorToken::successGreen, ColorToken::successBg},
    };
};

constexpr std::string_view label(Performance p) {
    return enumRow(p).label;
}
// Compare classes through this number, not through the enumerators: as an enumerator, empty stands
// between acceptable and good.
constexpr int weight(Performance p) {
    return enumRow(p).weight;
}
constexpr ColorToken colorToken(Performance p) {
    return enumRow(p).color;
}
constexpr ColorToken backgroundToken(Performance p) {
    return enumRow(p).background;
}

// The class's colours in a token set, and in the set `widget` paints with.
QColor getPerformanceColor(Performance p, const FigmaThemeVariables& tokens);
QColor getPerformanceColorBackground(Performance p, const FigmaThemeVariables& tokens);
// Looks up the widget's token set and hands it to the overload above. The result is a plain
// colour, so it does not change by itself when the widget's set does; ask again then.
QColor getPerformanceColor(Performance p, const QWidget* widget);
QColor getPerformanceColorBackground(Performance p, const QWidget* widget);

// ---------------------------------------------------------------------------------------
// VideoQuality: the resolution a streaming verdict assumes.

enum class VideoQuality { hd, uhd_4k };

// The constant data of one resolution, with its place in the choice kept apart from its place in
// the enumeration.
struct VideoQualityRow {
    VideoQuality value;
    std::string_view name;
    // Zero has a second meaning: defaultVideoQuality picks the quality whose order is 0. Giving
    // another row the 0 changes the preselection as well as the order.
    int order;
    std::string_view label;
};

template <>
struct EnumTable<VideoQuality> {
    using Row = VideoQualityRow;
    static constexpr std::string_view typeName = "VideoQuality";
    // Rows follow the enumeration, hd first, although uhd_4k has the lower order number.
    static constexpr std::array rows{
        Row{VideoQuality::hd, "hd", 1, "HD"},
        Row{VideoQuality::uhd_4k, "uhd_4k", 0, "4K"},
    };
};

constexpr int order(VideoQuality q) {
    return enumRow(q).order;
}
constexpr std::string_view label(VideoQuality q) {
    return enumRow(q).label;
}

// The texts a segmented choice shows for its values.
QString segmentText(VideoQuality q);
// Gives the family's own label as a QString, so both kinds of choice can be served by one
// overloaded name.
QString segmentText(IpFamily family);

// ---------------------------------------------------------------------------------------
// Rating one value.

struct MetricsPerformanceThreshold {
    // Where acceptable begins when higher is better; when lower is better, values under it are
    // good. Bounds are in the metric's default unit: Mbps, ms or %.
    double lower = 0;
    // Where good begins when higher is better, and where bad begins when lower is better. It
    // should not be less than lower, or the acceptable range would be empty.
    double upper = 0;
    // Decides the direction and also which class owns a bound: the better class when true, the
    // worse class when false.
    bool higherIsBetter = false;

    // The class of `value`, a display value of `metric`: empty for a placeholder or a
    // text that is not a finite number; bandwidth is compared in Mbps. Never fails.
    Performance getPerformance(const MetricValue& value, Metrics metric) const;

    // Compares the bounds as exact doubles, with no tolerance.
    bool operator==(const MetricsPerformanceThreshold&) const = default;
};

// The thresholds of one activity for one video quality (none for the activities whose
// verdict does not depend on one), per metric in the order of Metrics.
struct VideoQualityThresholds {
    // An empty value is a key of its own, matched only by a request without a quality.
    std::optional<VideoQuality> videoQuality;
    // One slot for each of the five metrics. A further metric needs a larger array and another
    // argument in thresholdRow.
    std::array<MetricsPerformanceThreshold, 5> byMetric;

    constexpr const MetricsPerformanceThreshold& of(Metrics m) const {
        // The enumerator's position is the array index. The reference points into this object and
        // must not outlive it.
        return byMetric[enumIndex(m)];
    }
};

// The sentence shown for one class of one activity. A pair rather than a bare text, so that
// verdict can search by class and does not depend on the order of the entries.
struct PerformanceVerdict {
    Performance performance;
    std::string_view text;
};

// ---------------------------------------------------------------------------------------
// ActivitiesPerformance: what a user does with the connection, with the thresholds that
// rate a measurement for it.

enum class ActivitiesPerformance {
    // The rows of the table must follow this order; the order on screen comes from their order
    // field.
    jogosOnline,
    streaming,
    producaoConteudo,
    trabalhoEstudo,
    redesSociais,
};

namespace metrics_detail {

// Download and upload are better when higher, the others when lower.
constexpr VideoQualityThresholds thresholdRow(std::optional<VideoQuality> quality,
                                              std::array<double, 2> download,
                                              std::array<double, 2> upload,
                                              std::array<double, 2> rtt,
                                              std::array<double, 2> jitter,
                                              std::array<double, 2> loss) {
    // The first number of each pair becomes lower and the second becomes upper, in either
    // direction. A download pair of 15 and 45 is bad below 15 Mbps, acceptable from 15 to just
    // under 45, and good from 45; an rtt pair of 40 and 80 is good below 40 ms and bad from 80.
    return {quality,
            {MetricsPerformanceThreshold{download[0], download[1], true},
             MetricsPerformanceThreshold{upload[0], upload[1], true},
             MetricsPerformanceThreshold{rtt[0], rtt[1], false},
             MetricsPerformanceThreshold{jitter[0], jitter[1], false},
             MetricsPerformanceThreshold{loss[0], loss[1], false}}};
}

// By example, 50 Mbps of download is good, 3 Mbps of upload is acceptable and a latency of 85 ms
// is bad. Each metric is rated separately.
inline constexpr std::array jogosOnlineThresholds{
    thresholdRow(std::nullopt, {15, 45}, {2, 5}, {40, 80}, {10, 30}, {0.1, 1})};
// The two entries differ in the download pair alone. A download of 22 Mbps is good for hd, where
// good starts at 10, but acceptable for uhd_4k, where it starts at 25.
inline constexpr std::array streamingThresholds{
    thresholdRow(VideoQuality::hd, {5, 10}, {0.5, 1}, {100, 300}, {30, 50}, {0.5, 2}),
    thresholdRow(VideoQuality::uhd_4k, {20, 25}, {0.5, 1}, {100, 300}, {30, 50}, {0.5, 2})};
// Download and upload share one pair, so 300 Mbps is acceptable in either direction.
inline constexpr std::array producaoConteudoThresholds{
    thresholdRow(std::nullopt, {200, 400}, {200, 400}, {30, 60}, {30, 50}, {0, 0.1})};
// Bounds may have a fraction: 2.5 Mbps of download is already acceptable, while upload becomes
// acceptable at 3.
inline constexpr std::array trabalhoEstudoThresholds{
    thresholdRow(std::nullopt, {2.5, 4}, {3, 4}, {50, 100}, {30, 50}, {0.5, 1})};
// The direction matters here: 4 Mbps is acceptable as download but still bad as upload, whose
// acceptable range starts at 5.
inline constexpr std::array redesSociaisThresholds{
    thresholdRow(std::nullopt, {2, 5}, {5, 10}, {100, 150}, {30, 50}, {0.5, 1})};

// Has an entry for bad, acceptable and good. The class empty is left out on purpose of the lookup:
// verdict then returns no text.
inline constexpr std::array jogosOnlineVerdicts{
    PerformanceVerdict{
        Performance::bad,
        "Praticamente inviável, com atrasos significativos, desconexões frequentes e "
        "falhas no sincronismo, comprometendo a experiência."},
    PerformanceVerdict{
        Performance::acceptable,
        "Atrasos ocasionais, pequenos \"lag spikes\" ou qualidade reduzida em chats de "
        "voz. Tolerável para jogos casuais, mas não ideal para competições."},
    PerformanceVerdict{
        Performance::good,
        "Os jogos online funcionam com resposta imediata, sem \"lag\" perceptível, com "
        "estabilidade e chat de voz/recursos online funcionando sem cortes."},
};
// One set serves both video qualities. The quality changes which class a value reaches, not the
// sentence shown for that class.
inline constexpr std::array streamingVerdicts{
    PerformanceVerdict{Performance::bad,
                       "O streaming fica comprometido, com interrupções frequentes e prolongadas e "
                       "qualidade muito instável, prejudicando a experiência."},
    PerformanceVerdict{
        Performance::acceptable,
        "O streaming é funcional, mas pode ter pequenas interrupções ou queda momentânea "
        "de qualidade, com buffering ocasional."},
    PerformanceVerdict{Performance::good,
                       "O streaming ocorre de forma contínua, com carregamento rápido e qualidade "
                       "estável sem interrupções."},
};
inline constexpr std::array producaoConteudoVerdicts{
    PerformanceVerdict{
        Performance::bad,
        "A produção de conteúdo é severamente comprometida, com uploads/downloads muito "
        "lentos, travamento frequente em streaming e falhas em colaboração em tempo real."},
    PerformanceVerdict{
        Performance::acceptable,
        "A produção de conteúdo é funcional, mas pode apresentar atrasos em "
        "uploads/downloads e travamento na colaboração em tempo real. Tolerável para "
        "criadores ocasionais ou menos exigentes."},
    PerformanceVerdict{
        Performance::good,
        "A produção de conteúdo é eficiente, com uploads/downloads rápidos de arquivos "
        "grandes e colaboração em tempo real sem interrupções. Ideal para criadores de "
        "vídeos, podcasters e editores profissionais."},
};
inline constexpr std::array trabalhoEstudoVerdicts{
    PerformanceVerdict{
        Performance::bad,
        "Desempenho comprometido para atividades ao vivo: chamadas instáveis, cortes e "
        "falhas de áudio ou vídeo, compartilhamento de tela lento, atraso na edição de "
        "documentos e acesso demorado a conteúdos Web. Impacta diretamente na "
        "produtividade e no aprendizado."},
    PerformanceVerdict{
        Performance::acceptable,
        "Experiência funcional, porém com potencial oscilação na qualidade de "
        "áudio/vídeo, atraso na edição de arquivos e demora no acesso a conteúdos Web. É "
        "tolerável principalmente para atividades assíncronas, mas pode atrapalhar a "
        "interação ao vivo."},
    PerformanceVerdict{Performance::good,
                       "Experiência fluída com áudio e vídeo estável, compartilhamento de tela sem "
                       "travamento, edição sem atraso e acesso rápido a conteúdos web."},
};
inline constexpr std::array redesSociaisVerdicts{
    PerformanceVerdict{Performance::bad,
                       "Redes sociais com desempenho severamente comprometido, com carregamentos "
                       "lentos, interrupções frequentes e qualidade inaceitável."},
    PerformanceVerdict{
        Performance::acceptable,
        "Redes sociais são utilizáveis, porém com carregamentos mais lentos, buffering "
        "ocasional ou qualidade reduzida. É tolerável para a maioria dos usos."},
    PerformanceVerdict{
        Performance::good,
        "Redes sociais operam sem interrupções, com carregamento rápido, transmissões "
        "fluídas, vídeos de alta qualidade e publicações/envios sem atraso."},
};

}  // namespace metrics_detail

// The constant data of one activity. Thresholds and verdicts are spans over the arrays above,
// which lets streaming have two threshold entries and the others one in the same row type.
struct ActivitiesPerformanceRow {
    ActivitiesPerformance value;
    // Matches the enumerator's spelling and goes into the log form; label is the text for the
    // screen.
    std::string_view name;
    std::string_view label;
    // In insertion order; the inner thresholds in the order of Metrics.
    std::span<const VideoQualityThresholds> thresholds;
    // bad, acceptable and good, in that order; empty has no verdict.
    std::span<const PerformanceVerdict> verdicts;
    char32_t icon;  // a glyph of TavriIcons
    int order;      // display position
    std::string_view description;
};

template <>
struct EnumTable<ActivitiesPerformance> {
    using Row = ActivitiesPerformanceRow;
    static constexpr std::string_view typeName = "ActivitiesPerformance";
    // The arrays above convert to spans here without being copied. The number after the icon is
    // the display position; activitiesInDisplayOrder sorts by it, so adding an activity in the
    // middle of the screen means renumbering the ones after it.
    static constexpr std::array rows{
        Row{ActivitiesPerformance::jogosOnline, "jogosOnline", "Jogos online",
            metrics_detail::jogosOnlineThresholds, metrics_detail::jogosOnlineVerdicts,
            tavri_icons::onlineGames, 3,
            "Jogos que envolvem mais de um jogador e em tempo real, incluindo chat de voz. A "
            "atividade demanda resposta rápida e estabilidade, ou seja, latência e jitters "
            "baixos e perda mínima. Esta avaliação inclui jogos renderizados em nuvem como "
            "Nvidia Geforce NOW, com demanda maior de download."},
        Row{ActivitiesPerformance::streaming, "streaming", "Streaming",
            metrics_detail::streamingThresholds, metrics_detail::streamingVerdicts,
            tavri_icons::streaming, 0,
            "Transmissão de vídeos de plataformas como YouTube, Netflix, Twitch e outros. "
            "Depende principalmente de velocidade estável de download. A largura de banda "
            "necessária varia com a resolução (HD/4K) e entre plataformas em função da "
            "codificação de conteúdo utilizada por estas."},
        Row{ActivitiesPerformance::producaoConteudo, "producaoConteudo", "Produção de conteúdo",
            metrics_detail::producaoConteudoThresholds, metrics_detail::producaoConteudoVerdicts,
            tavri_icons::contentProduction, 4,
            // Two blanks after "de", as the text has always been shown.
            "Envio/recebimento de arquivos grandes e em formato RAW, principalmente vídeos e "
            "imagens em alta resolução (até 8K), além de lives, backup em nuvem e "
            "colaboração em tempo real. Depende principalmente de  upload/download alto e "
            "estável."},
        Row{ActivitiesPerformance::trabalhoEstudo, "trabalhoEstudo", "Trabalho e Estudo",
            metrics_detail::trabalhoEstudoThresholds, metrics_detail::trabalhoEstudoVerdicts,
            tavri_icons::workAndStudy, 1,
            "Inclui vídeo chamada, compartilhamento de tela, edição de documentos, envio e "
            "recebimento de arquivos e navegação Web. Depende principalmente de velocidades "
            "estáveis de download e de upload para a transmissão de vídeo e de latência "
            "baixa para a interação ao vivo. Esta avaliação assume video chamadas em "
            "resolução HD."},
        Row{ActivitiesPerformance::redesSociais, "redesSociais", "Redes sociais",
            metrics_detail::redesSociaisThresholds, metrics_detail::redesSociaisVerdicts,
            tavri_icons::socialNetworks, 2,
            "Uso de plataformas com navegação por feed, visualização de fotos, vídeos, "
            "Stories/Reels/Shorts, transmissões ocasionais e troca de mensagens. Depende "
            "principalmente do download para a maior parte das funções das plataformas, "
            "considerando que a publicação ocorre de forma assíncrona. Depende do upload "
            "para a transmissão ao vivo."},
    };
};

constexpr std::string_view label(ActivitiesPerformance a) {
    return enumRow(a).label;
}
// Has at least one entry for each activity in the table: two for streaming, keyed by quality, and
// one without a quality for the others.
constexpr std::span<const VideoQualityThresholds> thresholds(ActivitiesPerformance a) {
    return enumRow(a).thresholds;
}
// There is no entry for empty, so do not index this by Performance; use verdict, which searches.
constexpr std::span<const PerformanceVerdict> verdicts(ActivitiesPerformance a) {
    return enumRow(a).verdicts;
}
constexpr char32_t icon(ActivitiesPerformance a) {
    return enumRow(a).icon;
}
// Give each activity its own number: two activities with the same one would be placed by
// enumeration order.
constexpr int order(ActivitiesPerformance a) {
    return enumRow(a).order;
}
constexpr std::string_view description(ActivitiesPerformance a) {
    return enumRow(a).description;
}

// The verdict the activity shows for a class; none for `empty`.
std::optional<std::string_view> verdict(ActivitiesPerformance a, Performance p);

// The activities in display order (`order`).
std::array<ActivitiesPerformance, 5> activitiesInDisplayOrder();

// The activity's threshold for the metric under the video quality: none when the activity
// has no thresholds for that quality (every activity but streaming has them only for none).
std::optional<MetricsPerformanceThreshold> thresholdFor(ActivitiesPerformance a,
                                                        std::optional<VideoQuality> quality,
                                                        Metrics metric);

// The quality preselected for the activity: its first key whose `order` is 0 (uhd_4k for
// streaming); none for the activities whose only key is no quality.
std::optional<VideoQuality> defaultVideoQuality(ActivitiesPerformance a);

// A row that is out of step with its enumerator stops the build here instead of giving one member
// the texts of another at run time. A new enumeration with a table needs its own line.
static_assert(enum_detail::rowsInOrder<SubMetrics>());
static_assert(enum_detail::rowsInOrder<Metrics>());
static_assert(enum_detail::rowsInOrder<Performance>());
static_assert(enum_detail::rowsInOrder<VideoQuality>());
static_assert(enum_detail::rowsInOrder<ActivitiesPerformance>());

}  // namespace tavri
