// tavri_core/service_uri: the address of a request to one of the program's global services.
#pragma once

#include "tavri_common/peer_records.h"

#include <string>
#include <string_view>

namespace tavri {

// <protocol>://<host>[:<first port>]/<base path><relative path>; an IPv6 host in brackets.
std::string serviceUri(const PeerService& service, std::string_view relativePath);

}  // namespace tavri
