-- tessaro: base tables of the older schemas.
--
-- A real installation already holds these schemas and tables; this file
-- creates them on a fresh machine and in the test template.  The start-up
-- schema script then alters them (extra columns, indexes, unique keys,
-- column defaults from its own sequences) and writes the seed rows, so none
-- of that is repeated here.
--
-- Safe to run more than once:
--   psql -v ON_ERROR_STOP=1 -f db/base.sql

BEGIN;

SET LOCAL client_min_messages = warning;

CREATE SCHEMA IF NOT EXISTS vorn_common;
CREATE SCHEMA IF NOT EXISTS ruvodev_dingding;
CREATE SCHEMA IF NOT EXISTS media;
CREATE SCHEMA IF NOT EXISTS central_control;

-- ===========================================================================
-- vorn_common: accounts, departments, roles, settings and organisations
-- ===========================================================================

-- Accounts and employees.  Id 1 is the built-in system account.  Usernames
-- are unique per organisation among live rows, ignoring case; the schema
-- script creates that index, so no unique key on username is made here.
CREATE TABLE IF NOT EXISTS vorn_common.think_admin (
    id                serial PRIMARY KEY,
    org_num           integer NOT NULL,
    oid               text,
    username          text,
    password          text,
    real_name         text,
    nickname          text,
    "englishName"     text,
    phone             text,
    email             text,
    card              text,
    user_num          text,
    department_id     integer,
    groupid           integer,
    status            integer DEFAULT 1,
    disable           integer DEFAULT 1,
    is_delete         integer NOT NULL DEFAULT 0,
    resetting_code    smallint DEFAULT 0,
    default_code      integer DEFAULT 0,
    last_time         integer,
    last_login_time   integer DEFAULT 0,
    loginnum          integer DEFAULT 0,
    enter_wechat_id   text,
    dingding_id       text,
    dingding_unionid  text,
    "flyBook_open_id" text
);

-- Second account table of the older system; only its role and department
-- links are read (they block deleting a role or a department).
CREATE TABLE IF NOT EXISTS vorn_common.think_admin2 (
    id            serial PRIMARY KEY,
    org_num       integer,
    groupid       integer,
    department_id integer
);

-- Department tree.  Row id 0 (organisation -1, parent -1) is the shared top
-- department; status 1 = active, 0 = disabled or deleted.
CREATE TABLE IF NOT EXISTS vorn_common.think_department (
    id           serial PRIMARY KEY,
    org_num      integer,
    oid          text,
    pid          integer DEFAULT 0,
    name         text,
    en_name      text,
    description  text DEFAULT '',
    sort         integer DEFAULT 0,
    status       smallint DEFAULT 1,
    room_id      text DEFAULT '',
    default_room integer DEFAULT 0,
    ruvodev_type text DEFAULT '',
    create_time  integer,
    last_time    integer,
    default_code integer DEFAULT 0,
    system_code  integer DEFAULT 0
);

-- Roles: a comma list of permission rule ids plus view level, managed
-- departments and booking review flags.  Organisation -1 = built-in role.
CREATE TABLE IF NOT EXISTS vorn_common.think_auth_group (
    id               serial PRIMARY KEY,
    org_num          integer,
    oid              text,
    title            text,
    en_title         text,
    sort             integer DEFAULT 0,
    rules            text,
    status           smallint,
    view_permissions integer DEFAULT 0,
    depart_manager   text,
    check_auth       integer DEFAULT 0,
    audit_auth       integer DEFAULT 0,
    target           integer,
    default_code     integer DEFAULT 0,
    create_time      integer,
    update_time      integer
);

-- Permission catalogue (menu tree).  Created empty; the schema script
-- inserts the global rows (organisation 999999) by explicit id.
CREATE TABLE IF NOT EXISTS vorn_common.think_auth_rule (
    id        serial PRIMARY KEY,
    pid       integer,
    name      text,
    title     text,
    en_title  text,
    jp_title  text,
    type      integer,
    status    integer,
    condition text,
    sort      integer,
    org_num   integer
);

-- Named settings per organisation; the newest row of a name wins.  The
-- unique key on (org_num, name) is added by the schema script after it has
-- removed duplicate rows.
CREATE TABLE IF NOT EXISTS vorn_common.think_config (
    id        serial PRIMARY KEY,
    org_num   integer,
    name      text,
    value     text,
    oid       text,
    last_time integer
);

-- Organisations, one row per organisation number.
CREATE TABLE IF NOT EXISTS vorn_common.think_organization (
    id          serial PRIMARY KEY,
    org_num     integer NOT NULL UNIQUE,
    org_name    text,
    org_company text,
    oid         text,
    create_time integer
);

-- Operation log of the older system (type 1 normal, 2 warning, 3 error).
CREATE TABLE IF NOT EXISTS vorn_common.think_event (
    id          serial PRIMARY KEY,
    org_num     integer,
    name        text,
    "desc"      text,
    type        integer,
    status      integer DEFAULT 0,
    creator     integer,
    operation   text,
    handling    text,
    deal_time   integer,
    create_time integer
);

