// The CSV extract on rows stored in the engine's database: which rows each
// section finds, its lines and the forms of its values.
#include <gtest/gtest.h>

#include "tests/support/DbFixture.h"
#include "tests/support/TestEnv.h"
#include "tools/common/Messages.h"
#include "tools/common/NumberText.h"
#include "tools/reporting/CsvExtract.h"
#include "tools/reporting/tests/run/RunTestSupport.h"

using namespace kzr::tools;
using namespace kzr::tools::reporting;
using kzr::db::Param;
using kzr::test::DbFixture;
using kzr::test::Exec;

namespace {

// Stores sample and configuration rows, runs the CSV extract over them and compares the file with
// text built from the same numbers. The fixture starts each test from a cleared set of tables and
// a few base rows; a test adds its own rows, lets Extract() write and read back the file, and
// expects Head(), mostly ServerSection(), and then the sections its rows call for. InsertSample()
// and SampleValues() share one rule for the values, so the stored row and the expected line cannot
// drift apart. The last two tests call the field and value functions directly, without a database.
constexpr const char* kCfg = "2003-09-02 21:59:30";

// One row; the times are sortable literals, every other value is bound.
void Insert(kzr::db::Connection& db, const std::string& table, const std::string& server, const std::string& cfg,
            const std::string& sample, const std::vector<std::pair<std::string, Param>>& values) {
  // Columns, marks and params grow in step, since the marks are bound by position. NIC_Id and
  // PCI_Slot for a session give "Server_Id, Cfg_Time, NIC_Id, PCI_Slot" against "?, '2003-09-02
  // 21:59:30', ?, ?" with three params.
  std::string columns = "Server_Id, Cfg_Time", marks = "?, '" + cfg + "'";
  // An empty sample leaves the column out altogether, which the configuration tables need. The
  // comma operator keeps both appends under the one condition; with a semicolon the mark would be
  // added without its column.
  if (!sample.empty()) columns += ", Sample_Time", marks += ", '" + sample + "'";
  // The server comes first because its "?" is the first mark; the two times are literals and take
  // no place in this list.
  std::vector<Param> params{Param(server)};
  for (const auto& [name, value] : values) {
    columns += ", " + name;
    marks += ", ?";
    params.push_back(value);
  }
  Exec(db, "INSERT INTO " + table + " (" + columns + ") VALUES (" + marks + ")", params);
}

// The order here is the order of the fields in a CSV line, and a column's index also decides its
// value and its place in a null mask. Moving a name therefore changes the stored data and the
// expected text together.
const std::vector<std::string> kServerColumns = {
    "Server_Performance",     "Processor_Performance",    "Average_Processor_Busy", "Interrupts_Per_Sec",
    "Processor_Queue_Length", "Context_Switches_Per_Sec", "Memory_Performance",     "Hard_Page_Fault_Pct",
    "Pages_Input_Per_Sec",    "Page_Faults_Per_Sec",      "Page_Reads_Per_Sec",     "Available_KBytes",
    "NIC_Performance",        "NIC_Bytes_Per_Sec",        "Storage_Performance",    "Storage_Transfers_Per_Sec",
    "Storage_Bytes_Per_Sec",  "PCI_Performance",          "PCI_Bytes_Per_Sec"};

// The value of a sample's column: status levels are whole numbers.
Param SampleValue(size_t column, double base) {
  // A level depends on the index alone, not on the base, so it stays between 0 and 4:
  // Memory_Performance at index 6 gets 1, Storage_Performance at index 14 gets 4. The kind is
  // kInt, which SampleValues() has to tell apart.
  if (kServerColumns[column].find("_Performance") != std::string::npos) return Param(static_cast<int32_t>(column % 5));
  // Half steps put whole and broken numbers in one line: with base 10, index 2 gives 11 and index
  // 5 gives 12.5.
  return Param(base + static_cast<double>(column) * 0.5);
}

// A Server_Metrics row whose values are base, base + 1, ... (a "-" in
// `nulls` at a column's place stores NULL there).
void InsertSample(kzr::db::Connection& db, const std::string& server, const std::string& sample, double base,
                  const std::string& nulls = "") {
  std::vector<std::pair<std::string, Param>> values;
  for (size_t i = 0; i < kServerColumns.size(); ++i) {
    // A mask may be shorter than the column list: columns past its end get a value. "...-" makes
    // only index 3, Interrupts_Per_Sec, NULL.
    const bool null = i < nulls.size() && nulls[i] == '-';
    // NULL is bound explicitly, so the column is named in every insert and only its value differs.
    values.emplace_back(kServerColumns[i], null ? Param() : SampleValue(i, base));
  }
  Insert(db, "Server_Metrics", server, kCfg, sample, values);
}

// The line of such a row after its time.
std::string SampleValues(double base, const std::string& nulls = "") {
  // Each value brings its own leading comma, so the result can follow the time text directly.
  std::string line;
  for (size_t i = 0; i < kServerColumns.size(); ++i) {
    const bool null = i < nulls.size() && nulls[i] == '-';
    // A NULL adds the comma but no text, which keeps later fields in their places. Base 10 with
    // the mask "...-" starts as ",0,1,11,,12". Whole numbers are widened to double so that both
    // kinds pass through the same formatter.
    line += "," + (null ? std::string()
                        : FormatNumber(SampleValue(i, base).GetKind() == Param::Kind::kInt
                                           ? static_cast<double>(SampleValue(i, base).Int())
                                           : SampleValue(i, base).Double()));
  }
  return line;
}

class CsvSectionsTest : public ::testing::Test {
 protected:
  CsvSectionsTest() : db(DbFixture::Connect(DbFixture::kOwnDsn)), strings(ReportRunStrings(), Language::kEnglish) {
    // Clearing has to come before the inserts below; rows left from another test would otherwise
    // add lines to the file.
    kzr::test::ClearSectionTables(*db);
    // Two models for one session give two model lines. This one shows that the tags go, the next
    // that a comma puts the whole line in quotes.
    Insert(*db, "Server_Cfg", "SRV1", kCfg, "", {{"Server_Model", Param("<!=M1=VDXHWSW>Brenmar 800<!/M1>")}});
    Insert(*db, "Server_Cfg", "SRV1", kCfg, "", {{"Server_Model", Param("Brenmar, 800")}});
    // The configuration time is the same as for SRV1, so only the server id can keep this model
    // out.
    Insert(*db, "Server_Cfg", "SRV2", kCfg, "", {{"Server_Model", Param("Other server")}});
    // Samples: both bounds, midnight, and three that the range leaves out
    // (a second before and after it, another server's).
    InsertSample(*db, "SRV1", "2003-09-04 02:00:00", 30, "------------------");
    // Stored after the later sample on purpose: the expected lines are in time order, which the
    // order of insertion would not give.
    InsertSample(*db, "SRV1", "2003-09-02 22:00:00", 10, "...-..............-");
    InsertSample(*db, "SRV1", "2003-09-03 00:00:00", 20);
    InsertSample(*db, "SRV1", "2003-09-02 21:59:59", 1);
    InsertSample(*db, "SRV1", "2003-09-04 02:00:01", 2);
    // Its time lies inside the range, so this row tests the server condition and not the bounds.
    InsertSample(*db, "SRV2", "2003-09-03 00:00:00", 3);
  }

