-- Every organisation without any shift receives the five standard shifts and one attendance group for
-- all its employees on the standard day shift, whose values are the shifts table's column defaults. An
-- organisation that deleted all its shifts receives them again at the next start.
DO $$
DECLARE
    org integer;
    day_shift bigint;
BEGIN
    FOR org IN
        SELECT o.org_num FROM vorn_common.think_organization o
        WHERE NOT EXISTS (SELECT 1 FROM attendance_native.shifts s WHERE s.org_num = o.org_num)
        ORDER BY o.org_num
    LOOP
        INSERT INTO attendance_native.shifts
            (org_num, code, name, name_en, color_token, start_minute, end_minute, crosses_midnight,
             break_minutes, grace_late_minutes, grace_early_minutes, absent_after_minutes,
             flexible_minutes, min_work_minutes, is_default)
        VALUES
            (org, 'DAY', '标准白班', 'Standard Day', 'info', DEFAULT, DEFAULT, DEFAULT, DEFAULT, DEFAULT, DEFAULT,
             DEFAULT, DEFAULT, DEFAULT, true),
            (org, 'MORNING', '早班', 'Morning Shift', 'success', 450, 960, false, 30, 5, 5, 90, 0, 480, false),
            (org, 'EVENING', '中班', 'Swing Shift', 'warning', 840, 1350, false, 30, 10, 5, 90, 0, 480, false),
            (org, 'NIGHT', '夜班', 'Night Shift', 'violet', 1320, 390, true, 30, 10, 5, 90, 0, 480, false),
            (org, 'FLEX', '弹性研发班', 'Flexible R&D', 'info', 570, 1110, false, 60, 15, 10, 180, 90, 480, false)
        ON CONFLICT (org_num, code) DO NOTHING;
        SELECT id INTO day_shift FROM attendance_native.shifts WHERE org_num = org AND code = 'DAY';
        INSERT INTO attendance_native.attendance_groups
            (org_num, name, group_type, default_shift_id, workdays, allow_web_punch, allow_mobile_punch,
             allow_field_punch, require_signback)
        VALUES (org, '全员标准考勤组', 'fixed', day_shift, ARRAY[1, 2, 3, 4, 5], true, true, true, false);
    END LOOP;
END
$$;
