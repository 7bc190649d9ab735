#pragma once
// The account store on disk holds password hashes and the audit log: where the system has file
// modes, it and its -wal and -shm files are readable and writable by their owner only. On
// Windows the store lives in the user's own profile folder, whose access list already keeps
// other accounts out, and nothing here changes it.
#include <QString>

// Creates `path` empty with mode 0600 unless it exists (SQLite then takes it as a new database
// and gives its -wal and -shm files the same mode). Nothing on systems without file modes.
void create_private_store(const QString& path);

// Takes every permission of group and others away from the store and from its -wal and -shm
// files, where they exist. Nothing on systems without file modes. Silent on failure: the store
// stays usable as it is.
void restrict_store_files(const QString& path);

// The account running the program owns the store file. Always true where files have no owner
// id the program can compare (Windows: see above).
bool store_owned_by_caller(const QString& path);
