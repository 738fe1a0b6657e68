// tavri_database/database_accessor: what the store's data-access objects share: the database
// they belong to and its primitives (run, transaction, watch), as TavriDatabase offers them.
#pragma once

#include "tavri_database/detail/jobs.h"
#include "tavri_database/query_stream.h"
#include "tavri_database/sql.h"
#include "tavri_database/tables.h"

#include <QCoroTask>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace tavri {

class TavriDatabase;

class DatabaseAccessor {
  public:
    explicit DatabaseAccessor(TavriDatabase& database);
    TavriDatabase& database() const { return *database_; }

  protected:
    template <typename F>
    auto run(F fn) {
        return store::detail::runJob(connection_, std::move(fn));
    }
    template <typename F>
    auto transaction(F fn) {
        return store::detail::runTransaction(connection_, std::move(fn));
    }
    template <typename T>
    store::QueryStream<T> watch(std::vector<std::string> tables,
                                std::function<T(sql::Connection&)> query) {
        return store::QueryStream<T>(connection_, std::move(tables), std::move(query));
    }

  private:
    TavriDatabase* database_;
    std::shared_ptr<store::StoreConnection> connection_;  // the database's, for its lifetime
};

}  // namespace tavri
