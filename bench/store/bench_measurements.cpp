/*
 * Builds a synthetic measurement from an index and the caller's random engine. The index fixes the
 * time, the place and the SSID, and the engine supplies the varying figures, so the same index and
 * engine state give the same record. Each figure is one more draw, so moving or adding a draw
 * changes those after it.
 */
#include "bench_measurements.h"

#include "tavri_common/number.h"

namespace tavri::bench {

TavriMeasurementEntity makeMeasurement(std::mt19937& random, int index) {
    static const double places[][2] = {
        {-23.55, -46.63}, {-22.90, -43.17}, {-15.79, -47.88}, {-30.03, -51.22}};
    std::uniform_real_distribution<double> jitter(-0.01, 0.01);
    std::uniform_real_distribution<double> value(1, 100);
    TavriMeasurementEntity m;
    m.dataMedicao = DateTime::utcFromMillis(kFirstMillis + int64_t{index} * kSpacingMillis);
    m.dataCollector = m.dataMedicao;
    m.downloadBps = value(random) * 1e6;
    m.uploadBps = value(random) * 1e6;
    m.latenciaMs = value(random);
    m.jitterMs = value(random) / 10;
    m.perdaPacotesPercentual = 0;
    m.latenciaV6Ms = value(random);
    m.provedor = "Provedor Exemplo";
    m.enderecoIp = "203.0.113.7";
    m.peerMedicao = "São Paulo";
    // Index 5 takes place 1, (-22.90, -43.17), and the SSID "Casa 1", so place and SSID go round
    // together. A negative index would read outside the table.
    const auto& place = places[index % 4];
    m.latitude = place[0] + jitter(random);
    m.longitude = place[1] + jitter(random);
    m.diagnosedIssue = NetworkDiagnosticIssue::none;
    TavriMeasurementRawValues raw;
    raw.latencyRawValues.emplace();
    raw.downloadRawValues.emplace();
    for (int i = 0; i < 100; ++i) {
        raw.latencyRawValues->push_back(value(random));
        raw.downloadRawValues->push_back(RawNumber{int64_t(value(random) * 1e6)});
    }
    DeviceInfoEnvironmentAttributes sample;
    sample.wifiSsid = "Casa " + number::integerText(index % 4);
    raw.environmentAttributes = std::vector(10, sample);
    m.rawValues = raw;
    m.connectionTypes = std::vector{ConnectionType::wifi};
    return m;
}

}  // namespace tavri::bench