-- Log of calls to outside platforms (DingTalk, WeCom, Outlook, Feishu,
-- Zoom); rows sharing a non-empty time value form one batch.
CREATE TABLE IF NOT EXISTS vorn_common.think_api_log (
    id          serial PRIMARY KEY,
    org_num     integer,
    oid         text,
    time        text DEFAULT '',
    type        integer,
    status      integer,
    describe    text,
    ipv_address text,
    create_time integer
);

-- WeCom member-to-department links.
CREATE TABLE IF NOT EXISTS vorn_common.think_wecom_member_department (
    id            serial PRIMARY KEY,
    org_num       integer,
    department_id integer
);

-- ===========================================================================
-- ruvodev_dingding: rooms, bookings, displays and packages of the older
-- booking system
-- ===========================================================================

-- Area tree (sites, buildings, floors) with opening hours and time zone.
CREATE TABLE IF NOT EXISTS ruvodev_dingding.think_area (
    id                    serial PRIMARY KEY,
    org_num               integer,
    pid                   integer,
    area_name             text,
    en_name               text,
    timezone              text DEFAULT '',
    disabled              integer DEFAULT 0,
    sort                  integer,
    area_admin_email      text,
    morningstarts         integer,
    morningstarts_minutes integer,
    eveningends           integer,
    eveningends_minutes   integer,
    resolution            integer
);

-- Meeting rooms, their area, reviewers and platform bindings.
CREATE TABLE IF NOT EXISTS ruvodev_dingding.think_room (
    id            serial PRIMARY KEY,
    org_num       integer,
    room_name     text,
    area_id       integer,
    disabled      smallint,
    enable        integer,
    usable        integer,
    reviewer_ids  integer[] DEFAULT '{}',
    wecom_room_id integer DEFAULT 0,
    dingding_room integer DEFAULT 0
);

-- Room bookings; a booked room cannot be deleted.
CREATE TABLE IF NOT EXISTS ruvodev_dingding.think_entry (
    id            serial PRIMARY KEY,
    org_num       integer,
    name          text,
    start_time    integer,
    end_time      integer,
    room_id       integer,
    creator       integer,
    department_id integer,
    CONSTRAINT fk_room_id FOREIGN KEY (room_id)
        REFERENCES ruvodev_dingding.think_room (id) ON DELETE RESTRICT
);

-- Meeting types.  The id has no default here: the schema script gives it
-- one from its own sequence.
CREATE TABLE IF NOT EXISTS ruvodev_dingding.think_entry_type (
    id               integer PRIMARY KEY,
    org_num          integer,
    type_name        text,
    en_name          text,
    remark           text,
    common_scenarios text,
    room_guidance    text,
    oid              text,
    create_time      integer,
    last_time        integer,
    sort             integer
);

-- Room displays of the older system.
CREATE TABLE IF NOT EXISTS ruvodev_dingding.think_device (
    id          serial PRIMARY KEY,
    org_num     integer,
    device_name text,
    room_id     integer
);

-- Install packages (one version of one device type each).
CREATE TABLE IF NOT EXISTS ruvodev_dingding.think_apk_renew (
    id           serial PRIMARY KEY,
    org_num      integer,
    uid          integer,
    install_type integer,
    version_code text,
    describe     text,
    create_time  integer,
    update_time  integer,
    present_code integer DEFAULT 0,
    file_id      integer DEFAULT 0,
    image_id     integer DEFAULT 0
);

-- Device types that packages are built for.  Created empty; the schema
-- script inserts rows 1 and 2 by explicit id.
CREATE TABLE IF NOT EXISTS ruvodev_dingding.think_device_types (
    id           serial PRIMARY KEY,
    oid          text,
    org_num      integer,
    uid          integer,
    type_name    text,
    agreement    text,
    remark       text,
    last_time    integer,
    create_time  integer,
    module_code  integer,
    default_code integer,
    type_name_en text
);

-- Uploaded documents of the older system (package files and images).
CREATE TABLE IF NOT EXISTS ruvodev_dingding.think_document (
    id            serial PRIMARY KEY,
    org_num       integer,
    is_del        integer,
    "sourceName"  text,
    "recordStart" text
);

-- Display screens.  Id default comes from the schema script.
CREATE TABLE IF NOT EXISTS ruvodev_dingding.think_show (
    id      integer PRIMARY KEY,
    org_num integer
);

-- Display templates.  Id default comes from the schema script.
CREATE TABLE IF NOT EXISTS ruvodev_dingding.think_template (
    id      integer PRIMARY KEY,
    org_num integer
);

-- Ink screen refresh receipts.  Id default comes from the schema script.
CREATE TABLE IF NOT EXISTS ruvodev_dingding.think_inkscreen_test_refresh (
    id      integer PRIMARY KEY,
    org_num integer
);

