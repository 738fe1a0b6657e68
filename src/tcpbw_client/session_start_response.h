#pragma once

#include <string_view>
#include <vector>

#include "tavri_common/json.h"
#include "tavri_common/measurement_records.h"
#include "tcpbw_client/tcpbw_context.h"

namespace tavri {

// Reads the booking reply into the context: the stream address and port
// (both required), and the granted streams, test length, session id and
// sample period where the server set them. Every value must be a JSON text;
// numbers are decimal integers within sane bounds, the session id printable
// ASCII. Any other reply fails with SessionSetupException and leaves the
// context as it was.
void parseSessionStartResponse(TcpbwContext& context, const Json& reply);

// The server's record of the upload: a JSON array of {"value": [sequence,
// bits, streams, interval ms, direction]}, every entry a text. Fails with
// std::invalid_argument (or a JSON conversion error) on anything else.
std::vector<DesktopTcpBandwidthMeasure> readUploadSamples(const Json& body);

}  // namespace tavri