  // A run of the extract over the session's whole range.
  std::string Extract(const std::string& start = "2003-09-02 22:00:00", const std::string& end = "2003-09-04 02:00:00",
                      Language language = Language::kEnglish) {
    // A separate table lets a test choose the language, while the member `strings` stays English
    // for the expected texts.
    StringTable table(ReportRunStrings(), language);
    RunContext context(*db, table, view);
    context.ServerId = "SRV1";
    context.ServerName = "WEB01";
    context.CfgTimeSql = kCfg;
    // These two strings select the rows. StartText and EndText below are only printed in the head,
    // so the head stays the same whatever range a test passes.
    context.RangeStartSql = start;
    context.RangeEndSql = end;
    context.StartText = "9/2/2003 10:00:00 PM";
    context.EndText = "9/4/2003 2:00:00 AM";
    context.CsvPath = dir.File("extract.csv");
    EXPECT_TRUE(WriteCsvExtract(context));
    // The output is closed before the file is read, so that the comparison sees all of it.
    context.Output.Close();
    return kzr::test::ReadFile(context.CsvPath);
  }

  // Quotes go around the whole line, label included, not just around the model that holds the
  // comma. Every line ends in CR LF, and an empty line parts the range from the models.
  std::string Head() const {
    return "Server Name : WEB01\r\nData Starting : 9/2/2003 10:00:00 PM\r\nData Ending : 9/4/2003 2:00:00 AM\r\n\r\n"
           "Server Model: Brenmar 800\r\n\"Server Model: Brenmar, 800\"\r\n";
  }
  // Heading text 171 is followed by the three samples in the range. The one at midnight shows its
  // date without a time.
  std::string ServerSection() const {
    return strings.Get(171) + "\r\n9/2/2003 10:00:00 PM" + SampleValues(10, "...-..............-") + "\r\n9/3/2003" +
           SampleValues(20) + "\r\n9/4/2003 2:00:00 AM" + SampleValues(30, "------------------") + "\r\n";
  }

