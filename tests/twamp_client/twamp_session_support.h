// Whole TWAMP sessions against the lab server, run on the test's thread.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "support/twamp_train.h"
#include "tavri_lmap_report/lmap_results.h"
#include "twamp_client/twamp_controller_impl.h"
#include "twamp_lab_server.h"

namespace tavri {

using test::smallTrain;

// Starts from the default options and returns the changed copy, so a case table can build each
// entry in place.
template <typename Change>
lab::TwampLabOptions with(Change change) {
    lab::TwampLabOptions options;
    change(options);
    return options;
}

struct Session {
    LmapResultPtr result;
    std::vector<TestPacket> samples;
    TwampContext context;
};

// The stream callback must be set before startMeasurement, or early samples would be missed. The
// context is copied back afterwards because the run fills in fields such as senderPort.
inline Session runSession(TwampContext context, TwampLimits limits = {}) {
    TwampControllerImpl impl(std::move(context), limits);
    Session session;
    impl.dataStream([&](const TestPacket& packet) { session.samples.push_back(packet); });
    session.result = impl.startMeasurement();
    session.context = impl.context();
    impl.close();
    return session;
}

// A null result throws as well, since dynamic_cast keeps it null. The reference points into the
// session, which must outlive it.
inline const TwampResult& twampResult(const Session& session) {
    auto* result = dynamic_cast<const TwampResult*>(session.result.get());
    if (result == nullptr)
        throw std::runtime_error("not a TwampResult");
    return *result;
}

inline std::string errorMessage(const Session& session) {
    return session.result->error ? session.result->error->message : "";
}

}  // namespace tavri
