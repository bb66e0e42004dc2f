#pragma once
// What the Windows physical disk tests share, started once per program (and
// engine): the shared test server "testsrv" and the agents this program
// writes itself, and the own database with the storage message rows.
//
//   "storagesrv"  the file systems, disk 0 and the total of "testsrv" and no
//                 drive family
//   "diskset"     disk 3 "3 F:" (writecache counters, see the kSet* objects),
//                 disk 30 "30 G:", and the "_Total" row
//   "disknone"    no disk table (the walk runs into the next table)
//   "diskbadname" disk 1, then disk 2 whose name is an INTEGER
//   "diskpollgap" disk 1 without its sec/write column: every poll fails
#include <cstdint>
#include <memory>
#include <string>

#include "analyser/foundation/KZRController.h"
#include "analyser/foundation/SnmpSession.h"
#include "tests/support/DeviceTestEnv.h"

namespace disktest {

std::unique_ptr<SnmpSession> OpenSession(const std::string& community);
using kzr::test::Column;
using kzr::test::Execute;

// Writecache counters of disk 3 of "diskset", columns 8 to 13.
std::string SetColumn(int32_t column);
// Puts disk 3's six counters to the raw values given, columns 8 to 13.
void SetCounters(uint32_t reads, uint32_t writes, uint32_t readBytes, uint32_t writeBytes, uint32_t secPerRead,
                 uint32_t secPerWrite);

// A card of a given kind code: stands in for the drive families' controllers.
class TestController : public KZRController {
 public:
  TestController(int32_t type, const std::string& label) : KZRController("TestCntlr") {
    m_iCntlrType = type;
    m_sLabel = label;
  }
  void LookupModel(int32_t modelId) override { m_iModelId = modelId; }
  std::string GetTreeLabel() override { return m_sLabel; }

 private:
  std::string m_sLabel;
};

}  // namespace disktest
