/*
 * Stores one recorded session with plain INSERT statements: the session row, the configuration
 * tree, the server and its inventory nodes, then three samples a minute apart with rows for the
 * server, a network card, its port and a PCI bus. The Node_Seq values in the metrics rows are
 * literals that must match the numbers the inventory loop gives out. Times and counters are fixed,
 * so a changed value here changes what an export of the session contains.
 */
#include "tools/export/tests/support/StoredSession.h"

#include <gtest/gtest.h>

namespace kzr::test {

namespace {

// ASSERT_FALSE returns from this function only: a failed statement fails the test, but
// StoreSession carries on with its next insert.
void Exec(kzr::db::Connection& db, const std::string& sql) {
  kzr::db::Error err = db.Execute(sql);
  ASSERT_FALSE(err.Failed()) << sql << ": " << err.description;
}

// Quotes inside the text are not doubled, so callers must pass text without an apostrophe.
std::string Q(const std::string& text) { return "'" + text + "'"; }

}  // namespace

void StoreSession(kzr::db::Connection& db, const std::string& server, const std::string& cfg, bool withPci,
                  bool withTree, const std::string& serverName, const std::string& serverIp) {
  Exec(db, "INSERT INTO Recorded_Session(Server_Id, Session_Start, Session_End, Cfg_Time, Sample_Seconds, "
           "Analysis_Samples, Schema_Version) Values(" +
               Q(server) +
               ", '2003-09-02 19:44:28', "
               "'2003-09-02 19:46:28', " +
               Q(cfg) + ", 60, 2, 2)");
  if (withTree) {
    // The text holds "]]>", which ends a CDATA section in XML, so an export cannot copy it
    // unchanged into one.
    Exec(db, "INSERT INTO Cfg_Tree(Server_Id, Cfg_Time, Cfg_Tree) Values(" + Q(server) + ", " + Q(cfg) +
                 ", '\"root\",  0, \"1\",  \"WEB<01>\",  1 \n\"1\",  1, \"1-NA-0\",  \"Card ]]> 0\",  1 \n')");
  }
  // An empty serverIp is stored as NULL, not as an empty string.
  Exec(db, "INSERT INTO Server_Cfg(Server_Id, Cfg_Time, Server_Name, Static_Analysis, Server_Serial_Number, "
           "Server_IP) Values(" +
               Q(server) + ", " + Q(cfg) + ", " + Q(serverName) + ", 'Memory low<br>Add & check', 'SN" + server +
               "', " + (serverIp.empty() ? "NULL" : Q(serverIp)) + ")");
  // A node's Node_Seq is its index plus one: NIC-NA-0 is 7, its port 9 and PCI-BUS-1 10. The empty
  // entry only holds the place of number 8.
  const char* ids[] = {"server",       "Cpu",      "MEM", "NIC",           "STORAGE",
                       "PCISubsystem", "NIC-NA-0", "",    "NIC-NA-0-PT-0", "PCI-BUS-1"};
  for (int i = 0; i < 10; ++i) {
    // Skipped nodes leave a gap and the rest keep their numbers, so without PCISubsystem there is
    // no 6 but the bus is still 10.
    if (i == 7 || (!withPci && i == 5)) continue;
    Exec(db, "INSERT INTO Node_Cfg(Server_Id, Cfg_Time, Node_Seq, Node_Id, Node_Name, Cfg_Text) Values(" + Q(server) +
                 ", " + Q(cfg) + ", " + std::to_string(i + 1) + ", " + Q(ids[i]) + ", " +
                 Q(std::string("Name ") + ids[i]) + ", 'Model \"KD1\")<br>& more')");
  }
  const char* times[] = {"2003-09-02 19:44:28", "2003-09-02 19:45:28", "2003-09-02 19:46:28"};
  for (int s = 0; s < 3; ++s) {
    std::string values;
    std::string names;
    // Column names and values are built side by side, so each name added needs its value at the
    // same place.
    for (const char* prefix : {"Server", "Processor", "Memory", "NIC", "Storage", "PCI"}) {
      names += std::string(", ") + prefix + "_Performance, " + prefix + "_Subtree_Status, " + prefix + "_Message, " +
               prefix + "_Action";
      values += ", 1, 2, 100, 0";
    }
    const char* counters[] = {"Average_Processor_Busy",    "Interrupts_Per_Sec",     "Processor_Queue_Length",
                              "Context_Switches_Per_Sec",  "Hard_Page_Fault_Pct",    "Pages_Input_Per_Sec",
                              "Page_Faults_Per_Sec",       "Page_Reads_Per_Sec",     "Available_KBytes",
                              "NIC_Bytes_Per_Sec",         "NIC_Bytes_Sent_Per_Sec", "NIC_Bytes_Received_Per_Sec",
                              "Storage_Transfers_Per_Sec", "Storage_Bytes_Per_Sec",  "PCI_Bytes_Per_Sec"};
    int n = 0;
    for (const char* c : counters) {
      names += std::string(", ") + c;
      // Values tell sample and counter apart within a column: the first counter runs 10.5, 20.5,
      // 30.5, and the fifteenth ends at 44.5 in the last sample.
      values += ", " + std::to_string((s + 1) * 10 + n++) + ".5";
    }
    Exec(db, "INSERT INTO Server_Metrics(Server_Id, Sample_Time, Cfg_Time" + names + ") Values(" + Q(server) + ", " +
                 Q(times[s]) + ", " + Q(cfg) + values + ")");
    // Bytes sent fall from 5000 through 3000 to 1000 over the three samples.
    Exec(db, "INSERT INTO NIC_Metrics(Server_Id, Sample_Time, NIC_Id, Cfg_Time, Node_Seq, NIC_Performance, "
             "NIC_Subtree_Status, NIC_Message, NIC_Action, Bytes_Sent_Per_Sec, Bytes_Received_Per_Sec) Values(" +
                 Q(server) + ", " + Q(times[s]) + ", 1, " + Q(cfg) + ", 7, 1, 1, 3100, 3200, " +
                 std::to_string(5000 - s * 2000) + ", 0.25)");
  }
  // A port row whose time has no sample, then rows of later samples.
  for (const char* t : {"2003-09-02 19:44:50", "2003-09-02 19:45:28", "2003-09-02 19:46:28"}) {
    Exec(db, "INSERT INTO NIC_Port_Metrics(Server_Id, Sample_Time, NIC_Id, Port_Id, Cfg_Time, Node_Seq, "
             "Port_Performance, Port_Subtree_Status, Port_Message, Port_Action, Bytes_Sent_Per_Sec, "
             "Bytes_Received_Per_Sec, Send_Utilization, Receive_Utilization) Values(" +
                 Q(server) + ", " + Q(t) + ", 1, 1, " + Q(cfg) + ", 9, 2, 2, 3140, 3240, 100, 200, 1.5, 3)");
  }
  // The bus has a row for the second sample only, so node 10 has no data in the first and third.
  Exec(db, "INSERT INTO PCI_Bus_Metrics(Server_Id, Sample_Time, PCI_Bus_Number, Cfg_Time, Node_Seq, Bus_Performance, "
           "Bus_Subtree_Status, Bus_Message, Bus_Action, Bytes_Per_Sec, PCI_Bus_Utilization_Pct) Values(" +
               Q(server) + ", '2003-09-02 19:45:28', 1, " + Q(cfg) + ", 10, 1, 1, 6200, 0, 1000000, 12.5)");
}

}  // namespace kzr::test
