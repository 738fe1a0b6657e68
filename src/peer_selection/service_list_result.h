// peer_selection/service_list_result: the selection's LMAP result, with its one row.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "tavri_common/json.h"
#include "tavri_common/peer_records.h"
#include "tavri_lmap_report/lmap_report.h"

namespace tavri {

struct ServiceListValue {
    // Each text is "null" when its source is absent or empty.
    std::string selectedLocalityV4 = "null";
    std::string selectedLocalityV6 = "null";
    std::string selectedPeerV4 = "null";
    std::string selectedPeerV6 = "null";
    std::string ipPublicSeenV4 = "null";
    std::string ipPublicSeenV6 = "null";
    std::vector<ProbedLocality> probedLocalitiesData;
    std::vector<std::string> anomaliesDetected;

    Json toJson() const;
    bool operator==(const ServiceListValue&) const = default;
};

class ServiceListResult : public LmapResultOf<ServiceListValue> {
  public:
    static constexpr std::string_view metricUri =
        "urn:ietf:metrics:perf:Priv_SPMonitor_Passive_ServiceListV2SelectionAttributes__Multiple_"
        "Raw";
    static const std::vector<std::string>& columns();

    explicit ServiceListResult(std::vector<Json> options = {});
};

}  // namespace tavri
