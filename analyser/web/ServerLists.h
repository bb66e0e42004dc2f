#pragma once
// The rows of the three server-list pages and the database reads behind
// them. The pages list ten rows per page; the sort adds the serial number
// after the chosen column, so that rows with equal values keep one order and
// the pages do not overlap.
#include <cstdint>
#include <string>
#include <vector>

class Lock;

// One row of the discovered-server page.
struct DiscoveredServerEntry {
  explicit DiscoveredServerEntry(std::string serial) : serialNumber(std::move(serial)) {}
  std::string serialNumber;
  std::string name = "undefined";
  std::string ipAddress = "undefined";
};

// One row of the monitored-server page (and of the modify page).
struct MonitoredServerEntry {
  explicit MonitoredServerEntry(std::string serial) : serialNumber(std::move(serial)) {}
  std::string name = "undefined";
  std::string ipAddress = "undefined";
  std::string serialNumber;
  int32_t deviceKey = -1;
  int32_t mode = -1;
  int32_t sampleSeconds = -1;
  int32_t analysisSamples = -1;
  bool monitored = false;
};

inline constexpr int32_t kListPageSize = 10;

// Serialises the three list-page handlers (and with them the operations on
// the monitored-server table).
Lock& ListPageLock();

// Appends the rows of the page (sort column 1: name, else the address
// number; sort order 1: descending). A page below 1 shows the first page, one
// beyond the last the last page. Returns the number of rows of the table, -1
// when it could not be read.
int32_t LoadDiscoveredServerList(int32_t page, int32_t sortColumn, int32_t sortOrder,
                                 std::vector<DiscoveredServerEntry>& list);

// The same for the monitored-server table (sort column 1: name, 3: monitored
// flag, else the address number). A page outside the existing ones shows the
// first page.
int32_t LoadMonitoredServerList(int32_t page, int32_t sortColumn, int32_t sortOrder,
                                std::vector<MonitoredServerEntry>& list);

// One entry per device key (text, its leading number) that has exactly one
// row, in the order of the keys: serial number, name, address, device key.
void LoadModifyServerList(const std::vector<std::string>& deviceKeys, std::vector<MonitoredServerEntry>& list);

// The message-tagged label of a mode of operation 0..3; "" for any other.
std::string ModeOfOperationLabelHtml(int32_t mode);
