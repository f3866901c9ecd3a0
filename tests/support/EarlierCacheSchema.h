// A comparison cache as the version before batched search indexing left it: the migrations up to
// "v4-run-owner" applied and recorded, nothing later. Change rows inserted into it are indexed for
// search by its own trigger.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

#include "KestrixKit/Comparison/KestrixDatabase.h"

namespace kestrix::test {

// The statements that make such a file from an empty one.
inline std::string earlierCacheSchema() {
    std::string sql = "CREATE TABLE schemaMigration (identifier TEXT NOT NULL PRIMARY KEY);\n";
    for (const KestrixDatabase::Migration& m : KestrixDatabase::migrations()) {
        sql += std::string("BEGIN;\n") + m.sql + ";\nINSERT INTO schemaMigration (identifier) VALUES ('" + m.name +
               "');\nCOMMIT;\n";
        if (std::string_view(m.name) == "v4-run-owner") return sql;
    }
    throw std::logic_error("the migrations no longer hold \"v4-run-owner\"");
}

}  // namespace kestrix::test
