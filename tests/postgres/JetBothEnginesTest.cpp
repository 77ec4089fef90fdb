// Jet queries through both emitters, run on real databases holding the same
// rows (a SQLite file made as the SQLite engine makes its tables, and a
// database of the test cluster made as the PostgreSQL engine makes them),
// each answer compared with the one Jet gives.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "jet/Jet.h"
#include "jet/JetTestSupport.h"
#include "support/TempDir.h"
#include "transfer/MdbExport.h"

namespace {

using jet_test::Rows;

// Empty when the variable is not set, which SetUpTestSuite turns into a failure with a hint
// instead of letting psql try some default server.
std::string PgHost() {
  const char* host = std::getenv("SCHEMORA_TEST_PG_HOST");
  return host ? host : "";
}

// Each test runs in a process of its own, and ctest runs them side by side:
// each process gets a database of its own.
std::string TestDatabase() { return "jet_both_" + std::to_string(getpid()); }

// The host goes in as a query parameter and not before the database name, so it may also be the
// directory of a Unix socket, whose slashes would not fit in the host part of a URI.
std::string PgUri(const std::string& database) {
  return "postgresql:///" + database + "?host=" + PgHost() + "&user=postgres";
}

// The same tables and rows as jet_test::kSchema, in the types the
// PostgreSQL engine gives the fields.
const char* kPgSchema = R"sql(
CREATE EXTENSION IF NOT EXISTS citext;
CREATE TABLE "People" ("id" integer PRIMARY KEY, "Name" citext, "City" citext, "Born" timestamp(0),
  "Active" smallint, "Score" double precision, "Qty" integer, "Note" citext);
CREATE TABLE "Orders" ("id" integer PRIMARY KEY, "PersonId" integer, "Amount" numeric(19,4), "Placed" timestamp(0));
)sql";

// A number written as Jet shows it: no trailing zeros after the point
// (numeric(19,4) prints 10.5000), and no negative zero.
std::string Normal(std::string cell) {
  // A cell counts as a number only if it has a point and otherwise holds nothing but digits and a
  // leading minus. A date such as 2020-02-29 00:00:00 has no point and stays whole, and so does
  // 100, whose zeros matter. Text that looks like a decimal is shortened too: Format(Qty, '0.00')
  // gives 5.00 and is expected as 5.
  bool number = !cell.empty() && cell.find('.') != std::string::npos;
  for (size_t i = 0; i < cell.size() && number; ++i)
    number = std::isdigit(static_cast<unsigned char>(cell[i])) || cell[i] == '.' || (i == 0 && cell[i] == '-');
  // The point stops the loop, so zeros before it are never removed: 10.5000 becomes 10.5, and
  // 20.0000 becomes "20." and then 20.
  if (number) {
    while (cell.back() == '0') cell.pop_back();
    if (cell.back() == '.') cell.pop_back();
  }
  // -0.0000 has been cut down to -0 by now, and a -0 printed without a point ends here as well.
  return cell == "-0" ? "0" : cell;
}

