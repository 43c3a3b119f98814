-- Extra roles: each row gives a user one role beside the primary role of the account.
CREATE TABLE IF NOT EXISTS ruvodev_native.user_roles (
    user_id integer NOT NULL,
    role_id integer NOT NULL,
    org_num integer NOT NULL,
    PRIMARY KEY (user_id, role_id)
);
CREATE INDEX IF NOT EXISTS user_roles_org_role ON ruvodev_native.user_roles (org_num, role_id);
