#pragma once
// Reading one statement's rows in groups of columns: the row type is the groups' tuples joined, the
// statement is queried for that tuple, and each group is taken out of a row at its offset. For
// statements that read several records side by side, or one record with columns of their own after it.

#include <cstddef>
#include <string_view>
#include <tuple>
#include <utility>

#include "core/db/pool.hpp"

namespace tessaro::db {

// The row type of column groups read one after another.
template <class... Groups>
using JoinedColumns = decltype(std::tuple_cat(std::declval<Groups>()...));

// Columns Offset .. Offset + size of Group of the row, as a Group (moved out of an rvalue row).
template <class Group, std::size_t Offset, class Row, std::size_t... I>
Group column_group_of(Row&& row, std::index_sequence<I...>) {
    return Group{std::get<Offset + I>(std::forward<Row>(row))...};
}
template <class Group, std::size_t Offset, class Row>
Group column_group(Row&& row) {
    return column_group_of<Group, Offset>(std::forward<Row>(row),
                                          std::make_index_sequence<std::tuple_size_v<Group>>{});
}

// Queries a statement for rows of a tuple type.
template <class Row>
struct RowQuery;
template <class... Cols>
struct RowQuery<std::tuple<Cols...>> {
    template <class Db, class... Args>
    static auto one(Db& db, std::string_view sql, const Args&... args) {
        return db.template query_one<Cols...>(sql, args...);
    }
    template <class Db, class... Args>
    static auto opt(Db& db, std::string_view sql, const Args&... args) {
        return db.template query_opt<Cols...>(sql, args...);
    }
    template <class Db, class... Args>
    static auto all(Db& db, std::string_view sql, const Args&... args) {
        return db.template query<Cols...>(sql, args...);
    }
    // The rows of a result already at hand (one of run_together's).
    template <class Results>
    static auto all_of(const Results& rows) {
        return Executor::all_rows<Cols...>(rows);
    }
};

}  // namespace tessaro::db
