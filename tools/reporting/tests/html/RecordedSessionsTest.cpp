// The recorded-session fixture: the same samples store the same statuses at
// any clock time (the goldens of HtmlReportTest show what it stores).
#include <gtest/gtest.h>

#include "tools/reporting/tests/support/RecordedSessions.h"

namespace kzr::test {
namespace {

class RecordedSessionsTest : public RecordingTest {
 protected:
  // The status columns that the report counts, per sample in time order.
  std::vector<std::string> StoredStatuses(const std::string& serverId) {
    const std::string where = " WHERE Server_Id = '" + serverId + "'";
    std::vector<std::string> all;
    for (const std::string& q :
         {"SELECT '' || Processor_Performance || Memory_Performance || NIC_Performance || Storage_Performance || "
          "PCI_Performance FROM Server_Metrics" +
              where + " ORDER BY Sample_Time",
          "SELECT '' || NIC_Id || ' ' || NIC_Performance FROM NIC_Metrics" + where + " ORDER BY Sample_Time, NIC_Id",
          "SELECT '' || NIC_Id || ' ' || Port_Id || ' ' || Port_Performance FROM NIC_Port_Metrics" + where +
              " ORDER BY Sample_Time, NIC_Id, Port_Id",
          "SELECT '' || PCI_Bus_Number || ' ' || Bus_Performance FROM PCI_Bus_Metrics" + where +
              " ORDER BY Sample_Time, PCI_Bus_Number"}) {
      for (const std::string& row : OwnRows(q)) all.push_back(row);
    }
    return all;
  }
};

TEST_F(RecordedSessionsTest, TheSameSamplesStoreTheSameStatusesAtAnyTime) {
  // Three samples fill the analysis history; then two busy ones.
  const SampleValues busy = {{kCpuBusyTotalOid, 99}, {kCpuBusyOid0, 99}, {kCpuBusyOid1, 99}};
  const std::vector<SampleValues> samples = {{}, {}, {}, busy, busy, {}};
  Record(kFixedServer, "srv", samples);
  const std::vector<std::string> first = StoredStatuses("KZRTEST0001");
  ASSERT_FALSE(first.empty());
  Own("DELETE FROM Server_Metrics");
  Own("DELETE FROM NIC_Metrics");
  Own("DELETE FROM NIC_Port_Metrics");
  Own("DELETE FROM PCI_Bus_Metrics");
  // A day and a few seconds later: the counters and the clock move alike.
  Record(kFixedServer, "srv", samples, kStart + 86400 + 7);
  EXPECT_EQ(StoredStatuses("KZRTEST0001"), first);
}

}  // namespace
}  // namespace kzr::test
