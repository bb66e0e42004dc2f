/*
 * Holds the fixed lists of metrics tables, with the database columns to read and the labels to
 * show for them. ColumnList and LabelList turn an entry into two texts joined by ", ", which
 * WriteNode splits again and pairs by position, so both must have the same number of parts in the
 * same order. The server-level nodes and the device tables are separate lists, and two further
 * lists give the device table names in the orders for counting and opening. Tables are tied
 * together by the spelling of their names alone.
 */
#include "tools/export/MetricsTables.h"

namespace kzr::tools::exporter {
namespace {

// A name or label must not itself contain ", ", or it would come apart as two entries when split
// and shift the pairs after it. The separator is added only once there is text, so an empty part
// at the front would vanish.
std::string Join(const std::vector<std::string>& parts) {
  std::string out;
  for (const std::string& p : parts) {
    if (!out.empty()) out += ", ";
    out += p;
  }
  return out;
}

using Counters = std::vector<std::pair<std::string, std::string>>;

// Shared by the four device tables whose labels carry no "Disk" in front. It is built during
// start-up and copied when DeviceMetricsTables first runs, so that function must not be called
// from another file's static initialisation, where this list may still be empty.
const Counters kDiskSeven = {{"Reads_Per_Sec", "Reads/Sec"},
                             {"Writes_Per_Sec", "Writes/Sec"},
                             {"Read_Bytes_Per_Sec", "Read Bytes/Sec"},
                             {"Write_Bytes_Per_Sec", "Write Bytes/Sec"},
                             {"Sec_Per_Read", "Sec/Read"},
                             {"Sec_Per_Write", "Sec/Write"},
                             {"Queue_Length", "Queue Length"}};

// Reads the same seven columns as kDiskSeven under labels that begin with "Disk". The queue label
// is a parameter because the tables using this list do not spell it alike.
Counters DriveSeven(const char* queueLabel) {
  return {{"Reads_Per_Sec", "Disk Reads/Sec"},
          {"Writes_Per_Sec", "Disk Writes/Sec"},
          {"Read_Bytes_Per_Sec", "Disk Read Bytes/Sec"},
          {"Write_Bytes_Per_Sec", "Disk Write Bytes/Sec"},
          {"Sec_Per_Read", "Disk Sec/Read"},
          {"Sec_Per_Write", "Disk Sec/Write"},
          {"Queue_Length", queueLabel}};
}

// For tables that count transfers instead of separate reads and writes. Both the column and the
// label of the queue vary: one table has "HBA_Queue" shown as "HBA Queue Length", another
// "Queue_Length" shown as "Queue Length".
Counters TransferFour(const char* queueColumn, const char* queueLabel) {
  return {{"Transfers_Per_Sec", "Transfers/Sec"},
          {"Bytes_Per_Sec", "Bytes/Sec"},
          {"Sec_Per_Transfer", "Sec/Transfer"},
          {queueColumn, queueLabel}};
}

}  // namespace

// With a prefix, four status columns come first: "Bus" would give "Bus_Performance",
// "Bus_Message", "Bus_Action" and "Bus_Subtree_Status". Without one only the counters are listed,
// and WriteNode supplies its default status block and a "<TStatus>" of -1.
std::string MetricsTable::ColumnList() const {
  std::vector<std::string> parts;
  if (!statusPrefix.empty()) {
    // The order of the suffixes is that of the labels in LabelList: Status, Analysis, Action,
    // TStatus. A change in one place needs the same change in the other.
    for (const char* suffix : {"_Performance", "_Message", "_Action", "_Subtree_Status"}) {
      parts.push_back(statusPrefix + suffix);
    }
  }
  for (const auto& c : counters) parts.push_back(c.first);
  return Join(parts);
}

// Tests the same prefix as ColumnList, so the lists stay equally long: six counters give ten
// entries in both with a prefix, six without.
std::string MetricsTable::LabelList() const {
  std::vector<std::string> parts;
  // WriteNode compares these four texts literally to tell status columns from counters, so a
  // changed spelling would turn a status into a data line.
  if (!statusPrefix.empty()) parts = {"Status", "Analysis", "Action", "TStatus"};
  for (const auto& c : counters) parts.push_back(c.second);
  return Join(parts);
}

// Six nodes drawn from the one table Server_Metrics. The columns of the first node all appear
// again in a later one, and since a statistics key contains the node key, a repeated column has
// its own slot under each key. Written with six different keys into one StatisticsTable, the nodes
// need 21 slots.
const std::vector<MetricsTable>& ServerLevelNodes() {
  // Built on the first call and kept until the program ends, so callers may hold on to the
  // reference.
  static const std::vector<MetricsTable> kNodes = {
      {"Server_Metrics",
       "SERVER",
       "Server",
       {{"Average_Processor_Busy", "Average Processor Busy%"},
        {"Available_KBytes", "Available KBytes"},
        {"Page_Faults_Per_Sec", "Page Faults/Sec"},
        {"NIC_Bytes_Per_Sec", "Network Bytes/Sec"},
        {"Storage_Bytes_Per_Sec", "Storage Bytes/Sec"},
        {"PCI_Bytes_Per_Sec", "PCI Bytes/Sec"}}},
      {"Server_Metrics",
       "CPU",
       "Processor",
       {{"Average_Processor_Busy", "Average Processor Busy%"},
        {"Processor_Queue_Length", "Processor Queue"},
        {"Context_Switches_Per_Sec", "Context Switches/Sec"},
        {"Interrupts_Per_Sec", "Interrupts/Sec"}}},
      {"Server_Metrics",
       "MEM",
       "Memory",
       {{"Available_KBytes", "Available KBytes"},
        {"Page_Reads_Per_Sec", "Page Reads/Sec"},
        {"Pages_Input_Per_Sec", "Pages Input/Sec"},
        {"Page_Faults_Per_Sec", "Page Faults/Sec"},
        {"Hard_Page_Fault_Pct", "%Hard Page Faults"}}},
      {"Server_Metrics",
       "NIC",
       "NIC",
       {{"NIC_Bytes_Per_Sec", "Network Bytes/Sec"},
        {"NIC_Bytes_Sent_Per_Sec", "Bytes Sent/Sec"},
        {"NIC_Bytes_Received_Per_Sec", "Bytes Received/Sec"}}},
      {"Server_Metrics",
       "STORAGE",
       "Storage",
       {{"Storage_Transfers_Per_Sec", "Storage Transfers/Sec"}, {"Storage_Bytes_Per_Sec", "Storage Bytes/Sec"}}},
      {"Server_Metrics", "PCISUBSYSTEM", "PCI", {{"PCI_Bytes_Per_Sec", "PCI Bytes/Sec"}}},
  };
  return kNodes;
}

// One entry for each of the 18 device tables. The sequence here differs from both name lists
// below, so an entry has to be found by its table name and not by its index. A new table needs a
// line in all three lists, and the compiler does not notice if one is left out.
const std::vector<MetricsTable>& DeviceMetricsTables() {
  // RA_Drive_Array_Metrics and IDE_Channel_Metrics write out their own counters because the shared
  // lists do not fit: the first has "Disk_" in its column names, the second has no
  // Sec_Per_Transfer.
  static const std::vector<MetricsTable> kTables = {
      {"NIC_Metrics",
       "",
       "NIC",
       {{"Bytes_Sent_Per_Sec", "Bytes Sent/Sec"}, {"Bytes_Received_Per_Sec", "Bytes Received/Sec"}}},
      {"SCSI_Bus_Metrics",
       "",
       "Bus",
       {{"Transfers_Per_Sec", "Transfers/Sec"}, {"Bytes_Per_Sec", "Bytes/Sec"}, {"SCSI_Bus_Pct", "SCSI Utilization%"}}},
      {"Rampart_Array_Metrics", "", "Cntlr", TransferFour("Cntlr_Queue", "Queue Length")},
      {"RA_Drive_Array_Metrics",
       "",
       "Array",
       {{"Disk_Reads_Per_Sec", "Disk Reads/Sec"},
        {"Disk_Writes_Per_Sec", "Disk Writes/Sec"},
        {"Disk_Read_Bytes_Per_Sec", "Disk Read Bytes/Sec"},
        {"Disk_Write_Bytes_Per_Sec", "Disk Write Bytes/Sec"},
        {"Disk_Sec_Per_Read", "Disk Sec/Read"},
        {"Disk_Sec_Per_Write", "Disk Sec/Write"},
        {"Disk_Queue_Length", "Disk Queue Length"}}},
      {"RA_Logical_Drive_Metrics", "", "", kDiskSeven},
      {"RA_SCSI_Bus_Metrics",
       "",
       "Bus",
       {{"Transfers_Per_Sec", "Transfers/Sec"}, {"Bytes_Per_Sec", "Bytes/Sec"}, {"SCSI_Bus_Pct", "SCSI Utilization%"}}},
      {"SCSI_Drive_Metrics", "", "Drive", DriveSeven("Disk Queue Length")},
      {"FC_Enclosure_Metrics", "", "Enclosure", TransferFour("Enclosure_Queue", "Enclosure Queue")},
      {"FC_HBA_Metrics", "", "HBA", TransferFour("HBA_Queue", "HBA Queue Length")},
      {"SCSI_Adapter_Metrics", "", "Adapter", TransferFour("Queue_Length", "Queue Length")},
      {"PCI_Bus_Metrics", "", "Bus", {{"Bytes_Per_Sec", "Bytes/Sec"}, {"PCI_Bus_Utilization_Pct", "Bus Utilization%"}}},
      {"NIC_Port_Metrics",
       "",
       "Port",
       {{"Bytes_Sent_Per_Sec", "Bytes Sent/Sec"},
        {"Bytes_Received_Per_Sec", "Bytes Received/Sec"},
        {"Send_Utilization", "Send Utilization%"},
        {"Receive_Utilization", "Receive Utilization%"}}},
      // The label "Disk Queue_Length" is the table's own.
      {"RA_Drive_Metrics", "", "Drive", DriveSeven("Disk Queue_Length")},
      {"IDE_Controller_Metrics", "", "Controller", TransferFour("Queue_Length", "Queue Length")},
      {"IDE_Channel_Metrics",
       "",
       "Channel",
       {{"Bytes_Per_Sec", "Bytes/Sec"}, {"Transfers_Per_Sec", "Transfers/Sec"}, {"Queue_Length", "Channel Queue"}}},
      {"ATA_Array_Metrics", "", "Array", kDiskSeven},
      {"ATA_Disk_Metrics", "", "Disk", kDiskSeven},
      {"FC_Logical_Drive_Metrics", "", "", kDiskSeven},
  };
  return kTables;
}

// Holds the same 18 names as DeviceTablesOpenOrder. Only NIC_Port_Metrics moves: it is second here
// and twelfth there, after PCI_Bus_Metrics.
const std::vector<std::string>& DeviceTablesCountOrder() {
  static const std::vector<std::string> kOrder = {
      "NIC_Metrics",          "NIC_Port_Metrics",         "Rampart_Array_Metrics",
      "RA_SCSI_Bus_Metrics",  "RA_Logical_Drive_Metrics", "RA_Drive_Array_Metrics",
      "FC_Enclosure_Metrics", "FC_HBA_Metrics",           "SCSI_Adapter_Metrics",
      "SCSI_Bus_Metrics",     "SCSI_Drive_Metrics",       "PCI_Bus_Metrics",
      "RA_Drive_Metrics",     "IDE_Controller_Metrics",   "IDE_Channel_Metrics",
      "ATA_Array_Metrics",    "ATA_Disk_Metrics",         "FC_Logical_Drive_Metrics"};
  return kOrder;
}

// Kept as a list of its own because a position in it does not match the counting order: index 1 is
// Rampart_Array_Metrics here and NIC_Port_Metrics there. Counts gathered in one order must be
// matched by name before they are used in the other.
const std::vector<std::string>& DeviceTablesOpenOrder() {
  static const std::vector<std::string> kOrder = {"NIC_Metrics",
                                                  "Rampart_Array_Metrics",
                                                  "RA_SCSI_Bus_Metrics",
                                                  "RA_Logical_Drive_Metrics",
                                                  "RA_Drive_Array_Metrics",
                                                  "FC_Enclosure_Metrics",
                                                  "FC_HBA_Metrics",
                                                  "SCSI_Adapter_Metrics",
                                                  "SCSI_Bus_Metrics",
                                                  "SCSI_Drive_Metrics",
                                                  "PCI_Bus_Metrics",
                                                  "NIC_Port_Metrics",
                                                  "RA_Drive_Metrics",
                                                  "IDE_Controller_Metrics",
                                                  "IDE_Channel_Metrics",
                                                  "ATA_Array_Metrics",
                                                  "ATA_Disk_Metrics",
                                                  "FC_Logical_Drive_Metrics"};
  return kOrder;
}

}  // namespace kzr::tools::exporter
