-- Brings a team journal made with the previous administrator's script (version 2) up to the
-- version of this program (3), in one transaction, with the same role and grants:
--
--     psql -d patching -v desk_role=quillon_desk -f team-journal-upgrade-3.sql
--
-- A database at another version is left as it is, with an error.
\set ON_ERROR_STOP on
BEGIN;
LOCK TABLE team_schema;
DO $$
BEGIN
    IF (SELECT max(version) FROM team_schema) IS DISTINCT FROM 2 THEN
        RAISE EXCEPTION 'journal d''équipe : version 2 attendue, trouvée %',
            (SELECT max(version) FROM team_schema);
    END IF;
END
$$;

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

UPDATE team_schema SET version = 3;

GRANT SELECT, INSERT ON team_stores TO :"desk_role";
COMMIT;
