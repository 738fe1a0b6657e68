/*
 * Runs the preference store against real files and checks both the values it gives and the exact
 * text left on disk. Most tests go through TavriStorageRepository, whose calls reach the shared
 * PreferenceStore, while the stop tests call the store directly. The store adds a prefix to each
 * key, reads its file when first used and carries out writes in the order of the calls. A test
 * that puts a file in place by hand must therefore reopen or reset the store before its first
 * call.
 */
#include "tavri_core/preference_store.h"
#include "tavri_core/tavri_storage_repository.h"

#include "core_test_support.h"
#include "support/held_preference_file.h"
#include "support/log_capture.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <system_error>
#include <vector>

namespace tavri {
namespace {

using test::runTask;

class Preferences : public test::PreferencesFixture {
  protected:
    // One repository serves a test before and after a reopen, so it has to reach the store that is
    // current at each call.
    TavriStorageRepository repository;
};

TEST_F(Preferences, ValuesKeepTheirTypeAcrossAReopenInAPrivateFile) {
    runTask([&]() -> QCoro::Task<void> {
        co_await repository.addStringValueByKey("agentId", "agent-1");
        co_await repository.addIntValueByKey("actualState", 2);
        // Too large for 32 bits, so it shows that integers keep their full 64-bit width on the way
        // to the file and back.
        co_await repository.addIntValueByKey("lastSeenAgentRegistry", 1'700'000'000'123);
        co_await repository.addIntValueByKey("negative", -5);
        // A string of digits has to stay a string: the file shows it in quotes, and the read below
        // asks for a string.
        co_await repository.addStringValueByKey("digits", "12");
    });
    // The comparison is on text, so it also fixes the order: keys stand in the order in which they
    // were first stored.
    EXPECT_EQ(writeJson(storedFile()),
              R"({"tavri_desktop.agentId":"agent-1","tavri_desktop.actualState":2,)"
              R"("tavri_desktop.lastSeenAgentRegistry":1700000000123,"tavri_desktop.negative":-5,)"
              R"("tavri_desktop.digits":"12"})");
    // Only the owner may read the file or enter its folder, since the store also holds the agent's
    // token.
    EXPECT_EQ(test::modeOf(preferenceFile()), 0600u);
    EXPECT_EQ(test::modeOf(preferenceFile().parent_path()), 0700u);

    reopen();
    runTask([&]() -> QCoro::Task<void> {
        EXPECT_EQ(co_await repository.getValueByKey<std::string>("agentId"), "agent-1");
        EXPECT_EQ(co_await repository.getValueByKey<int64_t>("actualState"), 2);
        EXPECT_EQ(co_await repository.getValueByKey<int64_t>("lastSeenAgentRegistry"),
                  1'700'000'000'123);
        EXPECT_EQ(co_await repository.getValueByKey<int64_t>("negative"), -5);
        EXPECT_EQ(co_await repository.getValueByKey<std::string>("digits"), "12");
    });
}

TEST_F(Preferences, AbsentKeysAndValuesOfTheOtherType) {
    runTask([&]() -> QCoro::Task<void> {
        // An absent key gives an empty optional; only a value of the other type throws.
        EXPECT_EQ(co_await repository.getValueByKey<int64_t>("actualState"), std::nullopt);
        // Removing what was never stored completes and writes nothing.
        co_await repository.removeEntryByKey("agentId");
        EXPECT_FALSE(std::filesystem::exists(preferenceFile()));

        co_await repository.addStringValueByKey("agentId", "7");
        co_await repository.addIntValueByKey("actualState", 0);
    });
    // The reads are kept as functions so that each starts inside its own EXPECT_THROW. A coroutine
    // lambda reaches its captures through the lambda object, which must therefore live until the
    // task ends; the vector sees to that.
    const std::vector<std::function<QCoro::Task<void>()>> wrongReads = {
        [&]() -> QCoro::Task<void> { co_await repository.getValueByKey<int64_t>("agentId"); },
        [&]() -> QCoro::Task<void> {
            co_await repository.getValueByKey<std::string>("actualState");
        },
    };
    for (const auto& read : wrongReads)
        EXPECT_THROW(runTask(read), PreferenceTypeError);

    runTask([&]() -> QCoro::Task<void> {
        co_await repository.removeEntryByKey("agentId");
        EXPECT_EQ(co_await repository.getValueByKey<std::string>("agentId"), std::nullopt);
    });
    // The stored 0 is a value like others and stays when the other key goes.
    EXPECT_EQ(writeJson(storedFile()), R"({"tavri_desktop.actualState":0})");
}

TEST_F(Preferences, TheFileMayHoldWhatOtherTypesCannotBeReadAs) {
    std::filesystem::create_directories(preferenceFile().parent_path());
    // Three values that are no int64: a fraction, a boolean, and 18446744073709551615, which is
    // above the int64 maximum of 9223372036854775807 and must not wrap to -1. The fourth key has a
    // foreign prefix.
    std::ofstream(preferenceFile())
        << R"({"tavri_desktop.real":1.5,"tavri_desktop.huge":18446744073709551615,)"
           R"("tavri_desktop.flag":true,"other.agentId":"not ours"})";
    reopen();
    for (const char* key : {"real", "huge", "flag"})
        EXPECT_THROW(runTask(repository.getValueByKey<int64_t>(key)), PreferenceTypeError) << key;
    // The lookup is for tavri_desktop.agentId, so the entry other.agentId does not answer it.
    EXPECT_EQ(runTask(repository.getValueByKey<std::string>("agentId")), std::nullopt);
    // Keys of other prefixes survive a write.
    runTask(repository.addStringValueByKey("agentId", "mine"));
    EXPECT_EQ(storedFile()["other.agentId"], "not ours");
}

TEST_F(Preferences, ThePrefixIsFixedOnceTheStoreWasUsed) {
    // Has to come before the first call on the store. Afterwards a different prefix throws, while
    // setting the same one again is accepted.
    PreferenceStore::setPrefix("other_app.");
    runTask(repository.addStringValueByKey("k", "v"));
    EXPECT_EQ(writeJson(storedFile()), R"({"other_app.k":"v"})");
    EXPECT_THROW(PreferenceStore::setPrefix("tavri_desktop."), std::logic_error);
    EXPECT_NO_THROW(PreferenceStore::setPrefix("other_app."));

    reopen();
    // The reopened store has not been used yet, so the prefix can change again. The file still
    // holds other_app.k, but the read now looks for tavri_desktop.k and finds nothing.
    PreferenceStore::setPrefix(std::string(PreferenceStore::defaultPrefix));
    EXPECT_EQ(runTask(repository.getValueByKey<std::string>("k")), std::nullopt);
}

TEST_F(Preferences, EachFileThatIsNotAnObjectIsSetAsideBesideTheEarlierOnes) {
    // The first text breaks off in the middle of an object. The array, the string and null are
    // valid JSON, yet they are set aside too, because the store needs an object at the top.
    const std::vector<std::string> texts = {"{\"tavri_desktop.agentId\":", "[1,2]", "", "\"text\"",
                                            "null"};
    // The name each round must get: index 0 gives the suffix .unreadable, index 1 gives
    // .unreadable.1 and index 4 gives .unreadable.4.
    const auto asideName = [&](size_t index) {
        return preferenceFile().string() + ".unreadable" +
               (index == 0 ? "" : "." + std::to_string(index));
    };
    for (size_t index = 0; index < texts.size(); ++index) {
        const std::string& text = texts[index];
        std::filesystem::create_directories(preferenceFile().parent_path());
        std::ofstream(preferenceFile()) << text;
        reopen();
        // A new capture for each round, so that exactly one warning is expected every time. It
        // starts after the reopen because the file is only read, and the warning only logged, by
        // the first call below.
        test::LogCapture logs;
        EXPECT_EQ(runTask(repository.getValueByKey<std::string>("agentId")), std::nullopt);
        const std::string aside = asideName(index);
        EXPECT_EQ(test::fileText(aside), text);
        // An assertion rather than an expectation, because the next lines index the first record.
        ASSERT_EQ(logs.recordsOf("PreferenceStore").size(), 1u) << text;
        EXPECT_EQ(logs.recordsOf("PreferenceStore")[0].level, LogLevel::warning);
        EXPECT_EQ(logs.recordsOf("PreferenceStore")[0].message,
                  "The preference file " + preferenceFile().string() +
                      " is not a JSON object; moved it to " + aside +
                      " and starting with no preferences");

        // After setting the file aside the store goes on as an empty one, and its next write makes
        // a new file at the old place.
        runTask(repository.addIntValueByKey("actualState", 1));
        EXPECT_EQ(writeJson(storedFile()), R"({"tavri_desktop.actualState":1})");
        // Only the store's own file goes. The files set aside stay, which is what forces the next
        // round to a new suffix.
        std::filesystem::remove(preferenceFile());
    }
    // None was overwritten by a later one.
    for (size_t index = 0; index < texts.size(); ++index)
        EXPECT_EQ(test::fileText(asideName(index)), texts[index]) << index;
}

TEST_F(Preferences, AFifoInTheFilesPlaceFailsTheCallsAtOnceAndStays) {
    std::filesystem::create_directories(preferenceFile().parent_path());
    // Opening a fifo for reading normally blocks until a writer appears, so a store that simply
    // opened the path would hang here.
    ASSERT_EQ(::mkfifo(preferenceFile().c_str(), 0600), 0);
    // Should a read wait for a writer after all, this one lets it go, so that the store can end.
    struct Release {
        std::filesystem::path fifo;
        ~Release() {
            // With O_NONBLOCK the open fails at once if nobody is reading, which is the expected
            // case, hence the check of the descriptor. If a reader is waiting, the open and the
            // close give it an end of file. As a local, this runs before the fixture is taken
            // down.
            const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0)
                ::close(fd);
        }
    } release{preferenceFile()};
    reopen();
    try {
        runTask(repository.getValueByKey<std::string>("agentId"));
        ADD_FAILURE() << "the read did not fail";
    } catch (const std::system_error& error) {
        EXPECT_EQ(std::string(error.what()),
                  "cannot read the preference file " + preferenceFile().string() +
                      ", which is not a regular file: " + std::strerror(EINVAL));
    }
    // A write needs the stored values first, so it fails for the same reason as the read.
    EXPECT_THROW(runTask(repository.addStringValueByKey("measurement_status", "initial")),
                 std::system_error);
    // The fifo is neither replaced by a written file nor moved aside as unreadable; that treatment
    // is for content that was read and is no JSON object.
    EXPECT_TRUE(std::filesystem::is_fifo(preferenceFile()));
    EXPECT_FALSE(std::filesystem::exists(preferenceFile().string() + ".unreadable"));
}

TEST_F(Preferences, AFileThatCannotBeReadStaysInPlaceAndFailsTheCalls) {
    using At = test::FailingPreferenceReads::At;
    // One way for the system to refuse the file: the step that fails and the errno it fails with.
    // The cases differ in step and number, but the store must treat them alike.
    struct Fault {
        const char* name;
        At at;
        int error;
    };
    const Fault faults[] = {
        {"no permission to open", At::open, EACCES},
        {"out of descriptors", At::open, EMFILE},
        {"the disk fails the read", At::read, EIO},
    };
    const std::string stored = R"({"tavri_desktop.agentId":"agent-1"})";
    for (const Fault& fault : faults) {
        SCOPED_TRACE(fault.name);
        std::filesystem::create_directories(preferenceFile().parent_path());
        std::ofstream(preferenceFile()) << stored;
        reopen();
        {
            // The fault lasts until the end of this block, so the checks after it work on a file
            // that can be read again.
            const test::FailingPreferenceReads failing(fault.at, fault.error);
            try {
                runTask(repository.getValueByKey<std::string>("agentId"));
                ADD_FAILURE() << "the read did not fail";
            } catch (const std::system_error& error) {
                // Error codes are equal only if number and category both match, so this also fixes
                // the generic category.
                EXPECT_EQ(error.code(), std::error_code(fault.error, std::generic_category()));
                EXPECT_EQ(std::string(error.what()), "cannot read the preference file " +
                                                         preferenceFile().string() + ": " +
                                                         std::strerror(fault.error));
            }
            // A write must not replace values it could not read.
            EXPECT_THROW(runTask(repository.addStringValueByKey("measurement_status", "initial")),
                         std::system_error);
        }
        // A file that could not be read may still be good, so it stays where it is with its
        // content, unlike one that was read and found not to be an object.
        EXPECT_EQ(test::fileText(preferenceFile()), stored);
        EXPECT_FALSE(std::filesystem::exists(preferenceFile().string() + ".unreadable"));
        // The same store reads the file once it can.
        EXPECT_EQ(runTask(repository.getValueByKey<std::string>("agentId")), "agent-1");
    }
}

// Each case makes the store's file somewhere a write must fail and gives that file.
struct FailingPlace {
    const char* name;
    bool needsPermissions;  // root writes into read-only folders
    // Gets the test's temporary folder, creates what the case needs in it and gives the path for
    // the store's file. The file itself is written by the test.
    std::function<std::filesystem::path(const std::filesystem::path& dir)> prepare;
};

TEST_F(Preferences, AFailedWriteKeepsTheOldFileAndValue) {
    const FailingPlace places[] = {
        {"a read-only folder", true,
         [](const std::filesystem::path& dir) {
             std::filesystem::create_directories(dir / "locked");
             return dir / "locked" / "preferences.json";
         }},
        // The temporary file's name is the file's name plus a suffix: at the length limit of a
        // name, it cannot be made, whoever writes.
        {"no room for the temporary name", false,
         [](const std::filesystem::path& dir) { return dir / (std::string(250, 'p') + ".json"); }},
    };
    for (const FailingPlace& place : places) {
        SCOPED_TRACE(place.name);
        // A permission case means nothing for root, whose writes would succeed, so it is passed
        // over with a printed note while the other case still runs.
        if (place.needsPermissions && ::geteuid() == 0) {
            std::cout << "[ SKIPPED  ] " << place.name << ": root writes into read-only folders\n";
            continue;
        }
        const auto file = place.prepare(dir_.path());
        const std::string old = R"({"tavri_desktop.agentToken":"old-token"})";
        // Written before the permissions are taken away, because the folder would not accept a new
        // file afterwards.
        std::ofstream(file) << old;
        // Read and execute still let the store open the file in the folder, but no new entry can
        // be made there. The failure thus comes from the temporary file, not from reading the old
        // one.
        if (place.needsPermissions)
            std::filesystem::permissions(
                file.parent_path(),
                std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
        PreferenceStore::resetInstance(file);

        EXPECT_THROW(runTask(repository.addStringValueByKey("agentToken", "new-token")),
                     std::system_error);
        EXPECT_EQ(test::fileText(file), old);
        // The new token must not linger in the store after its write failed: memory and disk both
        // keep the old value.
        EXPECT_EQ(runTask(repository.getValueByKey<std::string>("agentToken")), "old-token");
        std::vector<std::filesystem::path> left;
        for (const auto& entry : std::filesystem::directory_iterator(file.parent_path()))
            left.push_back(entry.path());
        EXPECT_EQ(left, std::vector<std::filesystem::path>{file});

        // Removing a file needs write permission on its folder, so that comes back first.
        std::filesystem::permissions(file.parent_path(), std::filesystem::perms::owner_all);
        std::filesystem::remove(file);
    }
}

TEST_F(Preferences, AFolderThatCannotBeMadeFailsTheWrite) {
    std::ofstream(dir_ / "taken") << "a file where the folder should be";
    // A regular file stands where a parent folder would have to be, so creating the folders fails
    // even for root.
    PreferenceStore::resetInstance(dir_ / "taken" / "tavri" / "preferences.json");
    EXPECT_THROW(runTask(repository.addIntValueByKey("actualState", 1)), std::system_error);
    // The read finds no file and gives an empty optional instead of an error; the value whose
    // write failed is not kept either.
    EXPECT_EQ(runTask(repository.getValueByKey<int64_t>("actualState")), std::nullopt);
}

TEST_F(Preferences, WritesNobodyAwaitsLandInCallOrderWithTheWholeMap) {
    // The run writes its status without waiting, while the identity is being stored: neither
    // may undo the other.
    runTask([&]() -> QCoro::Task<void> {
        // Dropping the task does not cancel the write: the call itself starts it, and its place
        // among the writes is fixed at that moment.
        repository.addStringValueByKey("measurement_status", "initial");
        auto id = repository.addStringValueByKey("agentId", "agent-1");
        repository.addStringValueByKey("measurement_status", "inProgress");
        auto token = repository.addStringValueByKey("agentToken", "token-1");
        repository.removeEntryByKey("actualState");
        repository.addStringValueByKey("measurement_status", "done");
        // Awaited in the reverse of the call order on purpose, since completion must not depend on
        // who waits first.
        co_await token;
        co_await id;
        // Queued last, so every write before it has landed when it completes.
        co_await repository.removeEntryByKey("never-stored");
    });
    // The status keeps the place of its first write but holds the last value, done. A write that
    // stored an older picture of the map would lose the id or the token, or bring back inProgress.
    EXPECT_EQ(writeJson(storedFile()),
              R"({"tavri_desktop.measurement_status":"done","tavri_desktop.agentId":"agent-1",)"
              R"("tavri_desktop.agentToken":"token-1"})");
}

// The shutdown's stop: what was asked before it still lands, and a call after it fails at once
// rather than start work that nobody will wait for.
TEST_F(Preferences, AStopWritesWhatIsQueuedAndFailsLaterCallsAtOnce) {
    // The pointer keeps this store at hand after the stop, so the later calls go to the stopped
    // one and not to a new instance.
    const auto store = PreferenceStore::instance();
    auto id = store->set("agentId", "agent-1");
    auto state = store->set("actualState", 2);
    // True means that the worker ended within the limit, with both writes on disk, which the text
    // below confirms before either task has been awaited.
    EXPECT_TRUE(store->stop(test::kWaitLimit));
    EXPECT_EQ(writeJson(storedFile()),
              R"({"tavri_desktop.agentId":"agent-1","tavri_desktop.actualState":2})");
    // Tasks of writes that landed complete without an error even when they are awaited after the
    // stop.
    runTask(std::move(id));
    runTask(std::move(state));
    EXPECT_THROW(runTask(store->get("agentId")), PreferenceStoreStopped);
    EXPECT_THROW(runTask(store->set("agentId", "agent-2")), PreferenceStoreStopped);
    // The refused write of agent-2 has left the file as it was.
    EXPECT_EQ(writeJson(storedFile()),
              R"({"tavri_desktop.agentId":"agent-1","tavri_desktop.actualState":2})");
}

// A disk that holds the worker past the stop's limit: the stop gives up on it in time and fails
// every call still waiting; once let go, the worker ends the write it was in and starts no
// other, in a store that stays for it after everyone else has let go of it.
TEST_F(Preferences, AWorkerHeldPastTheStopsLimitIsGivenUpAndEndsAlone) {
    using namespace std::chrono_literals;
    // Set up before the store's first write, so that this write is the one that gets held.
    test::HeldPreferenceFile held(preferenceFile());
    auto store = PreferenceStore::instance();
    auto id = store->set("agentId", "agent-1");
    // Waits until the worker is inside the first write. Only then is the second call sure to be
    // queued behind it, which the outcome at the end depends on.
    ASSERT_TRUE(test::pollUntil([&] { return held.entered(); }));
    auto state = store->set("actualState", 2);
    // The limit is short because it is meant to run out: false says the worker was still busy when
    // the stop gave up.
    EXPECT_FALSE(store->stop(20ms));
    // Both callers get the error, the one whose write is under way and the one still queued. For
    // the first, it does not mean that nothing was written: its value lands once the disk lets go.
    EXPECT_THROW(runTask(std::move(id)), PreferenceStoreStopped);
    EXPECT_THROW(runTask(std::move(state)), PreferenceStoreStopped);

    // Observes the store without owning it. After the local pointer is dropped and the shared
    // instance moves to another file, what still keeps the store alive is its worker.
    const std::weak_ptr<PreferenceStore> kept = store;
    store.reset();
    PreferenceStore::resetInstance(dir_ / "next" / "preferences.json");
    // Has to hold before the file is let go: the worker may then end at any moment, and the lock
    // below needs a living store.
    ASSERT_FALSE(kept.expired());
    held.letGo();
    // A second stop only waits for the worker's end.
    EXPECT_TRUE(kept.lock()->stop(test::kWaitLimit));
    // The held write was finished, while the queued actualState was never started, so only the id
    // is in the file.
    EXPECT_EQ(writeJson(storedFile()), R"({"tavri_desktop.agentId":"agent-1"})");
}

}  // namespace
}  // namespace tavri
