/*
 * Checks what a controller card answers when no family adds behaviour of its own: starting values,
 * hooks that do nothing, the history length, the tree label and the sentence about the PCI mode.
 * TestCard overrides only LookupModel, so the other answers come from the base class. Expected
 * sentences are put together from the tagged fragments below, so a changed tag or text shows up as
 * a mismatch. The last test follows a model name through the tree label into a written record.
 */
#include "analyser/foundation/KZRController.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

// Each fragment is an opening tag, its English text and a closing tag. Spaces at the joints belong
// to the fragments themselves, as at the end of kOperatingAt and the start of kOpenBracket, so the
// tests join them with nothing in between.
const std::string kNotDetermined = "<!=KZRCT_PCI_Info_Not_Determined=KZRMSG>PCI information cannot be "
                                   "determined.<!/KZRCT_PCI_Info_Not_Determined>";
const std::string kOperatingAt = "<!=KZRCT_Operating_At=KZRMSG>Operating at <!/KZRCT_Operating_At>";
const std::string kPeriod = "<!=KZRCT_Period=KZRMSG>.<!/KZRCT_Period>";
const std::string kSupports = "<!=KZRCT_This_Controller_Supports=KZRMSG>This controller supports "
                              "<!/KZRCT_This_Controller_Supports>";
const std::string kProtocolNotDetermined =
    "<!=KZRCT_PCI_Not_Determined=KZRMSG>, but the current PCI protocol cannot be "
    "determined.<!/KZRCT_PCI_Not_Determined>";
const std::string kMaximum = "<!=KZRCT_Bracket_Maximum=KZRMSG> (maximum).<!/KZRCT_Bracket_Maximum>";
const std::string kOpenBracket = "<!=KZRCT_Space_Bracket=KZRMSG> (<!/KZRCT_Space_Bracket>";
const std::string kSupportedEnd =
    "<!=KZRCT_Supported_Brancket_Period=KZRMSG> supported).<!/KZRCT_Supported_Brancket_Period>";
const std::string kInSlot = "<!=KZRCT_In_Slot=KZRMSG> in Slot <!/KZRCT_In_Slot>";

// A card of a kind the catalogue does not know.
class TestCard : public KZRController {
 public:
  TestCard() = default;
  explicit TestCard(const std::string& name) : KZRController(name) {}
  // Keeps the id as given and sets no name, so a test can see through GetModelId that the call
  // arrived.
  void LookupModel(int32_t modelId) override { m_iModelId = modelId; }
};

TEST(KZRControllerTest, StartsUnknownAndDoesNothingOfItsOwn) {
  TestCard card;
  EXPECT_EQ(card.GetObjectName(), "KZR Controller");
  EXPECT_EQ(TestCard("NICAdapter").GetObjectName(), "NICAdapter");
  // Model id, controller status and slot start at -1, which keeps 0 free as a real value: slot 0
  // has a meaning of its own in the tree label.
  EXPECT_EQ(card.GetModelId(), -1);
  EXPECT_EQ(card.GetModelName(), "");
  EXPECT_EQ(card.GetShortModelName(), "");
  EXPECT_EQ(card.GetCntlrStatus(), -1);
  EXPECT_EQ(card.GetPCISlot(), -1);
  EXPECT_EQ(card.GetCntlrType(), KZRController::kPlainController);
  EXPECT_EQ(card.GetSupportedMode().GetModeCode(), 1);
  EXPECT_EQ(card.GetOperatingMode().GetModeCode(), 1);
  EXPECT_EQ(card.GetStatusOid(), "");
  EXPECT_EQ(card.BytesPerSec().GetDisplayName(), "<!=KZRCT_Bytes_Sec=KZRMSG>Bytes/Sec<!/KZRCT_Bytes_Sec>");

  EXPECT_EQ(card.GetConfigIssues(), 0);
  EXPECT_FALSE(card.HasConfigIssues());
  EXPECT_TRUE(card.GetConfigDetails().empty());
  EXPECT_TRUE(card.BuildCounterList());
  EXPECT_TRUE(card.GetGraphMetrics().empty());
  EXPECT_TRUE(card.ComputeMetrics());
  EXPECT_TRUE(card.AnalyzePerformance());
  EXPECT_TRUE(card.GetConfigSQL("S1", "2024-01-01 00:00:00").empty());
  EXPECT_TRUE(card.GetMetricsSQL("S1", "2024-01-01 00:00:00", "2024-01-01 00:01:00").empty());
  std::vector<std::string> lines;
  EXPECT_TRUE(card.AppendConfigIssues(lines));
  // This answers false where AppendConfigIssues answers true, although neither adds a line, so the
  // two results cannot be read the same way.
  EXPECT_FALSE(card.GetConfigIssueTexts(lines, 1));
  EXPECT_TRUE(lines.empty());
  card.LookupModel(7);
  EXPECT_EQ(card.GetModelId(), 7);
}

