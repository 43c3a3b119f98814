#pragma once
// The day evidence view made from what was read: the stored day record beside a live evaluation of the
// day, or, once the month is locked, the record frozen with the evidence stored with it; the punches
// classified and completed with their details; the requests; and the review history. Pure.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/json.hpp"
#include "ta_punches/engine/records.hpp"
#include "ta_punches/stored_day.hpp"

namespace tessaro::ta {

// The four texts of a punch that the evaluation does not carry.
struct PunchDetail {
    std::string verify_mode;
    std::string receipt_no;
    std::string user_signback_status;
    std::string location_text;
};
using PunchDetails = std::map<std::int64_t, PunchDetail>;

// Stored events completed: an object with an integer id gets the punch's detail texts (when the punch
// is in the table) and its snapshot link normalised; anything else passes through unchanged.
std::vector<Json> punch_review_row_json(std::vector<Json> stored_events, const PunchDetails& details);

struct EvidenceEmployee {
    std::int32_t user_id = 0;
    std::string username;
    std::string user_name;
    std::string employee_no;
    std::string department_name;
};

// The employee's day record as the view reads it, with times of day as "HH:MM:SS".
struct EvidenceRecord : ReviewedDay {
    std::string signback_note;
    std::string reviewed_at;  // "YYYY-MM-DD HH:MM" or empty
    std::string evidence_text;
};

struct EvidenceInputs {
    std::string work_date;
    bool period_locked = false;
    EvidenceEmployee employee;
    std::optional<EvidenceRecord> record;
    AttendanceRule rule;
    DailyResult live;
    PunchDetails details;
    Json requests = Json::array();
    std::vector<Json> history;  // the review history rows, oldest first
};

nlohmann::ordered_json daily_evidence_json(const EvidenceInputs& in);

}  // namespace tessaro::ta
