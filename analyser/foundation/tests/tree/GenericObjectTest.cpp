/*
 * Exercises a tree node: status levels and message ids, the status rolled up from a subtree,
 * lookup by key, numbering, and the text records written for the tree page. Nodes are mostly
 * locals joined by AddChild, which takes a plain pointer, so a parent and its children live in the
 * same scope. Some calls leave results on the nodes that later calls read: GetSubtreeStatus stores
 * the level that GetStatusKey shows, and writing child records gives the children the keys that
 * FindByType matches. Record text goes to a temporary file and is read back whole for comparison.
 */
#include "analyser/foundation/GenericObject.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

// Reads back what was written to a temporary file.
std::string Contents(std::FILE* f) {
  std::fflush(f);
  // Reading starts at the first byte, so the result holds all that was written to the stream, not
  // just the last record.
  std::rewind(f);
  std::string text;
  char buf[256];
  // Holds the number of bytes each read delivered. Passing it to append keeps zero bytes inside
  // the text and takes only the filled part of the last block; a count of 0 ends the loop at the
  // end of the file or on a read error.
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
  return text;
}

// Closes the stream on every way out of a test, including the early return of a failed ASSERT. A
// unique_ptr does not call its deleter for null, so a failed tmpfile never reaches fclose.
struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// A node with a label of its own that writes its children as an owning
// family does.
class LabelledNode : public GenericObject {
 public:
  LabelledNode(const std::string& name, const std::string& label) : GenericObject(name), m_label(label) {}
  std::string GetTreeLabel() override { return m_label; }
  bool WriteTreeRecord(std::FILE* file) override {
    // GetChild answers null outside the list, so the dereference below relies on this loop bound.
    for (int32_t i = 0; i < GetChildCount(); ++i) {
      // Stopping at the first failure means that later children get neither a record nor keys.
      if (!WriteChildRecord(file, *GetChild(i), i, "-TN-")) return false;
    }
    return true;
  }

 private:
  std::string m_label;
};

TEST(GenericObjectTest, StartsUnanalysedWithUnknownKeys) {
  GenericObject node("Thing");
  EXPECT_TRUE(node.IsPresent());
  EXPECT_EQ(node.GetStatus(), 0);
  EXPECT_EQ(node.GetPrevStatus(), 0);
  EXPECT_EQ(node.GetAnalysisMsgId(), 0);
  EXPECT_EQ(node.GetActionMsgId(), 0);
  EXPECT_EQ(node.GetColumnCode(), 4);
  EXPECT_EQ(node.GetNodeKey(), "Unknown");
  EXPECT_EQ(node.GetParentKey(), "Unknown");
  EXPECT_EQ(node.GetObjectName(), "Thing");
  EXPECT_EQ(node.GetTreeLabel(), "Generic Object");
  // A childless base node reports success even without a file, whereas LabelledNode fails on a
  // null file as soon as it has a child to write.
  EXPECT_TRUE(node.WriteTreeRecord(nullptr));
}

TEST(GenericObjectTest, SetStatusKeepsTheReplacedLevel) {
  GenericObject node("Thing");
  node.SetStatus(1);
  // The return value is the level being replaced, the same one GetPrevStatus then reports: going
  // from 1 to 3 gives 1 in both places.
  EXPECT_EQ(node.SetStatus(3), 1);
  EXPECT_EQ(node.GetPrevStatus(), 1);
  EXPECT_EQ(node.GetStatus(), 3);

  // This moves the level from 3 to 2, which is why the next status call returns 2 and leaves 2 as
  // the previous level.
  node.SetStatusMessages(2, 6022, 6040);
  EXPECT_EQ(node.GetAnalysisMsgId(), 6022);
  EXPECT_EQ(node.GetActionMsgId(), 6040);
  // The plain form always clears the action message.
  EXPECT_EQ(node.SetStatusMessage(0, 9999), 2);
  EXPECT_EQ(node.GetStatus(), 0);
  EXPECT_EQ(node.GetPrevStatus(), 2);
  EXPECT_EQ(node.GetAnalysisMsgId(), 9999);
  EXPECT_EQ(node.GetActionMsgId(), 0);
}