// The card keeps its own length within 2 to 25, but a low number still reaches the metric
// unchanged: 1 and -3 become 2 on the card and stay 1 and -3 in BytesPerSec. A length of 40 reads
// back as 25 from both, so the upper limit holds for the metric too.
TEST(KZRControllerTest, HistoryLengthIsClampedForTheCardButPassedOnAsGiven) {
  const std::vector<std::tuple<int32_t, int32_t, int32_t>> cases = {
      {1, 2, 1},
      {40, 25, 25},
      {10, 10, 10},
      {-3, 2, -3},
  };
  for (auto [given, card, metric] : cases) {
    TestCard c;
    c.SetHistoryLength(given);
    EXPECT_EQ(c.GetHistoryLength(), card) << given;
    EXPECT_EQ(c.BytesPerSec().GetHistoryLength(), metric) << given;
  }
}

// Slot 0 leaves the slot part out of the label. The unset value -1 does not count as integrated
// and is printed like a slot number.
TEST(KZRControllerTest, TreeLabelNamesTheSlotUnlessIntegrated) {
  const std::vector<std::pair<int32_t, std::string>> cases = {
      {0, "Telvar Lanmere 82"},
      {3, "Telvar Lanmere 82" + kInSlot + "3"},
      {-1, "Telvar Lanmere 82" + kInSlot + "-1"},
  };
  for (const auto& [slot, label] : cases) {
    TestCard card;
    card.SetModelName("Telvar Lanmere 82");
    card.SetPCISlot(slot);
    EXPECT_EQ(card.GetTreeLabel(), label);
  }
}

// Each row pairs a supported code with an operating code. Equal usable modes, such as 64 and 64,
// end in "(maximum)"; 2048 over 64 names the operating mode and puts the supported one in
// brackets. With an operating code of 1 or 2 there is no speed to report: a supported 512 is still
// named, while a supported 1, 2 or 4 gives only the sentence that nothing can be determined.
TEST(KZRControllerTest, PciModeSentenceForEveryCase) {
  struct Case {
    int32_t supported, operating;
    std::string text;
  };
  const std::string t64at66 = "64-Bit/66-MHz PCI";
  const std::vector<Case> cases = {
      {4, 1, kNotDetermined},
      {4, 2, kNotDetermined},
      {4, 64, kOperatingAt + t64at66 + kPeriod},
      {1, 2, kNotDetermined},
      {2, 1, kNotDetermined},
      {512, 1, kSupports + "66-MHz PCI-X" + kProtocolNotDetermined},
      {64, 64, kOperatingAt + t64at66 + kMaximum},
      {1, 16, kOperatingAt + "32-Bit/33-MHz PCI"},
      {2048, 64, kOperatingAt + t64at66 + kOpenBracket + "133-MHz PCI-X" + kSupportedEnd},
      {2, 256,
       kOperatingAt + "50-MHz PCI-X" + kOpenBracket +
           "<!=Unknown_PCIX_Desc=VDXHWSW>PCI-X (unknown MHz)<!/Unknown_PCIX_Desc>" + kSupportedEnd},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.supported << "/" << c.operating);
    TestCard card;
    card.SupportedMode().SetModeCode(c.supported);
    card.OperatingMode().SetModeCode(c.operating);
    EXPECT_EQ(card.GetPciModeText(), c.text);
  }
}

// An agent's model name reaches the tree page only escaped.
TEST(KZRControllerTest, TreeRecordOfAnAgentModelNameStaysOneScriptString) {
  TestCard card;
  // Left unescaped, the quote would end the script string early, the closing tag would end the
  // script block, and the final backslash would change the meaning of the character after it.
  card.SetModelName("Evil \"Card\"</script>\\");
  card.SetPCISlot(2);
  card.SetParentKey("NIC");
  card.SetNodeKey("NIC-NA-0");
  // The deleter type is a function pointer, so fclose itself has to be handed over with the
  // stream.
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::tmpfile(), &std::fclose);
  ASSERT_TRUE(f);
  ASSERT_TRUE(card.WriteRecordLine(f.get()));
  // The stream was just written to, and C requires a flush or a reposition before it is read; this
  // does so and returns to the start.
  std::rewind(f.get());
  char buf[512] = {};
  // Reading stops after the first newline, so a record broken over two lines would fail the
  // comparison below.
  ASSERT_NE(std::fgets(buf, sizeof buf, f.get()), nullptr);
  EXPECT_EQ(std::string(buf), "\"NIC\",  4, \"NIC-NA-0\",  \"Evil \\\"Card\\\"\\x3c/script\\x3e\\\\" +
                                  EscapeTreeField(kInSlot) + "2\",  0, KZR Controller \n");
}

}  // namespace