// Turns rows into one text with a newline after each row, and no rows into "". Without a fixed
// order the finished lines are sorted as bytes, so an expected text must be written in that order:
// upper case before lower case, and a line starting with 10 before one starting with 2.
std::string Joined(Rows rows, bool ordered) {
  std::vector<std::string> lines;
  for (const auto& row : rows) {
    std::string line;
    for (size_t i = 0; i < row.size(); ++i) line += (i ? "|" : "") + Normal(row[i]);
    lines.push_back(line);
  }
  if (!ordered) std::sort(lines.begin(), lines.end());
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

// The PostgreSQL database is made once for the suite and reached through RunPg, a new psql session
// per call, so nothing set in a session lasts from one call to the next. Tables, views and rows do
// last, and are seen by later tests in the same process.
class JetBothEngines : public ::testing::Test {
 protected:
  // Connects to the postgres database because a session cannot drop the database it is in. FORCE
  // ends sessions still open on the test database, which would otherwise make the drop fail.
  static void TearDownTestSuite() {
    mdbexport::Shell("psql -Xq '" + PgUri("postgres") + "' -c 'DROP DATABASE IF EXISTS " + TestDatabase() +
                     " WITH (FORCE)' 2>&1");
  }
  static void SetUpTestSuite() {
    ASSERT_FALSE(PgHost().empty()) << "SCHEMORA_TEST_PG_HOST is not set: start a server with scripts/pg-cluster.sh";
    // DROP and CREATE DATABASE cannot run inside a transaction block, and several statements in
    // one -c would form one, so each has its own -c. The output is not looked at here: if the
    // database was not made, the RunPg call below prints the connection error and the assertion
    // shows it.
    mdbexport::Shell("psql -Xq '" + PgUri("postgres") + "' -c 'DROP DATABASE IF EXISTS " + TestDatabase() +
                     "' -c 'CREATE DATABASE " + TestDatabase() + "' 2>&1");
    std::string inserts;
    // The rows are taken from the SQLite schema so that both engines hold the same ones; its
    // CREATE statements are passed over in favour of kPgSchema. The filter works by line, so an
    // INSERT in kSchema must start its line and fit on it.
    std::istringstream lines(jet_test::kSchema);
    for (std::string line; std::getline(lines, line);)
      if (line.rfind("INSERT", 0) == 0) inserts += line + "\n";
    // A script without SELECT prints nothing when it succeeds, since -q silences the command tags
    // and the message level hides notices. Any output is therefore an error.
    const std::string out = RunPg(std::string(kPgSchema) + inserts);
    ASSERT_EQ("", out) << "the PostgreSQL tables were not made";
  }

  // psql's rows of a script, '|' between fields, NULL for Null, doubles
  // with 15 significant digits (as the SQLite side prints them); errors
  // are kept in the output.
  static std::string RunPg(const std::string& sql) {
    // The process id keeps apart the tests that run side by side, the counter the calls within one
    // process.
    static int n = 0;
    const std::string file = "/tmp/jet-both-" + std::to_string(::getpid()) + "-" + std::to_string(++n) + ".sql";
    // The script goes through a file so that its quotes and dollar signs need no escaping for the
    // shell. The stream is a temporary, closed at the end of this statement, so the file is
    // complete before psql opens it.
    std::ofstream(file) << "\\pset null NULL\nSET extra_float_digits = 0;\nSET client_min_messages = warning;\n"
                        << sql << "\n";
    // -X ignores a user's psqlrc, -A and -t leave bare rows with '|' between the fields, and -q
    // drops tags such as INSERT 0 1. ON_ERROR_STOP ends the script at the first error, so
    // statements after it cannot add rows to the output.
    const std::string out =
        mdbexport::Shell("psql -XAtq -v ON_ERROR_STOP=1 '" + PgUri(TestDatabase()) + "' -f " + file + " 2>&1");
    std::remove(file.c_str());
    return out;
  }

  // Adds the keys that kPgSchema declares as PRIMARY KEY, so that the catalog the translators
  // consult agrees with the tables the queries run on.
  static jet::MapCatalog Catalog() {
    jet::MapCatalog c = jet_test::MakeCatalog();
    c.SetKey("People", {"id"});
    c.SetKey("Orders", {"id"});
    return c;
  }

  // Splits psql's text back into rows and fields, so that both engines' answers go through Joined.
  // An error message is split in the same way and then shows up in the failed comparison.
  static Rows PgRows(const std::string& text) {
    Rows rows;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
      jet_test::Row row;
      size_t start = 0;
      // A value that itself holds '|' is cut into more fields here, but Joined puts the bars back,
      // so the text compared is the same: the value "x|" becomes "x" and "" and is joined to "x|"
      // again. A line without a bar gives a row of one field, and an empty line a row of one empty
      // field.
      for (size_t bar; (bar = line.find('|', start)) != std::string::npos; start = bar + 1)
        row.push_back(line.substr(start, bar - start));
      row.push_back(line.substr(start));
      rows.push_back(row);
    }
    return rows;
  }

  // GoogleTest builds a new fixture object for each test, so this one is made anew every time,
  // unlike the PostgreSQL database, which the suite shares.
  jet_test::TestDb sqlite_{"jetboth"};
};

// One query with its expected answer, held against both engines. Write the answer as Joined gives
// it: a newline after every row, NULL for Null, numbers without trailing zeros, "" for no rows,
// and the lines in byte order unless ordered is set.
struct Case {
  const char* jet;
  const char* expected;  // rows, '|' between fields
  bool ordered = false;  // the query's ORDER BY fixes the order of the rows
};

