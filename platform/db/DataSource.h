#pragma once
// ODBC data sources in the system's odbc.ini (the folder that ODBCSYSINI
// names, else the system's), written through the driver manager's installer
// library so that the driver manager sees the change at its next connect.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/db/Db.h"

namespace kzr::db {

// Attribute lines of a data source, in order ("Database", "kzr.db").
using DataSourceAttributes = std::vector<std::pair<std::string, std::string>>;

// Replaces the system data source `dsn` with one that names the registered
// driver `driver` and holds `attributes`. Error (nothing written) for an
// empty or malformed name, a line break in a value, or a failed write.
Error WriteSystemDataSource(const std::string& dsn, const std::string& driver, const DataSourceAttributes& attributes);
// Sets attributes of an existing system data source; error when there is none.
Error UpdateSystemDataSource(const std::string& dsn, const DataSourceAttributes& attributes);
// One attribute of a system data source; nothing when it or the source is missing.
std::optional<std::string> ReadSystemDataSource(const std::string& dsn, const std::string& name);

// The files the driver manager uses now: the system data sources (odbc.ini)
// and the registered drivers (odbcinst.ini), in the folder that ODBCSYSINI
// names, else the system's.
std::string SystemDataSourceFile();
std::string DriverFile();
// True when the drivers' file registers `driver` with a library.
bool DriverRegistered(const std::string& driver);

}  // namespace kzr::db
