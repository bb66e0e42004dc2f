/*
 * Turns one row of metric values into a "<Node>" block at the end of state.MetricsText. WriteNode
 * walks the column and label lists side by side; a counter goes through FindMinMaxAvgGphData to
 * UpdateGraphField, which stores the value text in its slot and refreshes the NodeScratch from
 * which the data line is then built. The slots live in the caller's StatisticsTable and carry a
 * counter's windows from one node to the next, while the scratch lasts for one node.
 * StatisticsTable::Size must run first, and state.CurrentTable must name the row's table, because
 * it is part of the slot key.
 */
#include "tools/export/MetricNodes.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>

#include "tools/export/RecordedFileWriter.h"

namespace kzr::tools::exporter {
namespace {

// The separator must match the one used where the lists are joined. An empty text gives one empty
// element, not an empty vector.
std::vector<std::string> SplitList(const std::string& list) {
  std::vector<std::string> out;
  size_t start = 0;
  while (true) {
    const size_t pos = list.find(", ", start);
    out.push_back(list.substr(start, pos == std::string::npos ? std::string::npos : pos - start));
    if (pos == std::string::npos) break;
    start = pos + 2;
  }
  return out;
}

// Drops the sign of `power`, so callers divide by the result for a negative power. This keeps the
// factor a whole power of ten: -2 is applied as a division by 100, not a multiplication by an
// inexact 0.01.
double PowerOfTen(int power) {
  double p = 1;
  for (int i = 0; i < std::abs(power); ++i) p *= 10;
  return p;
}

std::string Blanks(int n) { return std::string(static_cast<size_t>(n), ' '); }

std::string MessageTag(const char* name, const std::string& number) {
  const std::string n = CDataText(number);
  return std::string("<![CDATA[<!=") + name + n + "=KZRSTRINGS><!/" + name + n + ">]]>";
}

// Draws the whole window again at the current power, so older points change scale with the peak. A
// lone 3 has power 1 and gives "#(30)"; once 12 joins it, the power is 0 and the line reads
// "#(3,12)".
std::string GraphLine(const std::deque<std::string>& graph, int power) {
  std::string line = Blanks(12) + "#(";
  bool first = true;
  for (const std::string& v : graph) {
    if (!first) line += ",";
    first = false;
    line += std::to_string(ScalePoint(ValueNumber(v), power));
  }
  return line + ")" + kCrLf;
}

// A limit below 1 counts as 1, so the value just added is never dropped and the window is not left
// empty.
template <typename Window>
void Push(Window& window, const std::string& value, int32_t limit) {
  window.push_back(value);
  while (static_cast<int32_t>(window.size()) > std::max<int32_t>(limit, 1)) window.pop_front();
}

}  // namespace

// Replaces all slots, so counters gathered earlier are lost. The extra slot lies beyond the search
// in UpdateGraphField; a count of 0 or less leaves that one alone, and the first value then ends
// in error 113.
void StatisticsTable::Size(int32_t usable) {
  m_slots.assign(static_cast<size_t>(std::max<int32_t>(usable, 0)) + 1, CounterSlot{});
}

void StatisticsTable::Clear() {
  for (CounterSlot& s : m_slots) s = CounterSlot{};
}

double NodeScratch::ScaleFactor() const {
  return ScalePower >= 0 ? PowerOfTen(ScalePower) : 1.0 / PowerOfTen(-ScalePower);
}

double RoundHalfEven(double value, int decimals) {
  // Infinity and NaN have no exponent in their text, so the parsing below could not read them.
  if (!std::isfinite(value)) return 0;
  // The shortest text that reads back as the value: its digits decide.
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string text(buf, r.ptr);
  const bool negative = text[0] == '-';
  if (negative) text.erase(0, 1);
  const size_t e = text.find('e');
  const int exponent = std::stoi(text.substr(e + 1));
  std::string digits;
  for (char c : text.substr(0, e)) {
    if (c != '.') digits.push_back(c);
  }
  // digits d0 d1 ... with the point after d0 shifted by `exponent`; keep the
  // digits up to `decimals` places after the point.
  const int keep = exponent + 1 + decimals;  // digits that stay
  // Here the value is less than a tenth of the last place kept. With `keep` at 0 it can still
  // round up: 0.00006 to 4 places becomes 0.0001.
  if (keep < 0) return 0.0;
  if (static_cast<size_t>(keep) >= digits.size()) return value;
  std::string kept = digits.substr(0, static_cast<size_t>(keep));
  const std::string rest = digits.substr(static_cast<size_t>(keep));
  bool up;
  if (rest[0] > '5') {
    up = true;
  } else if (rest[0] < '5') {
    up = false;
  } else {
    const bool beyond = rest.find_first_not_of('0', 1) != std::string::npos;
    const bool odd = !kept.empty() && (kept.back() - '0') % 2 == 1;
    up = beyond || odd;
  }
  // Read back "0.<kept>" scaled: as text, so the result is the nearest double.
  std::string number = kept.empty() ? "0" : kept;
  long long whole = 0;
  std::from_chars(number.data(), number.data() + number.size(), whole);
  // Adding to the whole number lets a carry run through by itself: 9.99996 to 4 places goes from
  // 99999 to 100000, which is 10.
  if (up) ++whole;
  const int power = exponent + 1 - keep;  // value = whole × 10^power
  std::string out = std::to_string(whole) + "e" + std::to_string(power);
  double result = 0;
  std::from_chars(out.data(), out.data() + out.size(), result);
  return negative ? -result : result;
}

// Upper bounds belong to their step: 10 takes power 1, anything just above it power 0. The first
// step is wider than a decade, so 0.00005 becomes 5 and 0.001 becomes 100. The negated test also
// sends NaN, zero and negative values to power 0.
int ScaleValue(double m) {
  if (!(m >= 0.00005)) return 0;
  if (m <= 0.001) return 5;
  if (m <= 0.01) return 4;
  if (m <= 0.1) return 3;
  if (m <= 1) return 2;
  if (m <= 10) return 1;
  if (m <= 100) return 0;
  if (m <= 1e3) return -1;
  if (m <= 1e4) return -2;
  if (m <= 1e5) return -3;
  if (m <= 1e6) return -4;
  if (m <= 1e7) return -5;
  if (m <= 1e8) return -6;
  if (m <= 1e9) return -7;
  if (m <= 1e10) return -8;
  if (m <= 1e11) return -9;
  return 0;
}

int64_t ScalePoint(double value, int power) {
  // Multiplying or dividing by an exact power of ten rounds once, so a
  // point that should be a half is one.
  const double scaled = power >= 0 ? value * PowerOfTen(power) : value / PowerOfTen(-power);
  const double rounded = RoundHalfEven(scaled, 0);
  // Converting a double outside the int64_t range is undefined, so such a point is drawn as 0.
  if (!(std::fabs(rounded) < 9.2e18)) return 0;
  return static_cast<int64_t>(rounded);
}

void ParseMinMaxAvg(const std::deque<std::string>& window, NodeScratch& scratch) {
  if (window.empty()) return;
  double mn = ValueNumber(window.front()), mx = mn, sum = 0;
  for (const std::string& v : window) {
    const double x = ValueNumber(v);
    mn = std::min(mn, x);
    mx = std::max(mx, x);
    sum += x;
  }
  scratch.StatMin = mn;
  scratch.StatMax = mx;
  scratch.StatAvg = RoundHalfEven(sum / static_cast<double>(window.size()), 4);
}

// Starts from the first value rather than 0, so a window of negative values still gives its true
// maximum.
void ParseRange(const std::deque<std::string>& window, NodeScratch& scratch) {
  if (window.empty()) return;
  double peak = ValueNumber(window.front());
  for (const std::string& v : window) peak = std::max(peak, ValueNumber(v));
  scratch.WindowPeak = peak;
}

// Slots fill from the front without gaps, so meeting an empty one proves that the key is new. That
// is why the search can stop there.
void UpdateGraphField(const ExportState& state, const std::string& counterKey, const std::string& value,
                      StatisticsTable& table, NodeScratch& scratch) {
  std::vector<CounterSlot>& slots = table.Slots();
  for (size_t i = 0; i + 1 < slots.size(); ++i) {
    CounterSlot& slot = slots[i];
    if (slot.key.empty()) {
      const double v = ValueNumber(value);
      scratch.ScalePower = ScaleValue(v);
      slot.key = counterKey;
      slot.statistics = {value};
      slot.graph = {value};
      scratch.StatMin = scratch.StatMax = scratch.StatAvg = scratch.WindowPeak = v;
      scratch.GraphLines += GraphLine(slot.graph, scratch.ScalePower);
      return;
    }
    if (slot.key == counterKey) {
      // ParseGraphList: both windows keep their last values.
      Push(slot.statistics, value, state.SelAnalysisSamples);
      Push(slot.graph, value, state.MaxGraphPoints);
      // The order matters: the peak of the updated graph window sets the power, and the power
      // scales the graph line. The minimum, maximum and average come from the other window, which
      // may have a different length.
      ParseRange(slot.graph, scratch);
      scratch.ScalePower = ScaleValue(scratch.WindowPeak);
      scratch.GraphLines += GraphLine(slot.graph, scratch.ScalePower);
      ParseMinMaxAvg(slot.statistics, scratch);
      return;
    }
  }
  ReportFatalError(state, 113, state.Strings.Get(160) + counterKey, true);
}

std::string FindMinMaxAvgGphData(const ExportState& state, const std::string& value, const std::string& column,
                                 const std::string& nodeKey, StatisticsTable& table, NodeScratch& scratch) {
  const std::string key = state.CurrentTable + "." + nodeKey + "." + column;
  // Must come before the text is built, since the statistics and the scale factor are read from
  // the scratch it fills.
  UpdateGraphField(state, key, value, table, scratch);
  return "'" + ElementText(value) + "','" + FormatNumber(scratch.StatMin) + "','" + FormatNumber(scratch.StatMax) +
         "','" + FormatNumber(scratch.StatAvg) + "','" + FormatNumber(scratch.ScaleFactor()) + "',val)" + kCrLf;
}

void WriteNode(ExportState& state, const std::string& nodeKey, const std::string& columns, const std::string& labels,
               const kzr::db::Recordset& row, StatisticsTable& table) {
  const std::vector<std::string> columnList = SplitList(columns);
  const std::vector<std::string> labelList = SplitList(labels);
  state.MetricsText += Blanks(6) + "<Node>" + kCrLf + Blanks(9) + "<Key>" + ElementText(nodeKey) + "</Key>" + kCrLf;
  NodeScratch scratch;
  bool statusWritten = false, subtreeWritten = false, dataOpen = false;
  // Collected apart from MetricsText so that a default status block can still be put in front of
  // it after the loop.
  std::string s;
  for (size_t i = 0; i < columnList.size() && i < labelList.size(); ++i) {
    const std::string& c = columnList[i];
    const std::string& l = labelList[i];
    std::optional<std::string> v;
    static_cast<void>(row.GetValue(c, v));  // a missing column reads as null
    const std::string text = v.value_or("");
    // The label, not the column name, decides the treatment. Status columns have to precede the
    // counters, or their elements would land inside the open "<Data>".
    if (l == "Status" || l == "TStatus" || l == "Analysis" || l == "Action") {
      std::string content;
      if (l == "Status") {
        content = ElementText(text);
        statusWritten = true;
      } else if (l == "TStatus") {
        content = ElementText(text);
        subtreeWritten = true;
      } else {
        content = MessageTag(l == "Analysis" ? "Ana" : "Act", text);
      }
      s += Blanks(9) + "<" + l + ">" + content + "</" + l + ">" + kCrLf;
      continue;
    }
    if (!subtreeWritten) {
      s += Blanks(9) + "<TStatus>-1</TStatus>" + kCrLf;
      subtreeWritten = true;
    }
    if (!dataOpen) {
      s += Blanks(9) + "<Data>" + kCrLf;
      dataOpen = true;
    }
    // A null counter counts as 0.
    const std::string value = v ? *v : "0";
    s += Blanks(12) + "#('" + ElementText(l) + "'," + FindMinMaxAvgGphData(state, value, c, nodeKey, table, scratch);
  }
  s += Blanks(9) + (dataOpen ? "</Data>" : "<Data/>") + kCrLf;
  // Depends on a "Status" label being in the list, not on its value: a null status still counts as
  // written and gives an empty element.
  if (!statusWritten) {
    const std::string message = state.CurrentTable == "FC_Logical_Drive_Metrics" ? "5302" : "4600";
    s = Blanks(9) + "<Status/>" + kCrLf + Blanks(9) + "<Analysis>" + MessageTag("Ana", message) + "</Analysis>" +
        kCrLf + Blanks(9) + "<Action/>" + kCrLf + s;
  }
  state.MetricsText += s;
  if (scratch.GraphLines.empty()) {
    state.MetricsText += Blanks(9) + "<Graph/>" + kCrLf;
  } else {
    state.MetricsText += Blanks(9) + "<Graph>" + kCrLf + scratch.GraphLines + Blanks(9) + "</Graph>" + kCrLf;
  }
  state.MetricsText += Blanks(6) + "</Node>" + kCrLf;
}

}  // namespace kzr::tools::exporter