// Jet's answers.
const Case kCases[] = {
    // Arithmetic: \ and Mod round, then cut towards zero; / is a double.
    {"SELECT 7 \\ 2, 7 / 2, -7 \\ 2, -7 Mod 2, 7 Mod 3, 7.5 \\ 2, 6.5 Mod 4 FROM People WHERE id = 1",
     "3|3.5|-3|-1|1|4|2\n"},
    {"SELECT Qty * 2 + 1, Qty / 4, -Qty, Score * 2 FROM People WHERE id = 1", "11|1.25|-5|25\n"},
    // & reads Null as "", and gives Null only when every operand is Null.
    {"SELECT Null & 'a', 'x' & Null & 'y', Qty & '', Qty & Note FROM People WHERE id = 2", "a|xy||NULL\n"},
    {"SELECT Qty & '/' & Score, id & Name FROM People WHERE id = 5", "0/2.675|5ALBERT\n"},
    {"SELECT 'a' + Name, Name + Null FROM People WHERE id = 1", "aAlice|NULL\n"},
    // Banker's rounding.
    {"SELECT Round(2.5), Round(3.5), Round(-2.5), Round(2.675, 2), CInt(12.5), CInt(13.5), CLng(-0.5), CLng(2.51) "
     "FROM People WHERE id = 1",
     "2|4|-2|2.68|12|14|0|3\n"},
    {"SELECT Int(-2.5), Fix(-2.5), Int(Score), Abs(Qty), Sgn(Qty) FROM People WHERE id = 4", "-3|-2|-3|3|-1\n"},
    {"SELECT CCur(2.675), CDbl(Qty) / 2, CStr(Qty), Str(Qty), Str(-Qty) FROM People WHERE id = 1",
     "2.675|2.5|5| 5|-5\n"},
    // Currency stays exact.
    {"SELECT Sum(Amount), Sum(Amount * 3), Max(Amount), Min(Amount) FROM Orders", "42.5|127.5|20|5\n"},
    {"SELECT Amount * 2, Amount / 4, Round(Amount, 0), CCur(Amount * 1.5) FROM Orders WHERE id = 1",
     "21|2.625|10|15.75\n"},
    // Text compares without regard to case, whatever its source.
    {"SELECT id FROM People WHERE Name = 'ALICE' OR City = 'OSLO'", "1\n4\n"},
    {"SELECT id FROM People WHERE 'abc' = 'ABC' AND UCase(Name) = LCase(Name)", "1\n2\n4\n5\n"},
    {"SELECT id FROM People WHERE Name Between 'a' And 'b'", "1\n5\n"},
    {"SELECT id FROM People WHERE City In ('OSLO', 'rome')", "1\n4\n5\n"},
    {"SELECT id FROM People WHERE Name In (SELECT UCase(Name) FROM People WHERE id = 1)", "1\n"},
    {"SELECT id FROM People WHERE Name > 'b' AND Name < 'CZ'", "2\n4\n"},
    // Like with Jet's wildcards, without regard to case.
    {"SELECT id FROM People WHERE Name Like 'a*'", "1\n5\n"},
    {"SELECT id FROM People WHERE Name Like '?o*'", "2\n4\n"},
    {"SELECT id FROM People WHERE Note Like '#*' OR Note Like '*[ ]*'", "4\n5\n"},
    {"SELECT id FROM People WHERE Name Like '[!a-b]*'", "4\n"},
    {"SELECT id FROM People WHERE Note Like 'a.c' OR Note Like 'x_y'", ""},
    {"SELECT id FROM People WHERE Name Not Like '*e*'", "2\n4\n"},
    // Functions.
    {"SELECT Left(Name, 2), Right(Name, 2), Mid(Name, 2, 2), Mid(Name, 3), Len(Name), UCase(Name), LCase(Name), "
     "InStr(Name, 'L') FROM People WHERE id = 1",
     "Al|ce|li|ice|5|ALICE|alice|2\n"},
    {"SELECT '[' & Trim('  a b  ') & ']', LTrim('  x') & '|', '|' & RTrim('x  '), Space(2) & '.', Chr(65) FROM "
     "People WHERE id = 1",
     "[a b]|x|||x|  .|A\n"},
    {"SELECT id, IIf(Qty > 4, 'big', 'small'), Nz(Qty, 0), Nz(City), IIf(Active, Qty, Score) FROM People",
     "1|big|5|Oslo|5\n2|small|0||13.5\n3|big|7|Bergen|7\n4|small|-3|oslo|-2.5\n5|small|0|Rome|0\n"},
    {"SELECT id, Switch(Qty < 0, 'neg', Qty = 0, 'zero', Qty > 0, 'pos'), IsNull(Qty) FROM People",
     "1|pos|0\n2|NULL|-1\n3|pos|0\n4|neg|0\n5|zero|0\n"},
    // Dates.
    {"SELECT Year(Born), Month(Born), Day(Born), Hour(Born), Minute(Born), Second(Born), DatePart('q', Born), "
     "DatePart('ww', Born), DatePart('w', Born), DatePart('y', Born), Weekday(Born) FROM People WHERE id = 4",
     "2020|2|29|23|59|59|1|9|7|60|7\n"},
    // The week settings change only the week intervals.
    {"SELECT DatePart('q', Born, 1, 0), DatePart('m', Born, 2, 3), DateDiff('yyyy', #1/1/2019#, Born, 0, 0) FROM "
     "People "
     "WHERE id = 4",
     "1|2|1\n"},
    {"SELECT DateAdd('m', 1, #1/31/2020#), DateAdd('d', 1, Born), DateAdd('yyyy', 1, Born), DateAdd('q', -1, "
     "Born), DateAdd('h', 2, Born), DateAdd('ww', 1, Born) FROM People WHERE id = 4",
     "2020-02-29 00:00:00|2020-03-01 23:59:59|2021-02-28 23:59:59|2019-11-29 23:59:59|2020-03-01 01:59:59|2020-03-07 "
     "23:59:59\n"},
    {"SELECT DateDiff('d', #1/1/2020#, Born), DateDiff('m', #1/31/2020#, Born), DateDiff('yyyy', Born, #1/1/2021#), "
     "DateDiff('h', #2/29/2020 22:30#, Born), DateDiff('ww', #2/1/2020#, Born), DateDiff('w', #2/1/2020#, Born), "
     "DateDiff('n', #2/29/2020 23:58:30#, Born), DateDiff('q', #12/31/2019#, Born) FROM People WHERE id = 4",
     "59|1|1|1|4|4|1|1\n"},
    {"SELECT Born + 2, Born - 1, CDbl(Born), CDate(1.5) FROM People WHERE id = 5",
     "1899-12-30 18:00:00|1899-12-28 06:00:00|-1.25|1899-12-31 12:00:00\n"},
    {"SELECT Born - 0.5, Born - #1/1/1990#, DateSerial(2020, 2, 30), DateSerial(99, 13, 1) FROM People WHERE id = 1",
     "1990-03-14 12:00:00|73|2020-03-01 00:00:00|2000-01-01 00:00:00\n"},
    {"SELECT id FROM People WHERE Born > #1/1/2000# AND Born < 43890", "2\n"},
    {"SELECT Format(Born, 'yyyy-mm-dd hh:nn:ss'), Format(Born, 'd/m/yy'), Format(Born, 'h:n'), Format(Qty, '0.00') "
     "FROM People WHERE id = 1",
     "1990-03-15 00:00:00|15/3/90|0:0|5\n"},
    // Totals, joins, grouping.
    {"SELECT UCase(City), Count(*) AS n FROM People GROUP BY City HAVING Count(*) > 1", "OSLO|2\n"},
    {"SELECT Count(*), Count(Qty), Sum(Qty), Sum(Active), Avg(Score), Avg(Qty) FROM People", "5|4|9|-3|6.54375|2.25\n"},
    {"SELECT p.Name, o.Amount FROM People AS p INNER JOIN Orders AS o ON o.PersonId = p.id ORDER BY o.id",
     "Alice|10.5\nAlice|20\nbob|5\n", true},
    {"SELECT p.id, Count(o.id) FROM People AS p LEFT JOIN Orders AS o ON o.PersonId = p.id GROUP BY p.id",
     "1|2\n2|1\n3|0\n4|0\n5|0\n"},
    {"SELECT o.id, p.Name FROM People AS p RIGHT JOIN Orders AS o ON o.PersonId = p.id",
     "1|Alice\n2|Alice\n3|bob\n4|NULL\n"},
    {"SELECT Name FROM People WHERE EXISTS (SELECT * FROM Orders WHERE Orders.PersonId = People.id)", "Alice\nbob\n"},
    // Ordering: text without regard to case, Null first.
    {"SELECT Name FROM People ORDER BY Name", "NULL\nALBERT\nAlice\nbob\nCora\n", true},
    {"SELECT Name FROM People ORDER BY Name DESC", "Cora\nbob\nAlice\nALBERT\nNULL\n", true},
    // TOP keeps the rows tied with the last one.
    {"SELECT TOP 1 id FROM People ORDER BY Active", "1\n3\n5\n"},
    {"SELECT TOP 2 id FROM People ORDER BY id DESC", "5\n4\n", true},
    // DISTINCT and UNION compare text without regard to case.
    {"SELECT Count(*) FROM (SELECT DISTINCT City FROM People) AS d", "4\n"},
    {"SELECT Count(*) FROM (SELECT City FROM People WHERE id = 1 UNION SELECT City FROM People WHERE id = 4) AS u",
     "1\n"},
    {"SELECT Count(*) FROM (SELECT City FROM People WHERE id = 1 UNION ALL SELECT City FROM People WHERE id = 4) AS "
     "u",
     "2\n"},
    {"SELECT Name FROM People WHERE id < 3 UNION SELECT Name FROM People WHERE id = 5 ORDER BY Name",
     "ALBERT\nAlice\nbob\n", true},
    // DISTINCTROW: one row per record of the tables that give fields.
    {"SELECT DISTINCTROW p.Name FROM People AS p INNER JOIN Orders AS o ON o.PersonId = p.id", "Alice\nbob\n"},
    {"SELECT DISTINCTROW p.Name, o.id FROM People AS p INNER JOIN Orders AS o ON o.PersonId = p.id",
     "Alice|1\nAlice|2\nbob|3\n"},
    // Yes/No values and comparisons as values are -1 and 0.
    {"SELECT Qty > 4, Not Active, True, Active And Qty > 4 FROM People WHERE id = 1", "-1|0|-1|-1\n"},
};

