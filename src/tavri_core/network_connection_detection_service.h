// tavri_core/network_connection_detection_service: whether the computer has a network
// connection at all, asked before a run starts.
#pragma once

#include <QCoroTask>

#include "tavri_expert_mode/network_connection_type_service.h"

namespace tavri {

class NetworkConnectionDetectionService {
  public:
    // The process's connection-type service when none is given; it outlives the tasks.
    explicit NetworkConnectionDetectionService(
        const NetworkConnectionTypeService* connectionTypes = nullptr);

    // True unless the connection type is none; a type that could not be read (unknown)
    // counts as a connection. Never fails.
    QCoro::Task<bool> doesUserHaveConnection() const;

  private:
    const NetworkConnectionTypeService* connectionTypes_;
};

}  // namespace tavri
