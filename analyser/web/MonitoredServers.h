#pragma once
// The operations of the server-list pages on the monitored-server table
// (KZR_Monitored_Servers) and on the running servers of the ServerManager.
// Only the list-page handlers call them, one at a time (they hold the list
// page lock). Each opens its own connection to the own database; the server
// list lock is never held across a statement.
#include <cstdint>
#include <string>
#include <vector>

// Puts the servers of these serial numbers under monitoring: the row is
// marked monitored and, when no server object has that key, one is made
// from the row and added to the running servers.
void StartMonitoringSelected(const std::vector<std::string>& serialNumbers);

// Takes the running servers of these serial numbers out of monitoring: the
// server is marked inactive (a worker then drops it) and its row marked not
// monitored. A serial number without a running server changes nothing.
void StopMonitoringSelected(const std::vector<std::string>& serialNumbers);

// Sets mode of operation and analysis samples of the rows of these device
// keys. A key without a running server is brought online when
// `bringOnline` is non-zero, else its row is marked not monitored; a
// running server is asked to re-read its row. False when the database could
// not be opened or a statement failed (the other keys are still handled).
bool ModifyMonitoredServers(const std::vector<std::string>& deviceKeys, int32_t mode, int32_t analysisSamples,
                            int32_t bringOnline);

// Asks every running server whose row is monitored to re-read its row.
void MarkMonitoredServersForReload();