  std::unique_ptr<kzr::db::Connection> db;
  StringTable strings;
  kzr::test::RecordingView view;
  ScopedRecordedMessages messages;
  kzr::test::TempDir dir;
};

TEST_F(CsvSectionsTest, WritesHeadLinesModelsAndTheSamplesOfTheRangeBoundsIncluded) {
  EXPECT_EQ(Extract(), Head() + ServerSection());
  // The extract reports progress up to 50 on a scale of 0 to 100 and asks for the busy state
  // twice. The list is compared whole, so an added, dropped or moved step fails here.
  EXPECT_EQ(view.events, (std::vector<std::string>{"busy", "show 0..100", "5", "busy", "15", "30", "50"}));
  EXPECT_TRUE(messages.Boxes().shown.empty());
}

// The range starts one second after the only NIC sample and holds no server sample either. Both
// metrics sections vanish with their headings, while the NIC configuration, which has no sample
// time, is still written.
TEST_F(CsvSectionsTest, ARangeWithoutSamplesKeepsTheConfigurationSections) {
  Insert(*db, "NIC_Cfg", "SRV1", kCfg, "",
         {{"NIC_Id", Param(1)}, {"PCI_Slot", Param(3)}, {"Model_Name", Param("NIC")}});
  Insert(*db, "NIC_Metrics", "SRV1", kCfg, "2003-09-03 00:00:00",
         {{"NIC_Id", Param(1)}, {"NIC_Performance", Param(1)}});
  EXPECT_EQ(Extract("2003-09-03 00:00:01", "2003-09-03 01:00:00"),
            Head() + "NICs\r\n" + strings.Get(203) + "\r\n1,3,NIC\r\n");
}

TEST_F(CsvSectionsTest, NamesLoseTheirTagsAndAreQuotedWhenTheyHoldACommaOrAQuote) {
  // NIC 2 is stored before NIC 1, yet the expected lines start with 1, so the section must sort by
  // id.
  Insert(*db, "NIC_Cfg", "SRV1", kCfg, "",
         {{"NIC_Id", Param(2)}, {"PCI_Slot", Param(0)}, {"Model_Name", Param("Lanmere 70, dual \"port\"")}});
  Insert(
      *db, "NIC_Cfg", "SRV1", kCfg, "",
      {{"NIC_Id", Param(1)}, {"PCI_Slot", Param(3)}, {"Model_Name", Param("<!=N1=VDXHWSW>Telvar Lanmere 82<!/N1>")}});
  Insert(*db, "NIC_Cfg", "SRV2", kCfg, "",
         {{"NIC_Id", Param(7)}, {"PCI_Slot", Param(1)}, {"Model_Name", Param("Other")}});
  // Right server but another configuration time: the row belongs to a different session and must
  // not appear.
  Insert(*db, "NIC_Cfg", "SRV1", "2003-09-01 10:00:00", "",
         {{"NIC_Id", Param(8)}, {"PCI_Slot", Param(1)}, {"Model_Name", Param("Earlier session")}});
  // A line break inside a name is kept as it is; the quotes are what hold the field together over
  // two lines.
  Insert(*db, "NIC_Port_Cfg", "SRV1", kCfg, "",
         {{"Port_Id", Param(1)}, {"NIC_Id", Param(2)}, {"Model_Name", Param("Port\r\nline")}});
  // IDE controller models keep their tags; PCI device texts are translated.
  Insert(*db, "IDE_Controller_Cfg", "SRV1", kCfg, "",
         {{"Cntlr_Id", Param(0)}, {"Model_Name", Param("<!=I1=VDXHWSW>Integrated IDE<!/I1>")}});
  Insert(*db, "PCI_Device_Cfg", "SRV1", kCfg, "",
         {{"Bus_Number", Param(0)}, {"Device_Number", Param(2)}, {"Device_Name", Param("(Empty)")}});
  Insert(*db, "PCI_Device_Cfg", "SRV1", kCfg, "",
         {{"Bus_Number", Param(0)}, {"Device_Number", Param(1)}, {"Device_Name", Param("<!=P=G>Video<!/P> board")}});
  // Sections come in the extract's own order, not in the order of the inserts above. Inner quotes
  // are doubled, so dual "port" ends as three quotes in a row: two for the inner one and one that
  // closes the field.
  EXPECT_EQ(Extract(), Head() + ServerSection() + strings.Get(296) +
                           "\r\n0,<!=I1=VDXHWSW>Integrated IDE<!/I1>\r\n"
                           "PCI Buses\r\n" +
                           strings.Get(200) +
                           "\r\n0,1,Video board\r\n0,2,(Empty)\r\n"
                           "NICs\r\n" +
                           strings.Get(203) +
                           "\r\n1,3,Telvar Lanmere 82\r\n2,0,\"Lanmere 70, dual \"\"port\"\"\"\r\n"
                           "NIC Ports\r\n" +
                           strings.Get(206) + "\r\n1,2,\"Port\r\nline\"\r\n");
}

// With metrics but no configuration rows the "NICs" title is missing and the column header stands
// alone. A NULL status leaves two commas side by side, and a NULL last value leaves a comma at the
// end of the line.
TEST_F(CsvSectionsTest, MetricsWithoutConfigurationRowsShowABareHeaderAndNullsEmptyFields) {
  Insert(*db, "NIC_Metrics", "SRV1", kCfg, "2003-09-03 00:00:00",
         {{"NIC_Id", Param(1)},
          {"NIC_Performance", Param(2)},
          {"Bytes_Sent_Per_Sec", Param(100.5)},
          {"Bytes_Received_Per_Sec", Param()}});
  Insert(*db, "NIC_Metrics", "SRV1", kCfg, "2003-09-02 22:00:00",
         {{"NIC_Id", Param(1)},
          {"NIC_Performance", Param()},
          {"Bytes_Sent_Per_Sec", Param(0.1)},
          {"Bytes_Received_Per_Sec", Param(1234567.25)}});
  // The value 1e-5 must come out as 0.00001, without an exponent.
  Insert(*db, "NIC_Port_Metrics", "SRV1", kCfg, "2003-09-03 12:30:00",
         {{"Port_Id", Param(1)},
          {"NIC_Id", Param(1)},
          {"Port_Performance", Param(0)},
          {"Bytes_Sent_Per_Sec", Param(10)},
          {"Bytes_Received_Per_Sec", Param(20)},
          {"Send_Utilization", Param(0.5)},
          {"Receive_Utilization", Param(1e-5)}});
  EXPECT_EQ(Extract(), Head() + ServerSection() + strings.Get(204) +
                           "\r\n1,9/2/2003 10:00:00 PM,,0.1,1234567.25\r\n1,9/3/2003,2,100.5,\r\n" + strings.Get(207) +
                           "\r\n1,1,9/3/2003 12:30:00 PM,0,10,20,0.5,0.00001\r\n");
}

TEST_F(CsvSectionsTest, StorageSectionsFollowTheirTableOrder) {
  Insert(
      *db, "IDE_Channel_Metrics", "SRV1", kCfg, "2003-09-03 00:00:00",
      {{"Cntlr_Id", Param(0)}, {"Channel_Id", Param(1)}, {"Transfers_Per_Sec", Param(5)}, {"Bytes_Per_Sec", Param(6)}});
  // Channel 2 has the earlier time and is expected before channel 1, so these lines sort by time
  // ahead of the channel id.
  Insert(
      *db, "IDE_Channel_Metrics", "SRV1", kCfg, "2003-09-02 22:00:00",
      {{"Cntlr_Id", Param(0)}, {"Channel_Id", Param(2)}, {"Transfers_Per_Sec", Param(1)}, {"Bytes_Per_Sec", Param(2)}});
  Insert(*db, "ATA_Array_Cfg", "SRV1", kCfg, "", {{"Cntlr_Id", Param(0)}, {"Drive_Array", Param(1)}});
  // Each enclosure line joins an enclosure with one of its controllers. Storage 4 has two and
  // gives two lines, sorted by slot although slot 2 is stored first.
  Insert(*db, "FC_Enclosure_Cfg", "SRV1", kCfg, "",
         {{"Storage_Id", Param(4)}, {"Model_Name", Param("<!=E=G>Box<!/E>")}, {"Name", Param("Shelf, A")}});
  Insert(*db, "FC_Enclosure_Cfg", "SRV1", kCfg, "",
         {{"Storage_Id", Param(5)}, {"Model_Name", Param("Lone box")}, {"Name", Param("B")}});
  Insert(*db, "FC_Cntlr_Cfg", "SRV1", kCfg, "",
         {{"Storage_Id", Param(4)}, {"Cntlr_Slot", Param(2)}, {"Host_Cntlr", Param("HBA 1")}});
  Insert(*db, "FC_Cntlr_Cfg", "SRV1", kCfg, "",
         {{"Storage_Id", Param(4)}, {"Cntlr_Slot", Param(1)}, {"Host_Cntlr", Param("HBA 0")}});
  // Enclosure 5 has a controller only under SRV2. That one must not match, so "Lone box" gets no
  // line at all.
  Insert(*db, "FC_Cntlr_Cfg", "SRV2", kCfg, "",
         {{"Storage_Id", Param(5)}, {"Cntlr_Slot", Param(1)}, {"Host_Cntlr", Param("X")}});
  Insert(*db, "SCSI_Bus_Cfg", "SRV1", kCfg, "",
         {{"Cntlr_Id", Param(3)}, {"SCSI_Bus", Param(0)}, {"Model_Name", Param("<!=S=G>Internal Drive Cage<!/S>")}});
  // Inserted last but expected first, right after the server samples.
  Insert(*db, "Rampart_Array_Metrics", "SRV1", kCfg, "2003-09-03 00:00:00",
         {{"Cntlr_Id", Param(1)},
          {"Cntlr_Performance", Param(1)},
          {"Transfers_Per_Sec", Param(2)},
          {"Bytes_Per_Sec", Param(3)},
          {"Sec_Per_Transfer", Param(0.25)},
          {"Cntlr_Queue", Param(4)},
          {"Cntlr_Queue_Pct", Param(50)}});
  EXPECT_EQ(Extract(), Head() + ServerSection() + strings.Get(174) +
                           "\r\n1,9/3/2003,1,2,3,0.25,4,50\r\n"
                           "Fibre Channel Enclosures\r\n" +
                           strings.Get(188) +
                           "\r\n4,Box,\"Shelf, A\",1,HBA 0\r\n4,Box,\"Shelf, A\",2,HBA 1\r\n"
                           "SCSI Buses attached to SCSI Adapters\r\n" +
                           strings.Get(194) + "\r\n3,0,Internal Drive Cage\r\n" + strings.Get(299) +
                           "\r\n0,2,9/2/2003 10:00:00 PM,1,2\r\n0,1,9/3/2003,5,6\r\n" + strings.Get(300) +
                           "\r\n0,1\r\n");
}

TEST_F(CsvSectionsTest, AStorageTableTheDatabaseLacksReadsAsEmpty) {
  // With its table in place this row would give a section, so an unchanged output shows that the
  // missing table was read as empty.
  Insert(*db, "SCSI_Adapter_Cfg", "SRV1", kCfg, "",
         {{"Cntlr_Id", Param(2)}, {"PCI_Slot", Param(0)}, {"Model_Name", Param("A")}});
  Exec(*db, "ALTER TABLE SCSI_Adapter_Cfg RENAME TO SCSI_Adapter_Cfg_Away");
  Exec(*db, "ALTER TABLE FC_Cntlr_Cfg RENAME TO FC_Cntlr_Cfg_Away");
  // The text is kept and compared only after both tables have their names back, since other tests
  // use the same tables.
  const std::string written = Extract();
  Exec(*db, "ALTER TABLE SCSI_Adapter_Cfg_Away RENAME TO SCSI_Adapter_Cfg");
  Exec(*db, "ALTER TABLE FC_Cntlr_Cfg_Away RENAME TO FC_Cntlr_Cfg");
  EXPECT_EQ(written, Head() + ServerSection());
}

// Start and end are the same second, and as both bounds count, exactly the midnight sample is
// left. Its date takes the Japanese form; the two head dates are printed as the context holds
// them.
TEST_F(CsvSectionsTest, JapaneseTextsAndDates) {
  EXPECT_EQ(Extract("2003-09-03 00:00:00", "2003-09-03 00:00:00", Language::kJapanese),
            "サーバ名 : WEB01\r\nデータ開始 : 9/2/2003 10:00:00 PM\r\nデータ終了 : 9/4/2003 2:00:00 AM\r\n\r\n"
            "サーバ モデル: Brenmar 800\r\n\"サーバ モデル: Brenmar, 800\"\r\n" +
                StringTable(ReportRunStrings(), Language::kJapanese).Get(171) + "\r\n2003/09/03" + SampleValues(20) +
                "\r\n");
}

// Unlike metrics, an id or a model name may not be NULL: the extract throws, and what it wrote
// before stays in the file. Extract() expects success, so each case sets up its own context.
TEST_F(CsvSectionsTest, ANullThatCannotBeWrittenStopsTheExtractWithWhatWasWritten) {
  struct Case {
    const char* what;
    std::string table;
    std::vector<std::pair<std::string, Param>> values;
    std::string sample;
  } cases[] = {
      {"first value", "NIC_Cfg", {{"NIC_Id", Param()}, {"PCI_Slot", Param(1)}, {"Model_Name", Param("A")}}, ""},
      {"model name", "NIC_Cfg", {{"NIC_Id", Param(1)}, {"PCI_Slot", Param(1)}, {"Model_Name", Param()}}, ""},
      {"server model", "Server_Cfg", {{"Server_Model", Param()}}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Rows of earlier cases go first, so that each run meets only its own NULL. The two base
    // models have text and stay.
    Exec(*db, "DELETE FROM NIC_Cfg");
    Exec(*db, "DELETE FROM Server_Cfg WHERE Server_Model IS NULL");
    Insert(*db, c.table, "SRV1", kCfg, c.sample, c.values);
    StringTable table(ReportRunStrings(), Language::kEnglish);
    RunContext context(*db, table, view);
    context.ServerId = "SRV1";
    context.CfgTimeSql = kCfg;
    context.RangeStartSql = "2003-09-02 22:00:00";
    context.RangeEndSql = "2003-09-04 02:00:00";
    context.CsvPath = dir.File("null.csv");
    try {
      WriteCsvExtract(context);
      ADD_FAILURE() << "no error";
    } catch (const RunError& error) {
      EXPECT_EQ(error.GetKind(), RunError::Kind::kOther);
      EXPECT_STREQ(error.what(), "Invalid use of Null");
    }
    // The output is let go here without a normal close, and the lines written before the error
    // must still be readable.
    context.Output.Abandon();
    const std::string written = kzr::test::ReadFile(context.CsvPath);
    EXPECT_NE(written.find("Server Name : "), std::string::npos);
    // Nothing of the row with the NULL may appear: the file ends after the NIC column header, or
    // after the last model that had text. That model's line is quoted, hence the quote before CR
    // LF.
    const std::string tail =
        c.table == "NIC_Cfg" ? "NICs\r\n" + strings.Get(203) + "\r\n" : "Server Model: Brenmar, 800\"\r\n";
    // The min keeps the start position at 0 when the file is shorter than the tail. Without it the
    // unsigned subtraction would wrap and substr would throw instead of showing a mismatch.
    EXPECT_EQ(written.substr(written.size() - std::min(written.size(), tail.size())), tail) << written;
  }
}

// Blanks at the ends and semicolons need no quotes. A field of one quote becomes four: the outer
// pair and the doubled inner one.
TEST(CsvField, QuotesOnlyFieldsWithACommaAQuoteOrALineBreak) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"", ""},
      {"plain text", "plain text"},
      {" blanks ", " blanks "},
      {"a,b", "\"a,b\""},
      {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"\"", "\"\"\"\""},
      {"two\nlines", "\"two\nlines\""},
      {"cr\r", "\"cr\r\""},
      {"semi;colon", "semi;colon"},
  };
  for (const Case& c : cases) EXPECT_EQ(CsvField(c.in), c.out) << c.in;
}

