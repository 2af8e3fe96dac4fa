#pragma once

#include <filesystem>
#include <memory>
#include <string>

namespace soci {
class session;
}

// The SOCI connection string of an SQLite database file: "sqlite3://" + path, or
// sqlite3://db="<path>" when the path holds a "=".
std::string SqliteConnectionString(const std::filesystem::path& file);

// Opens a database session for a SOCI connection string "backend://parameters" whose
// backend is sqlite3 or postgresql. Throws std::runtime_error, with a message fit for
// the log, and opens nothing when:
//  - the string names another backend or none;
//  - an SQLite database file does not exist or is not a file (SQLite would otherwise
//    create an empty database without tables in its place);
//  - a PostgreSQL connection string holds a password, which belongs in libpq's
//    password file (~/.pgpass or PGPASSFILE) and never in the settings.
// Errors of the database itself arrive as soci::soci_error (a std::runtime_error).
//
// A PostgreSQL session gets the date style ISO, so that date-times read back in the
// form "yyyy-mm-dd hh:mm:ss" whatever the server's default.
std::unique_ptr<soci::session> OpenDatabaseSession(const std::string& connectionString);
