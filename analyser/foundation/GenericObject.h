#pragma once
// Root of every node of a monitored server's device tree: the node's status
// level with the one before it, the numbers of the analysis and action
// messages that explain it, the status of its whole subtree, its place in the
// tree file (keys, column code), its node number and name, and the list of its
// children. The list refers to the children; their creators own them.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// Status levels shared by every device class.
enum StatusLevel : int32_t {
  kStatusNotAnalysed = 0,
  kStatusNormal = 1,
  kStatusWarning = 2,
  kStatusBottleneck = 3,
  kStatusCritical = 4,  // the server object only
};

// Message number of "the configuration is not loaded".
inline constexpr int32_t kMsgConfigNotLoaded = 9999;

// Makes a text safe inside a quoted (single or double) script string: a tree
// record's field, or a value of an answer line. Labels and answers carry
// texts that agents and requests supply (models, names), so such a text must
// neither end its string nor the page's script element, nor read as markup
// where a page or a browser shows the answer:
// - backslash, single and double quote get a backslash;
// - LF and CR are written \n and \r, other control characters \xHH (those
//   from U+0080 to U+009F \u00HH);
// - "<", ">" and "&" are written \x3c, \x3e and \x26;
// - the line separators U+2028 and U+2029 are written \u2028 and \u2029.
// - a byte that starts no well-formed UTF-8 character becomes U+FFFD (as in
//   agent texts, SnmpValue::AsText), so the result is always valid UTF-8.
// The pages' answer reader turns every escape back. Anything else (other
// UTF-8 included) is copied unchanged.
std::string EscapeTreeField(const std::string& text);

// One tree record line: `"parent",  column, "key",  "label",  status \n`,
// with the three quoted fields escaped by EscapeTreeField.
std::string FormatTreeRecord(const std::string& parentKey, int32_t columnCode, const std::string& key,
                             const std::string& label, const std::string& statusKey);
// The twin that drive arrays and IDE arrays use for their logical drives:
// one blank, not two, before the status key.
std::string FormatTreeRecordOneBlank(const std::string& parentKey, int32_t columnCode, const std::string& key,
                                     const std::string& label, const std::string& statusKey);

class GenericObject {
 public:
  explicit GenericObject(const std::string& name);
  GenericObject(const GenericObject&) = delete;
  GenericObject& operator=(const GenericObject&) = delete;

  // Virtual operations, in their fixed order.
  virtual ~GenericObject();
  // The node's label on the tree page.
  virtual std::string GetTreeLabel();
  // Computes, stores and returns the highest level from 1 to 4 in the
  // subtree (the node's own level, whatever it is, as the start).
  virtual int32_t GetSubtreeStatus();
  // "<subtree status>, <name>"; -1 in place of the status when not present.
  virtual std::string GetStatusKey();
  // Assigns keys and writes tree records; the base writes nothing.
  virtual bool WriteTreeRecord(std::FILE* file);

  // Sets the level and returns the one it replaced (kept as the previous).
  int32_t SetStatus(int32_t level);
  // SetStatus, the analysis number, no action message.
  int32_t SetStatusMessage(int32_t level, int32_t analysisMsgId);
  int32_t SetStatusMessages(int32_t level, int32_t analysisMsgId, int32_t actionMsgId);
  void SetPresent(bool present) { m_bPresent = present; }

  // Text of the analysis message from the own database; never fails: without
  // a text the "Status Not Known (n)" text stands in.
  std::string GetAnalysisMessage();
  // Text of the action message; empty for number 0 or a number without row.
  // A CKZRException of the database reaches the caller.
  std::string GetActionMessage();

  void AddChild(GenericObject* child);
  // nullptr when the index is out of range.
  GenericObject* GetChild(int32_t index) const;
  int32_t GetChildCount() const { return static_cast<int32_t>(m_Children.size()); }
  // The first descendant (deepest first, children in order) whose key equals
  // `key`, else this node itself: callers compare the result's key.
  GenericObject* FindByType(const std::string& key);
  // Numbers the subtree depth first from n + 1; returns the last number given.
  int32_t NumberNodes(int32_t n);

  // Writes this node's own tree record line; false without a file or when the
  // write fails.
  bool WriteRecordLine(std::FILE* file);
  // What a node that owns children does for the child at `index`: the child's
  // parent key becomes this node's key and its key this node's key, `suffix`
  // and the index; then (with a file) the child's line and the child's own
  // WriteTreeRecord, whose result is left unexamined as the families do.
  // False without a file (after the keys are assigned) or when the child's
  // line could not be written.
  bool WriteChildRecord(std::FILE* file, GenericObject& child, int32_t index, const std::string& suffix);

  bool IsPresent() const { return m_bPresent; }
  int32_t GetStatus() const { return m_iStatus; }
  int32_t GetPrevStatus() const { return m_iPrevStatus; }
  int32_t GetAnalysisMsgId() const { return m_iAnalysisMsgId; }
  int32_t GetActionMsgId() const { return m_iActionMsgId; }
  // The subtree status stored by the last GetSubtreeStatus.
  int32_t GetStoredSubtreeStatus() const { return m_iSubtreeStatus; }
  int32_t GetColumnCode() const { return m_iColumnCode; }
  void SetColumnCode(int32_t code) { m_iColumnCode = code; }
  const std::string& GetNodeKey() const { return m_sKey; }
  void SetNodeKey(const std::string& key) { m_sKey = key; }
  const std::string& GetParentKey() const { return m_sParentKey; }
  void SetParentKey(const std::string& key) { m_sParentKey = key; }
  int32_t GetNodeSeq() const { return m_iNodeSeq; }
  const std::string& GetObjectName() const { return m_sName; }
  const std::vector<GenericObject*>& GetChildren() const { return m_Children; }

 protected:
  bool m_bPresent = true;
  int32_t m_iStatus = kStatusNotAnalysed;
  int32_t m_iPrevStatus = kStatusNotAnalysed;
  int32_t m_iAnalysisMsgId = 0;
  int32_t m_iActionMsgId = 0;
  int32_t m_iSubtreeStatus = 0;
  int32_t m_iColumnCode = 4;  // the server root sets 0
  std::string m_sKey = "Unknown";
  int32_t m_iNodeSeq = 0;  // given by NumberNodes after each load
  std::string m_sParentKey = "Unknown";
  std::string m_sName;
  std::vector<GenericObject*> m_Children;  // not owned
};
