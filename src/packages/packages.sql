-- Terminal packages: the files and backgrounds this system stores itself, one row per package of the
-- older catalogue table, removed with it. A file is read back in pieces by position, so it is kept
-- out of line and uncompressed (package files are compressed already): a piece then costs the read of
-- its own pages, not the inflation of the file up to it.
CREATE TABLE IF NOT EXISTS ruvodev_native.apk_files (
    package_id integer PRIMARY KEY REFERENCES ruvodev_dingding.think_apk_renew (id) ON DELETE CASCADE,
    file_name  text,
    content    bytea,
    sha256     text,
    background text,
    CHECK ((file_name IS NULL) = (content IS NULL) AND (sha256 IS NULL) = (content IS NULL))
);
ALTER TABLE ruvodev_native.apk_files ADD COLUMN IF NOT EXISTS archive_path text;
ALTER TABLE ruvodev_native.apk_files ALTER COLUMN content SET STORAGE EXTERNAL;

-- The two built-in install types, which every organisation has: Android packages and ESP-IDF
-- firmware. Rows that already hold these ids stay; the older names of the same types are renamed.
DO $$
BEGIN
    IF to_regclass('ruvodev_dingding.think_device_types') IS NULL THEN
        RETURN;
    END IF;
    INSERT INTO ruvodev_dingding.think_device_types
           (id, oid, org_num, uid, type_name, agreement, remark, last_time, create_time, module_code, default_code,
            type_name_en)
    SELECT v.* FROM (VALUES
        (1, '70C0DD094F3FF960366E8A27B5469A0C', 999999, 0, '视觉考勤终端 (Android APK)', 'apk',
         'Android 视觉考勤终端 .apk 安装升级包', 1679019989, 1679019989, 2, 1, 'Visual Attendance Terminal APK'),
        (2, 'E32P4FIRMWARE0000000000000000002', 999999, 0, '边缘考勤终端固件 (K230 / ESP32)', 'esp32-ota',
         '边缘视觉与考勤硬件 .bin 固件升级包', 1765000000, 1765000000, 2, 1, 'Edge Attendance Firmware')
    ) AS v(id, oid, org_num, uid, type_name, agreement, remark, last_time, create_time, module_code, default_code,
           type_name_en)
     WHERE NOT EXISTS (SELECT 1 FROM ruvodev_dingding.think_device_types t WHERE t.id = v.id);

    UPDATE ruvodev_dingding.think_device_types
       SET type_name = '视觉考勤终端 (Android APK)', remark = 'Android 视觉考勤终端 .apk 安装升级包',
           type_name_en = 'Visual Attendance Terminal APK'
     WHERE id = 1 AND type_name LIKE '%会议门口屏%';
    UPDATE ruvodev_dingding.think_device_types
       SET type_name = '边缘考勤终端固件 (K230 / ESP32)', remark = '边缘视觉与考勤硬件 .bin 固件升级包',
           type_name_en = 'Edge Attendance Firmware'
     WHERE id = 2 AND type_name LIKE '%门口屏%';
END
$$;
