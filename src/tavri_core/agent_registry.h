// tavri_core/agent_registry: the registration record exchanged with the agent-registry
// service: the agent information plus the agent's id and token, in snake_case JSON.
#pragma once

#include "tavri_common/json.h"
#include "tavri_common/peer_records.h"

#include <optional>
#include <string>

namespace tavri {

class AgentRegistry : public AgentInfo {
  public:
    // The agent information starts at the program's own identity texts.
    explicit AgentRegistry(std::optional<std::string> agentId = std::nullopt,
                           std::optional<std::string> agentToken = std::nullopt);

    std::optional<std::string> agentId;
    std::optional<std::string> agentToken;

    // Takes the five agent fields of `info`, all absent when there is no info; the id and
    // the token stay as they are.
    void fromAgentInfo(const AgentInfo* info);

    // "engine_name" ... "agent_environment_version", "agent_id", "agent_token"; an absent
    // value is written as null (a new agent is registered with a null id and token).
    Json toJson() const override;

    // Every key optional; a key that is missing or null leaves its field absent, even the
    // agent fields that a new record would have filled.
    static AgentRegistry fromJson(const Json& object);

    bool operator==(const AgentRegistry&) const = default;
};

}  // namespace tavri
