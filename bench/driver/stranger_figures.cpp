/*
 * Measures how long the retention purge takes in a seeded organisation. The seed commits captures,
 * pictures, employees and punches in one transaction, the statement statistics are reset, and the
 * purge is timed as a single call. The statistics then give the longest statement, and a count
 * gives the rows left over. The order matters: the reset lies between seed and purge to keep the
 * seed's statements out, and the statistics are read before the rows are counted.
 */
#include "driver/stranger_figures.hpp"

#include <chrono>

#include "ta_punches/strangers/stranger_retention.hpp"

namespace tessaro::bench {

namespace {

// An organisation number that the seed gives no one else.
constexpr int kOrg = 990001;
// The seed script spells its sizes out as literals and doesn't read these constants, so the two
// have to change together.
constexpr int kCaptures = 100000;
constexpr int kPunches = 1000000;
constexpr int kEmployees = 1000;
// One capture in this many has its picture also linked from a punch, which must keep it.
constexpr int kLinkedEvery = 10;

// The organisation's own period is the longest, so that the server's retention sweep, should it run
// meanwhile, leaves the captures to the measured purge.
constexpr std::string_view kSeed = R"sql(
DELETE FROM attendance_native.stranger_captures WHERE org_num = 990001;
DELETE FROM attendance_native.legacy_media WHERE org_num = 990001;
DELETE FROM attendance_native.punches WHERE org_num = 990001;
DELETE FROM vorn_common.think_admin WHERE org_num = 990001;
INSERT INTO vorn_common.think_config (org_num, name, value) VALUES (990001, 'ta_stranger_retention_days', '3650')
ON CONFLICT (org_num, name) DO UPDATE SET value = EXCLUDED.value;
INSERT INTO vorn_common.think_admin (org_num, username, real_name, is_delete, disable)
SELECT 990001, 'purge' || i, '员工' || i, 0, 1 FROM generate_series(1, 1000) i;
INSERT INTO attendance_native.legacy_media (org_num, filename, mime_type, data_base64)
SELECT 990001, 'stranger_capture.jpg', 'image/jpeg', repeat('QUJD', 64) FROM generate_series(1, 100000);
-- Half the captures name their picture by id, half by its signed link.
INSERT INTO attendance_native.stranger_captures (org_num, captured_at, media_id, snapshot_url, device_name)
SELECT 990001, now() - interval '200 days' - (i || ' minutes')::interval,
       CASE WHEN i % 2 = 0 THEN m.id END,
       CASE WHEN i % 2 = 1 THEN '/apikey.php/media/file/' || m.id || '/0123456789ab?org=990001&exp=1&sig=x' ELSE '' END,
       '门岗'
FROM (SELECT id, row_number() OVER (ORDER BY id) AS i FROM attendance_native.legacy_media WHERE org_num = 990001) m;
-- The punches: one in a hundred links to a capture's picture (every tenth capture's), the others to
-- an outside address or to nothing.
INSERT INTO attendance_native.punches (org_num, user_id, work_date, punched_at, punch_type, source_type, snapshot_url)
SELECT 990001, a.ids[1 + i % 1000], to_char(now() - (i || ' seconds')::interval, 'YYYY-MM-DD'),
       now() - (i || ' seconds')::interval, CASE WHEN i % 2 = 0 THEN 'in' ELSE 'out' END, 'visual_terminal',
       CASE WHEN i % 100 = 0 THEN '/apikey.php/media/file/' || (m.first + (i / 100) % 10000 * 10) || '/0123456789ab'
            WHEN i % 3 = 0 THEN 'https://cdn.example.com/p/' || i || '.jpg'
            ELSE '' END
FROM generate_series(1, 1000000) i,
     (SELECT array_agg(id) AS ids FROM vorn_common.think_admin WHERE org_num = 990001) a,
     (SELECT min(id) AS first FROM attendance_native.legacy_media WHERE org_num = 990001) m;
ANALYZE attendance_native.stranger_captures;
ANALYZE attendance_native.legacy_media;
ANALYZE attendance_native.punches;
)sql";

