#pragma once
// One database and pool shared by the tests of a suite; each test keeps to its own organisation
// numbers and account ids so that their rows do not meet.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/db/pool.hpp"
#include "support/test_db.hpp"

namespace tessaro::ta::testing {

class SharedDatabase : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        db_ = std::make_unique<tessaro::testing::TestDatabase>();
        db::PoolOptions options;
        options.limits = {8, 10, 1};
        auto pool = db::DbPool::open(db_->url(), options);
        ASSERT_TRUE(pool) << pool.error().message;
        pool_ = std::make_unique<db::DbPool>(*pool);
    }
    static void TearDownTestSuite() {
        pool_.reset();
        db_.reset();
    }

    static const db::DbPool& pool() { return *pool_; }
    static const tessaro::testing::TestDatabase& database() { return *db_; }
    static void exec(const std::string& sql) { db_->exec(sql); }
    static std::string scalar(const std::string& sql) { return db_->scalar(sql); }
    static std::int64_t id_of(const std::string& insert_returning_id) { return std::stoll(scalar(insert_returning_id)); }

    // An account of the organisation; department 0 stands for none.
    static void add_user(int org, int id, int department = 0) {
        exec("INSERT INTO vorn_common.think_admin (id, org_num, username, department_id, is_delete) VALUES (" +
             std::to_string(id) + ", " + std::to_string(org) + ", 'u" + std::to_string(id) + "', " +
             (department ? std::to_string(department) : std::string("NULL")) + ", 0)");
    }

private:
    static inline std::unique_ptr<tessaro::testing::TestDatabase> db_;
    static inline std::unique_ptr<db::DbPool> pool_;
};

}  // namespace tessaro::ta::testing
