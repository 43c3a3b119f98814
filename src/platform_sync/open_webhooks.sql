-- Outbound event webhooks: the subscriptions and the delivery queue that the webhook worker drains.
CREATE TABLE IF NOT EXISTS ruvodev_native.open_webhooks (
    id                bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
    org_num           integer NOT NULL,
    name              text NOT NULL,
    url               text NOT NULL,
    secret_enc        text NOT NULL DEFAULT '',
    events            text[] NOT NULL DEFAULT ARRAY['booking.created', 'booking.updated', 'booking.cancelled'],
    enabled           boolean NOT NULL DEFAULT true,
    last_status       text NOT NULL DEFAULT 'idle',
    last_error        text NOT NULL DEFAULT '',
    last_delivered_at timestamptz,
    created_at        timestamptz NOT NULL DEFAULT now(),
    updated_at        timestamptz NOT NULL DEFAULT now()
);
CREATE INDEX IF NOT EXISTS open_webhooks_org_idx ON ruvodev_native.open_webhooks (org_num, enabled, id DESC);

CREATE TABLE IF NOT EXISTS ruvodev_native.open_webhook_deliveries (
    id           bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
    org_num      integer NOT NULL,
    webhook_id   bigint NOT NULL REFERENCES ruvodev_native.open_webhooks (id) ON DELETE CASCADE,
    event_type   text NOT NULL,
    entry_id     integer NOT NULL DEFAULT 0,
    payload      jsonb NOT NULL,
    state        text NOT NULL DEFAULT 'pending' CHECK (state IN ('pending', 'processing', 'delivered', 'failed')),
    attempts     integer NOT NULL DEFAULT 0,
    http_status  integer NOT NULL DEFAULT 0,
    last_error   text NOT NULL DEFAULT '',
    ready_at     timestamptz NOT NULL DEFAULT now(),
    delivered_at timestamptz,
    created_at   timestamptz NOT NULL DEFAULT now()
);
CREATE INDEX IF NOT EXISTS open_webhook_deliveries_ready_idx ON ruvodev_native.open_webhook_deliveries (state, ready_at) WHERE state = 'pending';
CREATE INDEX IF NOT EXISTS open_webhook_deliveries_org_idx ON ruvodev_native.open_webhook_deliveries (org_num, id DESC);