constexpr std::string_view kResetStatements = "SELECT pg_stat_statements_reset()";
// max_exec_time is the longest single run of a statement, in milliseconds, not its total. The
// inner query orders by the same column, so the text belongs to the statement with that time.
constexpr std::string_view kLongestStatement = R"sql(
SELECT coalesce(max(max_exec_time), 0)::float8,
       coalesce((SELECT left(regexp_replace(query, '\s+', ' ', 'g'), 100) FROM pg_stat_statements
                  WHERE dbid = (SELECT oid FROM pg_database WHERE datname = current_database())
                  ORDER BY max_exec_time DESC LIMIT 1), '')
FROM pg_stat_statements WHERE dbid = (SELECT oid FROM pg_database WHERE datname = current_database())
)sql";
constexpr std::string_view kRemaining =
    "SELECT (SELECT count(*) FROM attendance_native.stranger_captures WHERE org_num = 990001)::bigint, "
    "(SELECT count(*) FROM attendance_native.legacy_media WHERE org_num = 990001)::bigint";

}  // namespace

std::string measure_stranger_purge(const Options&, const db::DbPool& pool, Report& report) {
    // The seed links every hundredth punch, 10,000 in all, to pictures at offsets 0, 10, 20 and so
    // on up to 99,990 from the first id, so that with consecutive ids one picture in ten is
    // linked.
    static_assert(kCaptures / kLinkedEvery == 10000 && kPunches == 1000000 && kEmployees == 1000,
                  "the seed's statements are written for these sizes");
    // The seed's own statements run in one script without the 30 s limit of pooled statements: it
    // is set up, not measured.
    auto seeded = pool.begin();
    if (!seeded) return "stranger purge seed: " + seeded.error().message;
    // SET LOCAL ends with the transaction, so it has to run in the same one as the seed, and the
    // connection gets its usual limit back at the commit.
    if (auto r = seeded->exec_script("SET LOCAL statement_timeout = 0"); !r) return "stranger purge seed: " + r.error().message;
    // The script deletes the organisation's earlier rows first, so a repeated run starts from the
    // same amounts.
    if (auto r = seeded->exec_script(kSeed); !r) return "stranger purge seed: " + r.error().message;
    // Until the commit the rows are invisible to other transactions, and the purge is handed the
    // pool, not this transaction.
    if (auto r = seeded->commit(); !r) return "stranger purge seed: " + r.error().message;
    (void)pool.exec(kResetStatements);

    auto start = std::chrono::steady_clock::now();
    // Captures are seeded 200 days plus 1 to 100,000 minutes old, about 200 to 269 days, so they
    // all lie beyond the 180 days given here, yet within the organisation's own 3,650.
    auto purged = ta::strangers::purge_expired_strangers(pool, kOrg, 180);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!purged) return "stranger purge failed: " + purged.error().message;

    auto longest = pool.query_one<double, std::string>(kLongestStatement);
    auto remaining = pool.query_one<std::int64_t, std::int64_t>(kRemaining);
    Measure m{"strangers.purge", "purge of 100,000 captures, 1,000,000 punches", "s", seconds};
    m.rounds.push_back(seconds);
    m.extra["deleted_captures"] = purged->captures;
    m.extra["deleted_media"] = purged->media;
    // 100,000 pictures less the 10,000 linked ones leave 90,000 to delete; the number is recorded
    // beside the actual count for comparison.
    m.extra["expected_deleted_media"] = kCaptures - kCaptures / kLinkedEvery;
    m.extra["batch_size"] = ta::strangers::kPurgeBatchSize;
    m.extra["punches"] = kPunches;
    // A failed read just leaves these facts out; the figure itself rests on the time already
    // taken.
    if (longest) {
        m.extra["longest_statement_ms"] = std::get<0>(*longest);
        m.extra["longest_statement"] = std::get<1>(*longest);
    }
    if (remaining) {
        m.extra["captures_left"] = std::get<0>(*remaining);
        m.extra["media_left"] = std::get<1>(*remaining);
    }
    report.add_figure({std::move(m)});
    // The figure is in the report by now; a wrong count is still returned as an error.
    if (purged->captures != kCaptures) return "stranger purge deleted " + std::to_string(purged->captures) + " captures";
    return "";
}

FigureGroup stranger_figures() {
    return {"stranger purge", [](BenchContext& ctx) { return measure_stranger_purge(ctx.options, ctx.stats_pool, ctx.report); }};
}

}  // namespace tessaro::bench
