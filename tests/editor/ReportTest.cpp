// The text report: exact lines for each kind of entry, padding by
// characters, out-of-range type codes, and how the file is written.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "editor/EditorFakes.h"
#include "editor/Report.h"
#include "editor/SchemoraEditor.h"
#include "platform/vcl/Classes.h"

namespace {

namespace fs = std::filesystem;

// Compares the text report with lines built by hand, then runs the editor's verb 5 to check the
// file it writes. The second argument of Pad is the number of blanks to append, not a total width,
// so each expected line states its padding outright instead of repeating the report's own
// calculation. The file tests script the dialog's answer first, run the verb, and then look at the
// folder to see what was written or left behind.
std::string Pad(const std::string& s, size_t chars) { return s + std::string(chars, ' '); }

TEST(Report, EmptyDescriptionIsFourLines) {
  TDatabaseDesc desc;
  EXPECT_EQ(DescriptionReport(desc),
            "Database have 0 tables, 0 relations and 0 queries\r\n"
            "Tables:\r\n"
            "Relations:\r\n"
            "Queries:\r\n");
}

TEST(Report, EveryKindOfLineExactly) {
  TDatabaseDesc desc;
  auto* customers = new TTableDesc(&desc.Tables, "Customers", "Who buys");
  new TFieldDesc(&customers->Fields, "Amount", 5, 8, 0, false, "", "", "", 0);
  new TFieldDesc(&customers->Fields, "Photo", 11, 0, 0, false, "", "", "", 0);
  // Type 9 has no name in the report and prints as "*", and a negative size is printed as it
  // stands.
  new TFieldDesc(&customers->Fields, "Odd", 9, -5, 0, false, "", "", "", 0);
  // Seven digits do not fit the five columns for the size, so this line becomes longer than the
  // others instead of losing digits.
  new TFieldDesc(&customers->Fields, "Big", 10, 1234567, 0, false, "", "", "", 0);
  // A table without fields still gets its "Fields:" heading, and the empty description leaves an
  // empty pair of parentheses.
  new TTableDesc(&desc.Tables, "Empty", "");
  // The line break goes into the report unchanged, so one entry can spread over two lines.
  auto* orders = new TTableDesc(&desc.Tables, "Orders", "multi\r\nline");
  new TFieldDesc(&orders->Fields, "ID", 4, 4, 17, true, "", "", "", 0);
  auto* rel = new TRelationDesc(&desc.Relations, "CustomersOrders", "Customers", "Orders", 0x1000);
  new TRelationField(&rel->Fields, "ID", "CustomerID");
  new TRelationField(&rel->Fields, "Region", "Region");
  new TRelationDesc(&desc.Relations, "Bare", "A", "B", 0);
  // The last argument is the query's description, which the report leaves out; only name and SQL
  // appear.
  new TQueryDesc(&desc.Queries, "Totals", "SELECT *\r\nFROM Orders", "not in the report");
  new TQueryDesc(&desc.Queries, "Q", "", "");

  std::string expected;
  expected += "Database have 3 tables, 2 relations and 2 queries\r\n";
  expected += "Tables:\r\n";
  expected += "Table - Customers (Who buys)\r\n";
  expected += "Fields:\r\n";
  // The name fills 64 columns (6 + 58) and the type 20 (10 + 10); after one more blank the size is
  // right-aligned in 5.
  expected += Pad("Amount", 58) + " " + Pad("dbCurrency", 10) + "     8\r\n";
  expected += Pad("Photo", 59) + " " + Pad("dbLongBinary", 8) + "     0\r\n";
  expected += Pad("Odd", 61) + " " + Pad("*", 19) + "    -5\r\n";
  expected += Pad("Big", 61) + " " + Pad("dbText", 14) + " 1234567\r\n";
  expected += "Table - Empty ()\r\n";
  expected += "Fields:\r\n";
  expected += "Table - Orders (multi\r\nline)\r\n";
  expected += "Fields:\r\n";
  expected += Pad("ID", 62) + " " + Pad("dbLong", 14) + "     4\r\n";
  expected += "Relations:\r\n";
  expected += "Relation - CustomersOrders (Customers, Orders)\r\n";
  expected += "Fields:\r\n";
  // Both sides of the arrow are padded to 64: 2 + 62 and 10 + 54.
  expected += Pad("ID", 62) + " -> " + Pad("CustomerID", 54) + "\r\n";
  expected += Pad("Region", 58) + " -> " + Pad("Region", 58) + "\r\n";
  expected += "Relation - Bare (A, B)\r\n";
  expected += "Fields:\r\n";
  expected += "Queries:\r\n";
  // The line break inside the SQL counts as two characters: 8 + 2 + 11 = 21, and 43 blanks make
  // 64.
  expected += "Query - " + Pad("Totals", 58) + ", SQL - " + Pad("SELECT *\r\nFROM Orders", 43) + "\r\n";
  expected += "Query - " + Pad("Q", 63) + ", SQL - " + Pad("", 64) + "\r\n";
  EXPECT_EQ(DescriptionReport(desc), expected);
}

TEST(Report, FieldLineIs91CharactersAndLongNamesPushTheColumns) {
  TDatabaseDesc desc;
  auto* t = new TTableDesc(&desc.Tables, "T", "");
  // Exactly as long as the name column, so only the separating blank stands between name and type.
  new TFieldDesc(&t->Fields, std::string(64, 'n'), 4, 4, 0, false, "", "", "", 0);
  // Six characters too long: the name is kept whole and the columns after it move right by six.
  new TFieldDesc(&t->Fields, std::string(70, 'l'), 4, 4, 0, false, "", "", "", 0);
  new TRelationDesc(&desc.Relations, "R", "T", "T", 0);
  new TRelationField(&desc.Relations.GetRelation(0)->Fields, std::string(80, 'a'), std::string(65, 'b'));
  std::string report = DescriptionReport(desc);
  std::string exact = std::string(64, 'n') + " dbLong                   4\r\n";
  EXPECT_NE(report.find(exact), std::string::npos);
  // 64 + 1 + 20 + 1 + 5 = 91, plus two for the line end.
  EXPECT_EQ(exact.size(), 91u + 2);
  std::string longLine = std::string(70, 'l') + " dbLong                   4\r\n";
  ASSERT_NE(report.find(longLine), std::string::npos);
  EXPECT_EQ(longLine.find("dbLong"), 71u);  // column 72
  // Names longer than 64 are neither cut nor padded on either side of the arrow.
  EXPECT_NE(report.find(std::string(80, 'a') + " -> " + std::string(65, 'b') + "\r\n"), std::string::npos);
}

// Padding counts characters: a name with letters outside ASCII takes more
// bytes but the same number of columns.
TEST(Report, PadsByCharactersNotBytes) {
  TDatabaseDesc desc;
  auto* t = new TTableDesc(&desc.Tables, "Größen", "für Ärzte");
  // Needs 59 blanks; counting its 7 bytes would give only 57 and shift the type column.
  new TFieldDesc(&t->Fields, "Größe", 7, 8, 0, false, "", "", "", 0);  // 5 characters, 7 bytes
  new TFieldDesc(&t->Fields, "数量", 3, 2, 0, false, "", "", "", 0);   // 2 characters, 6 bytes
  // This character takes two units in UTF-16, so the 63 blanks expected below also rule out
  // counting by such units.
  new TFieldDesc(&t->Fields, "😀", 3, 2, 0, false, "", "", "", 0);      // 1 character, 4 bytes
  std::string report = DescriptionReport(desc);
  EXPECT_NE(report.find("Table - Größen (für Ärzte)\r\n"), std::string::npos);
  EXPECT_NE(report.find("Größe" + std::string(59, ' ') + " dbDouble                 8\r\n"), std::string::npos);
  EXPECT_NE(report.find("数量" + std::string(62, ' ') + " dbInteger                2\r\n"), std::string::npos);
  EXPECT_NE(report.find("😀" + std::string(63, ' ') + " dbInteger"), std::string::npos);
}

TEST(Report, TypeColumnNamesCodes1To15AndPrintsOtherCodesAsNumbers) {
  // Codes 9, 13 and 14 lie within the named range but have no name, so they give "*". Codes
  // outside it, with zero, negative numbers and the largest 32-bit value among them, print as
  // plain numbers.
  const std::pair<int32_t, const char*> cases[] = {
      {1, "dbBoolean"},
      {2, "dbByte"},
      {3, "dbInteger"},
      {4, "dbLong"},
      {5, "dbCurrency"},
      {6, "dbSingle"},
      {7, "dbDouble"},
      {8, "dbDate"},
      {9, "*"},
      {10, "dbText"},
      {11, "dbLongBinary"},
      {12, "dbMemo"},
      {13, "*"},
      {14, "*"},
      {15, "dbGUID"},
      {0, "0"},
      {16, "16"},
      {-3, "-3"},
      {2147483647, "2147483647"},
  };
  for (const auto& [code, name] : cases) {
    EXPECT_EQ(ReportTypeName(code), name) << code;
    // A new description for each code, so the only field line that can match is the one for that
    // code.
    TDatabaseDesc desc;
    auto* t = new TTableDesc(&desc.Tables, "T", "");
    new TFieldDesc(&t->Fields, "F", code, 1, 0, false, "", "", "", 0);
    // The type is filled up to 20 columns, for example "dbBoolean" with 11 blanks; the size
    // follows in six, counting the separating blank.
    std::string line =
        "F" + std::string(63, ' ') + " " + name + std::string(20 - std::string(name).size(), ' ') + "     1\r\n";
    EXPECT_NE(DescriptionReport(desc).find(line), std::string::npos) << code;
  }
}

class ReportFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run at the same time out of each other's folders.
    dir = fs::temp_directory_path() / ("schemora-report-" + std::to_string(::getpid()));
    // Clears what an interrupted run with the same process id may have left, since the tests
    // compare the complete folder listing.
    fs::remove_all(dir);
    fs::create_directories(dir);
    auto* t = new TTableDesc(&schemora.DatabaseDesc->Tables, "T", "");
    new TFieldDesc(&t->Fields, "F", 4, 4, 0, false, "", "", "", 0);
  }
  void TearDown() override { fs::remove_all(dir); }
  std::vector<std::string> DirEntries() const {
    std::vector<std::string> names;
    for (auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    // Directory iteration has no defined order, so the names are sorted before they are compared.
    std::sort(names.begin(), names.end());
    return names;
  }

  fs::path dir;
  TSchemora schemora{nullptr};
  RecordingDesigner designer;
  RecordingMessages messages;
  ScriptedDialogs dialogs;
  // Declared last because it takes the addresses of schemora and designer: members are constructed
  // in this order and destroyed in reverse, so both outlive the editor.
  TSchemoraEditor editor{&schemora, &designer};
};

