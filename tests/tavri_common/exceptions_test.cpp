/*
 * Checks the exception kinds that share TavriBaseException and the separate cancellation
 * exception. The kinds are thrown, caught through their base and asked for their name, texts and
 * optional stack trace. The cancellation is different: it cannot be made or copied by callers, and
 * each raise, on whichever thread, must deliver the same object, which the tests prove by
 * comparing addresses.
 */
#include "tavri_common/exceptions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <thread>
#include <type_traits>
#include <vector>

namespace tavri {
namespace {

// The family is only raised through its kinds, and the cancellation exists once.
static_assert(!std::is_constructible_v<TavriBaseException, std::string, std::string>);
static_assert(!std::is_default_constructible_v<CancelMeasurementException>);
static_assert(!std::is_copy_constructible_v<CancelMeasurementException>);
static_assert(std::is_abstract_v<CancellableTask>);

// Hides the type of Kind behind a std::function, so that different kinds fit into one table. The
// capture is by value because the two parameters are gone by the time the function runs.
template <typename Kind>
std::function<void()> raiser(std::string message, std::string userMessage) {
    return [=] { throw Kind(message, userMessage); };
}

TEST(Exceptions, EveryKindCarriesItsTextsAndName) {
    struct Case {
        std::function<void()> raise;
        std::string_view className;
    };
    const Case cases[] = {
        {raiser<ServiceException>("m", "u"), "ServiceException"},
        {raiser<BandwidthMeasurementNotAllowed>("m", "u"), "BandwidthMeasurementNotAllowed"},
        {raiser<PeerListException>("m", "u"), "PeerListException"},
        {raiser<PeerSelectionException>("m", "u"), "PeerSelectionException"},
        {raiser<IdentityException>("m", "u"), "IdentityException"},
        {raiser<InvalidReportException>("m", "u"), "InvalidReportException"},
        {raiser<InvalidCollectorResponseException>("m", "u"), "InvalidCollectorResponseException"},
    };
    for (const Case& c : cases) {
        try {
            c.raise();
            ADD_FAILURE() << "nothing raised";
        } catch (const TavriBaseException& error) {
            EXPECT_EQ(error.className(), c.className);
            EXPECT_EQ(error.message(), "m");
            EXPECT_EQ(error.userMessage(), "u");
            EXPECT_EQ(error.toString(), std::string(c.className) + ": m");
            // Compares characters, not pointers: what() must give the same text as toString().
            EXPECT_EQ(std::string_view(error.what()), error.toString());
            EXPECT_FALSE(error.stackTrace().has_value());
        }
    }
}

TEST(Exceptions, TextFormAndUserMessage) {
    const PeerListException error("Service list v2 is empty", "");
    EXPECT_EQ(error.toString(), "PeerListException: Service list v2 is empty");
    EXPECT_EQ(error.userMessage(), "");

    const ServiceException service("Serviço TCPBW não disponível na lista de Serviços do Peer",
                                   "Não foi possível iniciar a medição.");
    EXPECT_EQ(service.toString(),
              "ServiceException: Serviço TCPBW não disponível na lista de Serviços do Peer");
    EXPECT_EQ(service.userMessage(), "Não foi possível iniciar a medição.");
}

TEST(Exceptions, StackTraceIsTakenWhereTheFailureIsBuilt) {
    const StackTrace here = StackTrace::current();
    // The trace is passed in as a third argument. The kinds built without one, as in the table
    // above, report no trace at all.
    const IdentityException error("no identity", "Falha", here);
    ASSERT_TRUE(error.stackTrace().has_value());
    EXPECT_EQ(*error.stackTrace(), here);
    EXPECT_EQ(error.toString(), "IdentityException: no identity");

    // At least this test's frame and the runner's frames below it.
    const auto frames = here.frames();
    ASSERT_GE(frames.size(), 2u);
    EXPECT_EQ(frames.size(), here.addresses().size());
    // Searching backwards from position 0 can match only at the start, so this is a test for a
    // prefix.
    EXPECT_EQ(frames[0].rfind("#0 ", 0), 0u) << frames[0];
    EXPECT_EQ(frames[1].rfind("#1 ", 0), 0u) << frames[1];
    const std::string text = here.toString();
    // Each frame is one line with its own line break, the last one included.
    EXPECT_EQ(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')), frames.size());
}

// Returns the address of the caught object. Callers only compare it, which means something after
// the handler has ended because the cancellation is one lasting object; an ordinary exception
// could be gone and its address used again.
const CancelMeasurementException* caughtCancellation() {
    try {
        CancelMeasurementException::raise();
    } catch (const CancelMeasurementException& cancel) {
        return &cancel;
    }
    return nullptr;
}

TEST(Exceptions, CancellationIsOneSharedObject) {
    const CancelMeasurementException* first = caughtCancellation();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(caughtCancellation(), first);
    EXPECT_EQ(CancelMeasurementException::pointer(), CancelMeasurementException::pointer());

    // Raised through its pointer (as a coroutine hands it on), and from other threads.
    try {
        std::rethrow_exception(CancelMeasurementException::pointer());
    } catch (const std::exception& error) {
        EXPECT_EQ(&error, first);
        // The cancellation stands outside the TavriBaseException family, so a handler for that
        // family lets it pass.
        EXPECT_EQ(dynamic_cast<const TavriBaseException*>(&error), nullptr);
    }
    std::vector<const CancelMeasurementException*> seen(4);
    {
        // The inner block ends by destroying the threads, and a jthread joins on destruction, so
        // all four slots are written before they are read. The vector has its full size
        // beforehand, which keeps the references to its slots valid.
        std::vector<std::jthread> threads;
        for (auto& slot : seen) {
            threads.emplace_back([&slot] { slot = caughtCancellation(); });
        }
    }
    for (const auto* object : seen) {
        EXPECT_EQ(object, first);
    }
}

}  // namespace
}  // namespace tavri
