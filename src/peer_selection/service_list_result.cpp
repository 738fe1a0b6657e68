/*
 * Shapes the selection's outcome for an LMAP report: the constructor fixes the action, task, role,
 * metric URI and column names, and toJson writes one value as a JSON object. The columns have
 * snake_case names and the object camelCase keys, in separate lists, so a field added to one does
 * not appear in the other.
 */
#include "peer_selection/service_list_result.h"

namespace tavri {

Json ServiceListValue::toJson() const {
    Json probed = Json::array();
    for (const auto& locality : probedLocalitiesData)
        probed.push_back(locality.toJson());
    return Json{
        {"selectedLocalityV4", selectedLocalityV4}, {"selectedLocalityV6", selectedLocalityV6},
        {"selectedPeerV4", selectedPeerV4},         {"selectedPeerV6", selectedPeerV6},
        {"ipPublicSeenV4", ipPublicSeenV4},         {"ipPublicSeenV6", ipPublicSeenV6},
        {"probedLocalitiesData", probed},           {"anomaliesDetected", anomaliesDetected}};
}

const std::vector<std::string>& ServiceListResult::columns() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid.
    static const std::vector<std::string> columns{
        "ip_public_seen_v4", "ip_public_seen_v6", "selected_locality_v4",   "selected_locality_v6",
        "selected_peer_v4",  "selected_peer_v6",  "probed_localities_data", "anomalies_detected"};
    return columns;
}

ServiceListResult::ServiceListResult(std::vector<Json> options)
    : LmapResultOf(LmapResultDefinition{
          .action = LmapAction::reportServiceList,
          .task = "service-list-v2",
          .uri = std::string(metricUri),
          .role = {"Src"},
          .column = columns(),
          .tags = {},
          .options = std::move(options),
      }) {}

}  // namespace tavri
