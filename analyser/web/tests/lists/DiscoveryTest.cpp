/*
 * Runs SyncDiscoveredServers against the test databases and compares the resulting rows as text.
 * Each test fills the management tables through AddDevice, and the first also plants monitored
 * rows as an earlier run would leave them. The sync then fills KZR_Discovered_Servers and brings
 * KZR_Monitored_Servers into line with it by serial number. The helpers read through the tests'
 * own connections, not the shared connection strings, so a test can make the sync's databases
 * unreachable and still look at the rows.
 */
#include "analyser/web/Discovery.h"

#include "analyser/foundation/KZRDatabase.h"
#include "analyser/foundation/QX7Database.h"
#include "analyser/web/tests/lists/ListTestSupport.h"

using kzr::test::DbFixture;
using kzr::test::ListTest;
using kzr::test::StandInDevice;

namespace {

class DiscoveryTest : public ListTest {
 protected:
  static StandInDevice Device(int32_t key, const std::string& name, std::optional<std::string> serial) {
    StandInDevice d;
    d.key = key;
    d.name = name;
    d.serial = std::move(serial);
    d.ip = "10.1.0." + std::to_string(key - 100);
    d.ipNumber = 167837696 + (key - 100);
    d.community = "public";
    return d;
  }
  static std::vector<std::string> Discovered() {
    return OwnRows("SELECT Device_Key, Server_Serial_No, Community_String, Server_Name, Server_IP, Server_IP_Number, "
                   "OS_Name, CIM_Agent_Version, Server_GUID FROM KZR_Discovered_Servers ORDER BY Device_Key");
  }
  // Sorted by serial number first, so that rows sharing one serial stand together and the device
  // key only decides between them.
  static std::vector<std::string> Monitored() {
    return OwnRows("SELECT Device_Key, Server_Serial_No, Server_Name, Server_IP, Server_IP_Number, Community_String, "
                   "Mode_Of_Operation, Sample_Seconds, Analysis_Samples, Is_Monitored FROM KZR_Monitored_Servers "
                   "ORDER BY Server_Serial_No, Device_Key");
  }
};

}  // namespace

