/*
 * Brings a PostgreSQL database up to the table layout this program knows, or refuses to touch it.
 * The SQL sits in one table of numbered steps; the entry point reads the stored version, returns
 * at once when it matches, and otherwise takes a session-wide advisory lock and hands over to a
 * transaction that reads the version again, runs the missing steps and records the new number. The
 * sender calls it on each connection it opens, before any row goes out. Failures leave as
 * TeamError, whose problem tells a database that is too new from one that could not be brought up
 * to date.
 */
#include "core/team/team_schema.h"

namespace {

// Migrations are never edited once released: a change is a migration of its own.
constexpr TeamMigration MIGRATIONS[] = {
    {1, R"(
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
)"},
    {2, R"(
-- A server taken back to its snapshot of the day after its run: when, and whether it answered.
ALTER TABLE team_results ADD COLUMN restored_at timestamptz;
ALTER TABLE team_results ADD COLUMN restored_ok boolean;
)"},
    {3, R"(
-- A store brought back from a backup numbers its rows again from where the backup stood: its
-- new rows are a new generation, added beside the rows the team holds under the same local ids.
-- The revision counts a row's changes on its desk: an older state never replaces a newer one.
ALTER TABLE team_runs ADD COLUMN generation integer NOT NULL DEFAULT 0;
ALTER TABLE team_runs ADD COLUMN revision bigint;
ALTER TABLE team_runs DROP CONSTRAINT team_runs_store_id_local_id_key;
ALTER TABLE team_runs ADD CONSTRAINT team_runs_store_row UNIQUE (store_id, generation, local_id);
ALTER TABLE team_results ADD COLUMN generation integer NOT NULL DEFAULT 0;
ALTER TABLE team_results ADD COLUMN revision bigint;
ALTER TABLE team_results DROP CONSTRAINT team_results_store_id_local_id_key;
ALTER TABLE team_results ADD CONSTRAINT team_results_store_row
    UNIQUE (store_id, generation, local_id);

-- Each desk's store belongs to the database role that first wrote it; a desk writes the rows of
-- the stores of its own role only, and nobody deletes any.
CREATE TABLE team_stores (
    store_id text PRIMARY KEY,
    owner name NOT NULL DEFAULT current_user,
    since timestamptz NOT NULL DEFAULT now()
);
ALTER TABLE team_stores ENABLE ROW LEVEL SECURITY;
ALTER TABLE team_stores FORCE ROW LEVEL SECURITY;
CREATE POLICY team_stores_read ON team_stores FOR SELECT USING (true);
CREATE POLICY team_stores_join ON team_stores FOR INSERT WITH CHECK (owner = current_user);

ALTER TABLE team_runs ENABLE ROW LEVEL SECURITY;
ALTER TABLE team_runs FORCE ROW LEVEL SECURITY;
CREATE POLICY team_runs_read ON team_runs FOR SELECT USING (true);
CREATE POLICY team_runs_add ON team_runs FOR INSERT WITH CHECK (
    store_id IN (SELECT s.store_id FROM team_stores s WHERE s.owner = current_user));
CREATE POLICY team_runs_change ON team_runs FOR UPDATE USING (
    store_id IN (SELECT s.store_id FROM team_stores s WHERE s.owner = current_user));

ALTER TABLE team_results ENABLE ROW LEVEL SECURITY;
ALTER TABLE team_results FORCE ROW LEVEL SECURITY;
CREATE POLICY team_results_read ON team_results FOR SELECT USING (true);
CREATE POLICY team_results_add ON team_results FOR INSERT WITH CHECK (
    store_id IN (SELECT s.store_id FROM team_stores s WHERE s.owner = current_user));
CREATE POLICY team_results_change ON team_results FOR UPDATE USING (
    store_id IN (SELECT s.store_id FROM team_stores s WHERE s.owner = current_user));

-- A claim's row is written by the session that holds the server's lock, and only by it (in its
-- name, or without session as the word that the server is done); a session deletes its own
-- rows. Nobody else touches them.
CREATE FUNCTION team_claim_held(server text) RETURNS boolean LANGUAGE sql STABLE AS $$
    SELECT EXISTS (
        SELECT 1 FROM pg_locks l
        WHERE l.locktype = 'advisory' AND l.granted AND l.pid = pg_backend_pid()
            AND l.classid::int8 = (hashtextextended(server, 0) >> 32) & 4294967295
            AND l.objid::int8 = hashtextextended(server, 0) & 4294967295
            AND l.objsubid = 1)
$$;
ALTER TABLE team_claims ENABLE ROW LEVEL SECURITY;
ALTER TABLE team_claims FORCE ROW LEVEL SECURITY;
CREATE POLICY team_claims_read ON team_claims FOR SELECT USING (true);
CREATE POLICY team_claims_take ON team_claims FOR INSERT WITH CHECK (
    backend_pid IN (pg_backend_pid(), 0) AND team_claim_held(server));
CREATE POLICY team_claims_change ON team_claims FOR UPDATE USING (team_claim_held(server))
    WITH CHECK (backend_pid IN (pg_backend_pid(), 0) AND team_claim_held(server));
CREATE POLICY team_claims_end ON team_claims FOR DELETE USING (
    backend_pid = pg_backend_pid() OR team_claim_held(server));
-- A claim's row lives no longer than its session's lock, which a crash of the server ends as
-- well: taking and giving back a claim need not wait for the disk. The word that a server is
-- done (an update of the row) still does.
CREATE FUNCTION team_claims_unflushed() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
    PERFORM set_config('synchronous_commit', 'off', true);
    RETURN NULL;
END
$$;
CREATE TRIGGER team_claims_unflushed AFTER INSERT OR DELETE ON team_claims
    FOR EACH STATEMENT EXECUTE FUNCTION team_claims_unflushed();
)"},
};

// Two desks finding the same database behind take turns. The turn is taken before the
// transaction begins: a transaction begun before the wait would not see the tables the other
// desk made meanwhile (the server keeps its cached look-up of the missing table).
constexpr const char* MIGRATION_LOCK = "SELECT pg_advisory_lock(7370451163)";
// Must carry the same key as the lock. An advisory lock of this kind belongs to the session, so
// neither COMMIT nor ROLLBACK gives it back: it takes this statement or the end of the connection.
constexpr const char* MIGRATION_UNLOCK = "SELECT pg_advisory_unlock(7370451163)";

// Shared by the two places that can meet a newer database: the first look, without the lock, and
// the second one inside the transaction.
QString newer_text(int found) {
    return QStringLiteral(
               "Journal d'équipe : la base est au schéma %1, ce programme ne connaît que "
               "le %2 ; rien n'y est écrit, le journal local continue. Mettre le "
               "programme à jour.")
        .arg(found)
        .arg(TEAM_SCHEMA_VERSION);
}

// Brings the database up to date in one transaction, this desk's turn taken.
void migrate(TeamConnection& c) {
    // Declared outside the try because the message built in the catch names it.
    int found = 0;
    try {
        c.run("BEGIN");
        found = team_schema_version(c); // another desk may have done it meanwhile
        if (found > TEAM_SCHEMA_VERSION) {
            // Rolled back here because the catch below lets this error through without touching
            // the transaction.
            c.run("ROLLBACK");
            throw TeamError({TeamProblem::NewerSchema, newer_text(found)});
        }
        // Runs in the order of the array, which has to stay ascending: step 3 drops constraints
        // that step 1 created and alters its tables. With found = 1, steps 2 and 3 run; with 0,
        // all three; with 3, because another desk went first, none.
        for (const TeamMigration& m : MIGRATIONS)
            if (m.version > found)
                c.run(m.sql);
        // The row exists by now: step 1 inserts it with 0, and a database made from nothing goes
        // from 0 to 3 here. The constant has to equal the last step's version. If a step 4 were
        // added and the constant left at 3, databases already at 3 would return early and not get
        // it.
        c.exec("UPDATE team_schema SET version = $1", {TEAM_SCHEMA_VERSION});
        // PostgreSQL creates and alters tables inside the transaction, so other sessions see the
        // steps and the new number together, or neither.
        c.run("COMMIT");
    } catch (const TeamError& e) {
        // Only a plain failure becomes SchemaBehind. NewerSchema, thrown just above, and the other
        // problems keep their kind for the caller.
        if (e.failure.problem != TeamProblem::Failed)
            throw;
        // After an error PostgreSQL refuses every statement but the end of the transaction.
        // Without this rollback the unlock that follows in prepare_team_schema would be refused
        // too, and the lock would last as long as the session.
        if (c.alive())
            c.run("ROLLBACK");
        // The server's detail is filled in last, so a "%1" inside it cannot be taken for a
        // placeholder by a later arg().
        throw TeamError({TeamProblem::SchemaBehind,
                         QStringLiteral("Journal d'équipe : la base est au schéma %1, ce "
                                        "programme attend le %2 et ne peut pas la mettre à jour "
                                        "(%3)")
                             .arg(found)
                             .arg(TEAM_SCHEMA_VERSION)
                             .arg(e.failure.detail)});
    }
}

} // namespace

