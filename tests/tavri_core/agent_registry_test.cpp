/*
 * Checks how an AgentRegistry record is filled, written to JSON and read back. The agent fields
 * come from an AgentInfo through fromAgentInfo or from a reply through fromJson, while the id and
 * token come from the constructor or the reply; toJson writes both groups as one flat object. Most
 * expectations compare whole strings, so key order, explicit nulls and the wording of read errors
 * all count as part of the format.
 */
#include "tavri_core/agent_registry.h"

#include "tavri_common/environment_conf.h"

#include "support/conversion_error.h"

#include <gtest/gtest.h>

namespace tavri {
namespace {

TEST(AgentRegistry, NewRegistrationCarriesTheAgentAndNullCredentials) {
    AgentRegistry registry;
    AgentInfo info;
    info.agentEnvironmentVersion = "Debian 12";
    registry.fromAgentInfo(&info);
    // The engine version and environment name are spliced in from EnvironmentConf, so a change of
    // either needs no edit here; the engine name and family are literals and do need one.
    EXPECT_EQ(
        writeJson(registry.toJson()),
        R"({"engine_name":"quorel_tavri2_tavri-app","engine_version":")" +
            EnvironmentConf::engineVersion() +
            R"(","agent_family":"desktop_app","agent_environment_name":")" +
            EnvironmentConf::agentEnvironmentName() +
            R"(","agent_environment_version":"Debian 12","agent_id":null,"agent_token":null})");
}

TEST(AgentRegistry, FromAgentInfoKeepsTheCredentials) {
    AgentRegistry registry("id-1", "token-1");
    AgentInfo info;
    info.engineName = "other-engine";
    info.agentFamily.reset();
    // The copy carries absence too: the family reset above has to arrive as absent instead of
    // leaving the registry's earlier value.
    registry.fromAgentInfo(&info);
    EXPECT_EQ(registry.engineName, "other-engine");
    EXPECT_EQ(registry.agentFamily, std::nullopt);
    EXPECT_EQ(registry.agentId, "id-1");
    EXPECT_EQ(registry.agentToken, "token-1");

    // A null source is accepted and clears the five agent fields, but the id stays, since
    // credentials are not part of what is copied.
    registry.fromAgentInfo(nullptr);
    for (const auto* field : {&registry.engineName, &registry.engineVersion, &registry.agentFamily,
                              &registry.agentEnvironmentName, &registry.agentEnvironmentVersion})
        EXPECT_EQ(*field, std::nullopt);
    EXPECT_EQ(registry.agentId, "id-1");
}

TEST(AgentRegistry, ReadsRepliesAndRoundTrips) {
    // A reply with only the credentials leaves every agent field absent, not at its default.
    AgentRegistry reply =
        AgentRegistry::fromJson(parseJson(R"({"agent_id":"a","agent_token":"t"})"));
    EXPECT_EQ(reply.agentId, "a");
    EXPECT_EQ(reply.agentToken, "t");
    EXPECT_EQ(writeJson(reply.toJson()),
              R"({"engine_name":null,"engine_version":null,"agent_family":null,)"
              R"("agent_environment_name":null,"agent_environment_version":null,)"
              R"("agent_id":"a","agent_token":"t"})");

    const char* texts[] = {
        R"({})",
        R"({"agent_id":null,"agent_token":null,"engine_name":"e"})",
        R"({"engine_name":"e","engine_version":"v","agent_family":"f",)"
        R"("agent_environment_name":"n","agent_environment_version":"ev","agent_id":"i",)"
        R"("agent_token":"t","unknown_key":[1]})",
    };
    for (const char* text : texts) {
        AgentRegistry read = AgentRegistry::fromJson(parseJson(text));
        // The record is compared with a read of its own output, not with the input text, because
        // the two texts may differ: {} is written out with its keys set to null and must still
        // read back as an equal record.
        EXPECT_EQ(AgentRegistry::fromJson(parseJson(writeJson(read.toJson()))), read) << text;
    }
}

TEST(AgentRegistry, ReadFailuresNameRecordKeyAndCause) {
    struct Case {
        const char* json;
        const char* message;
    };
    // In the second row agent_id is valid, so the message has to name the later key that failed.
    // In the last row the root itself is no object, so no key was reached and the key in the
    // message is empty.
    const Case cases[] = {
        {R"({"agent_id":5})",
         "Error converting JSON of AgentRegistry at key 'agent_id': expected a string, got "
         "integer"},
        {R"({"agent_id":"a","agent_token":{}})",
         "Error converting JSON of AgentRegistry at key 'agent_token': expected a string, got "
         "object"},
        {R"({"agent_environment_version":false})",
         "Error converting JSON of AgentRegistry at key 'agent_environment_version': expected a "
         "string, got boolean"},
        {R"("agent")",
         "Error converting JSON of AgentRegistry at key '': expected an object, got string"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(test::conversionErrorOf([&] { AgentRegistry::fromJson(parseJson(c.json)); }),
                  c.message)
            << c.json;
}

TEST(AgentRegistry, KeyLookupUsesTheSnakeCaseForm) {
    AgentRegistry registry("id-1");
    const AgentInfo& asInfo = registry;
    // A key that is not known gives nullopt, while a known key without a value gives JSON null, as
    // agent_token does below. The two results must stay distinct.
    EXPECT_EQ(asInfo["engineName"], std::nullopt);
    EXPECT_EQ(asInfo["engine_name"], Json("quorel_tavri2_tavri-app"));
    EXPECT_EQ(registry["agent_id"], Json("id-1"));
    EXPECT_EQ(registry["agent_token"], Json(nullptr));
}

}  // namespace
}  // namespace tavri