// Runs every case through both translators and both databases against the one expected text. For
// Sum(Amount) the numeric column may print 42.5000 where SQLite prints 42.5, and Normal makes them
// equal. A query that does not translate ends the test, while a wrong answer is reported and the
// loop goes on to the next case.
TEST_F(JetBothEngines, EachQueryGivesJetsAnswerOnBothEngines) {
  const jet::MapCatalog catalog = Catalog();
  jet::Options options;
  // The options keep a pointer to the catalog, so the catalog has to outlive every translation
  // made with them.
  options.catalog = &catalog;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.jet);
    const jet::Translation lite = jet::TranslateQuery(c.jet, options);
    ASSERT_TRUE(lite.exact) << lite.reason;
    EXPECT_EQ(c.expected, Joined(sqlite_.Query(lite.sql), c.ordered)) << lite.sql;
    const jet::Translation pg = jet::TranslateQueryForPostgres(c.jet, options);
    ASSERT_TRUE(pg.exact) << pg.reason;
    EXPECT_EQ(c.expected, Joined(PgRows(RunPg(pg.sql + ";")), c.ordered)) << pg.sql;
    // The result's fields carry the same names and kinds on both.
    ASSERT_EQ(lite.columns.size(), pg.columns.size());
    // The sizes were asserted equal just above, so the index is valid in both lists.
    for (size_t i = 0; i < pg.columns.size(); ++i) EXPECT_EQ(lite.columns[i].name, pg.columns[i].name);
  }
}

// A translation becomes a view PostgreSQL makes, whose column names are
// Jet's; a view reading it sees its Currency as exact.
TEST_F(JetBothEngines, TranslationsAreViewsOverViews) {
  // Not const, unlike in the other tests, because AddQuery extends it below. The options point at
  // this same object, so the second translation sees the added query without being given new
  // options.
  jet::MapCatalog catalog = Catalog();
  jet::Options options;
  options.catalog = &catalog;
  const jet::Translation totals = jet::TranslateQueryForPostgres(
      "SELECT p.Name, Sum(o.Amount) AS Spent, Count(*) FROM People AS p INNER JOIN Orders AS o ON o.PersonId = p.id "
      "GROUP BY p.Name",
      options);
  ASSERT_TRUE(totals.exact) << totals.reason;
  ASSERT_EQ(3u, totals.columns.size());
  // Count(*) has no alias and is the third column, number 2 when counted from 0, and its Jet name
  // is Expr1002. The view gets its column names from the translation, so a query over the view
  // relies on this name.
  EXPECT_EQ("Expr1002", totals.columns[2].name);
  EXPECT_TRUE(totals.columns[1].exact);
  // Must come before the next translation, which reads Totals by name and takes the type and
  // exactness of Spent from these columns.
  catalog.AddQuery("Totals", totals.columns);
  const jet::Translation rich =
      jet::TranslateQueryForPostgres("SELECT Name, Spent * 2 AS Twice FROM Totals WHERE Name = 'ALICE'", options);
  ASSERT_TRUE(rich.exact) << rich.reason;
  // Rich reads Totals, and PostgreSQL refuses to drop a view another one depends on, so the drops
  // go in the opposite order to the creates. The notices IF EXISTS gives for missing views are
  // below the message level set by RunPg and do not end up among the rows. Alice's orders are 10.5
  // and 20, so Spent is 30.5 and Twice 61; 'ALICE' finds her because the name is still citext when
  // read through the view.
  EXPECT_EQ("Alice|61\n",
            Joined(PgRows(RunPg("DROP VIEW IF EXISTS \"Rich\"; DROP VIEW IF EXISTS \"Totals\";"
                                "CREATE VIEW \"Totals\" AS " +
                                totals.sql + "; CREATE VIEW \"Rich\" AS " + rich.sql + "; SELECT * FROM \"Rich\";")),
                   false));
}