// Numbers are rewritten ("12.500000" to "12.5", "1e-05" to "0.00001"), but text that is no number
// passes unchanged. Times drop a midnight clock part, kText keeps its tags and the tagged kinds
// lose them. The table is English, so the SCSI and device names stay as stored.
TEST(CsvValue, WritesEachKindOfValue) {
  const StringTable english(ReportRunStrings(), Language::kEnglish);
  using Cell = CsvSection::Cell;
  struct Case {
    std::optional<std::string> in;
    Cell cell;
    std::string out;
  } cases[] = {
      {"3", Cell::kNumber, "3"},
      {"3.0", Cell::kNumber, "3"},
      {"12.500000", Cell::kNumber, "12.5"},
      {"-0.25", Cell::kNumber, "-0.25"},
      {"1e-05", Cell::kNumber, "0.00001"},
      {"3000000000", Cell::kNumber, "3000000000"},
      {"n/a", Cell::kNumber, "n/a"},
      {std::nullopt, Cell::kNumber, ""},
      {"2003-09-03 00:00:00", Cell::kTime, "9/3/2003"},
      {"2003-09-03 00:00:00.000", Cell::kTime, "9/3/2003"},
      {"2003-09-03 13:05:09", Cell::kTime, "9/3/2003 1:05:09 PM"},
      {std::nullopt, Cell::kTime, ""},
      {"<!=T=G>kept<!/T>", Cell::kText, "<!=T=G>kept<!/T>"},
      {"<!=T=G>Model<!/T> X", Cell::kTagged, "Model X"},
      {"Model <!=T", Cell::kTagged, "Model <!=T"},
      {"External Drive Enclosure", Cell::kTaggedScsi, "External Drive Enclosure"},
      {"(Empty)", Cell::kTaggedDevice, "(Empty)"},
  };
  for (const Case& c : cases) EXPECT_EQ(CsvValue(c.in, c.cell, english), c.out) << c.in.value_or("NULL");
  // NULL is an empty field for numbers and times but an error for a tagged name; this is the error
  // that stops a whole extract.
  EXPECT_THROW(CsvValue(std::nullopt, Cell::kTagged, english), RunError);
}

}  // namespace