TEST_F(DiscoveryTest, CopiesTheSupportedServersAndKeepsTheMonitoredRowsInStep) {
  StandInDevice alpha = Device(101, "alpha", "KZRTEST0001");
  alpha.agentVersion = "6.30.0.0";
  AddDevice(alpha);
  StandInDevice bravo = Device(102, "bravo", "SN-102");  // no SNMP settings
  bravo.os = "Microsoft Windows 2000 Server";
  bravo.community.reset();
  AddDevice(bravo);
  AddDevice(Device(103, "charlie", std::nullopt));  // no serial number
  StandInDevice delta = Device(104, "delta", "SN-104");
  delta.os = "Linux";  // not a supported system
  AddDevice(delta);
  StandInDevice echo = Device(105, "echo", "SN-105");
  echo.ipIndex = 1;  // no first address
  AddDevice(echo);
  StandInDevice foxtrot = Device(106, "foxtrot", "SN-106");
  foxtrot.productType = 2;  // not a server
  AddDevice(foxtrot);
  StandInDevice golf = Device(107, "golf", "SN-107");
  golf.ipNumber.reset();  // no address number
  AddDevice(golf);
  AddDevice(Device(108, "hotel", "   "));  // a blank serial number
  // The trailing blanks of the serial number are expected to be trimmed, while the system name
  // matches regardless of case and is stored with its blank.
  StandInDevice india = Device(109, "india", "SN-109  ");
  india.os = "microsoft windows server 2003 ";  // the system name as the management software wrote it
  AddDevice(india);
  AddDevice(Device(110, "juliet", "SN-TWIN"));

  // Rows from an earlier run: a server that is gone, one whose settings a
  // user chose, and a serial number that two rows share.
  AddMonitoredRow(90, "SN-GONE", "gone", 1, 1);
  // The key 91 differs from bravo's 102 on purpose: the row can only be found by its serial
  // number, and its key must then change to 102.
  AddMonitoredRow(91, "SN-102", "old-bravo", 2, 1, 3);
  AddMonitoredRow(92, "SN-TWIN", "twin-a", 3, 0);
  AddMonitoredRow(93, "SN-TWIN", "twin-b", 4, 0);

  ASSERT_TRUE(SyncDiscoveredServers());
  // Five of the ten devices remain. A missing address number does not exclude golf, and bravo's
  // missing community is stored here as one blank, but as empty text in the monitored row.
  EXPECT_EQ(Discovered(),
            (std::vector<std::string>{
                "101|KZRTEST0001|public|alpha|10.1.0.1|167837697|Microsoft Windows Server 2003|6.30.0.0|guid-101",
                "102|SN-102| |bravo|10.1.0.2|167837698|Microsoft Windows 2000 Server| |guid-102",
                "107|SN-107|public|golf|10.1.0.7|<null>|Microsoft Windows Server 2003| |guid-107",
                "109|SN-109|public|india|10.1.0.9|167837705|microsoft windows server 2003 | |guid-109",
                "110|SN-TWIN|public|juliet|10.1.0.10|167837706|Microsoft Windows Server 2003| |guid-110",
            }));
  // New rows start with mode 2, no sample interval, 5 samples and monitoring off. SN-GONE is
  // deleted although it was monitored. Juliet neither updates the two SN-TWIN rows nor adds a
  // third, because the serial number does not tell which one is meant.
  EXPECT_EQ(Monitored(), (std::vector<std::string>{
                             "101|KZRTEST0001|alpha|10.1.0.1|167837697|public|2|0|5|0",
                             // Settings kept; identity, address and community refreshed.
                             "102|SN-102|bravo|10.1.0.2|167837698||3|60|5|1",
                             "107|SN-107|golf|10.1.0.7|<null>|public|2|0|5|0",
                             "109|SN-109|india|10.1.0.9|167837705|public|2|0|5|0",
                             "92|SN-TWIN|twin-a|10.0.0.92|3|nobody|2|60|5|0",
                             "93|SN-TWIN|twin-b|10.0.0.93|4|nobody|2|60|5|0",
                         }));

  // The next run: one server renamed, one gone from the management database.
  Own("UPDATE KZR_Monitored_Servers SET Mode_Of_Operation = 1, Is_Monitored = 1 "
      "WHERE Server_Serial_No = 'KZRTEST0001'");
  Mgmt("UPDATE devices SET name = 'alpha2' WHERE devicekey = 101");
  // Bravo has no community and no agent version, so these three tables hold all its rows.
  for (const char* table : {"devices", "DB_DEVICEINFOEX", "IPADDRESS"}) {
    Mgmt(std::string("DELETE FROM ") + table + " WHERE devicekey = 102");
  }
  ASSERT_TRUE(SyncDiscoveredServers());
  EXPECT_EQ(Discovered().size(), 4u);
  const std::vector<std::string> rows = Monitored();
  // Six rows less the one for SN-102, which goes even though its monitoring was on.
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows[0], "101|KZRTEST0001|alpha2|10.1.0.1|167837697|public|1|0|5|1");
  EXPECT_EQ(rows[1].rfind("107|SN-107|", 0), 0u);
}

TEST_F(DiscoveryTest, AnUnreadableManagementDatabaseKeepsThePreviousResult) {
  AddDevice(Device(101, "alpha", "KZRTEST0001"));
  ASSERT_TRUE(SyncDiscoveredServers());
  // Emptied before the connection is broken, so a read that did get through would remove the row.
  // The counts of 1 below show that a failed read is not taken for an empty list.
  Mgmt("DELETE FROM devices");
  QX7Database::SetSharedConnectionString(DbFixture::ConnectionString(DbFixture::kUnreachableDsn));
  EXPECT_FALSE(SyncDiscoveredServers());
  EXPECT_EQ(Discovered().size(), 1u);
  EXPECT_EQ(Monitored().size(), 1u);

  // A failed own database changes nothing either.
  QX7Database::SetSharedConnectionString(DbFixture::ConnectionString(DbFixture::kMgmtDsn));
  // The management database is readable again and now lists no device, so a sync that reached its
  // own database would delete the monitored row.
  KZRDatabase::SetSharedConnectionString(DbFixture::ConnectionString(DbFixture::kUnreachableDsn));
  EXPECT_FALSE(SyncDiscoveredServers());
  KZRDatabase::SetSharedConnectionString(DbFixture::ConnectionString(DbFixture::kOwnDsn));
  EXPECT_EQ(Monitored().size(), 1u);
}