// What cannot be rendered with Jet's meaning is refused, with the reason.
TEST_F(JetBothEngines, PostgresRefusesWithTheReason) {
  const jet::MapCatalog catalog = Catalog();
  jet::Options options;
  options.catalog = &catalog;
  const std::pair<const char*, const char*> refused[] = {
      {"SELECT First(Name) FROM People", "order Jet reads rows in"},
      {"SELECT TOP 50 PERCENT id FROM People", "PERCENT"},
      {"SELECT Avg(Amount) FROM Orders", "Avg of Currency"},
      {"SELECT Name & Active FROM People", "Yes/No value into text"},
      {"SELECT Name & Born FROM People", "date into text"},
      {"SELECT Nz(Qty) FROM People", "different types"},
      {"SELECT IIf(Active, Name, Qty) FROM People", "different types"},
      {"SELECT id FROM People WHERE Name = 1", "comparing text with"},
      {"SELECT Count(DISTINCT Name) FROM People", "not Jet SQL"},
      {"SELECT id FROM People WHERE Name Like Note", "not a text literal"},
      {"SELECT Missing FROM People", "unknown name [Missing]"},
      {"SELECT [Forms]![Main]![Box] FROM People", "form or control"},
      {"PARAMETERS x Long; SELECT id FROM People WHERE id = x", "PARAMETERS"},
      {"DELETE FROM People", "action"},
      {"SELECT InStr(2, Name, 'a') FROM People", "start or a compare"},
      {"SELECT Format(Score, '0.0') FROM People", "Format of a number"},
      {"SELECT Val(Note) FROM People", "Val"},
      {"SELECT DatePart('ww', Born, 2) FROM People", "first day of week"},
      {"SELECT DatePart('q', Born, 9) FROM People", "first day of week"},
  };
  // Nothing is run here: the refusal has to come from the translator, before any SQL reaches the
  // server. Matching a fragment of the reason leaves its wording free to change around the part
  // that names the cause.
  for (const auto& [sql, reason] : refused) {
    SCOPED_TRACE(sql);
    const jet::Translation t = jet::TranslateQueryForPostgres(sql, options);
    EXPECT_FALSE(t.exact) << t.sql;
    EXPECT_NE(std::string::npos, t.reason.find(reason)) << t.reason;
  }
  // Without the tables' types nothing is translated.
  EXPECT_FALSE(jet::TranslateQueryForPostgres("SELECT 1 FROM People").exact);
}

// Action queries and crosstabs that cannot run with Jet's meaning are
// refused with the reason, by both emitters alike.
TEST_F(JetBothEngines, ActionQueriesAndCrosstabsRefuseWithTheReason) {
  const jet::MapCatalog catalog = Catalog();
  jet::Options options;
  options.catalog = &catalog;
  const std::pair<const char*, const char*> actions[] = {
      {"SELECT Name INTO Copy IN 'other.mdb' FROM People", "another file"},
      {"SELECT Null AS Nothing INTO Copy FROM People", "no type Jet would give it"},
      {"SELECT Name FROM People", "changes no rows"},
      {"UPDATE People LEFT JOIN Orders ON People.id = Orders.PersonId SET People.Qty = 1", "outer join"},
      {"UPDATE People INNER JOIN Orders ON People.id = Orders.PersonId SET People.Qty = 1, Orders.Amount = 1",
       "more than one table"},
      {"DELETE FROM People INNER JOIN Orders ON People.id = Orders.PersonId", "without naming the table"},
      {"INSERT INTO People (id, id) VALUES (1, 2)", "twice"},
      {"INSERT INTO People (Missing) VALUES (1)", "[Missing] is not a field of [People]"},
      {"INSERT INTO People (id, Born) VALUES (1, 'yesterday')", "storing text in a field of a date"},
      {"PARAMETERS x Binary; DELETE FROM People WHERE id = x", "BINARY"},
      {"DELETE FROM People WHERE id = [Forms]![Main]![Box] + 1", "form or control"},
      {"CREATE TABLE t (a LONG)", "data-definition"},
  };
  for (const auto& [sql, reason] : actions) {
    SCOPED_TRACE(sql);
    // Both emitters are held to the same fragment, so a refusal that only one of them gives, or
    // that they explain differently, fails here.
    for (const jet::Translation& t :
         {jet::TranslateActionToRun(sql, options), jet::TranslateActionToRunForPostgres(sql, options)}) {
      EXPECT_FALSE(t.exact) << t.sql;
      EXPECT_NE(std::string::npos, t.reason.find(reason)) << t.reason;
    }
  }
  // Each of these is refused while its headings are worked out, before there is a statement for
  // the crosstab itself. 'a' and 'A' count as the same heading because Jet compares text without
  // regard to case.
  const std::pair<const char*, const char*> crosstabs[] = {
      {"TRANSFORM Count(*) SELECT City FROM People PIVOT Active", "without GROUP BY"},
      {"TRANSFORM Qty SELECT City FROM People GROUP BY City PIVOT Name", "holds no aggregate"},
      {"TRANSFORM Count(*) SELECT City FROM People GROUP BY City PIVOT Born", "a date"},
      {"TRANSFORM Count(*) SELECT City FROM People GROUP BY City PIVOT Active", "Yes/No"},
      {"TRANSFORM Count(*) SELECT City FROM People GROUP BY City PIVOT Score", "a number"},
      {"TRANSFORM Count(*) SELECT City FROM People GROUP BY City PIVOT Name IN (#1/1/2020#)", "IN list"},
      {"TRANSFORM Count(*) SELECT City FROM People GROUP BY City PIVOT Name IN ('a', 'A')", "twice"},
      {"TRANSFORM Count(*) SELECT City FROM People GROUP BY City PIVOT (SELECT Max(Name) FROM People)", "subquery"},
  };
  for (const auto& [sql, reason] : crosstabs) {
    SCOPED_TRACE(sql);
    // Shows that the statement is recognised as a crosstab, so that the refusal below is about its
    // content and not about its kind.
    EXPECT_TRUE(jet::IsCrosstab(sql));
    for (bool postgres : {false, true}) {
      // Declared inside the loop so that the second emitter does not start with headings left by
      // the first.
      std::vector<jet::CrosstabHeading> fixed;
      const jet::Translation t = jet::TranslateCrosstabHeadings(sql, options, postgres, fixed);
      EXPECT_FALSE(t.exact) << t.sql;
      EXPECT_NE(std::string::npos, t.reason.find(reason)) << t.reason;
    }
  }
}

