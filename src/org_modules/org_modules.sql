-- One row of module settings per organisation. An organisation without a row reads the built-in
-- defaults; the first save creates the row.
CREATE TABLE IF NOT EXISTS ruvodev_native.org_module_config (
    org_num              integer PRIMARY KEY,
    edition              text NOT NULL DEFAULT 'lite'
                         CHECK (edition IN ('lite', 'enterprise', 'ai_enterprise', 'custom')),
    advanced_booking     boolean NOT NULL DEFAULT false,
    executive_meetings   boolean NOT NULL DEFAULT false,
    live_transcription   boolean NOT NULL DEFAULT false,
    signage_enabled      boolean NOT NULL DEFAULT true,
    ink_enabled          boolean NOT NULL DEFAULT true,
    default_booking_tab  text NOT NULL DEFAULT 'quick' CHECK (default_booking_tab IN ('quick', 'advanced')),
    minutes_overdue_days integer NOT NULL DEFAULT 3 CHECK (minutes_overdue_days BETWEEN 1 AND 30),
    monthly_digest_day   integer NOT NULL DEFAULT 1 CHECK (monthly_digest_day BETWEEN 1 AND 28),
    ruvodev_categories   jsonb NOT NULL
                         DEFAULT '["日常例会", "项目评审", "经营分析会", "评标会议", "培训交流", "外部接待"]'::jsonb,
    asr_config           jsonb NOT NULL
                         DEFAULT '{"provider": "simulator", "endpoint": "", "api_key": "", "source_lang": "zh",
                                   "target_langs": ["en"], "diarization": true}'::jsonb,
    updated_at           timestamptz NOT NULL DEFAULT now()
);
ALTER TABLE ruvodev_native.org_module_config
    ADD COLUMN IF NOT EXISTS ai_assistant_enabled boolean NOT NULL DEFAULT false;
ALTER TABLE ruvodev_native.org_module_config
    ADD COLUMN IF NOT EXISTS llm_config jsonb NOT NULL
    DEFAULT '{"provider": "deepseek", "base_url": "https://api.deepseek.com", "model": "deepseek-chat",
              "api_key": "", "max_tool_steps": 6}'::jsonb;
ALTER TABLE ruvodev_native.org_module_config
    ADD COLUMN IF NOT EXISTS ruvodev_types_migrated boolean NOT NULL DEFAULT false;
ALTER TABLE ruvodev_native.org_module_config
    ADD COLUMN IF NOT EXISTS ruvodev_minutes_enabled boolean NOT NULL DEFAULT true;

-- The meeting categories of older installations become meeting types of their organisation, once per
-- organisation: each non-blank category, unless a type of that name (trimmed, ignoring case) exists.
ALTER TABLE ruvodev_dingding.think_entry_type ADD COLUMN IF NOT EXISTS special_kind text DEFAULT '';
UPDATE ruvodev_dingding.think_entry_type
   SET special_kind = CASE btrim(type_name) WHEN '经营分析会' THEN 'executive' ELSE 'bidding' END
 WHERE coalesce(special_kind, '') = '' AND btrim(type_name) IN ('经营分析会', '评标会议');
DO $$
DECLARE
    cfg record;
    category text;
    pos integer;
    now_secs integer;
    next_id integer;
BEGIN
    FOR cfg IN SELECT org_num, ruvodev_categories FROM ruvodev_native.org_module_config
                WHERE NOT ruvodev_types_migrated ORDER BY org_num LOOP
        pos := 0;
        IF jsonb_typeof(cfg.ruvodev_categories) = 'array' THEN
            FOR category IN SELECT btrim(value #>> '{}') FROM jsonb_array_elements(cfg.ruvodev_categories)
                                  WITH ORDINALITY AS e(value, n)
                             WHERE jsonb_typeof(value) = 'string' ORDER BY n LOOP
                IF category = '' THEN
                    CONTINUE;
                END IF;
                pos := pos + 1;
                IF EXISTS (SELECT 1 FROM ruvodev_dingding.think_entry_type t
                            WHERE t.org_num = cfg.org_num AND lower(btrim(t.type_name)) = lower(category)) THEN
                    CONTINUE;
                END IF;
                now_secs := extract(epoch FROM now())::integer;
                SELECT coalesce(max(id), 0) + 1 INTO next_id FROM ruvodev_dingding.think_entry_type;
                INSERT INTO ruvodev_dingding.think_entry_type
                    (id, org_num, type_name, en_name, remark, common_scenarios, room_guidance, oid,
                     create_time, last_time, sort, special_kind)
                VALUES (next_id, cfg.org_num, category, '', '', '', '', ruvodev_native.new_public_id(),
                        now_secs, now_secs, pos * 10,
                        CASE category WHEN '经营分析会' THEN 'executive' WHEN '评标会议' THEN 'bidding' ELSE '' END);
            END LOOP;
        END IF;
        UPDATE ruvodev_native.org_module_config SET ruvodev_types_migrated = true WHERE org_num = cfg.org_num;
    END LOOP;
END
$$;
