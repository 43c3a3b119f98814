-- The face photo library: one photo per user of an organisation, and one avatar per user. Every photo
-- change and every deletion takes a new revision from one shared sequence, which syncing readers follow.
CREATE SEQUENCE IF NOT EXISTS ruvodev_native.face_profile_rev_seq;

CREATE TABLE IF NOT EXISTS ruvodev_native.user_face_profiles (
    user_id         integer NOT NULL,
    org_num         integer NOT NULL,
    source          text NOT NULL DEFAULT 'manual'
                    CHECK (source IN ('manual', 'batch_import', 'oauth_backfill', 'platform_sync')),
    source_url_hash text NOT NULL DEFAULT '',
    photo_sha256    text NOT NULL DEFAULT '',
    photo_mime      text NOT NULL DEFAULT 'image/jpeg',
    photo_width     integer NOT NULL DEFAULT 0,
    photo_height    integer NOT NULL DEFAULT 0,
    face_photo_data text NOT NULL DEFAULT '',
    rev             bigint NOT NULL DEFAULT nextval('ruvodev_native.face_profile_rev_seq'),
    quality_status  text NOT NULL DEFAULT 'unverified'
                    CHECK (quality_status IN ('unverified', 'ready', 'no_face', 'multi_face', 'too_small',
                                              'bad_pose', 'low_quality', 'consent_revoked')),
    quality_score   real,
    error_reason    text NOT NULL DEFAULT '',
    deleted_at      timestamptz,
    updated_at      timestamptz NOT NULL DEFAULT now(),
    PRIMARY KEY (org_num, user_id)
);
ALTER TABLE ruvodev_native.user_face_profiles ADD COLUMN IF NOT EXISTS feature_vector text NOT NULL DEFAULT '';
ALTER TABLE ruvodev_native.user_face_profiles ADD COLUMN IF NOT EXISTS algo_version text NOT NULL DEFAULT '';
ALTER TABLE ruvodev_native.user_face_profiles ADD COLUMN IF NOT EXISTS extra_json jsonb NOT NULL DEFAULT '{}'::jsonb;
CREATE INDEX IF NOT EXISTS user_face_profiles_org_rev_idx ON ruvodev_native.user_face_profiles (org_num, rev);
CREATE INDEX IF NOT EXISTS user_face_profiles_org_status_idx
    ON ruvodev_native.user_face_profiles (org_num, quality_status) WHERE deleted_at IS NULL;

-- The first source check predates photos written through the open interfaces; it is replaced by one
-- that also admits them.
DO $$
DECLARE
    old_check text;
BEGIN
    SELECT conname INTO old_check
      FROM pg_constraint
     WHERE conrelid = 'ruvodev_native.user_face_profiles'::regclass AND contype = 'c'
       AND pg_get_constraintdef(oid) LIKE '%platform_sync%'
       AND pg_get_constraintdef(oid) NOT LIKE '%''open_api''%'
     LIMIT 1;
    IF old_check IS NOT NULL THEN
        EXECUTE format('ALTER TABLE ruvodev_native.user_face_profiles DROP CONSTRAINT %I', old_check);
        ALTER TABLE ruvodev_native.user_face_profiles ADD CONSTRAINT user_face_profiles_source_check
            CHECK (source IN ('manual', 'batch_import', 'oauth_backfill', 'platform_sync', 'open_api'));
    END IF;
END
$$;

CREATE TABLE IF NOT EXISTS ruvodev_native.user_avatars (
    user_id     integer PRIMARY KEY,
    org_num     integer NOT NULL,
    avatar_data text NOT NULL,
    updated_at  timestamptz NOT NULL DEFAULT now()
);
CREATE INDEX IF NOT EXISTS user_avatars_org_idx ON ruvodev_native.user_avatars (org_num, user_id);
