#pragma once
// Discovery of candidate servers from the management database.
#include <cstdint>
#include <string>

// Rebuilds the discovered-server table and adds or updates the monitored-
// server rows. Failed statements are handled inside; false when the
// refresh did not complete.
bool SyncDiscoveredServers();

// Adds or updates the monitored row of every discovered server ("" means
// every row), or of the one discovered row with that serial number.
void GetDiscoveredServerDetails(const std::string& serialNumber);

// Makes the monitored row of `serial` match the discovered values: updates
// the identity and address columns of its one row, inserts a row with the
// default settings when it has none, and leaves two or more rows alone.
// `ipNumber` is the address number as text; one that is not a number is
// stored as null.
void AddOrUpdateMonitoredServer(int32_t deviceKey, const std::string& ipNumber, const std::string& guid,
                                const std::string& serial, const std::string& name, const std::string& ip,
                                const std::string& community);