// The parent's own level is the starting point, and only a child level from 1 to 4 can raise it.
// Parent 1 with children 4 and 2 gives 4; parent 0 with children 5 and 7 stays 0, as both lie
// outside the range; parent -1 with a child at 0 stays -1 for the same reason.
TEST(GenericObjectTest, SubtreeStatusIsTheHighestLevelFromOneToFour) {
  struct Case {
    int32_t parent;
    std::vector<int32_t> children;
    int32_t expected;
  };
  const std::vector<Case> cases = {
      {0, {2, 0, -1}, 2}, {3, {2}, 3}, {0, {}, 0}, {0, {5, 7}, 0}, {-1, {0}, -1}, {1, {4, 2}, 4}, {2, {-3, 1}, 2},
  };
  for (const Case& c : cases) {
    GenericObject parent("P");
    // Holding the children by pointer keeps their addresses fixed while the vector grows, which
    // matters because the parent refers to them by address.
    std::vector<std::unique_ptr<GenericObject>> kids;
    parent.SetStatus(c.parent);
    for (int32_t level : c.children) {
      kids.push_back(std::make_unique<GenericObject>("C"));
      kids.back()->SetStatus(level);
      parent.AddChild(kids.back().get());
    }
    EXPECT_EQ(parent.GetSubtreeStatus(), c.expected) << "parent " << c.parent;
    // The computing call above also left its result on the node, and this getter returns that
    // stored value.
    EXPECT_EQ(parent.GetStoredSubtreeStatus(), c.expected);
  }
}

// The leaf's 3 climbs through mid, whose own level is 0, and beats the root's 1. One call on the
// root also stores the result at mid, so the levels below need no call of their own.
TEST(GenericObjectTest, SubtreeStatusReachesGrandchildren) {
  GenericObject root("R"), mid("M"), leaf("L");
  root.AddChild(&mid);
  mid.AddChild(&leaf);
  root.SetStatus(1);
  leaf.SetStatus(3);
  EXPECT_EQ(root.GetSubtreeStatus(), 3);
  EXPECT_EQ(mid.GetStoredSubtreeStatus(), 3);
}

// The key is the level, a comma and the object name. The level is the one last computed, so a
// caller has to run GetSubtreeStatus after a status change: the child's 2 still reads as 0 before
// that. A node marked as not present shows -1 whatever level is stored.
TEST(GenericObjectTest, StatusKeyUsesTheStoredSubtreeStatus) {
  GenericObject parent("NICPort"), child("C");
  parent.AddChild(&child);
  child.SetStatus(2);
  EXPECT_EQ(parent.GetStatusKey(), "0, NICPort");  // not computed yet
  parent.GetSubtreeStatus();
  EXPECT_EQ(parent.GetStatusKey(), "2, NICPort");
  parent.SetPresent(false);
  EXPECT_EQ(parent.GetStatusKey(), "-1, NICPort");
}

TEST(GenericObjectTest, GetChildAnswersOutOfRangeWithNone) {
  GenericObject parent("P"), a("A"), b("B");
  parent.AddChild(&a);
  parent.AddChild(&b);
  EXPECT_EQ(parent.GetChild(0), &a);
  EXPECT_EQ(parent.GetChild(1), &b);
  // With two children the valid indexes are 0 and 1; one step outside at either end gives null.
  EXPECT_EQ(parent.GetChild(-1), nullptr);
  EXPECT_EQ(parent.GetChild(2), nullptr);
}

