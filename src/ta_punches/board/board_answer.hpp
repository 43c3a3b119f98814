#pragma once
// The daily board assembled from what was read: every employee's rule resolved from the tables, the
// day evaluated live at the request's moment, the rows built, counted, searched, filtered and
// ordered, and the answer object around them. Pure: the reads happen before, in daily_board.cpp.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "ta_punches/board/board_reads.hpp"
#include "ta_punches/engine/away_policy.hpp"

namespace tessaro::ta {

// The away policy and the tables of the board's reads.
struct BoardReads {
    AwayPolicy policy;
    BoardData data;
};

// The moment the whole board is evaluated at, and the dates taken from it.
struct BoardMoment {
    std::int64_t now = 0;
    std::string today;      // the local date of now
    std::string work_date;  // the board's date
};

// The search text and the filter of the query, as given.
struct BoardSelection {
    std::optional<std::string> query;
    std::optional<std::string> filter;
};

// The answer object, for callers that read it by key.
Json daily_board_json(const BoardReads& reads, const BoardSelection& selection, const BoardMoment& moment);
// The same answer written straight to its text, byte for byte as dump_json writes the object (the
// route's answer: a board of ten thousand rows is never built as a document).
// The reads are given up once the rows are built, before the text is written.
std::string daily_board_text(BoardReads reads, const BoardSelection& selection, const BoardMoment& moment);

}  // namespace tessaro::ta
