// Jet queries, action queries and DDL translated and run on a real SQLite
// file; the views are read back with the stock sqlite3 shell, which has no
// function or collation of ours.
#include <gtest/gtest.h>

#include <algorithm>

#include "engine/access/AccessEngine.h"
#include "jet/JetAst.h"
#include "jet/JetTestSupport.h"

namespace {

using jet_test::Row;
using jet_test::Rows;
using jet_test::TestDb;

// Failure messages print rows through this, one per line with fields separated by a bar. An empty
// result is spelled out, as otherwise it would leave a blank in the message.
std::string Show(const Rows& rows) {
  std::string s;
  for (const Row& r : rows) {
    s += "\n  ";
    for (size_t i = 0; i < r.size(); ++i) s += (i ? "|" : "") + r[i];
  }
  return s.empty() ? "\n  (no rows)" : s;
}

// The rows are taken by value, so the caller's copy stays as it was. The NULL marker is already in
// capitals and survives unchanged.
Rows Upper(Rows rows) {
  // The cast to unsigned char is needed because std::toupper is undefined for negative values,
  // which a plain char may hold for bytes above 127.
  for (Row& r : rows)
    for (std::string& c : r)
      for (char& ch : c) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  return rows;
}

// The two flags have defaults, so a case that needs an exact order and exact case lists just the
// query and its rows.
struct QueryCase {
  const char* jet;
  Rows expected;
  bool ordered = true;   // false: rows compared as a set (Jet leaves their order open)
  bool anyCase = false;  // true: which of equal-but-for-case values shows is Jet's choice
};

// The same three members as in the expression tests: each test gets its own file, and catalog_ can
// be extended within a test because options_ points to it.
class JetQueries : public ::testing::Test {
 protected:
  // A query has to pass twice: run directly, where its rows are compared, and as a stored view
  // that the sqlite3 shell can read. The second run catches SQL that works on our connection but
  // depends on something registered there.
  void Check(const std::vector<QueryCase>& cases) {
    // Numbers the views v1, v2 and so on. It starts again with every call, so a test calls Check
    // once; a second call on the same file would meet a view v1 that already exists.
    int n = 0;
    for (const QueryCase& c : cases) {
      jet::Translation t = jet::TranslateQuery(c.jet, options_);
      if (!t.exact) {
        ADD_FAILURE() << c.jet << ": refused: " << t.reason;
        continue;
      }
      Rows got;
      try {
        got = db_.Query(t.sql);
      } catch (const std::exception& e) {
        ADD_FAILURE() << c.jet << ": SQLite refused " << t.sql << ": " << e.what();
        continue;
      }
      Rows want = c.expected;
      // Case is evened out before any sorting, since the sort compares bytes: "Oslo" and "oslo"
      // would otherwise land in different places on the two sides.
      if (c.anyCase) got = Upper(got), want = Upper(want);
      // Both sides are sorted the same way, so duplicates still count: a missing or an extra equal
      // row shows up as a difference.
      if (!c.ordered) std::sort(got.begin(), got.end()), std::sort(want.begin(), want.end());
      EXPECT_EQ(got, want) << c.jet << "\n  as " << t.sql << "\n got:" << Show(got) << "\nwant:" << Show(want);
      // The same text as a view, read by the stock shell.
      std::string view = "v" + std::to_string(++n);
      // The statement is committed on its own, so the view is in the file before the separate
      // shell process opens it.
      db_.Conn().Exec("CREATE VIEW \"" + view + "\" AS " + t.sql);
      // The shell command already puts the SQL in double quotes, so the view name goes in without
      // any; names like v1 do not need them.
      auto [ok, out] = jet_test::Shell(db_.Path(), "SELECT count(*) FROM " + view + ";");
      EXPECT_TRUE(ok) << c.jet << ": sqlite3 could not read the view: " << out;
      // Just the number of rows is compared here, their content having been checked above. The
      // shell ends its answer with a newline.
      EXPECT_EQ(out, std::to_string(got.size()) + "\n") << c.jet;
    }
  }
  TestDb db_;
  jet::MapCatalog catalog_ = jet_test::MakeCatalog();
  jet::Options options_{&catalog_};
};

TEST_F(JetQueries, JoinsNestedInParentheses) {
  // Order 4 belongs to PersonId 9, which does not exist, so it appears with a NULL name in the
  // RIGHT JOIN and nowhere in the inner joins. Count(o.id) skips Nulls, which gives 0 rather than
  // 1 for people without orders. WHERE Active takes the field itself as the condition, and Null
  // sorts before every name.
  Check({
      {"SELECT p.Name, o.Amount FROM People AS p INNER JOIN Orders AS o ON p.id = o.PersonId ORDER BY o.Amount",
       {{"bob", "5"}, {"Alice", "10.5"}, {"Alice", "20"}}},
      {"SELECT p.id, Count(o.id) AS n FROM People AS p LEFT JOIN Orders AS o ON p.id = o.PersonId "
       "GROUP BY p.id ORDER BY p.id",
       {{"1", "2"}, {"2", "1"}, {"3", "0"}, {"4", "0"}, {"5", "0"}}},
      {"SELECT o.id, p.Name FROM People p RIGHT JOIN Orders o ON p.id = o.PersonId ORDER BY o.id",
       {{"1", "Alice"}, {"2", "Alice"}, {"3", "bob"}, {"4", "NULL"}}},
      {"SELECT p.Name, o.id FROM (People AS p INNER JOIN Orders AS o ON p.id = o.PersonId) "
       "INNER JOIN People AS q ON q.id = o.PersonId WHERE q.Name = \"ALICE\" ORDER BY o.id",
       {{"Alice", "1"}, {"Alice", "2"}}},
      {"SELECT [People].[Name], [Orders]![id] FROM People INNER JOIN (Orders INNER JOIN People AS x ON "
       "Orders.PersonId = x.id) ON People.id = x.id WHERE Orders.Amount > 15",
       {{"Alice", "2"}}},
      {"SELECT DISTINCTROW Name FROM People WHERE Active ORDER BY Name", {{"NULL"}, {"ALBERT"}, {"Alice"}}},
  });
}

// DISTINCTROW keeps one row per combination of the records of the tables
// that give the result a field. People 1 (Alice) has orders 1 and 2, people
// 2 (bob) order 3; order 4 has no person (PersonId 9). Extra holds a second
// record equal to Alice's in every field but its key, which Jet keeps
// apart from hers.
TEST_F(JetQueries, DistinctRowKeepsOneRowPerRecordOfTheTablesThatGiveFields) {
  // Twin has a text key, and the orders spell it in mixed case: 'a' and 'A' both belong to the
  // first Alice, 'a2' and 'A2' to the second. The join gives five rows, which must shrink to three
  // records, not to the two distinct names.
  db_.Conn().Exec(
      "CREATE TABLE Twin (code VARCHAR(5) COLLATE NOCASE PRIMARY KEY, Name VARCHAR(50) COLLATE NOCASE);"
      "INSERT INTO Twin VALUES ('a', 'Alice'), ('A2', 'Alice'), ('c', 'Cora');"
      "CREATE TABLE TwinOrders (code VARCHAR(5) COLLATE NOCASE, n INTEGER);"
      "INSERT INTO TwinOrders VALUES ('a', 1), ('A', 2), ('a2', 3), ('A2', 4), ('c', 5);");
  catalog_.Add("Twin", {{"code", jet::Type::Text}, {"Name", jet::Type::Text}});
  // The catalogue is told which column identifies a Twin record, since equal names cannot tell the
  // two Alices apart. TwinOrders gets no key; in the query below it gives no field.
  catalog_.SetKey("Twin", {"code"});
  catalog_.Add("TwinOrders", {{"code", jet::Type::Text}, {"n", jet::Type::Int}});
  // In the case with a third table, Alice's city Oslo matches two people (rows 1 and 4, without
  // regard to case), so each of her orders comes twice before the duplicates go. Bob drops out
  // because his City is Null. The cross join makes 5 x 4 = 20 rows and must end as one per person.
  Check({
      // One table: nothing to drop; duplicates of the selected field stay.
      {"SELECT DISTINCTROW Active FROM People ORDER BY Active", {{"-1"}, {"-1"}, {"-1"}, {"0"}, {"0"}}},
      // Every table gives a field: every row is a different pair of records.
      {"SELECT DISTINCTROW p.Name, o.Amount FROM People AS p INNER JOIN Orders AS o ON p.id = o.PersonId "
       "ORDER BY o.Amount",
       {{"bob", "5"}, {"Alice", "10.5"}, {"Alice", "20"}}},
      {"SELECT DISTINCTROW p.*, o.id FROM People AS p INNER JOIN Orders AS o ON p.id = o.PersonId ORDER BY o.id",
       {{"1", "Alice", "Oslo", "1990-03-15 00:00:00", "-1", "12.5", "5", "abc", "1"},
        {"1", "Alice", "Oslo", "1990-03-15 00:00:00", "-1", "12.5", "5", "abc", "2"},
        {"2", "bob", "NULL", "2020-01-31 10:30:00", "0", "13.5", "NULL", "NULL", "3"}}},
      // Only People gives fields: one row per person with an order.
      {"SELECT DISTINCTROW p.Name FROM People AS p INNER JOIN Orders AS o ON p.id = o.PersonId",
       {{"Alice"}, {"bob"}},
       false},
      {"SELECT DISTINCTROW People.* FROM People INNER JOIN Orders ON People.id = Orders.PersonId "
       "WHERE Orders.Amount > 6 ORDER BY People.id",
       {{"1", "Alice", "Oslo", "1990-03-15 00:00:00", "-1", "12.5", "5", "abc"}}},
      // LEFT JOIN: every person, once; the orders only filter nothing.
      {"SELECT DISTINCTROW p.id FROM People AS p LEFT JOIN Orders AS o ON p.id = o.PersonId ORDER BY p.id",
       {{"1"}, {"2"}, {"3"}, {"4"}, {"5"}}},
      // RIGHT JOIN, fields from the side that may be missing: the empty
      // record of order 4 is one more record.
      {"SELECT DISTINCTROW p.Name FROM People AS p RIGHT JOIN Orders AS o ON p.id = o.PersonId ORDER BY p.Name",
       {{"NULL"}, {"Alice"}, {"bob"}}},
      // An expression over one table's fields, and a correlated subquery.
      {"SELECT DISTINCTROW p.Name & \"!\" AS x, (SELECT Count(*) FROM Orders AS z WHERE z.PersonId = p.id) AS n "
       "FROM People AS p, Orders AS o WHERE o.Amount >= 5 ORDER BY p.id",
       {{"Alice!", "2"}, {"bob!", "1"}, {"!", "0"}, {"Cora!", "0"}, {"ALBERT!", "0"}}},
      // Two records equal in every selected field stay two rows; the key
      // (text, without regard to case) joins each order to its one record.
      {"SELECT DISTINCTROW Twin.Name FROM Twin INNER JOIN TwinOrders ON Twin.code = TwinOrders.code "
       "ORDER BY Twin.Name",
       {{"Alice"}, {"Alice"}, {"Cora"}}},
      // Tables that give fields, and one that does not.
      {"SELECT DISTINCTROW p.Name, o.id FROM (People AS p INNER JOIN Orders AS o ON p.id = o.PersonId) "
       "INNER JOIN People AS q ON q.City = p.City ORDER BY o.id",
       {{"Alice", "1"}, {"Alice", "2"}}},
      // TOP counts the distinct records.
      {"SELECT DISTINCTROW TOP 1 p.Name FROM People AS p INNER JOIN Orders AS o ON p.id = o.PersonId "
       "ORDER BY p.Name DESC",
       {{"bob"}}},
  });
  // Without DISTINCTROW the same join repeats Alice.
  auto plain =
      jet::TranslateQuery("SELECT p.Name FROM People AS p INNER JOIN Orders AS o ON p.id = o.PersonId", options_);
  ASSERT_TRUE(plain.exact) << plain.reason;
  // Alice comes twice and bob once, which shows that the shorter results above are the work of
  // DISTINCTROW and not of the join.
  EXPECT_EQ(db_.Query(plain.sql).size(), 3u);
}

TEST_F(JetQueries, DistinctRowIsRefusedWhereRecordsCannotBeToldApart) {
  // Totals is entered as a query and not as a table, so its rows have no key by which two equal
  // ones could be told apart.
  catalog_.AddQuery("Totals", {{"PersonId", jet::Type::Int}, {"s", jet::Type::Real}});
  // In the first two cases the fields come from a query or a subquery while People gives none, so
  // duplicates would have to be dropped without a record to go by. The last one sorts by a field
  // of Orders, of which a person may have several, so no single value belongs to the row that is
  // kept.
  const std::pair<const char*, const char*> cases[] = {
      {"SELECT DISTINCTROW t.s FROM Totals AS t INNER JOIN People AS p ON p.id = t.PersonId",
       "query [Totals] gives fields"},
      {"SELECT DISTINCTROW x.n FROM (SELECT PersonId AS n FROM Orders) AS x INNER JOIN People AS p ON p.id = x.n",
       "subquery [x]"},
      {"SELECT DISTINCTROW p.Name, Sum(o.Amount) AS s FROM People AS p, Orders AS o, People AS q GROUP BY p.Name",
       "totals"},
      {"SELECT DISTINCTROW 1 AS one FROM People, Orders", "no field"},
      {"SELECT DISTINCTROW p.Name FROM People AS p INNER JOIN Orders AS o ON p.id = o.PersonId ORDER BY o.Amount",
       "ORDER BY"},
  };
  for (const auto& [sql, part] : cases) {
    auto t = jet::TranslateQuery(sql, options_);
    EXPECT_FALSE(t.exact) << sql << " gave " << t.sql;
    EXPECT_NE(t.reason.find(part), std::string::npos) << sql << ": " << t.reason;
  }
  // Every table gives a field: a query among them changes nothing.
  auto all = jet::TranslateQuery(
      "SELECT DISTINCTROW t.s, p.Name FROM Totals AS t INNER JOIN People AS p ON p.id = "
      "t.PersonId",
      options_);
  // The contrast to the first refusal: the same query Totals is accepted once People gives a field
  // as well, because then no table is left whose matches would have to be merged.
  EXPECT_TRUE(all.exact) << all.reason;
  // Without a catalogue which table gives a field is open.
  auto bare = jet::TranslateQuery("SELECT DISTINCTROW Name FROM People, Orders", jet::Options{});
  // Name is not qualified and no catalogue says whose it is, so the translator cannot tell which
  // table's duplicates to drop.
  EXPECT_FALSE(bare.exact);
  EXPECT_NE(bare.reason.find("DISTINCTROW"), std::string::npos) << bare.reason;
}

// A query reading a query that has no view says which one, down the chain
// to the one that has none for a reason of its own.
TEST_F(JetQueries, QueriesOverQueriesWithoutViewsNameTheQueryThatHasNone) {
  // The catalogue keeps the name together with the reason it has no view, so that queries reading
  // it can pass the reason on.
  catalog_.AddQueryWithoutView("Asks", "the query takes parameters (PARAMETERS clause)");
  auto middle = jet::TranslateQuery("SELECT * FROM Asks", options_);
  ASSERT_FALSE(middle.exact);
  EXPECT_EQ(middle.reason, "it reads query [Asks], which has no view: the query takes parameters (PARAMETERS clause)");
  // The reason just given is stored for the next query in the chain, the way a caller would work
  // through queries that build on each other.
  catalog_.AddQueryWithoutView("Middle", middle.reason);
  auto top = jet::TranslateQuery("SELECT m.* FROM Middle AS m INNER JOIN People ON People.id = m.id", options_);
  ASSERT_FALSE(top.exact);
  // The chain is joined into one sentence: the stored "it reads query [Asks]" turns into "which
  // reads query [Asks]" behind the name of Middle, and the cause at the bottom stays word for
  // word.
  EXPECT_EQ(top.reason,
            "it reads query [Middle], which reads query [Asks], which has no view: the query takes parameters "
            "(PARAMETERS clause)");
  auto unknown = jet::TranslateQuery("SELECT * FROM Nowhere", options_);
  // A name the catalogue does not know at all gets a message of its own, distinct from a known
  // query without a view.
  EXPECT_EQ(unknown.reason, "unknown table or query [Nowhere]");
}

TEST_F(JetQueries, TopKeepsRowsTiedWithTheLast) {
  // Active is -1 on rows 1, 3 and 5, so the second place is tied with the third and TOP 2 gives
  // three rows; a plain LIMIT 2 would lose one. In the last case id follows Qty in the sort, and
  // as a unique value it leaves no ties.
  Check({
      {"SELECT TOP 2 Name FROM People ORDER BY Active", {{"Alice"}, {"NULL"}, {"ALBERT"}}, false},
      {"SELECT TOP 1 Name, Score FROM People ORDER BY Score DESC", {{"bob", "13.5"}}},
      {"SELECT TOP 2 id FROM People ORDER BY Qty DESC, id", {{"3"}, {"1"}}},
  });
  // Without ORDER BY there is nothing to tie on, so exactly two rows come back. Which two is open,
  // so the test checks just their number.
  auto t = jet::TranslateQuery("SELECT TOP 2 id FROM People", options_);
  ASSERT_TRUE(t.exact) << t.reason;
  EXPECT_EQ(db_.Query(t.sql).size(), 2u);
}

TEST_F(JetQueries, UnionDistinctIgnoresCase) {
  // The cities are Oslo, Null, Bergen, oslo and Rome. With "OSLO" added, UNION leaves four values
  // because the three spellings are one and Null counts as a value, while UNION ALL keeps 5 + 5 =
  // 10 rows. Where Oslo and oslo fall together either spelling may show, hence the case-blind
  // comparison in those cases.
  Check({
      {"SELECT Count(*) AS n FROM (SELECT City FROM People UNION SELECT \"OSLO\" FROM People) AS u", {{"4"}}},
      {"SELECT Count(*) AS n FROM (SELECT City FROM People UNION ALL SELECT \"OSLO\" FROM People) AS u", {{"10"}}},
      {"SELECT Name FROM People WHERE id < 3 UNION SELECT City FROM People WHERE id = 1 ORDER BY Name DESC",
       {{"Oslo"}, {"bob"}, {"Alice"}}},
      {"SELECT DISTINCT City FROM People WHERE City Is Not Null ORDER BY City",
       {{"Bergen"}, {"Oslo"}, {"Rome"}},
       true,
       true},
      {"SELECT City, Count(*) AS n FROM People WHERE City Is Not Null GROUP BY City ORDER BY City",
       {{"Bergen", "1"}, {"Oslo", "2"}, {"Rome", "1"}},
       true,
       true},
      {"SELECT Name FROM People WHERE Name Is Not Null ORDER BY Name", {{"ALBERT"}, {"Alice"}, {"bob"}, {"Cora"}}},
      {"SELECT Max(Name) AS m FROM People", {{"Cora"}}},
  });
}

TEST_F(JetQueries, SubqueriesAndExists) {
  // The WHERE on dbl uses an alias of the same SELECT: Qty * 2 is 10, Null, 14, -6 and 0, so one
  // row is above 10. The bracketed SELECT followed by a dot is Jet's older way to write a subquery
  // in FROM. In the last case the lower bound works out to 2020-02-15, which leaves Cora's leap
  // day.
  Check({
      {"SELECT Name FROM People WHERE id IN (SELECT PersonId FROM Orders WHERE Amount > 6) ORDER BY Name", {{"Alice"}}},
      {"SELECT Name FROM People AS p WHERE EXISTS (SELECT * FROM Orders AS o WHERE o.PersonId = p.id) ORDER BY Name",
       {{"Alice"}, {"bob"}}},
      {"SELECT Name, (SELECT Sum(Amount) FROM Orders AS o WHERE o.PersonId = p.id) AS total FROM People AS p "
       "WHERE p.id <= 2 ORDER BY p.id",
       {{"Alice", "30.5"}, {"bob", "5"}}},
      {"SELECT PersonId, Sum(Amount) AS s FROM Orders GROUP BY PersonId HAVING Sum(Amount) > 6 ORDER BY PersonId",
       {{"1", "30.5"}, {"9", "7"}}},
      {"SELECT Qty * 2 AS dbl FROM People WHERE dbl > 10", {{"14"}}},
      {"SELECT x.Name FROM [SELECT Name FROM People WHERE Active = True]. AS x ORDER BY x.Name",
       {{"NULL"}, {"ALBERT"}, {"Alice"}}},
      {"SELECT Name FROM People WHERE Born >= DateAdd(\"m\", -1, #3/15/2020#) AND Born < #3/1/2020#", {{"Cora"}}},
  });
}

// An unnamed expression is called Expr plus 1000 plus its position counted from 0, so the first
// column is Expr1000 and the fifth Expr1004. A field whose name occurs twice in the result is
// given its table's name or alias in front.
TEST_F(JetQueries, ResultColumnsAreNamedAsJetNamesThem) {
  auto t =
      jet::TranslateQuery("SELECT Name & \"\", People.id, o.id, Qty + 1 AS q, 1 FROM People, Orders AS o", options_);
  ASSERT_TRUE(t.exact) << t.reason;
  EXPECT_EQ(db_.ColumnNames(t.sql), (std::vector<std::string>{"Expr1000", "People.id", "o.id", "q", "Expr1004"}));
  EXPECT_EQ(t.columns.size(), 5u);
  EXPECT_EQ(t.columns[0].type, jet::Type::Text);
  EXPECT_EQ(t.columns[3].type, jet::Type::Int);
  // A query over that query, with its result types given back as a catalogue entry.
  catalog_.Add("Q", t.columns);
  // The entry Q was made from t.columns, so the generated name Expr1000 and the types must be good
  // enough to translate a second query over the first; & has to know the types of both sides.
  auto over = jet::TranslateQuery("SELECT Expr1000 & q FROM Q", options_);
  EXPECT_TRUE(over.exact) << over.reason;
  auto star = jet::TranslateQuery("SELECT * FROM People, Orders", options_);
  ASSERT_TRUE(star.exact) << star.reason;
  auto names = db_.ColumnNames(star.sql);
  // People has 8 columns and Orders 4. Only id is in both, so only the two id columns carry a
  // table name, and Orders.id at index 8 is the first one after those of People.
  ASSERT_EQ(names.size(), 12u);
  EXPECT_EQ(names[0], "People.id");
  EXPECT_EQ(names[1], "Name");
  EXPECT_EQ(names[8], "Orders.id");
}

TEST_F(JetQueries, RefusesQueriesThatCannotBeViews) {
  // Some refusals depend on the catalogue: id is ambiguous because both tables have it, and Who
  // becomes a parameter because neither a field nor an alias has that name. An alias equal to a
  // field of the table is refused when the name could mean either, as in SELECT Name AS City with
  // a condition on City.
  const std::pair<const char*, const char*> cases[] = {
      {"PARAMETERS [Who] Text ( 255 ); SELECT * FROM People WHERE Name = [Who]", "parameters"},
      {"SELECT * FROM People WHERE Name = [Forms]![Main]![Who]", "form"},
      {"TRANSFORM Count(id) SELECT City FROM People GROUP BY City PIVOT Active", "crosstab"},
      {"UPDATE People SET Qty = 1", "action"},
      {"DELETE * FROM People", "action"},
      {"SELECT Name INTO Copy FROM People", "make-table"},
      {"SELECT id FROM People, Orders", "ambiguous"},
      {"SELECT Name FROM People WHERE Who = 1", "parameter"},
      {"SELECT * FROM Nowhere", "unknown table"},
      {"SELECT Name, Name FROM People", "two fields"},
      {"SELECT Name AS City FROM People WHERE City = \"x\"", "both a field and the alias"},
      {"SELECT Name & \"x\" AS Name FROM People", "both a field and the alias"},
      {"SELECT TOP 10 PERCENT Name FROM People", "PERCENT"},
      {"SELECT DISTINCTROW p.Name, Count(*) AS n FROM People AS p INNER JOIN Orders AS o ON p.id = o.PersonId "
       "GROUP BY p.Name",
       "DISTINCTROW in a totals query"},
      {"SELECT Name FROM People ORDER BY 1", "number"},
      {"SELECT Name FROM People UNION SELECT City FROM People ORDER BY Name & \"\"", "UNION"},
      {"SELECT City FROM People UNION SELECT id FROM Orders", "different types"},
      {"SELECT Name FROM People WHERE Name = (SELECT id FROM Orders WHERE id = 1)", "comparing"},
      {"SELECT Name FROM People FULL JOIN Orders ON People.id = Orders.PersonId", "JOIN"},
      {"SELECT Name FROM People WHERE", "expected an expression"},
      {"SELECT Name FROM People extra words", "end of the statement"},
      {"", "SELECT"},
  };
  // All of these go through TranslateQuery, the path for views, so statements that
  // TranslateStatement accepts, such as a plain UPDATE, are refused here too.
  for (const auto& [sql, part] : cases) {
    auto t = jet::TranslateQuery(sql, options_);
    EXPECT_FALSE(t.exact) << sql << " gave " << t.sql;
    EXPECT_NE(t.reason.find(part), std::string::npos) << sql << ": " << t.reason;
  }
}

// Without a catalogue no field has a known type. Comparisons can still be written down as they
// are, but &, + and the date functions mean different SQL for text, numbers and dates, so they are
// refused rather than guessed.
TEST_F(JetQueries, WithoutACatalogueNamesPassThroughButTypeDependentOperatorsAreRefused) {
  jet::Options bare;
  auto plain = jet::TranslateQuery("SELECT Name FROM People WHERE Name = \"alice\" AND Qty > 1", bare);
  ASSERT_TRUE(plain.exact) << plain.reason;
  // Finding Alice with "alice" relies on the NOCASE collation of the column in the real table,
  // since the translator knew nothing about the field.
  EXPECT_EQ(db_.Query(plain.sql), (Rows{{"Alice"}}));
  for (const char* sql :
       {"SELECT Name & \"x\" FROM People", "SELECT Born + 1 FROM People", "SELECT Year(Born) FROM People"}) {
    auto t = jet::TranslateQuery(sql, bare);
    EXPECT_FALSE(t.exact) << sql << " gave " << t.sql;
  }
}

// ---- Action queries and DDL ---------------------------------------------------------

TEST_F(JetQueries, ActionQueriesChangeRowsAsJetWould) {
  // The steps run in order on one database and build on each other, so adding, removing or moving
  // one changes what the later checks see.
  struct Step {
    const char* jet;
    const char* check;  // SQLite query over the result
    Rows expected;
  };
  // People with a Score are 1, 2, 4 and 5, so the INSERT adds orders 101, 102, 104 and 105.
  // Deleting amounts below 6 removes order 3 and also some of the added ones, which is why the
  // later checks look at ids below 100: first 1, 2 and 4 remain, then just 4 once Alice's are
  // gone. The values 2.5 and 3.5 go into the whole-number field as 2 and 4, and any nonzero value
  // into a Yes/No field as -1.
  const Step steps[] = {
      {"UPDATE People SET Qty = 2.5 WHERE id = 1", "SELECT Qty FROM People WHERE id = 1", {{"2"}}},
      {"UPDATE People SET Qty = 3.5 WHERE Name = \"ALICE\"", "SELECT Qty FROM People WHERE id = 1", {{"4"}}},
      {"UPDATE People INNER JOIN Orders ON People.id = Orders.PersonId SET People.Qty = Orders.Amount "
       "WHERE Orders.id = 3",
       "SELECT Qty FROM People WHERE id = 2",
       {{"5"}}},
      {"UPDATE People SET Active = 5 WHERE id = 2", "SELECT Active FROM People WHERE id = 2", {{"-1"}}},
      {"INSERT INTO People (id, Name, Active, Born) VALUES (10, \"Zed\", True, #1/2/2021#)",
       "SELECT Name, Active, Born FROM People WHERE id = 10",
       {{"Zed", "-1", "2021-01-02 00:00:00"}}},
      {"INSERT INTO Orders (id, PersonId, Amount, Placed) SELECT id + 100, id, Score, Born FROM People "
       "WHERE Score Is Not Null",
       "SELECT count(*) FROM Orders WHERE id > 100",
       {{"4"}}},
      {"DELETE * FROM Orders WHERE Amount < 6", "SELECT count(*) FROM Orders WHERE id < 100", {{"3"}}},
      {"DELETE o.* FROM Orders AS o INNER JOIN People AS p ON o.PersonId = p.id WHERE p.Name = \"ALICE\"",
       "SELECT group_concat(id) FROM Orders WHERE id < 100",
       {{"4"}}},
      {"DELETE FROM People AS p WHERE p.id = 10", "SELECT count(*) FROM People", {{"5"}}},
      {"DELETE People.Name, People.City FROM People WHERE id = 5", "SELECT count(*) FROM People", {{"4"}}},
  };
  // Failures of translation or execution are fatal here, because every following step would start
  // from the wrong data.
  for (const Step& s : steps) {
    auto t = jet::TranslateStatement(s.jet, options_);
    ASSERT_TRUE(t.exact) << s.jet << ": " << t.reason;
    ASSERT_NO_THROW(db_.Conn().Exec(t.sql)) << s.jet << "\n  as " << t.sql;
    EXPECT_EQ(db_.Query(s.check), s.expected) << s.jet << "\n  as " << t.sql;
  }
  // Just the refusal is checked, not its reason. Among the cases are an UPDATE that sets fields of
  // two tables, a text given to a date field, the same field listed twice, and a DELETE over a
  // join that does not say which table loses rows.
  for (const char* refused :
       {"UPDATE People LEFT JOIN Orders ON People.id = Orders.PersonId SET People.Qty = 1",
        "UPDATE People INNER JOIN Orders ON People.id = Orders.PersonId SET People.Qty = 1, "
        "Orders.Amount = 1",
        "INSERT INTO People (id, Born) VALUES (11, \"1/2/2021\")", "INSERT INTO People (Name) SELECT Score FROM People",
        "INSERT INTO People (id, id) VALUES (1, 2)",
        "DELETE FROM People INNER JOIN Orders ON People.id = Orders.PersonId",
        "INSERT INTO People IN 'other.mdb' SELECT * FROM People"}) {
    auto t = jet::TranslateStatement(refused, options_);
    EXPECT_FALSE(t.exact) << refused << " gave " << t.sql;
  }
}

// A make-table query is its SELECT, the new table named apart; each field
// says where it comes from when it is a table's field as it is, so that
// the engine gives it that field's type (on both emitters alike).
TEST_F(JetQueries, MakeTableQueriesAreTheirSelectWithTheFieldsOrigins) {
  const char* sql =
      "PARAMETERS [Least] Currency; SELECT o.id, p.*, o.Amount * 2 AS Twice, CCur(o.Amount / 3) AS Third INTO Copy "
      "FROM Orders AS o INNER JOIN People AS p ON o.PersonId = p.id WHERE o.Amount >= [Least] ORDER BY o.id";
  // The same expectations hold for both database dialects; the trace names the one that failed.
  for (bool postgres : {false, true}) {
    SCOPED_TRACE(postgres ? "PostgreSQL" : "SQLite");
    const jet::Translation t =
        postgres ? jet::TranslateActionToRunForPostgres(sql, options_) : jet::TranslateActionToRun(sql, options_);
    ASSERT_TRUE(t.exact) << t.reason;
    EXPECT_EQ("MAKE TABLE", t.action);
    EXPECT_EQ("Copy", t.target);
    // The INTO clause must be gone from the SQL, because the new table's name is handed over in
    // target.
    EXPECT_EQ(std::string::npos, t.sql.find("INTO")) << t.sql;
    ASSERT_EQ(1u, t.parameters.size());
    std::string fields;
    // Builds one line such as "o.id=Orders.id Twice=-": the result name, then the table and field
    // it comes from, or a dash for a computed value, and a $ for currency. Third has a dash and a
    // $, since CCur makes a currency value that belongs to no field.
    for (const jet::Column& c : t.columns)
      fields += c.name + "=" + (c.originTable.empty() ? "-" : c.originTable + "." + c.originField) +
                (c.currency ? "$" : "") + " ";
    EXPECT_EQ(
        "o.id=Orders.id p.id=People.id Name=People.Name City=People.City Born=People.Born Active=People.Active "
        "Score=People.Score Qty=People.Qty Note=People.Note Twice=- Third=-$ ",
        fields);
  }
  // Run on SQLite as the engine runs it: the rows the new table gets.
  const jet::Translation t = jet::TranslateActionToRun(sql, options_);
  // Puts a number where the parameter stands, as Query binds no values. The parameter occurs once
  // in the statement, so one replacement is enough.
  std::string run = t.sql;
  run.replace(run.find("?1"), 2, "7");
  // With 7 as the least amount, orders 1, 2 and 4 qualify, and order 4 then drops out because it
  // has no person. Third is rounded to the four decimals of a currency, so 20 / 3 gives 6.6667.
  // The quoted "o.id" is one column name with a dot in it, not a column of a table o.
  EXPECT_EQ(Rows({{"1", "1", "10.5", "3.5"}, {"2", "1", "20", "6.6667"}}),
            db_.Query("SELECT \"o.id\", \"p.id\", Twice / 2, Third FROM (" + run + ")"));
}

TEST_F(JetQueries, DdlUsesTheEnginesDeclaredTypesAndIndexNames) {
  // SQLite leaves foreign keys unchecked unless a connection turns them on; without this the
  // insert with the unknown person 99 further down would succeed.
  db_.Conn().Exec("PRAGMA foreign_keys = ON");
  // The steps depend on their order: the index and the added column need table T. The column extra
  // is added and dropped again, so it must be missing from the column list checked next.
  const char* steps[] = {
      "CREATE TABLE T (id COUNTER CONSTRAINT pk PRIMARY KEY, n TEXT(5) NOT NULL, f YESNO, m MEMO, c CURRENCY, "
      "d DATETIME, b BYTE, s SHORT, l LONG, g SINGLE, x DOUBLE, o OLEOBJECT, u TEXT DEFAULT \"z\", "
      "CONSTRAINT fk FOREIGN KEY (l) REFERENCES People (id) ON DELETE CASCADE)",
      "CREATE UNIQUE INDEX ByName ON T (n DESC, f)",
      "ALTER TABLE T ADD COLUMN extra LONG",
      "ALTER TABLE T DROP COLUMN extra",
  };
  for (const char* s : steps) {
    auto t = jet::TranslateStatement(s, options_);
    ASSERT_TRUE(t.exact) << s << ": " << t.reason;
    ASSERT_NO_THROW(db_.Conn().Exec(t.sql)) << t.sql;
  }
  // The names are those in the table's declaration, in column order. A TEXT without a size becomes
  // VARCHAR(255).
  EXPECT_EQ(db_.Query("SELECT name, type FROM pragma_table_info('T') ORDER BY cid"), (Rows{{"id", "INTEGER"},
                                                                                           {"n", "VARCHAR(5)"},
                                                                                           {"f", "BOOLEAN"},
                                                                                           {"m", "TEXT"},
                                                                                           {"c", "CURRENCY"},
                                                                                           {"d", "DATETIME"},
                                                                                           {"b", "TINYINT"},
                                                                                           {"s", "SMALLINT"},
                                                                                           {"l", "INTEGER"},
                                                                                           {"g", "FLOAT"},
                                                                                           {"x", "DOUBLE"},
                                                                                           {"o", "BLOB"},
                                                                                           {"u", "VARCHAR(255)"}}));
  // Neither id nor u is given a value: the counter must supply 1 and the default "z".
  db_.Conn().Exec("INSERT INTO T (n, f, l) VALUES ('abc', 0, 1)");
  EXPECT_EQ(db_.Query("SELECT id, u FROM T"), (Rows{{"1", "z"}}));
  // SQLite takes no notice of the length in VARCHAR(5), so the translated CREATE TABLE has to
  // enforce it by other means for this insert of seven characters to fail.
  EXPECT_ANY_THROW(db_.Conn().Exec("INSERT INTO T (n) VALUES ('toolong')"));     // TEXT(5)
  EXPECT_ANY_THROW(db_.Conn().Exec("INSERT INTO T (n, f) VALUES ('ABC', 0)"));   // unique without regard to case
  EXPECT_ANY_THROW(db_.Conn().Exec("INSERT INTO T (n, l) VALUES ('new', 99)"));  // no such person
  // Indexes SQLite makes by itself for constraints have no SQL text, so the last condition leaves
  // just the one created by statement. Its name carries the table's name because index names are
  // unique per database in SQLite but per table in Jet.
  EXPECT_EQ(db_.Query("SELECT name FROM sqlite_schema WHERE type = 'index' AND tbl_name = 'T' AND sql IS NOT NULL"),
            (Rows{{"T.ByName"}}));
  // DROP INDEX must build the same combined name as CREATE INDEX did, or it would not find
  // T.ByName.
  for (const char* s : {"DROP INDEX ByName ON T", "DROP TABLE T"}) {
    auto t = jet::TranslateStatement(s, options_);
    ASSERT_TRUE(t.exact) << s << ": " << t.reason;
    ASSERT_NO_THROW(db_.Conn().Exec(t.sql)) << t.sql;
  }
  EXPECT_EQ(db_.Query("SELECT count(*) FROM sqlite_schema WHERE tbl_name = 'T'"), (Rows{{"0"}}));

  // Each of these is complete Jet DDL or close to it, and is refused instead of being translated
  // with a part left out, such as the seed of a counter or the change of a column's type.
  const std::pair<const char*, const char*> refused[] = {
      {"CREATE TABLE U (a COUNTER, b LONG PRIMARY KEY)", "autonumber"},
      {"CREATE TABLE U (a COUNTER(10, 5) PRIMARY KEY)", "seed"},
      {"CREATE TABLE U (a WIDGET)", "unknown Jet type"},
      {"CREATE INDEX i ON People (Name) WITH PRIMARY", "WITH PRIMARY"},
      {"ALTER TABLE People ALTER COLUMN Name TEXT(10)", "ALTER COLUMN"},
      {"ALTER TABLE People ADD CONSTRAINT c UNIQUE (Name)", "CONSTRAINT"},
      {"CREATE TABLE U (a TEXT(300))", "size"},
  };
  for (const auto& [s, part] : refused) {
    auto t = jet::TranslateStatement(s, options_);
    EXPECT_FALSE(t.exact) << s << " gave " << t.sql;
    EXPECT_NE(t.reason.find(part), std::string::npos) << s << ": " << t.reason;
  }
}

// ---- Script lines ---------------------------------------------------------------------

TEST(JetScript, LinesWrittenForSqliteGoThroughUnchanged) {
  const std::pair<const char*, jet::Dialect> cases[] = {
      {"CREATE TABLE t (a INTEGER PRIMARY KEY, b TEXT)", jet::Dialect::Sqlite},
      {"INSERT INTO t VALUES (1, 'x')", jet::Dialect::Sqlite},
      {"UPDATE t SET b = 'x' || b", jet::Dialect::Sqlite},
      {"DELETE FROM t WHERE b LIKE 'A%'", jet::Dialect::Sqlite},
      {"CREATE TABLE IF NOT EXISTS t (a)", jet::Dialect::Sqlite},
      {"INSERT OR REPLACE INTO t VALUES (1)", jet::Dialect::Sqlite},
      {"SELECT * FROM t LIMIT 1", jet::Dialect::Sqlite},
      {"UPDATE t SET a = a & 4 -- flags", jet::Dialect::Sqlite},
      {"CREATE INDEX i ON t (a)", jet::Dialect::Sqlite},
      {"DROP INDEX i", jet::Dialect::Sqlite},
      {"PRAGMA foreign_keys = ON", jet::Dialect::Sqlite},
      {"UPDATE t SET b = \"x\" WHERE a = 1", jet::Dialect::Sqlite},
      {"CREATE TABLE t (a INTEGER PRIMARY KEY AUTOINCREMENT, b VARCHAR(5) COLLATE NOCASE)", jet::Dialect::Sqlite},
      {"UPDATE t SET b = b & \"x\"", jet::Dialect::Jet},
      {"DELETE FROM t WHERE b Like \"A*\"", jet::Dialect::Jet},
      {"CREATE TABLE u (id COUNTER PRIMARY KEY, f YESNO)", jet::Dialect::Jet},
      {"CREATE TABLE u (n TEXT(50), c CURRENCY)", jet::Dialect::Jet},
      {"UPDATE t SET a = True", jet::Dialect::Jet},
      {"UPDATE t SET d = #1/2/2020#", jet::Dialect::Jet},
      {"DROP INDEX i ON t", jet::Dialect::Jet},
      {"DELETE * FROM t", jet::Dialect::Jet},
      {"UPDATE t SET b = UCase(b)", jet::Dialect::Jet},
      {"/*jet*/ UPDATE t SET b = \"x\"", jet::Dialect::Jet},
  };
  for (const auto& [line, dialect] : cases) {
    jet::ScriptLine s = jet::TranslateScriptLine(line);
    EXPECT_EQ(s.dialect, dialect) << line;
    // A line taken for SQLite must come back character for character, comments and spacing
    // included. For Jet lines just the recognition is checked, as there is no catalogue here to
    // translate them against.
    if (dialect == jet::Dialect::Sqlite) {
      EXPECT_TRUE(s.translation.exact) << line;
      EXPECT_EQ(s.translation.sql, line);
    }
  }
}

TEST(JetScript, JetLinesAreTranslatedOrRefusedNeverSentAsTheyAre) {
  TestDb db;
  jet::MapCatalog catalog = jet_test::MakeCatalog();
  jet::Options options{&catalog};
  // City is Null on row 2 and & treats it as empty text, so the note becomes "bob-". SQLite's own
  // reading of & would be a bitwise operation on numbers.
  jet::ScriptLine s = jet::TranslateScriptLine("UPDATE People SET Note = Name & \"-\" & City WHERE id = 2", options);
  ASSERT_EQ(s.dialect, jet::Dialect::Jet);
  ASSERT_TRUE(s.translation.exact) << s.translation.reason;
  db.Conn().Exec(s.translation.sql);
  EXPECT_EQ(db.Query("SELECT Note FROM People WHERE id = 2"), (Rows{{"bob-"}}));
  // A line recognised as Jet that cannot be translated keeps its dialect and is marked as refused,
  // so the caller can tell it from one meant for SQLite.
  jet::ScriptLine bad = jet::TranslateScriptLine("UPDATE People SET Note = Val(Name) & \"\"", options);
  EXPECT_EQ(bad.dialect, jet::Dialect::Jet);
  EXPECT_FALSE(bad.translation.exact);
  EXPECT_NE(bad.translation.reason.find("Val"), std::string::npos) << bad.translation.reason;
}

// ---- The stored queries of the Access fixture --------------------------------------

// queryTestV2000.mdb holds nine queries of every kind, over three tables
// of three text columns; their texts as the Access engine reads them.
TEST(JetAccessFixture, EveryStoredQueryTranslatesOrGivesAReason) {
  // The catalogue knows the three tables the stored queries read. Table4 and Table5 appear only as
  // targets of statements.
  jet::MapCatalog catalog;
  for (const char* t : {"Table1", "Table2", "Table3"})
    catalog.Add(t, {{"col1", jet::Type::Text}, {"col2", jet::Type::Text}, {"col3", jet::Type::Text}});
  jet::Options options{&catalog};
  // What each stored query should lead to on the two paths, as a view and as a statement.
  // reasonPart belongs to the view path; the statement path checks just whether the translation is
  // exact.
  struct Stored {
    const char* name;
    const char* sql;
    bool view;               // becomes a view
    bool statement;          // translates as a statement
    const char* reasonPart;  // why not a view
  };
  // The order of entries matters: SelectQuery is fetched below as queries[6], and the statements
  // run one after another on the same database. The union query is refused for a parameter because
  // two of its SELECTs have no FROM, so their field names belong to no table.
  const Stored queries[] = {
      {"AppendQuery",
       "INSERT INTO Table3 ( col2, col2, col3 )\r\nSELECT [Table1].[col2], [Table2].[col2], [Table2].[col3]\r\n"
       "FROM Table3, Table1 INNER JOIN Table2 ON [Table1].[col1]=[Table2].[col1];",
       false, false, "action"},
      {"CrosstabQuery",
       "TRANSFORM Count([Table2].[col2]) AS CountOfcol2\r\n"
       "SELECT Table2_1.col1, [Table2].[col3], Avg(Table2_1.col2) AS AvgOfcol2\r\n"
       "FROM (Table1 INNER JOIN Table2 ON [Table1].[col1]=[Table2].[col1]) INNER JOIN Table2 AS Table2_1 ON "
       "[Table2].[col1]=Table2_1.col3\r\n"
       "WHERE ((([Table1].[col1])>\"10\") And ((Table2_1.col1) Is Not Null) And ((Avg(Table2_1.col2))>\"10\"))\r\n"
       "GROUP BY Table2_1.col1, [Table2].[col3]\r\nORDER BY [Table2].[col3]\r\nPIVOT [Table1].[col1];",
       false, false, "crosstab"},
      {"DataDefinitionQuery", "CREATE TABLE Table5 (col1 CHAR, col2 CHAR);", false, true, "data-definition"},
      {"DeleteQuery",
       "DELETE Table1.col1, Table1.col2, Table1.col3\r\nFROM Table1\r\nWHERE (((Table1.col1)>\"blah\"));", false, true,
       "action"},
      {"MakeTableQuery",
       "SELECT Max(Table2.col1) AS MaxOfcol1, Table2.col2, Table3.col2 INTO Table4\r\n"
       "FROM (Table2 INNER JOIN Table1 ON Table2.col1 = Table1.col2) RIGHT JOIN Table3 ON Table1.col2 = "
       "Table3.col3\r\nGROUP BY Table2.col2, Table3.col2\r\n"
       "HAVING (((Max(Table2.col1))=\"buzz\") AND ((Table2.col2)<>\"blah\"));",
       false, false, "make-table"},
      {"PassthroughQuery", "ALTER TABLE Table4 DROP COLUMN col5;", false, true, "data-definition"},
      {"SelectQuery",
       "SELECT DISTINCT Table1.*, Table2.col1, Table2.col2, Table3.col3\r\n"
       "FROM (Table1 LEFT JOIN Table3 ON Table1.col1 = Table3.col1) INNER JOIN Table2 ON (Table3.col1 = "
       "Table2.col1) AND (Table3.col1 = Table2.col2)\r\n"
       "WHERE (((Table2.col2)=\"foo\" Or (Table2.col2) In (\"buzz\",\"bazz\")))\r\nORDER BY Table2.col1;",
       true, true, ""},
      {"UnionQuery",
       "Select Table1.col1, Table1.col2\r\nwhere Table1.col1 = \"foo\"\r\nUNION\r\nSelect Table2.col1, Table2.col2\r\n"
       "UNION ALL\r\nSelect Table3.col1, Table3.col2\r\nwhere Table3.col3 > \"blah\";",
       false, false, "parameter"},
      {"UpdateQuery",
       "PARAMETERS [User Name] Text ( 255 );\r\nUPDATE Table1\r\n"
       "SET Table1.col1 = \"foo\", Table1.col2 = [Table2].[col3], [Table2].[col1] = [User Name]\r\n"
       "WHERE ((([Table2].[col1]) Is Not Null));",
       false, false, "parameters"},
  };
  // The table above is what the file holds: every stored query, word for word.
  auto mdb = access_engine::OpenAccessDatabase(std::string(SCHEMORA_FIXTURES) + "/access/queryTestV2000.mdb");
  auto defs = mdb->GetQueryDefs();
  // The equal count together with finding every stored name in the list shows that neither side
  // has a query the other lacks.
  ASSERT_EQ(defs->Count(), static_cast<int32_t>(std::size(queries)));
  for (int32_t i = 0; i < defs->Count(); ++i) {
    auto def = defs->Item(i);
    auto it =
        std::find_if(std::begin(queries), std::end(queries), [&](const Stored& q) { return def->Name() == q.name; });
    // Fatal, because the next line reads through the iterator and the end of the array has no
    // entry.
    ASSERT_NE(it, std::end(queries)) << def->Name();
    EXPECT_EQ(def->SQL(), it->sql) << def->Name();
  }
  TestDb db;
  // Table4 has col5 for the ALTER TABLE query to drop, and col6 because SQLite does not drop a
  // table's last remaining column. Table5 is left out, as one of the stored queries creates it.
  db.Conn().Exec(
      "CREATE TABLE Table1 (col1 TEXT COLLATE NOCASE, col2 TEXT COLLATE NOCASE, col3 TEXT COLLATE NOCASE);"
      "CREATE TABLE Table2 (col1 TEXT COLLATE NOCASE, col2 TEXT COLLATE NOCASE, col3 TEXT COLLATE NOCASE);"
      "CREATE TABLE Table3 (col1 TEXT COLLATE NOCASE, col2 TEXT COLLATE NOCASE, col3 TEXT COLLATE NOCASE);"
      "CREATE TABLE Table4 (col5 TEXT, col6 TEXT);"
      "INSERT INTO Table1 VALUES ('foo', 'x', 'y'), ('blah', 'q', 'r'), ('zed', 'z', 'z');"
      "INSERT INTO Table2 VALUES ('FOO', 'foo', 'c2'), ('a', 'a', 'c3');"
      "INSERT INTO Table3 VALUES ('Foo', 'd', 'e');");
  // The select query's result, with Jet's names for the clashing columns;
  // its joins and its condition compare text without regard to case.
  auto select = jet::TranslateQuery(queries[6].sql, options);
  ASSERT_TRUE(select.exact) << select.reason;
  EXPECT_EQ(db.ColumnNames(select.sql), (std::vector<std::string>{"Table1.col1", "Table1.col2", "Table1.col3",
                                                                  "Table2.col1", "Table2.col2", "Table3.col3"}));
  // This comes before the loop below, where the stored DELETE removes 'foo' from Table1. Only
  // 'foo' finds a partner in Table3; for 'blah' and 'zed' the LEFT JOIN gives Null, which matches
  // nothing in the inner join. The row from Table2 must match twice, by 'FOO' in col1 and 'foo' in
  // col2.
  EXPECT_EQ(db.Query(select.sql), (Rows{{"foo", "x", "y", "FOO", "foo", "e"}}));
  for (const Stored& q : queries) {
    auto view = jet::TranslateQuery(q.sql, options);
    EXPECT_EQ(view.exact, q.view) << q.name << ": " << view.reason;
    if (!q.view) {
      EXPECT_NE(view.reason.find(q.reasonPart), std::string::npos) << q.name << ": " << view.reason;
    }
    // TranslateStatement takes SELECTs as well, so the select query is the one entry that is exact
    // on both paths.
    auto st = jet::TranslateStatement(q.sql, options);
    EXPECT_EQ(st.exact, q.statement) << q.name << ": " << st.reason;
    // Accepted statements are really run, so a translation that SQLite cannot carry out on these
    // tables fails the test.
    if (st.exact) {
      EXPECT_NO_THROW(db.Conn().Exec(st.sql)) << q.name << ": " << st.sql;
    }
  }
}

// ---- Depth -----------------------------------------------------------------------------

TEST(JetDepth, DeepInputIsRefusedWithAClearErrorNotACrash) {
  // For depth 3 this gives SELECT (((1))) AS x FROM People. Depth is the only thing that varies,
  // so the accepted and the refused cases differ in nothing else.
  auto nested = [](int depth) {
    return "SELECT " + std::string(depth, '(') + "1" + std::string(depth, ')') + " AS x FROM People";
  };
  jet::MapCatalog catalog = jet_test::MakeCatalog();
  jet::Options options{&catalog};
  // The accepted side of the limit: 100 levels must still be translated, so the refusals below
  // cannot come from a ban on nesting as such.
  EXPECT_TRUE(jet::TranslateQuery(nested(100), options).exact);
  for (const std::string& text : {nested(300), nested(100000), "SELECT " + std::string(200000, '-') + "1 FROM People",
                                  "SELECT " +
                                      [] {
                                        std::string s = "1";
                                        // No parentheses are needed for depth: each + takes
                                        // everything before it as its left operand, so the tree
                                        // grows by one level per term although the text is flat.
                                        for (int i = 0; i < 5000; ++i) s += " + 1";
                                        return s;
                                      }() +
                                      " FROM People",
                                  "SELECT 1 FROM People WHERE " +
                                      [] {
                                        std::string s;
                                        // A prefix operator deepens the tree before there is any
                                        // operand to read, so the limit has to act while the
                                        // operators are being taken in, not once the expression is
                                        // complete.
                                        for (int i = 0; i < 100000; ++i) s += "Not ";
                                        return s + "True";
                                      }(),
                                  "SELECT 1 FROM People WHERE id IN " +
                                      [] {
                                        std::string s;
                                        // The subqueries are never closed, so the text is also
                                        // incomplete. The reason must still be the depth, which
                                        // means the limit is met before the end of the text is
                                        // reached.
                                        for (int i = 0; i < 1000; ++i) s += "(SELECT id FROM People WHERE id IN ";
                                        return s;
                                      }()}) {
    auto t = jet::TranslateQuery(text, options);
    // Some of these texts are hundreds of thousands of characters long, so the message shows just
    // the beginning.
    EXPECT_FALSE(t.exact) << text.substr(0, 60);
    EXPECT_NE(t.reason.find("nested more than"), std::string::npos) << t.reason;
  }
  // Wide is fine: a long In list or a long And chain of moderate height.
  std::string list = "SELECT Name FROM People WHERE id In (1";
  // The list has 4999 entries side by side, which adds width but no height.
  for (int i = 2; i < 5000; ++i) list += ", " + std::to_string(i);
  auto wide = jet::TranslateQuery(list + ")", options);
  EXPECT_TRUE(wide.exact) << wide.reason;
  // The column definitions of a CREATE TABLE are read by other code paths than expressions, so
  // deep parentheses are tried there too; any refusal will do.
  auto deep = jet::TranslateStatement("CREATE TABLE t (" + std::string(1000, '(') + ")", options);
  EXPECT_FALSE(deep.exact);
  std::string joins = "SELECT People.id FROM People";
  // Joins written one after another nest to the left like the additions above, so 20000 of them
  // make a tree just as deep, this time in the FROM clause.
  for (int i = 0; i < 20000; ++i) joins += " INNER JOIN Orders AS o" + std::to_string(i) + " ON 1 = 1";
  auto manyJoins = jet::TranslateQuery(joins, options);
  EXPECT_FALSE(manyJoins.exact);
  EXPECT_NE(manyJoins.reason.find("nested more than"), std::string::npos) << manyJoins.reason;
  // A chain just under the limit is translated (the emitter recurses as deep as the tree).
  std::string chain = "SELECT 1";
  // Counting a lone 1 as height one, every added term raises the tree by one, so kMaxTreeHeight -
  // 2 additions come to kMaxTreeHeight - 1. Taking the number from the constant keeps this case
  // near the limit if the limit is changed.
  for (int i = 0; i < jet::kMaxTreeHeight - 2; ++i) chain += " + 1";
  auto tall = jet::TranslateQuery(chain + " AS x FROM People", options);
  EXPECT_TRUE(tall.exact) << tall.reason;
}

}  // namespace