TEST_F(ReportFile, ReplacesAnExistingFileWhole) {
  std::string path = (dir / "report.txt").string();
  // Much longer than the new report, so writing over it without replacing it would leave a tail of
  // x behind.
  vcl::WriteFileAtomically(path, std::string(100000, 'x'));
  dialogs.Confirm(path);
  editor.ExecuteVerb(5);
  EXPECT_EQ(vcl::ReadFileBytes(path), DescriptionReport(*schemora.DatabaseDesc));
  // The exact listing also shows that no temporary file stays beside the report.
  EXPECT_EQ(DirEntries(), std::vector<std::string>{"report.txt"});
}

// A path that cannot be created is an error for the caller, naming the
// file, and leaves nothing behind.
TEST_F(ReportFile, UncreatablePathRaisesNamingTheFile) {
  // Serves twice: as a file wrongly used as a folder in one path, and as a neighbour whose content
  // must survive.
  vcl::WriteFileAtomically((dir / "plain-file").string(), "keep");
  fs::create_directory(dir / "a-folder");
  const std::string paths[] = {
      (dir / "a-folder").string(),  // an existing folder
      (dir / "no-such-folder" / "report.txt").string(),
      (dir / "plain-file" / "report.txt").string(),  // a file used as a folder
      (dir / "").string(),                           // a folder, no file name
  };
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    dialogs.Confirm(path);
    try {
      editor.ExecuteVerb(5);
      // Reached only if the verb returned normally. It records the failure without leaving the
      // loop, so the remaining paths are still tried.
      ADD_FAILURE() << "no error";
    } catch (const vcl::EInOutError& e) {
      std::string text = e.what();
      // The message must quote the path exactly as it was chosen in the dialog.
      EXPECT_NE(text.find("\"" + path + "\""), std::string::npos) << text;
    }
  }
  EXPECT_EQ(DirEntries(), (std::vector<std::string>{"a-folder", "plain-file"}));
  EXPECT_TRUE(fs::is_empty(dir / "a-folder"));
  EXPECT_EQ(vcl::ReadFileBytes((dir / "plain-file").string()), "keep");
  // The error reaches the caller as an exception only: no message is shown as well, and the design
  // is not marked as changed.
  EXPECT_EQ(designer.ModifiedCount, 0);
  EXPECT_TRUE(messages.Texts.empty());
}

TEST_F(ReportFile, CancelledDialogWritesNothing) {
  // The answer has to be set before the verb runs, as with Confirm in the other tests.
  dialogs.Cancel();
  editor.ExecuteVerb(5);
  EXPECT_TRUE(DirEntries().empty());
}

}  // namespace
