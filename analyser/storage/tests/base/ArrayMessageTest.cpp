/*
 * Loads each language's array script in turn and asks for the text of one status number after
 * another. The message table is emptied before each load, so a text left from the first language
 * cannot hide a gap in the second, and once more at the end.
 */
#include <gtest/gtest.h>

#include <string>

#include "analyser/storage/base/ArrayController.h"
#include "analyser/storage/base/KZRPhyArray.h"
#include "tests/support/DbFixture.h"
#include "tests/support/DeviceTestEnv.h"
#include "tests/support/TestEnv.h"

namespace {

// Every analysis number the array controllers and drive arrays set has a
// text in both languages.
TEST(ArrayMessageTest, EveryAnalysisNumberHasATextInEachLanguage) {
  for (const char* language : {"en", "ja"}) {
    kzr::test::Execute("DELETE FROM Analysis_Message");
    ASSERT_EQ(kzr::test::LoadScript(kzr::test::DbFixture::kOwnDsn,
                                    kzr::test::SourceDir() + "/data/lang/" + language + "/array.sql"),
              "")
        << language;
    for (int32_t number :
         {ArrayController::kMsgCollecting, ArrayController::kMsgCollectingUnknown, ArrayController::kMsgUnknown,
          ArrayController::kMsgNormal, ArrayController::kMsgWarning, ArrayController::kMsgBottleneck,
          ArrayController::kMsgSpareDrive, ArrayController::kMsgUnassignedDrive, KZRPhyArray::kMsgCollecting,
          KZRPhyArray::kMsgUnknown, KZRPhyArray::kMsgNormal, KZRPhyArray::kMsgWarning, KZRPhyArray::kMsgBottleneck}) {
      KZRPhyArray array;
      // The controllers' numbers are put through a KZRPhyArray too, so the text has to be found by
      // number alone.
      array.SetStatusMessage(0, number);
      const std::string text = array.GetAnalysisMessage();
      // An answer holding this phrase counts as a missing message, so being non-empty is not
      // enough.
      EXPECT_EQ(text.find("Status Not Known"), std::string::npos) << language << " " << number;
      EXPECT_FALSE(text.empty());
    }
  }
  kzr::test::Execute("DELETE FROM Analysis_Message");
}

}  // namespace