// A crosstab worked out by hand over the rows both engines hold: the
// cities as rows (Oslo and oslo one row, Null first), Yes/No as columns
// through an IN list of whole numbers, each cell the sum of Qty.
TEST_F(JetBothEngines, CrosstabRowsAreJetsOnBothEngines) {
  const jet::MapCatalog catalog = Catalog();
  jet::Options options;
  options.catalog = &catalog;
  const char* sql =
      "TRANSFORM Sum(Qty) SELECT City, Count(*) AS People FROM People GROUP BY City PIVOT Active IN (-1, 0)";
  for (bool postgres : {false, true}) {
    SCOPED_TRACE(postgres ? "PostgreSQL" : "SQLite");
    std::vector<jet::CrosstabHeading> fixed;
    // A crosstab is translated in two steps. This one works out the headings, here both from the
    // IN list, and puts them in fixed; TranslateCrosstabToRun then needs them to make one column
    // per heading.
    const jet::Translation h = jet::TranslateCrosstabHeadings(sql, options, postgres, fixed);
    ASSERT_TRUE(h.exact) << h.reason;
    ASSERT_EQ(2u, fixed.size());
    const jet::Translation t = jet::TranslateCrosstabToRun(sql, options, postgres, fixed);
    ASSERT_TRUE(t.exact) << t.reason;
    // City and the count come first, then one column for each heading, named by its value.
    ASSERT_EQ(4u, t.columns.size());
    EXPECT_EQ("-1", t.columns[2].name);
    EXPECT_EQ("0", t.columns[3].name);
    // The engines bind the headings' values; here they are written in.
    std::string run = t.sql;
    // PostgreSQL marks its parameters $1 and $2, SQLite ?1 and ?2. A mark may occur more than
    // once, so the inner loop replaces until none is left, and it ends because neither value
    // contains a mark. Plain text replacement is enough for two headings; from ten on, $1 would
    // also match the start of $10.
    for (const auto& [mark, value] : {std::pair<std::string, std::string>{postgres ? "$1" : "?1", "-1"},
                                      std::pair<std::string, std::string>{postgres ? "$2" : "?2", "0"}})
      for (size_t at; (at = run.find(mark)) != std::string::npos;) run.replace(at, mark.size(), value);
    // Compared as ordered although the query has no ORDER BY, because the order of the rows, Null
    // first, is part of the crosstab's answer.
    std::string rows = postgres ? Joined(PgRows(RunPg(run + ";")), true) : Joined(sqlite_.Query(run), true);
    // Which of Oslo and oslo heads the row is Jet's choice.
    for (char& c : rows) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // Rows 1 and 4 share the OSLO line: row 1 is active with Qty 5, row 4 is not and has -3.
    // Bergen has no inactive row, so that cell is NULL and not 0. The one row without a city has
    // no Qty either, so its sum is NULL too, while Rome's 0 is a real sum.
    EXPECT_EQ("NULL|1|NULL|NULL\nBERGEN|1|7|NULL\nOSLO|2|5|-3\nROME|1|0|NULL\n", rows) << run;
  }
}

