// A Date/Time Extended column of an Access file (extendedDate.mdb, made by
// tests/fixtures/access/make-extended-date.py): imported as a Date/Time
// field, transferred into SQLite with every digit of its values (checked
// with the sqlite3 shell) and the values finer than a Date/Time holds
// named; into a new Access 2000 file the value before the year 100 is
// refused naming table, row and column, and no file is left.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "transfer/MdbExport.h"

namespace {

namespace fs = std::filesystem;
using mdbexport::Quoted;
using mdbexport::Shell;

std::string Tool(const std::string& args) {
  return Shell(std::string(SCHEMORA_BINARY) + " " + args + " 2>&1; echo \"rc=$?\"");
}

TEST(ExtendedDateTransfer, EveryDigitIsCarriedAndWhatADateCannotHoldIsNamed) {
  const fs::path dir = fs::temp_directory_path() / ("schemora-extdate-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  const std::string source = std::string(SCHEMORA_FIXTURES) + "/access/extendedDate.mdb";
  const std::string form = (dir / "form.txt").string(), db = (dir / "out.db").string(),
                    mdb = (dir / "out.mdb").string();
  ASSERT_NE(std::string::npos, Tool("new " + Quoted(form) + " --text").find("rc=0"));
  ASSERT_NE(std::string::npos, Tool("import " + Quoted(form) + " " + Quoted(source)).find("rc=0"));
  const std::string shown = Tool("show " + Quoted(form));
  EXPECT_NE(std::string::npos, shown.find("\"name\": \"Stamp\",\n          \"type\": \"Date\",\n          \"size\": 8"))
      << shown;

  std::string out = Tool("transfer " + Quoted(source) + " " + Quoted(db));
  ASSERT_NE(std::string::npos, out.find("rc=0")) << out;
  EXPECT_NE(std::string::npos,
            out.find("Column 'Moments.Stamp': 4 Date/Time Extended values with a fraction of a second or before the "
                     "year 100, read whole as text: a SQLite file keeps them as they are;"))
      << out;
  EXPECT_EQ(
      "1|'2024-02-29 13:45:30.1234567'\n2|'0001-01-01 00:00:00'\n3|'9999-12-31 23:59:59.9999999'\n"
      "4|'1899-12-30 00:00:00'\n5|NULL\n6|'1970-01-01 00:00:00.5'\n",
      Shell("sqlite3 " + Quoted(db) + " \"SELECT ID, quote(Stamp) FROM Moments ORDER BY ID\" 2>&1"));

  out = Tool("transfer " + Quoted(source) + " " + Quoted(mdb));
  EXPECT_NE(std::string::npos, out.find("rc=1")) << out;
  EXPECT_NE(std::string::npos, out.find("table 'Moments', row 2, column 'Stamp'")) << out;
  EXPECT_FALSE(fs::exists(mdb));
  for (const auto& e : fs::directory_iterator(dir)) EXPECT_NE('.', e.path().filename().string()[0]) << e.path();
  fs::remove_all(dir);
}

}  // namespace