// The array is static: the pointer stays valid for the whole run and the caller frees nothing.
// `count` is written without a check, so it must not be null.
const TeamMigration* team_migrations(int* count) {
    *count = int(std::size(MIGRATIONS));
    return MIGRATIONS;
}

int team_schema_version(TeamConnection& c) {
    // to_regclass gives NULL for a missing table where a direct SELECT would raise an error, and
    // inside migrate that error would abort the transaction.
    if (c.exec("SELECT to_regclass('team_schema') IS NULL").flag(0, 0))
        return 0;
    // max() returns one row even from an empty table, with NULL in it, so row 0 can be read in
    // either case.
    const TeamRows rows = c.exec("SELECT max(version) FROM team_schema");
    return rows.is_null(0, 0) ? 0 : int(rows.number(0, 0));
}

void prepare_team_schema(TeamConnection& c) {
    int found = team_schema_version(c);
    // The usual case ends here, without the lock and without a write.
    if (found == TEAM_SCHEMA_VERSION)
        return;
    if (found > TEAM_SCHEMA_VERSION)
        throw TeamError({TeamProblem::NewerSchema, newer_text(found)});
    // Waits here while another desk migrates; what was found above may be out of date afterwards,
    // hence the second reading in migrate.
    c.run(MIGRATION_LOCK);
    try {
        migrate(c);
    } catch (const TeamError&) {
        // An error from the unlock is swallowed so that it does not replace the one that explains
        // why the migration failed.
        try {
            c.run(MIGRATION_UNLOCK);
        } catch (const TeamError&) {
            // The session is gone, and its lock with it.
        }
        // Rethrows the migration's error, not the unlock's: the inner handler has already ended.
        throw;
    }
    // The sender keeps this connection to send its rows, so a lock left here would hold up other
    // desks waiting to migrate for as long as it stays open.
    c.run(MIGRATION_UNLOCK);
}