// The text is matched against whole node keys, as set by SetNodeKey. A search without a hit
// returns the node it was called on and not null, so a caller detects a miss by comparing the
// result with the starting node.
TEST(GenericObjectTest, FindByTypeReturnsTheFirstMatchDepthFirstElseItself) {
  GenericObject root("R"), a("A"), b("B"), aChild("AC");
  EXPECT_EQ(root.FindByType("X"), &root);  // no children: the node itself

  root.AddChild(&a);
  root.AddChild(&b);
  a.AddChild(&aChild);
  a.SetNodeKey("K");
  b.SetNodeKey("K");
  // Both a and b carry the key here; a wins because it was added first.
  EXPECT_EQ(root.FindByType("K"), &a);

  aChild.SetNodeKey("K");  // a descendant is visited before its parent
  EXPECT_EQ(root.FindByType("K"), &aChild);

  b.SetNodeKey("K2");
  EXPECT_EQ(root.FindByType("K2"), &b);
  EXPECT_EQ(root.FindByType("K2x"), &root);  // no prefix matches
  EXPECT_EQ(root.FindByType(""), &root);
}

TEST(GenericObjectTest, NumberNodesNumbersDepthFirstPreOrder) {
  GenericObject root("R"), a("A"), b("B"), aChild("AC");
  root.AddChild(&a);
  root.AddChild(&b);
  EXPECT_EQ(root.NumberNodes(0), 3);
  EXPECT_EQ(root.GetNodeSeq(), 1);
  EXPECT_EQ(a.GetNodeSeq(), 2);
  EXPECT_EQ(b.GetNodeSeq(), 3);

  a.AddChild(&aChild);
  // The argument is the last number already used and the result is the last one given out: from
  // 10, four nodes take 11 to 14. The child of a gets 13 before b gets 14, because a whole subtree
  // is numbered before the next sibling.
  EXPECT_EQ(root.NumberNodes(10), 14);
  EXPECT_EQ(root.GetNodeSeq(), 11);
  EXPECT_EQ(a.GetNodeSeq(), 12);
  EXPECT_EQ(aChild.GetNodeSeq(), 13);
  EXPECT_EQ(b.GetNodeSeq(), 14);
}

TEST(GenericObjectTest, RecordLineHasTheFixedLayout) {
  LabelledNode node("Server", "<!=EST_Server=KZRMSG>Server<!/EST_Server>");
  node.SetParentKey("");
  node.SetNodeKey("Server");
  node.SetColumnCode(0);
  node.SetStatus(2);
  // The line ends in the form of GetStatusKey, which shows the stored subtree level, so the level
  // is computed before the line is written.
  node.GetSubtreeStatus();
  File f(std::tmpfile());
  ASSERT_TRUE(f);
  ASSERT_TRUE(node.WriteRecordLine(f.get()));
  EXPECT_EQ(Contents(f.get()),
            "\"\",  0, \"Server\",  \"\\x3c!=EST_Server=KZRMSG\\x3eServer\\x3c!/EST_Server\\x3e\",  2, Server \n");
  EXPECT_FALSE(node.WriteRecordLine(nullptr));
}

// A child's parent key is its parent's node key, and its own key adds "-TN-" and its index. So
// second becomes NIC-NA-0-TN-1 and its child NIC-NA-0-TN-1-TN-0. The keys build on one another
// downwards, so the top node needs its key before anything is written.
TEST(GenericObjectTest, ChildRecordsGetKeysFromTheirParent) {
  LabelledNode parent("NIC", "Adapter"), first("NICPort", "Port 1"), second("NICPort", "Port 2"),
      grandchild("Leaf", "Leaf");
  parent.SetNodeKey("NIC-NA-0");
  parent.AddChild(&first);
  parent.AddChild(&second);
  second.AddChild(&grandchild);
  second.SetStatus(3);
  second.SetPresent(false);
  parent.GetSubtreeStatus();

  File f(std::tmpfile());
  ASSERT_TRUE(f);
  // The expected text has lines for the descendants only: the node that is asked does not write
  // its own. The level 3 of second appears as -1 because it is marked as not present.
  EXPECT_TRUE(parent.WriteTreeRecord(f.get()));
  EXPECT_EQ(Contents(f.get()), "\"NIC-NA-0\",  4, \"NIC-NA-0-TN-0\",  \"Port 1\",  0, NICPort \n"
                               "\"NIC-NA-0\",  4, \"NIC-NA-0-TN-1\",  \"Port 2\",  -1, NICPort \n"
                               "\"NIC-NA-0-TN-1\",  4, \"NIC-NA-0-TN-1-TN-0\",  \"Leaf\",  0, Leaf \n");
  EXPECT_EQ(parent.FindByType("NIC-NA-0-TN-1-TN-0"), &grandchild);
}

