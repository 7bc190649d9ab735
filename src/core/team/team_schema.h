#pragma once
// The team journal's tables, as numbered migrations. The database keeps its version in the one
// row of `team_schema`. A desk finding it behind brings it up to date in one transaction (when
// its role may: the owner's); a desk finding it newer than it knows writes nothing to it and
// says so. deploy/team-journal.sql makes the same tables by hand, with the least grants.
#include <QString>

#include "core/team/team_link.h"

inline constexpr int TEAM_SCHEMA_VERSION = 3;

struct TeamMigration {
    int version;     // the version the database has once it ran
    const char* sql; // statements, no parameters
};

// Every migration, oldest first.
const TeamMigration* team_migrations(int* count);

// The database's version; 0 for a database without the journal's tables.
int team_schema_version(TeamConnection& c);

// Checks the database's version and brings an older one up to date. Throws TeamError:
// NewerSchema, SchemaBehind (no right to change it) or a lost connection.
void prepare_team_schema(TeamConnection& c);