// Currency holds 4 decimal places: a value stored into it by an action
// query is rounded as Jet rounds (a tie to the even neighbour, where
// numeric(19,4) would round away from zero), and one read from a Currency
// field goes in as it is.
TEST_F(JetBothEngines, ActionQueriesStoreCurrencyRoundedAsJetDoes) {
  const jet::MapCatalog catalog = Catalog();
  jet::Options options;
  options.catalog = &catalog;
  struct Step {
    const char* jet;
    const char* expected;  // id|Amount of the orders the steps add
  };
  // The steps build on each other, so their order matters and each expected text lists all the
  // rows added so far. 20 / 3 is stored as 6.6667. -0.00125 lies midway between -0.0012 and
  // -0.0013 and goes to the even -0.0012. That times 4 plus 0.00001234 is -0.00478766, stored as
  // -0.0048, and an eighth of it is -0.0006.
  const Step steps[] = {
      {"INSERT INTO Orders (id, PersonId, Amount) VALUES (300, 99, 20 / 3)", "300|6.6667\n"},
      {"UPDATE Orders SET Amount = -0.00125 WHERE id = 300", "300|-0.0012\n"},
      {"UPDATE Orders SET Amount = Amount * 4 + 0.00001234 WHERE id = 300", "300|-0.0048\n"},
      {"INSERT INTO Orders (id, PersonId, Amount) SELECT id + 300, 99, Score / 3 FROM People WHERE id < 3 "
       "ORDER BY id",
       "300|-0.0048\n301|4.1667\n302|4.5\n"},
      {"INSERT INTO Orders (id, PersonId, Amount) SELECT id + 10, PersonId, Amount FROM Orders WHERE id = 300",
       "300|-0.0048\n301|4.1667\n302|4.5\n310|-0.0048\n"},
      {"UPDATE Orders SET Amount = CCur(Amount / 8) WHERE id = 310", "300|-0.0048\n301|4.1667\n302|4.5\n310|-0.0006\n"},
  };
  // Reads back just the added rows, which all have ids from 300 up, in a fixed order, so the
  // answers can be compared as ordered.
  const std::string check = "SELECT id, Amount FROM Orders WHERE id >= 300 ORDER BY id";
  for (const Step& s : steps) {
    SCOPED_TRACE(s.jet);
    const jet::Translation lite = jet::TranslateActionToRun(s.jet, options);
    ASSERT_TRUE(lite.exact) << lite.reason;
    sqlite_.Query(lite.sql);
    const jet::Translation pg = jet::TranslateActionToRunForPostgres(s.jet, options);
    ASSERT_TRUE(pg.exact) << pg.reason;
    // The output is not checked here. A statement that failed would leave the rows as the step
    // before left them, and every step expects something different from the one before, so the
    // comparison below finds it.
    RunPg(pg.sql + ";");
    const jet::Translation liteCheck = jet::TranslateQuery(check, options);
    const jet::Translation pgCheck = jet::TranslateQueryForPostgres(check, options);
    ASSERT_TRUE(liteCheck.exact && pgCheck.exact);
    EXPECT_EQ(s.expected, Joined(sqlite_.Query(liteCheck.sql), true)) << lite.sql;
    EXPECT_EQ(s.expected, Joined(PgRows(RunPg(pgCheck.sql + ";")), true)) << pg.sql;
  }
  // Other cases total and count all of Orders, for example the Sum(Amount) of 42.5, and the
  // PostgreSQL table is shared by the suite, so rows left here would change their answers.
  sqlite_.Conn().Exec("DELETE FROM \"Orders\" WHERE \"id\" >= 300");
  RunPg("DELETE FROM \"Orders\" WHERE \"id\" >= 300;");
}

