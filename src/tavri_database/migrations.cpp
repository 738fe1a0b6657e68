#include "tavri_database/migrations.h"

#include "tavri_common/number.h"

#include <stdexcept>
#include <string>

namespace tavri {

void migrateToCurrent(sql::Connection&, int fromVersion) {
    throw std::runtime_error("Upgrading a store file from schema version " + number::integerText(fromVersion) +
                             " is not supported by this build");
}

}  // namespace tavri