-- Environment readings.  Id default comes from the schema script.
CREATE TABLE IF NOT EXISTS ruvodev_dingding.think_monitoring (
    id      integer PRIMARY KEY,
    org_num integer
);

-- Booking guests from outside.  Id default comes from the schema script.
CREATE TABLE IF NOT EXISTS ruvodev_dingding.think_outside (
    id      integer PRIMARY KEY,
    org_num integer
);

-- Remaining tables of the older booking system.  Only their rows are ever
-- touched (factory initialisation empties them), so they hold just an id
-- and an organisation.

-- Users of booking approval steps.
CREATE TABLE IF NOT EXISTS ruvodev_dingding.think_entry_decision_user (
    id      serial PRIMARY KEY,
    org_num integer
);

-- Booking approval steps.
CREATE TABLE IF NOT EXISTS ruvodev_dingding.think_entry_decision (
    id      serial PRIMARY KEY,
    org_num integer
);

-- Services ordered with a booking.
CREATE TABLE IF NOT EXISTS ruvodev_dingding.think_entry_service (
    id      serial PRIMARY KEY,
    org_num integer
);

-- Sign-ins at bookings.
CREATE TABLE IF NOT EXISTS ruvodev_dingding.think_entry_sign_in (
    id      serial PRIMARY KEY,
    org_num integer
);

-- Visitor sign-ins at bookings.
CREATE TABLE IF NOT EXISTS ruvodev_dingding.think_entry_visitor_sign_in (
    id      serial PRIMARY KEY,
    org_num integer
);

-- Booking invitations.
CREATE TABLE IF NOT EXISTS ruvodev_dingding.think_entry_invite (
    id      serial PRIMARY KEY,
    org_num integer
);

-- Links between bookings and WeCom bookings.
CREATE TABLE IF NOT EXISTS ruvodev_dingding.think_wecom_booking_map (
    id      serial PRIMARY KEY,
    org_num integer
);

-- Repeating bookings.
CREATE TABLE IF NOT EXISTS ruvodev_dingding.think_repeat (
    id      serial PRIMARY KEY,
    org_num integer
);

-- Kinds of booking services.
CREATE TABLE IF NOT EXISTS ruvodev_dingding.think_entry_service_type (
    id      serial PRIMARY KEY,
    org_num integer
);

-- Groups of the older booking system.
CREATE TABLE IF NOT EXISTS ruvodev_dingding.think_group (
    id      serial PRIMARY KEY,
    org_num integer
);

-- Settings of room displays.
CREATE TABLE IF NOT EXISTS ruvodev_dingding.think_device_config (
    id      serial PRIMARY KEY,
    org_num integer
);

-- Ink screens.
CREATE TABLE IF NOT EXISTS ruvodev_dingding.think_inkscreen (
    id      serial PRIMARY KEY,
    org_num integer
);

-- Tips shown on displays.
CREATE TABLE IF NOT EXISTS ruvodev_dingding.think_tips (
    id      serial PRIMARY KEY,
    org_num integer
);

-- Repair reports.
CREATE TABLE IF NOT EXISTS ruvodev_dingding.think_repair (
    id      serial PRIMARY KEY,
    org_num integer
);

-- ===========================================================================
-- media: signage of the older system.  Only rows are touched here (backup,
-- restore, factory initialisation), so each table holds an id and an
-- organisation; the schema script adds whatever else it needs.
-- ===========================================================================

-- Playback history.
CREATE TABLE IF NOT EXISTS media.think_play_history (
    id      serial PRIMARY KEY,
    org_num integer
);

-- Playback schedules.
CREATE TABLE IF NOT EXISTS media.think_schedule (
    id      serial PRIMARY KEY,
    org_num integer
);

-- Urgent inserts into running playback.
CREATE TABLE IF NOT EXISTS media.think_urgent_insert (
    id      serial PRIMARY KEY,
    org_num integer
);

-- Signage players.
CREATE TABLE IF NOT EXISTS media.think_device (
    id      serial PRIMARY KEY,
    org_num integer
);

-- Groups of signage players.
CREATE TABLE IF NOT EXISTS media.think_device_group (
    id      serial PRIMARY KEY,
    org_num integer
);

-- Groups of layouts.
CREATE TABLE IF NOT EXISTS media.think_layout_group (
    id      serial PRIMARY KEY,
    org_num integer
);

-- Screen layouts.
CREATE TABLE IF NOT EXISTS media.think_layout (
    id      serial PRIMARY KEY,
    org_num integer
);

-- Media files for playback.
CREATE TABLE IF NOT EXISTS media.think_media (
    id      serial PRIMARY KEY,
    org_num integer
);

-- ===========================================================================
-- central_control: created empty; its contents are only dumped, restored
-- and sequence-repaired as a whole.
-- ===========================================================================

COMMIT;
