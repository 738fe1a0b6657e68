// tavri_core/measurement_row_builder: the flat row the history, the report screen and the
// statistics read, derived from a finished run's LMAP report and the few facts of the run the
// report does not hold in a usable form.
#pragma once

#include "peer_selection/service_list.h"
#include "tavri_common/enums.h"
#include "tavri_database/stored_records.h"
#include "tavri_expert_mode/connection_type.h"
#include "tavri_lmap_report/lmap_report.h"

#include <optional>
#include <string>
#include <vector>

namespace tavri {

// A new row (no id, no geohash: the store assigns them) with every metric the results hold and
// NULL for every other; nothing of the inputs changes. Results are read in report order, and a
// later result of a kind replaces an earlier one. The bandwidth values and series are filed
// under `ipFamily` only; without one there are none. A test that ended in error gives NULL
// for its figures (its samples stay in the raw series). Fails with std::invalid_argument when the
// report's date is not ISO-8601 text.
//
// Two kinds of bad data do not cost the run its row: a diagnostic without a value gives no
// diagnosed issue, and a position that is not on the globe is stored as none (with a warning),
// since the store refuses a row that holds one.
TavriMeasurementEntity lmapReportToTavriMeasurementCompanion(
    const LmapReport& report, const std::optional<std::string>& peerV4DisplayName,
    const std::optional<std::string>& peerV6DisplayName, std::optional<IpFamily> ipFamily,
    const std::vector<ConnectionType>& connectionTypes,
    const std::optional<AutonomousSystem>& autonomousSystemV4,
    const std::optional<AutonomousSystem>& autonomousSystemV6);

}  // namespace tavri
