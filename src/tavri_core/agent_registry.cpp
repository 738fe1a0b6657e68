/*
 * Converts the agent's registration record to and from the registry's JSON and fills it from an
 * agent's information. toJson and fromJson use the same seven keys, and an absent value, written
 * as null, is read back as absent, so the two must be changed together.
 */
#include "tavri_core/agent_registry.h"

namespace tavri {

// Inside the parentheses the names mean the parameters, which hide the members of the same name.
// The inherited agent fields are left to AgentInfo's own constructor.
AgentRegistry::AgentRegistry(std::optional<std::string> agentId,
                             std::optional<std::string> agentToken)
    : agentId(std::move(agentId)), agentToken(std::move(agentToken)) {}

void AgentRegistry::fromAgentInfo(const AgentInfo* info) {
    static const std::optional<std::string> absent;
    // Each field is assigned in either case, so nothing from an earlier call or from the
    // constructor survives a null info.
    engineName = info ? info->engineName : absent;
    engineVersion = info ? info->engineVersion : absent;
    agentFamily = info ? info->agentFamily : absent;
    agentEnvironmentName = info ? info->agentEnvironmentName : absent;
    agentEnvironmentVersion = info ? info->agentEnvironmentVersion : absent;
}

Json AgentRegistry::toJson() const {
    Json json = Json::object();
    json["engine_name"] = jsonOrNull(engineName);
    json["engine_version"] = jsonOrNull(engineVersion);
    json["agent_family"] = jsonOrNull(agentFamily);
    json["agent_environment_name"] = jsonOrNull(agentEnvironmentName);
    json["agent_environment_version"] = jsonOrNull(agentEnvironmentVersion);
    json["agent_id"] = jsonOrNull(agentId);
    json["agent_token"] = jsonOrNull(agentToken);
    return json;
}

AgentRegistry AgentRegistry::fromJson(const Json& object) {
    JsonReader reader(object, "AgentRegistry");
    AgentRegistry registry(reader.optionalString("agent_id"), reader.optionalString("agent_token"));
    // Assigned without a check for presence, since the constructor has already given these fields
    // the program's own values and a missing key must clear them.
    registry.engineName = reader.optionalString("engine_name");
    registry.engineVersion = reader.optionalString("engine_version");
    registry.agentFamily = reader.optionalString("agent_family");
    registry.agentEnvironmentName = reader.optionalString("agent_environment_name");
    registry.agentEnvironmentVersion = reader.optionalString("agent_environment_version");
    return registry;
}

}  // namespace tavri