// A field's validation rule is a CHECK on both engines where it renders
// exactly, and lets in the same values; a default stores the same value.
TEST_F(JetBothEngines, RulesAndDefaultsHoldTheSameOnBothEngines) {
  // Ties a Jet type to the column type each engine declares for it. Currency has no jet::Type of
  // its own: it is Real with both flags set. Text is NOCASE in SQLite and citext in PostgreSQL,
  // which is why 'abc' satisfies Like "A*" on both.
  struct Kind {
    jet::Type type;
    bool exact, currency;
    const char *sqlite, *pg;
  };
  const Kind whole{jet::Type::Int, false, false, "INTEGER", "integer"};
  const Kind real{jet::Type::Real, false, false, "DOUBLE", "double precision"};
  const Kind text{jet::Type::Text, false, false, "TEXT COLLATE NOCASE", "citext"};
  const Kind date{jet::Type::Date, false, false, "DATETIME", "timestamp(0)"};
  const Kind money{jet::Type::Real, true, true, "CURRENCY", "numeric(19,4)"};
  struct RuleCase {
    Kind kind;
    const char* rule;
    const char* values;  // SQL literals, ';' between them
    const char* passes;  // one letter per value: y let in, n refused
  };
  // A CHECK refuses a row only when it is false, so NULL passes ">0" although it is not greater
  // than 0; it takes "Is Not Null" to keep it out. A rule that starts with an operator applies to
  // the field itself. 101 is odd and passes the second rule through its other half, [F] > 100.
  const RuleCase rules[] = {
      {whole, ">0", "5;0;NULL", "yny"},
      {whole, "[F] Mod 2 = 0 Or [F] > 100", "4;3;101", "yny"},
      {real, "Between 1 And 2", "1.5;2.5;1", "yny"},
      {text, "Like \"A*\"", "'abc';'bcd';'A'", "yny"},
      {text, "In (\"x\", \"y\") Or Is Null", "'X';'z';NULL", "yny"},
      {text, "Len([F]) <= 3", "'abc';'abcd'", "yn"},
      {date, ">= #1/1/2000#", "'2000-01-01 00:00:00';'1999-12-31 23:59:59'", "yn"},
      {money, "<> 0", "0.5;0", "yn"},
      {whole, "Is Not Null", "1;NULL", "yn"},
  };
  int n = 0;
  for (const RuleCase& c : rules) {
    SCOPED_TRACE(c.rule);
    // Every rule gets a table of its own, as a CHECK belongs to the table's definition. The
    // PostgreSQL tables stay until the whole database is dropped after the suite.
    const std::string table = "rule" + std::to_string(++n);
    // The PostgreSQL translator takes the whole column, with its exact and currency flags, where
    // TranslateRule for SQLite takes the type alone.
    const jet::Column field{"F", c.kind.type, c.kind.exact, c.kind.currency};
    const jet::Translation lite = jet::TranslateRule(c.rule, "\"F\"", c.kind.type);
    ASSERT_TRUE(lite.exact) << lite.reason;
    const jet::Translation pg = jet::TranslateRuleForPostgres(c.rule, "\"F\"", field);
    ASSERT_TRUE(pg.exact) << pg.reason;
    sqlite_.Conn().Exec("CREATE TABLE \"" + table + "\" (\"F\" " + c.kind.sqlite + " CHECK (" + lite.sql + "))");
    ASSERT_EQ("", RunPg("CREATE TABLE \"" + table + "\" (\"F\" " + c.kind.pg + " CHECK (" + pg.sql + "));")) << pg.sql;
    // The literals are split at ';', so none of them may contain one, and passes needs one letter
    // for each literal because k indexes both.
    std::istringstream values(c.values);
    size_t k = 0;
    for (std::string v; std::getline(values, v, ';'); ++k) {
      SCOPED_TRACE(v);
      const std::string insert = "INSERT INTO \"" + table + "\" VALUES (" + v + ")";
      // The engines report a refusal differently: the SQLite connection throws, while psql prints
      // an error. Both become a flag here, so that each can be checked against the same letter.
      bool liteIn = true;
      try {
        sqlite_.Conn().Exec(insert);
      } catch (const std::exception&) {
        liteIn = false;
      }
      // An accepted INSERT prints nothing under -q, so any text at all means the row was refused.
      const bool pgIn = RunPg(insert + ";").empty();
      EXPECT_EQ(c.passes[k] == 'y', liteIn) << lite.sql;
      EXPECT_EQ(c.passes[k] == 'y', pgIn) << pg.sql;
    }
  }
  struct DefaultCase {
    Kind kind;
    const char* value;
    const char* stored;
  };
  // A default is converted to the type of its field as it is stored: 7.5 becomes 8 in a whole
  // number, a tie that goes to the even neighbour, and 1/3 becomes 0.3333 in Currency. The leading
  // equals sign is optional, and / gives a fraction even between whole numbers, so 1/4 is 0.25.
  const DefaultCase defaults[] = {
      {whole, "=2+3", "5"},
      {whole, "7.5", "8"},
      {real, "1/4", "0.25"},
      {text, "\"a\" & \"b\"", "ab"},
      {money, "=1/3", "0.3333"},
      {money, "2.5", "2.5"},
      {date, "#2/29/2020#", "2020-02-29 00:00:00"},
  };
  for (const DefaultCase& d : defaults) {
    SCOPED_TRACE(d.value);
    const std::string table = "default" + std::to_string(++n);
    const jet::Column field{"F", d.kind.type, d.kind.exact, d.kind.currency};
    const jet::Translation lite = jet::TranslateDefault(d.value, d.kind.type, {}, d.kind.currency);
    ASSERT_TRUE(lite.exact) << lite.reason;
    const jet::Translation pg = jet::TranslateDefaultForPostgres(d.value, field);
    ASSERT_TRUE(pg.exact) << pg.reason;
    // The id column is there so that the INSERT can name a column and leave F out, which is what
    // makes the default apply.
    sqlite_.Conn().Exec("CREATE TABLE \"" + table + "\" (\"id\" INTEGER, \"F\" " + d.kind.sqlite + " DEFAULT " +
                        lite.sql + ")");
    sqlite_.Conn().Exec("INSERT INTO \"" + table + "\" (\"id\") VALUES (1)");
    EXPECT_EQ(std::string(d.stored) + "\n", Joined(sqlite_.Query("SELECT \"F\" FROM \"" + table + "\""), true));
    // Creating, inserting and reading go in one script. Only the SELECT prints when all goes well,
    // so the output is the stored value, or the error text if a statement failed.
    EXPECT_EQ(std::string(d.stored) + "\n",
              Joined(PgRows(RunPg("CREATE TABLE \"" + table + "\" (\"id\" integer, \"F\" " + d.kind.pg + " DEFAULT " +
                                  pg.sql + "); INSERT INTO \"" + table +
                                  "\" (\"id\") VALUES (1); SELECT \"F\" FROM \"" + table + "\";")),
                     true))
        << pg.sql;
  }
  // What PostgreSQL cannot hold with the same meaning is refused, and the
  // reason speaks of this engine, never of another.
  const std::pair<const char*, const char*> refused[] = {
      {"<= Date()", "current date or time"},
      {"> [Other]", "refers to another field"},
      {"> (SELECT Max(id) FROM People)", "subquery"},
      {"> Sum([F])", "aggregate"},
      {"> DLookUp(\"id\", \"People\")", "unknown function"},
  };
  for (const auto& [rule, reason] : refused) {
    SCOPED_TRACE(rule);
    const jet::Translation pg = jet::TranslateRuleForPostgres(rule, "\"F\"", {"F", jet::Type::Int});
    EXPECT_FALSE(pg.exact) << pg.sql;
    EXPECT_NE(std::string::npos, pg.reason.find(reason)) << pg.reason;
    EXPECT_EQ(std::string::npos, pg.reason.find("SQLite")) << pg.reason;
  }
}

}  // namespace
