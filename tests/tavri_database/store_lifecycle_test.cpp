#include "store_test_support.h"

#include "tavri_database/tavri_lmap_report_dao.h"
#include "tavri_database/tavri_measurement_group_label_dao.h"

namespace tavri::test {
namespace {

using StoreLifecycle = StoreFixture;

TEST_F(StoreLifecycle, NewFileIsCreatedAtVersion19WithForeignKeysOn) {
    auto version = runTask(db().run([](sql::Connection& c) { return c.userVersion(); }));
    EXPECT_EQ(version, 19);
    auto fk = runTask(db().run([](sql::Connection& c) {
        return std::get<int64_t>(c.query("PRAGMA foreign_keys").front().get("foreign_keys"));
    }));
    EXPECT_EQ(fk, 1);
    // A report whose measurement does not exist is refused.
    EXPECT_THROW(runTask(db().tavriLmapReportDao().saveLmapReport({42, "{}", false})), sql::SqliteError);
}

}  // namespace
}  // namespace tavri::test
