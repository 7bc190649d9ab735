-- The team journal of the Quillon desks, made by hand by a database administrator.
--
-- As a role that may create tables in the database (its owner, for instance), with psql:
--
--     createuser --login --pwprompt quillon_desk          -- the desks' role (or one per operator)
--     createdb --owner=postgres patching
--     psql -d patching -v desk_role=quillon_desk -f team-journal.sql
--
-- The desks then need no more than the grants at the end: they read and write rows, never
-- change the tables. Each desk checks the version row at connection; a desk newer than the
-- database would bring it up to date only if it owned the tables, so a new version of the
-- program comes with its own script for the administrator.
\set ON_ERROR_STOP on
BEGIN;
CREATE TABLE team_schema (
    version integer NOT NULL
);
INSERT INTO team_schema (version) VALUES (0);

-- One row per patch run of any desk. A desk's store (store_id) numbers its own runs and results
-- (local_id); the pair names a row whatever the order or the number of times it is sent.
CREATE TABLE team_runs (
    id bigserial PRIMARY KEY,
    store_id text NOT NULL,
    local_id bigint NOT NULL,
    workstation text NOT NULL,
    username text NOT NULL,
    patcher text NOT NULL DEFAULT '',
    started_at timestamptz NOT NULL,
    ended_at timestamptz,
    outcome text,
    week integer NOT NULL DEFAULT 0,
    sheet text NOT NULL DEFAULT '',
    workbook text NOT NULL DEFAULT '',
    dry_run boolean NOT NULL DEFAULT true,
    preset text NOT NULL DEFAULT '',
    packages text NOT NULL DEFAULT '',
    planned integer NOT NULL DEFAULT 0,
    UNIQUE (store_id, local_id)
);
CREATE INDEX team_runs_by_user ON team_runs (username, started_at);
CREATE INDEX team_runs_by_start ON team_runs (started_at);

CREATE TABLE team_results (
    id bigserial PRIMARY KEY,
    run_id bigint NOT NULL REFERENCES team_runs (id),
    store_id text NOT NULL,
    local_id bigint NOT NULL,
    recorded_at timestamptz NOT NULL,
    position integer,
    finished boolean NOT NULL DEFAULT true,
    server text NOT NULL,
    os text NOT NULL DEFAULT '',
    env text NOT NULL DEFAULT '',
    domain text NOT NULL DEFAULT '',
    app text NOT NULL DEFAULT '',
    accord text NOT NULL DEFAULT '',
    status text NOT NULL DEFAULT '',
    patch_status text NOT NULL DEFAULT '',
    patch_detail text NOT NULL DEFAULT '',
    reboot_required boolean NOT NULL DEFAULT false,
    snap_done boolean NOT NULL DEFAULT false,
    is_physical boolean NOT NULL DEFAULT false,
    duration text,
    excel_file text NOT NULL DEFAULT '',
    excel_sheet text NOT NULL DEFAULT '',
    excel_row integer,
    verified_ok boolean,
    reboot_asked boolean NOT NULL DEFAULT false,
    reboot_back boolean,
    kernel text NOT NULL DEFAULT '',
    marked boolean NOT NULL DEFAULT false,
    restored_at timestamptz,
    restored_ok boolean,
    UNIQUE (store_id, local_id)
);
CREATE INDEX team_results_by_run ON team_results (run_id, position, id);
CREATE INDEX team_results_by_server ON team_results (lower(server), recorded_at);
CREATE INDEX team_results_by_time ON team_results (recorded_at);

-- Who patches a server right now. The claim itself is a session advisory lock; this row only
-- says whose it is.
CREATE TABLE team_claims (
    server text PRIMARY KEY,
    workstation text NOT NULL,
    username text NOT NULL,
    patcher text NOT NULL DEFAULT '',
    since timestamptz NOT NULL DEFAULT now(),
    backend_pid integer NOT NULL
);
UPDATE team_schema SET version = 2;

GRANT SELECT ON team_schema TO :"desk_role";
GRANT SELECT, INSERT, UPDATE ON team_runs, team_results TO :"desk_role";
GRANT SELECT, INSERT, UPDATE, DELETE ON team_claims TO :"desk_role";
GRANT USAGE ON SEQUENCE team_runs_id_seq, team_results_id_seq TO :"desk_role";
COMMIT;
