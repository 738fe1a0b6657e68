// tavri_database/migrations: bringing a store file of an older schema version to the
// current one.
#pragma once

namespace tavri {

namespace sql {
class Connection;
}

// Upgrades a file whose user version is `fromVersion` (1 to 18) to the current version,
// one step per version, on the worker's connection while the file is being opened (no other
// statement runs meanwhile; foreign-key enforcement is still off). Records the user version
// after every finished step. Throws when a step fails; the opening then fails with that error.
void migrateToCurrent(sql::Connection& db, int fromVersion);

}  // namespace tavri