TEST(GenericObjectTest, ChildRecordsWithoutAFileSetOnlyTheFirstKeys) {
  LabelledNode parent("P", "P"), first("A", "A"), second("B", "B");
  parent.SetNodeKey("PCI");
  parent.AddChild(&first);
  parent.AddChild(&second);
  // The first child receives its keys before the missing file makes its record fail. That failure
  // ends the loop in LabelledNode, so second keeps its initial key.
  EXPECT_FALSE(parent.WriteTreeRecord(nullptr));
  EXPECT_EQ(first.GetParentKey(), "PCI");
  EXPECT_EQ(first.GetNodeKey(), "PCI-TN-0");
  EXPECT_EQ(second.GetNodeKey(), "Unknown");
}

// Agents report model names and descriptions; the tree page evaluates the
// records as script, so such a text must stay inside its string.
TEST(GenericObjectTest, QuotedFieldsAreEscapedForTheTreeScript) {
  struct Case {
    std::string raw, escaped;
  };
  const std::vector<Case> cases = {
      {"Lanmere 70 Gigabit", "Lanmere 70 Gigabit"},
      {"Model \"X\"", "Model \\\"X\\\""},
      {"C:\\path", "C:\\\\path"},
      {"two\nlines\r", "two\\nlines\\r"},
      {"</script><script>alert(1)</script>", "\\x3c/script\\x3e\\x3cscript\\x3ealert(1)\\x3c/script\\x3e"},
      {"a<b & c>d", "a\\x3cb \\x26 c\\x3ed"},
      {"it's", "it\\'s"},
      {"<!=KZRCT_In_Slot=KZRMSG> in Slot <!/KZRCT_In_Slot>",
       "\\x3c!=KZRCT_In_Slot=KZRMSG\\x3e in Slot \\x3c!/KZRCT_In_Slot\\x3e"},
      {std::string("\x01\t", 2), "\\x01\\x09"},
      {"line\xE2\x80\xA8sep\xE2\x80\xA9", "line\\u2028sep\\u2029"},
      {"esc\x1b[2J nul" + std::string(1, '\0') + "del\x7f", "esc\\x1b[2J nul\\x00del\\x7f"},
      {"csi\xC2\x9B"
       "1m next\xC2\x85\xC2\xA0",
       "csi\\u009b1m next\\u0085\xC2\xA0"},                      // U+00A0 is no control
      {"\xE6\x97\xA5\xE6\x9C\xAC", "\xE6\x97\xA5\xE6\x9C\xAC"},  // other UTF-8 unchanged
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(EscapeTreeField(c.raw), c.escaped) << c.raw;

  // Both keys and the label carry characters that would break a quoted string, which shows that
  // all three fields are escaped and not just the label.
  LabelledNode node("Card", "Bad \"model\"\n</script>");
  node.SetParentKey("k\"1");
  node.SetNodeKey("k\\2");
  File f(std::tmpfile());
  ASSERT_TRUE(f);
  ASSERT_TRUE(node.WriteRecordLine(f.get()));
  const std::string line = Contents(f.get());
  EXPECT_EQ(line, "\"k\\\"1\",  4, \"k\\\\2\",  \"Bad \\\"model\\\"\\n\\x3c/script\\x3e\",  0, Card \n");
  EXPECT_EQ(line.find('\n'), line.size() - 1);  // one record stays one line
}

}  // namespace
