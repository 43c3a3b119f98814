-- tessaro: optional asset store of the older system.
--
-- Some installations keep uploaded files (package archives, images) in this
-- table.  The server only reads it and checks for it at run time, so it
-- works with and without this schema.  Load after db/base.sql when wanted.
--
-- Safe to run more than once:
--   psql -v ON_ERROR_STOP=1 -f db/q47_assets.sql

BEGIN;

SET LOCAL client_min_messages = warning;

CREATE SCHEMA IF NOT EXISTS q47_assets;

-- ===========================================================================
-- q47_assets: stored files
-- ===========================================================================

-- Stored files by relative path ("react-uploads/...",
-- "react-archive-uploads/...", "public-archive-uploads/..."), with their
-- bytes, size and SHA-256 checksum.
CREATE TABLE IF NOT EXISTS q47_assets.files (
    path       text PRIMARY KEY,
    content    bytea,
    size_bytes bigint,
    sha256     text
);

COMMIT;
