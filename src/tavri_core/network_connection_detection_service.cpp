/*
 * Reduces the type reported by the connection-type service to a yes or no; the service is held by
 * plain pointer, so one passed in must outlive this object.
 */
#include "tavri_core/network_connection_detection_service.h"

namespace tavri {

NetworkConnectionDetectionService::NetworkConnectionDetectionService(
    const NetworkConnectionTypeService* connectionTypes)
    : connectionTypes_(connectionTypes ? connectionTypes
                                       : &NetworkConnectionTypeService::instance()) {}

QCoro::Task<bool> NetworkConnectionDetectionService::doesUserHaveConnection() const {
    const ConnectionType type = co_await connectionTypes_->getConnectionType();
    co_return type != ConnectionType::none;
}

}  // namespace tavri
