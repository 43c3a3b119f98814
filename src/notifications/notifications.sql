-- Every console user's in-app inbox. Rows come from outside this server's routes; the console only
-- lists them and marks them read. The id grows with every new row: it orders the inbox and is the
-- cursor of its pages.
CREATE TABLE IF NOT EXISTS ruvodev_native.notifications (
    id         bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
    org        integer NOT NULL,
    recipient  integer NOT NULL REFERENCES vorn_common.think_admin (id) ON DELETE CASCADE,
    booking_id integer,
    title      text NOT NULL,
    body       text NOT NULL,
    created_at timestamptz NOT NULL DEFAULT now(),
    read_at    timestamptz
);
-- Older copies of the table required a booking; organisation-wide notifications have none.
ALTER TABLE ruvodev_native.notifications ALTER COLUMN booking_id DROP NOT NULL;
ALTER TABLE ruvodev_native.notifications ADD COLUMN IF NOT EXISTS reminder_start integer;
ALTER TABLE ruvodev_native.notifications ADD COLUMN IF NOT EXISTS decision_id bigint;
CREATE INDEX IF NOT EXISTS notifications_inbox ON ruvodev_native.notifications (org, recipient, id DESC);
CREATE INDEX IF NOT EXISTS notifications_unread ON ruvodev_native.notifications (org, recipient)
    WHERE read_at IS NULL;
CREATE INDEX IF NOT EXISTS notifications_reminder ON ruvodev_native.notifications (org, reminder_start, id)
    WHERE reminder_start IS NOT NULL;
