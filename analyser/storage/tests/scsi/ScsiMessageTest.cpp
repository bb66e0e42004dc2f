/*
 * Reloads the SCSI message texts in Japanese and then English, and asks a drive node for the text
 * of each number in the list.
 */
#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <vector>

#include "analyser/storage/scsi/SCSIDrive.h"
#include "analyser/storage/tests/scsi/ScsiTestEnv.h"
#include "tests/support/DbFixture.h"
#include "tests/support/TestEnv.h"

namespace scsitest {
namespace {

TEST(ScsiMessageTest, EveryNumberHasATextInBothLanguages) {
  // A number added to scsi.sql in either range must be added here too: the row count below must
  // equal this list's size, 12, in both languages.
  const int32_t numbers[] = {4200, 4201, 4202, 4211, 4220, 4230, 4500, 4501, 4502, 4510, 4520, 4530};
  const std::string ranges = "(Message_Id BETWEEN 4200 AND 4299 OR Message_Id BETWEEN 4500 AND 4599)";
  // English comes last, leaving the rows the test environment loaded.
  for (const char* language : {"ja", "en"}) {
    Execute("DELETE FROM Analysis_Message WHERE " + ranges);
    ASSERT_EQ(kzr::test::LoadScript(kzr::test::DbFixture::kOwnDsn,
                                    kzr::test::SourceDir() + "/data/lang/" + language + "/scsi.sql"),
              "")
        << language;
    for (int32_t number : numbers) {
      SCSIDrive node;
      node.SetStatusMessage(0, number);
      EXPECT_EQ(node.GetAnalysisMessage().find("Status Not Known"), std::string::npos) << language << " " << number;
    }
    EXPECT_EQ(Column("SELECT COUNT(*) FROM Analysis_Message WHERE " + ranges),
              std::vector<std::string>{std::to_string(std::size(numbers))})
        << language;
  }
}

}  // namespace
}  // namespace scsitest
