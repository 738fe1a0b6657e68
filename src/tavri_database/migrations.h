// tavri_database/migrations: bringing a store file of an older schema version to the
// current one.
//
// Each version has its own step, written in the SQL of that version: a step never relies on
// the current table definitions, since a file may be several versions behind. A step and the
// write of its target version form one transaction, so a crash in the middle of a step leaves
// the file at the previous version with every row intact, and the next opening resumes there.
#pragma once

#include <functional>
#include <string_view>

namespace tavri {

namespace sql {
class Connection;
}

// Called after every statement a step runs (tests use it to stop a step half-way).
using MigrationObserver = std::function<void(int fromVersion, std::string_view statement)>;

// Upgrades a file whose user version is `fromVersion` (1 to 18) to the current version,
// one step per version, on the worker's connection while the file is being opened (no other
// statement runs meanwhile; foreign-key enforcement is still off). Records the user version
// after every finished step. Throws when a step fails; the opening then fails with that error.
void migrateToCurrent(sql::Connection& db, int fromVersion);
void migrateToCurrent(sql::Connection& db, int fromVersion,
                      const MigrationObserver& afterStatement);

// The one step from `fromVersion` to the next version, with that version's write, in one
// transaction. Throws std::invalid_argument "Unknown migration from <n>" for a version that
// has no step (anything but 1 to 18); nothing is changed then.
void runMigrationStep(sql::Connection& db, int fromVersion,
                      const MigrationObserver& afterStatement = {});

}  // namespace tavri
