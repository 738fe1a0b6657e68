// tavri_core/measurement_context: the record of one measurement run, filled step by step by
// the run and read by the screens, which take the displayed metric values from it.
#pragma once

#include "peer_selection/peer_selection_service.h"
#include "peer_selection/service_list.h"
#include "tavri_common/async/deadline.h"
#include "tavri_common/clock.h"
#include "tavri_common/enums.h"
#include "tavri_common/http_client.h"
#include "tavri_common/measurement_records.h"
#include "tavri_common/peer_records.h"
#include "tavri_database/date_time.h"
#include "tavri_database/stored_records.h"
#include "tavri_expert_mode/connection_type.h"
#include "tavri_expert_mode/network_connection_type_service.h"
#include "tavri_lmap_report/lmap_report.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tavri {

// The admission of one IP family: the identity carrying that family's measurement token and
// the server that handed it out. Either one missing means the family is not measured.
struct MeasurementPeerPair {
    std::optional<Identity> identity;
    MeasurementPeerPtr measurementPeer;  // null: none
};

// Connection kinds in the order they were first seen, each once.
class ConnectionTypeSet {
  public:
    // False when the kind is there already.
    bool add(ConnectionType type);
    bool contains(ConnectionType type) const;

    const std::vector<ConnectionType>& values() const { return values_; }
    std::size_t size() const { return values_.size(); }
    bool empty() const { return values_.empty(); }
    std::vector<ConnectionType>::const_iterator begin() const { return values_.begin(); }
    std::vector<ConnectionType>::const_iterator end() const { return values_.end(); }

  private:
    std::vector<ConnectionType> values_;
};

// Made at the start of every run and shared by the states that carry it; nothing stores it.
class MeasurementContext {
  public:
    // `connectionTypeService`: the process's service when none is given.
    explicit MeasurementContext(bool peerManuallySelected,
                                NetworkConnectionTypeService* connectionTypeService = nullptr,
                                const Clock& clock = Clock::system());
    MeasurementContext(const MeasurementContext&) = delete;
    MeasurementContext& operator=(const MeasurementContext&) = delete;

    NetworkConnectionTypeService& connectionTypeService;
    // The run's own client, used for its collector uploads; nothing closes it.
    HttpClient networkClient;
    const DateTime startTime;  // UTC
    // Every kind seen during the run but none.
    ConnectionTypeSet connectionTypes;
    // Only ever appended to; the run's LMAP report holds this very list.
    std::shared_ptr<LmapResultList> results = std::make_shared<LmapResultList>();
    std::optional<PeerSelectionResult> peerSelectionResult;
    // The agent, once the registry confirmed it.
    std::optional<Identity> identity;
    std::optional<MeasurementPeerPair> ipv4Peer;
    std::optional<MeasurementPeerPair> ipv6Peer;
    // The family whose values are shown and stored; IPv4 until the run chooses one.
    IpFamily ipFamily = IpFamily::ipv4;
    // The run's row, once built; a save that failed leaves it set, for the report to show.
    std::optional<TavriMeasurementEntity> measurementEntity;
    // The store's id of the run's row, once the row and its report were stored together.
    std::optional<int64_t> storedMeasurementId;
    // Why the run's row was not stored, in a form fit to show; none when it was.
    std::optional<std::string> saveFailure;
    // Whether the collector accepted the run's own report; otherwise it stays pending.
    bool reportSent = false;
    // The copy of the stored report in the file the settings name, written on the disk worker
    // after the run moved on: `written` settles once the file is in place, or fails with the
    // cause. None when no file is named or nothing was stored.
    struct ReportFile {
        std::string path;
        Deadline<> written;
    };
    std::optional<ReportFile> reportFile;
    std::optional<AutonomousSystem> autonomousSystemV4;
    std::optional<AutonomousSystem> autonomousSystemV6;
    const bool peerManuallySelected;

    // Computed from `results` on every read. The latency train shown: the first successful
    // one of `ipFamily`, else the first of any family and status; null when there is none.
    LmapResultPtr displayedLatencyResult() const;
    // Whole milliseconds or percent, halves away from zero; "-" when there is no value.
    MetricValue latencyMetric() const;
    MetricValue jitterMetric() const;
    MetricValue packetLossMetric() const;
    // The weighted median of the first TCP bandwidth result's samples; "—" without one.
    MetricValue downloadMetric() const;
    MetricValue uploadMetric() const;
};

using MeasurementContextPtr = std::shared_ptr<MeasurementContext>;

}  // namespace tavri
