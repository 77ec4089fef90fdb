// Jet expressions translated and run on a real SQLite file; each expected
// value is what Jet returns for the same expression on the same row.
#include <gtest/gtest.h>

#include "jet/JetTestSupport.h"

namespace {

using jet_test::TestDb;

// Expected values are compared with the text CellText makes of a cell: integers in decimal,
// doubles with %.15g, SQL Null as the word NULL. A Null result and a text result spelled NULL
// therefore look the same here.
struct ExprCase {
  const char* expr;
  int row;               // People.id the expression is evaluated on
  const char* expected;  // Jet's result; NULL for Null, -1/0 for True/False
};

// GoogleTest builds a new fixture object for each test, so each one starts with a fresh database
// file, catalogue and options. A test may change options_ or the tables without touching the next.
class JetExpressions : public ::testing::Test {
 protected:
  // Each expression is wrapped in a one-row SELECT, translated, run and compared as text. A
  // refusal or an SQLite error is recorded and the loop goes on, so one bad case does not hide the
  // ones after it. A wrong row count ends the whole call.
  void Check(const std::vector<ExprCase>& cases) {
    for (const ExprCase& c : cases) {
      // The filter on the primary key leaves one row, so the result is a single cell. For {"[Qty]
      // + 1", 2, "NULL"} the text is SELECT [Qty] + 1 AS r FROM People WHERE id = 2.
      std::string jetSql = std::string("SELECT ") + c.expr + " AS r FROM People WHERE id = " + std::to_string(c.row);
      jet::Translation t = jet::TranslateQuery(jetSql, options_);
      // The SQL is run after an exact translation and not otherwise; a refusal has a reason in
      // place of usable SQL, and the reason goes into the failure message.
      if (!t.exact) {
        ADD_FAILURE() << c.expr << ": refused: " << t.reason;
        continue;
      }
      jet_test::Rows rows;
      // Caught here so that the message can show the Jet expression beside the SQL made from it;
      // an exception that left Check would end the test without either.
      try {
        rows = db_.Query(t.sql);
      } catch (const std::exception& e) {
        ADD_FAILURE() << c.expr << ": SQLite refused " << t.sql << ": " << e.what();
        continue;
      }
      // This has to be fatal, because the next line reads rows[0][0], which does not exist in an
      // empty result.
      ASSERT_EQ(rows.size(), 1u) << c.expr;
      EXPECT_EQ(rows[0][0], c.expected) << c.expr << " on row " << c.row << "\n  as " << t.sql;
    }
  }
  TestDb db_;
  jet::MapCatalog catalog_ = jet_test::MakeCatalog();
  // The options get the address of catalog_, not a copy, so the two members must live together in
  // the fixture.
  jet::Options options_{&catalog_};
};

TEST_F(JetExpressions, ConcatenationTreatsNullAsEmptyButPlusPropagatesIt) {
  // The IIf cases have a type known only per row. Row 3 has Qty 7, so IIf gives "x" and + joins it
  // to "y"; row 1 has Qty 5, which is not above 5, so IIf gives 1 and + adds 2 to make 3. The
  // numbers turned into text follow Jet's spelling, so 1E+20 keeps its capital E, unlike a double
  // printed by CellText.
  Check({
      {R"j([Name] & " (" & [City] & ")")j", 1, "Alice (Oslo)"},
      {R"j([Name] & " (" & [City] & ")")j", 2, "bob ()"},
      {"[Name] & [City]", 3, "Bergen"},
      {"[City] & [Qty]", 2, "NULL"},  // Null & Null is Null
      {"Null & Null", 1, "NULL"},
      {R"j("a" & Null)j", 1, "a"},
      {R"j([Name] + "!")j", 1, "Alice!"},
      {R"j([Name] + "!")j", 3, "NULL"},
      {"[Name] & 5", 1, "Alice5"},
      {R"j([Score] & "")j", 1, "12.5"},
      {R"j([Qty] & "")j", 4, "-3"},
      {R"j(0.1 & "")j", 1, "0.1"},
      {R"j(1E+20 & "")j", 1, "1E+20"},
      {"[Qty] + 1", 1, "6"},
      {"[Qty] + 1", 2, "NULL"},
      {"5 + Null", 1, "NULL"},
      {R"j(IIf([Qty] > 5, "x", 1) + "y")j", 3, "xy"},  // text + text at run time
      {R"j(IIf([Qty] > 5, "x", 1) + 2)j", 1, "3"},
      // Unary + gives its operand back unchanged: text stays text, so a
      // following + still joins texts; Null stays Null.
      {"+[Name]", 1, "Alice"},
      {"+[City]", 2, "NULL"},
      {R"j(+"12" + "3")j", 1, "123"},
      {R"j("(" + +[City] + ")")j", 1, "(Oslo)"},
      {R"j("(" + +[City] + ")")j", 2, "NULL"},
      {"+[Born]", 1, "1990-03-15 00:00:00"},
      {"+[Born] + 1", 1, "1990-03-16 00:00:00"},
      {"+[Qty] + 1", 1, "6"},
      {"+Null", 1, "NULL"},
  });
}

// Row 3 has no Name, Born or Score; row 2 no City, Qty or Note. Jet
// propagates Null through each of these (where Jet raises "Invalid use of
// Null" instead, see docs/jet-sql.md, the case is not listed).
TEST_F(JetExpressions, NullGoesThroughEveryOperatorAndFunction) {
  std::vector<ExprCase> cases;
  // These run on row 2. A few get their Null indirectly: IIf takes its last argument because Null
  // > 0 does not count as true, Switch finds no true condition, Nz falls back to the Null it is
  // given, and & gives Null because both of its operands are Null.
  for (const char* e : {"[Qty] + 1",
                        "[Qty] - 1",
                        "[Qty] * 2",
                        "[Qty] / 2",
                        "[Qty] \\ 2",
                        "[Qty] Mod 2",
                        "[Qty] ^ 2",
                        "-[Qty]",
                        "Not [Qty]",
                        "[City] + \"x\"",
                        "[City] = \"x\"",
                        "[City] <> \"x\"",
                        "[Qty] < 1",
                        "[City] Like \"*\"",
                        "[City] In (\"a\")",
                        "[Qty] Between 1 And 2",
                        "[City] & [Note]",
                        "Len([City])",
                        "Left([City], 1)",
                        "Right([City], 1)",
                        "Mid([City], 1, 1)",
                        "InStr([City], \"a\")",
                        "InStr(\"a\", [City])",
                        "UCase([City])",
                        "LCase([City])",
                        "Trim([City])",
                        "LTrim([City])",
                        "RTrim([City])",
                        "Int([Qty])",
                        "Fix([Qty])",
                        "Abs([Qty])",
                        "Sgn([Qty])",
                        "Round([Qty])",
                        "CDbl([Qty])",
                        "CStr([Qty])",
                        "Str([Qty])",
                        "Format([Qty], \"0\")",
                        "Nz([Qty], Null)",
                        "IIf([Qty] > 0, [Qty], Null)",
                        "Switch([Qty] > 0, 1)",
                        "DateAdd(\"d\", [Qty], #1/1/2020#)"})
    cases.push_back({e, 2, "NULL"});
  // The same check for row 3, mostly on dates. [Score] & Null belongs here because & gives Null
  // when both sides are Null; with a Name or a number on one side it would give that side's text.
  for (const char* e : {"[Born] + 1",
                        "[Born] - 1",
                        "[Born] - #1/1/2000#",
                        "[Born] = #1/1/2000#",
                        "[Born] > 0",
                        "Year([Born])",
                        "Month([Born])",
                        "Day([Born])",
                        "Hour([Born])",
                        "Minute([Born])",
                        "Second([Born])",
                        "Weekday([Born])",
                        "DateAdd(\"m\", 1, [Born])",
                        "DateAdd(\"h\", 1, [Born])",
                        "DateDiff(\"d\", [Born], #1/1/2000#)",
                        "DateDiff(\"m\", #1/1/2000#, [Born])",
                        "DateDiff(\"ww\", [Born], #1/1/2000#)",
                        "DatePart(\"ww\", [Born])",
                        "DatePart(\"q\", [Born])",
                        "Format([Born], \"yyyy-mm-dd\")",
                        "CDbl([Born])",
                        "CDate([Score])",
                        "CCur([Score])",
                        "CBool([Score])",
                        "Round([Score], 2)",
                        "[Score] & Null",
                        "Len([Name])"})
    cases.push_back({e, 3, "NULL"});
  Check(cases);
}

// True is -1, a number with all bits set, which is why one bitwise Not serves both kinds of
// operand: Not -1 is 0, Not 0 is -1 and Not 5 is -6. SQLite's own comparisons give 1 for true, so
// a translation that passed them through unchanged would fail on "1 = 1".
TEST_F(JetExpressions, ComparisonsIgnoreCaseAndTrueIsMinusOne) {
  // Null is an unknown truth value: False And Null is 0 and True Or Null is -1 because the known
  // side decides, while True And Null stays Null. Imp behaves as (Not a) Or b, so True Imp Null is
  // Null and False Imp Null is -1. #1/1/1900# is serial number 2, hence greater than 1.
  Check({
      {R"j([Name] = "ALICE")j", 1, "-1"},
      {R"j([Name] = "Closed")j", 1, "0"},  // a string, not a column named Closed
      {R"j([Name] = "x")j", 3, "NULL"},
      {R"j("a" < "B")j", 1, "-1"},
      {R"j([City] = "OSLO")j", 4, "-1"},
      {"[Active] = True", 1, "-1"},
      {"[Active] = True", 2, "0"},
      {"[Active] = Yes", 5, "-1"},
      {"[Active] = Off", 2, "-1"},
      {"True", 1, "-1"},
      {"1 = 1", 1, "-1"},
      {"Not [Active]", 2, "-1"},
      {"Not [Active]", 1, "0"},
      {"Not 5", 1, "-6"},  // bitwise on numbers
      {"[Active] And [Name] Is Null", 3, "-1"},
      {"Null = Null", 1, "NULL"},
      {"True And Null", 1, "NULL"},
      {"False And Null", 1, "0"},
      {"True Or Null", 1, "-1"},
      {"True Xor False", 1, "-1"},
      {"True Eqv True", 1, "-1"},
      {"True Imp Null", 1, "NULL"},
      {"False Imp Null", 1, "-1"},
      {"#1/1/1900# > 1", 1, "-1"},  // a date against its serial number
      {"[Born] < #1/1/1991#", 1, "-1"},
      {"[Born] = #2/29/2020 11:59:59 PM#", 4, "-1"},
  });
}

// SQLite's LIKE has % and _ as wildcards, and its GLOB is case-sensitive and reads [^...] as a
// negated set. Jet's Like differs from both, so these cases hold the translation to the points
// where passing a pattern through would go wrong.
TEST_F(JetExpressions, LikeWildcardsAreJetsAndIgnoreCase) {
  // In Jet ? is one character, # one digit, * any run, and [!...] a negated set; inside brackets *
  // and ^ stand for themselves. Note is '12' on row 4, so "##" matches and "#" does not, since the
  // pattern must cover the whole text. A number is matched by its text: Qty -3 fits "-#".
  Check({
      {R"j([Name] Like "a*")j", 1, "-1"},     {R"j([Name] Like "a*")j", 5, "-1"},
      {R"j([Name] Like "a*")j", 2, "0"},      {R"j([Name] Like "a*")j", 3, "NULL"},
      {R"j([Name] Not Like "a*")j", 2, "-1"}, {R"j([Name] Like "?ora")j", 4, "-1"},
      {R"j([Name] Like "[BC]*")j", 2, "-1"},  {R"j([Name] Like "[BC]*")j", 4, "-1"},
      {R"j([Name] Like "[!BC]*")j", 1, "-1"}, {R"j([Name] Like "[!BC]*")j", 2, "0"},
      {R"j([Name] Like "[a-c]*")j", 4, "-1"}, {R"j([Note] Like "##")j", 4, "-1"},
      {R"j([Note] Like "#")j", 4, "0"},       {R"j([Note] Like "x[ ]y")j", 5, "-1"},
      {R"j("a*b" Like "a[*]b")j", 1, "-1"},   {R"j("axb" Like "a[*]b")j", 1, "0"},
      {R"j("50%" Like "50%")j", 1, "-1"},  // % and _ are not wildcards in Jet
      {R"j("500" Like "50%")j", 1, "0"},      {R"j("abc" Like "a_c")j", 1, "0"},
      {R"j("^" Like "[^]")j", 1, "-1"},       {R"j("a" Like "[^]")j", 1, "0"},
      {R"j("-" Like "[a-]")j", 1, "-1"},      {R"j("]" Like "]")j", 1, "-1"},
      {R"j([Qty] Like "-#")j", 4, "-1"},
  });
}

TEST_F(JetExpressions, IsNullInAndBetween) {
  // Both ends of Between belong to the range, and text is compared without regard to case, so
  // 'Alice' lies between "a" and "b". A Null on the left of In or Between gives Null, not False;
  // Is Null and Is Not Null are the ones that answer -1 or 0 for it.
  Check({
      {"[City] Is Null", 2, "-1"},
      {"[City] Is Not Null", 2, "0"},
      {R"j([City] In ("OSLO", "Rome"))j", 4, "-1"},
      {R"j([City] In ("OSLO", "Rome"))j", 2, "NULL"},
      {R"j([City] Not In ("OSLO", "Rome"))j", 3, "-1"},
      {"[Qty] Not In (1, 2)", 1, "-1"},
      {"[Qty] Between 1 And 6", 1, "-1"},
      {"[Qty] Between 1 And 6", 2, "NULL"},
      {"[Qty] Not Between 1 And 6", 3, "-1"},
      {"[Born] Between #1/1/1990# And #12/31/1990#", 1, "-1"},
      {R"j([Name] Between "a" And "b")j", 1, "-1"},
  });
}

TEST_F(JetExpressions, ArithmeticRoundsLikeJet) {
  // ^ binds tighter than the unary minus, so -2 ^ 2 is -(2 ^ 2) = -4. A Null base stays Null even
  // to the power 0, where a shortcut that answers 1 would be wrong.
  Check({
      {"7 / 2", 1, "3.5"},
      {"7 \\ 2", 1, "3"},
      {"7.5 \\ 2", 1, "4"},  // 7.5 rounds to 8 before dividing
      {"6.5 \\ 2", 1, "3"},  // 6.5 rounds to 6
      {"-7 \\ 2", 1, "-3"},
      {"7 Mod 3", 1, "1"},
      {"-7 Mod 3", 1, "-1"},
      {"7.5 Mod 3", 1, "2"},
      {"2 ^ 8", 1, "256"},
      {"2 ^ -1", 1, "0.5"},
      {"-2 ^ 2", 1, "-4"},
      {"[Qty] ^ 0", 2, "NULL"},
      {"[Qty] * 2", 2, "NULL"},
      {"[Qty] \\ 2", 2, "NULL"},
      {"-[Score]", 4, "2.5"},
  });
}

// A tie goes to the even neighbour: 12.5 becomes 12 and 13.5 becomes 14, on both sides of zero.
// The values 0.125 and 0.375 are exact in binary, so they are real ties at two places and give
// 0.12 and 0.38. Int goes down and Fix goes towards zero, which shows on -2.5: -3 against -2.
TEST_F(JetExpressions, ConversionsUseBankersRounding) {
  // In a date's serial number the whole part counts days from 1899-12-30 and the fraction is the
  // time of day, counted forward even when the number is negative. So -1.25 is 12/29 at 06:00, not
  // 18:00, and -0.25 is the same moment as 0.25. Whole values too large for a 64-bit integer, such
  // as 1E+20, have to stay doubles, and CellText prints them as 1e+20.
  Check({
      {"CInt(12.5)", 1, "12"},
      {"CInt(13.5)", 1, "14"},
      {"CInt(-12.5)", 1, "-12"},
      {"CInt(-13.5)", 1, "-14"},
      {"CInt(12.6)", 1, "13"},
      {"CLng([Score])", 1, "12"},
      {"CLng([Score])", 2, "14"},
      {"CLng([Score])", 4, "-2"},
      {"Round(2.5)", 1, "2"},
      {"Round(3.5)", 1, "4"},
      {"Round(-2.5)", 1, "-2"},
      {"Round(2.4)", 1, "2"},
      {"Round(0.125, 2)", 1, "0.12"},
      {"Round(0.375, 2)", 1, "0.38"},
      {"Round([Qty], 2)", 1, "5"},
      {"Int(-2.5)", 1, "-3"},
      {"Fix(-2.5)", 1, "-2"},
      {"Int(2.5)", 1, "2"},
      {"Int(-3)", 1, "-3"},
      {"Int(1E+20)", 1, "1e+20"},
      {"Round(-1E+19)", 1, "-1e+19"},
      {"Int([Score])", 3, "NULL"},
      {"Abs(-2.5)", 1, "2.5"},
      {"Sgn(-2.5)", 1, "-1"},
      {"Sgn(0)", 1, "0"},
      {"Sgn([Qty])", 2, "NULL"},
      {"CDbl(5)", 1, "5"},
      {"CDbl(#1/1/1900#)", 1, "2"},
      {"CDbl(#12/29/1899 6:00#)", 1, "-1.25"},
      {"CDbl(#12/30/1899 18:00#)", 1, "0.75"},
      {"CDate(2.5)", 1, "1900-01-01 12:00:00"},
      {"CDate(-1.25)", 1, "1899-12-29 06:00:00"},
      {"CDate(-0.25)", 1, "1899-12-30 06:00:00"},
      {"CBool(5)", 1, "-1"},
      {"CBool(0)", 1, "0"},
      {"CBool([Qty])", 2, "NULL"},
      {"CCur(1.23456)", 1, "1.2346"},
      {"CStr(0.1)", 1, "0.1"},
      {"CStr([Qty])", 1, "5"},
      {"CStr([Qty])", 2, "NULL"},
      {"Str(5)", 1, " 5"},
      {"Str(-5)", 1, "-5"},
      {"Str([Score])", 1, " 12.5"},
  });
}

// Positions count from 1 and InStr ignores case, so "LI" is found at 2 in Alice; 0 means not
// found, and Null means there was no text to search. Right with a length beyond the text returns
// all of it.
TEST_F(JetExpressions, TextFunctions) {
  // Switch returns the value after its first true condition: with Qty 5 the test > 6 fails and > 4
  // holds, giving "b". With Qty Null neither holds and the result is Null, while IIf has an else
  // part to fall back on. Len of a number counts its text, so -3 has length 2.
  Check({
      {R"j(IIf([Qty] > 5, "big", "small"))j", 1, "small"},
      {R"j(IIf([Qty] > 5, "big", "small"))j", 3, "big"},
      {R"j(IIf([Qty] > 5, "big", "small"))j", 2, "small"},  // Null counts as False
      {"Nz([Qty], 0)", 2, "0"},
      {"Nz([City])", 2, ""},
      {"Nz([City], \"?\")", 1, "Oslo"},
      {"IsNull([City])", 2, "-1"},
      {"IsNull([City])", 1, "0"},
      {"Len([Name])", 1, "5"},
      {"Len([Name])", 3, "NULL"},
      {"Len([Qty])", 4, "2"},
      {"Left([Name], 3)", 1, "Ali"},
      {"Left([Name], 2)", 3, "NULL"},
      {"Right([Name], 3)", 1, "ice"},
      {"Right([Name], 10)", 1, "Alice"},
      {"Right([Name], 0)", 1, ""},
      {"Mid([Name], 2, 3)", 1, "lic"},
      {"Mid([Name], 2)", 1, "lice"},
      {R"j(InStr([Name], "LI"))j", 1, "2"},
      {R"j(InStr([Name], "z"))j", 1, "0"},
      {R"j(InStr([City], "a"))j", 2, "NULL"},
      {"UCase([Name])", 2, "BOB"},
      {"LCase([Name])", 5, "albert"},
      {"UCase([Name])", 3, "NULL"},
      {R"j(Trim("  a b  "))j", 1, "a b"},
      {R"j(LTrim("  a "))j", 1, "a "},
      {R"j(RTrim(" a  "))j", 1, " a"},
      {R"j("[" & Space(3) & "]")j", 1, "[   ]"},
      {R"j(Switch([Qty] > 6, "a", [Qty] > 4, "b"))j", 1, "b"},
      {R"j(Switch([Qty] > 6, "a", [Qty] > 4, "b"))j", 2, "NULL"},
      {"Chr(65)", 1, "A"},
  });
}

// DateAdd by months, quarters or years keeps the day where it can and otherwise takes the last day
// of the target month: 11/30/2020 plus a quarter gives 2021-02-28. DateSerial does the opposite
// and carries the excess over, so February 30, 2020 is March 1 and day 0 is the last day of the
// month before.
TEST_F(JetExpressions, DateLiteralsAndArithmeticAcrossMonthEndsAndLeapDays) {
  // DateDiff counts boundaries crossed, not time elapsed: 10:59 to 11:01 is one hour, and
  // 12/31/2019 to 1/1/2020 one year. "ww" counts the Sundays passed, so Saturday 1/4/2020 to
  // Sunday 1/5/2020 gives 1, while "w" counts spans of seven days. In Format, m means minutes next
  // to h or s and months elsewhere, and a backslash makes the next character literal.
  Check({
      {"#3/15/1990#", 1, "1990-03-15 00:00:00"},
      {"#1990-03-15 10:30:00#", 1, "1990-03-15 10:30:00"},
      {"#10:30 PM#", 1, "1899-12-30 22:30:00"},
      {"#2/29/2020#", 1, "2020-02-29 00:00:00"},
      {"#3/15/90#", 1, "1990-03-15 00:00:00"},
      {"[Born] + 1", 4, "2020-03-01 23:59:59"},
      {"[Born] + 1", 3, "NULL"},
      {"#3/1/2020# - 1", 1, "2020-02-29 00:00:00"},
      {"#3/1/2020# - #2/1/2020#", 1, "29"},
      {"#1/1/2020 12:00# + 0.5", 1, "2020-01-02 00:00:00"},
      {"[Born] - 1", 5, "1899-12-28 06:00:00"},
      // Jet's serial for 12/29/1899 06:00 is -1.25; adding 2 gives 0.75
      {"[Born] + 2", 5, "1899-12-30 18:00:00"},
      {R"j(DateAdd("m", 1, #1/31/2020#))j", 1, "2020-02-29 00:00:00"},
      {R"j(DateAdd("m", 1, #1/31/2021#))j", 1, "2021-02-28 00:00:00"},
      {R"j(DateAdd("yyyy", 1, #2/29/2020#))j", 1, "2021-02-28 00:00:00"},
      {R"j(DateAdd("q", 1, #11/30/2020#))j", 1, "2021-02-28 00:00:00"},
      {R"j(DateAdd("m", -1, #3/31/2020 10:15:00#))j", 1, "2020-02-29 10:15:00"},
      {R"j(DateAdd("d", 1, #2/28/2020#))j", 1, "2020-02-29 00:00:00"},
      {R"j(DateAdd("d", 1, [Born]))j", 4, "2020-03-01 23:59:59"},
      {R"j(DateAdd("h", 1, [Born]))j", 4, "2020-03-01 00:59:59"},
      {R"j(DateAdd("s", 1, [Born]))j", 4, "2020-03-01 00:00:00"},
      {R"j(DateAdd("ww", 1, #12/28/2020#))j", 1, "2021-01-04 00:00:00"},
      {R"j(DateAdd("d", [Qty], [Born]))j", 2, "NULL"},
      {R"j(DateAdd("m", 1, [Born]))j", 3, "NULL"},
      {R"j(DateDiff("d", #1/31/2020 23:00#, #2/1/2020 01:00#))j", 1, "1"},
      {R"j(DateDiff("d", #2/1/2020#, #1/31/2020#))j", 1, "-1"},
      {R"j(DateDiff("m", #1/31/2020#, #2/1/2020#))j", 1, "1"},
      {R"j(DateDiff("yyyy", #12/31/2019#, #1/1/2020#))j", 1, "1"},
      {R"j(DateDiff("q", #3/31/2020#, #4/1/2020#))j", 1, "1"},
      {R"j(DateDiff("h", #1/1/2020 10:59#, #1/1/2020 11:01#))j", 1, "1"},
      {R"j(DateDiff("n", #1/1/2020 10:59:59#, #1/1/2020 11:00:00#))j", 1, "1"},
      {R"j(DateDiff("s", #1/1/2020#, #1/1/2020 00:01:00#))j", 1, "60"},
      {R"j(DateDiff("ww", #1/4/2020#, #1/5/2020#))j", 1, "1"},
      {R"j(DateDiff("w", #1/1/2020#, #1/15/2020#))j", 1, "2"},
      {R"j(DateDiff("d", [Born], #3/1/2020#))j", 4, "1"},
      {R"j(DatePart("q", #5/15/2020#))j", 1, "2"},
      {R"j(DatePart("y", #12/31/2020#))j", 1, "366"},
      {R"j(DatePart("w", #1/5/2020#))j", 1, "1"},
      {R"j(DatePart("ww", #1/4/2020#))j", 1, "1"},
      {R"j(DatePart("ww", #1/5/2020#))j", 1, "2"},
      {"Year([Born])", 1, "1990"},
      {"Year([Born])", 3, "NULL"},
      {"Month([Born])", 4, "2"},
      {"Day([Born])", 4, "29"},
      {"Hour([Born])", 2, "10"},
      {"Minute([Born])", 2, "30"},
      {"Second([Born])", 4, "59"},
      {"Weekday(#1/5/2020#)", 1, "1"},
      {"Weekday(#1/6/2020#, 2)", 1, "1"},
      {"DateSerial(2020, 2, 30)", 1, "2020-03-01 00:00:00"},
      {"DateSerial(2020, 13, 1)", 1, "2021-01-01 00:00:00"},
      {"DateSerial(2020, 1, 0)", 1, "2019-12-31 00:00:00"},
      {"DateSerial(2020, 0, 1)", 1, "2019-12-01 00:00:00"},
      {"DateSerial(20, 1, 1)", 1, "2020-01-01 00:00:00"},
      {"DateSerial(99, 1, 1)", 1, "1999-01-01 00:00:00"},
      {"DateSerial([Qty], 1, 1)", 2, "NULL"},
      {R"j(Format(#3/5/2020 14:07:09#, "yyyy-mm-dd hh:nn:ss"))j", 1, "2020-03-05 14:07:09"},
      {R"j(Format(#3/5/2020#, "m/d/yy"))j", 1, "3/5/20"},
      {R"j(Format([Born], "dd.mm.yyyy"))j", 1, "15.03.1990"},
      {R"j(Format(#3/5/2020 14:07:09#, "h:mm"))j", 1, "14:07"},
      {R"j(Format([Born], "yyyy"))j", 3, "NULL"},
      {R"j(Format(#3/5/2020 14:07:09#, "mm:ss"))j", 1, "07:09"},
      {R"j(Format(#3/5/2020 14:07:09#, "d-m hh\hnn"))j", 1, "5-3 14h07"},
      {R"j(Format(5, "0.00"))j", 1, "5.00"},
      {R"j(Format([Qty], "0"))j", 4, "-3"},
  });
}

// The values depend on the clock, so the test checks their shape: 19 characters is the length of
// 'YYYY-MM-DD HH:MM:SS'.
TEST_F(JetExpressions, CurrentDateIsTextAtMidnight) {
  auto t = jet::TranslateQuery("SELECT Date() AS d, Now() AS n, Time() AS t FROM People WHERE id = 1", options_);
  ASSERT_TRUE(t.exact) << t.reason;
  auto rows = db_.Query(t.sql);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][0].size(), 19u);
  // The date takes the first ten characters, so this is the rest of the cell: Date() must store a
  // midnight and not the bare day, or it would not compare equal to dates stored with a time.
  EXPECT_EQ(rows[0][0].substr(10), " 00:00:00");
  EXPECT_EQ(rows[0][1].size(), 19u);
  // A time without a date lies on day zero of Jet's calendar, which is 1899-12-30.
  EXPECT_EQ(rows[0][2].substr(0, 11), "1899-12-30 ");
}

TEST_F(JetExpressions, FractionsBecomeTextWithTheLocalesDecimalSeparator) {
  // The cases cover the ways a fraction becomes text: by &, by CStr and by Format, which follow
  // the separator, and by Str, which does not. The whole number 5 has no separator to change.
  options_.decimalSeparator = ",";
  Check({
      {R"j([Score] & "")j", 1, "12,5"},
      {"CStr([Score])", 4, "-2,5"},
      {"Str([Score])", 1, " 12.5"},  // Str always writes a point
      {R"j(Format(5, "0.00"))j", 1, "5,00"},
      {R"j([Qty] & "")j", 1, "5"},
  });
  options_.decimalSeparator = "";
  // Both expressions have to write a fraction as text, so both must now be refused; nothing is run
  // on the database.
  for (const char* e : {"[Score] & \"\"", "Format(5, \"0.00\")"})
    EXPECT_FALSE(jet::TranslateQuery(std::string("SELECT ") + e + " FROM People", options_).exact) << e;
}

// Each construct Jet reads differently from anything SQLite's built-ins can
// say exactly is refused, with a reason that names it.
TEST_F(JetExpressions, RefusesWhatCannotBeExact) {
  // The reason is matched by a part of it, so its wording may change as long as it still names the
  // cause.
  struct Refusal {
    const char* expr;
    const char* reasonPart;
  };
  // Several cases are near neighbours of accepted ones and mark where the limit runs: 2 ^ 8 is
  // translated, but 2.5 ^ 2 and 2 ^ [Qty] are not. Unary + leaves text as text, so +[Name] + 1 is
  // refused for the same binary + as [Name] + 1. A bare unknown name such as [Missing] counts as a
  // parameter, whereas one qualified by a known table is reported as not a field.
  const Refusal cases[] = {
      {R"j(Val("12"))j", "Val"},
      {"Foo(1)", "unknown function Foo"},
      {"Sqr(4)", "unknown function Sqr"},
      {"[Forms]![Main]![Box]", "form"},
      {"[Name] + 1", "operator +"},
      {"-[Name]", "sign - applied to text"},
      {"+[Name] + 1", "operator +"},
      {R"j([Name] + [Born])j", "operator +"},
      {R"j([Born] & "")j", "date"},
      {R"j([Active] & "")j", "Yes/No"},
      {"[Name] Like [City]", "pattern"},
      {"[Name] = 5", "comparing text"},
      {R"j([Born] = "1/1/2020")j", "comparing"},
      {"2.5 ^ 2", "power"},
      {"2 ^ [Qty]", "power"},
      {"[Qty] And 1", "bitwise"},
      {"First([Name])", "order"},
      {"Count(DISTINCT [Name])", "not Jet SQL"},
      {"StDev([Score])", "StDev"},
      {R"j(Format([Born], "Long Date"))j", "Format"},
      {R"j(Format([Score], "0.00"))j", "Format"},
      {R"j(DateAdd("m", 1.5, [Born]))j", "whole"},
      {R"j(DateAdd("x", 1, [Born]))j", "interval"},
      {R"j(DateDiff("ww", [Born], [Born], 2))j", "first day"},
      {"[Qty] Between 10 And 1", "Between"},
      {"[Qty] Between [Qty] And 10", "Between"},
      {R"j(InStr(2, [Name], "a"))j", "InStr"},
      {"#2/30/2021#", "date literal"},
      {"#15-Mar-1990#", "date literal"},
      {"[Missing]", "parameter"},
      {"[People].[Missing]", "not a field"},
      {R"j([Name] Like "[a-Z]")j", "range"},
      {R"j([Name] Like "[0-z]")j", "range"},
      {R"j([Name] Like "[]a]")j", "empty"},
      {"CInt([Name])", "locale"},
      {"CDate([Name])", "locale"},
      {"Year([Name])", "not a date"},
      {"Not [Score]", "Not"},
      {"Len([Born])", "date"},
      {"[Score] Like \"1*\"", "Like"},
      {"Chr(200)", "code page"},
      {"Round([Score], [Qty])", "Round"},
      {R"j([Name] = "a)j", "closing quote"},
      {"[Name] = ", "expected an expression"},
      {"[Name] | 1", "not Jet SQL"},
  };
  // The expressions are translated without being run, and the failure message shows the SQL that
  // should not have been produced.
  for (const Refusal& c : cases) {
    auto t = jet::TranslateQuery(std::string("SELECT ") + c.expr + " AS r FROM People", options_);
    EXPECT_FALSE(t.exact) << c.expr << " gave " << t.sql;
    EXPECT_NE(t.reason.find(c.reasonPart), std::string::npos) << c.expr << ": " << t.reason;
  }
}

// ---- Defaults and validation rules ------------------------------------------------

struct DefaultCase {
  // The default as Jet stores it, with or without a leading equals sign; the cases use both forms.
  const char* text;
  // The column's type takes part in the result: the text 1.5 is stored as 1.5 in a Real column, as
  // 2 in an Int column and as the text "1.5" in a Text column.
  jet::Type type;
  const char* stored;  // what a row given no value holds; nullptr: refused
};

// The declared name decides SQLite's column affinity. BOOLEAN and DATETIME get NUMERIC affinity,
// which leaves a date text alone because it does not read as a number, while VARCHAR turns a
// number into text.
const char* Declared(jet::Type t) {
  switch (t) {
    case jet::Type::Bool:
      return "BOOLEAN";
    case jet::Type::Int:
      return "INTEGER";
    case jet::Type::Real:
      return "DOUBLE";
    case jet::Type::Date:
      return "DATETIME";
    // Text and every type without a case of its own get a text column that compares without regard
    // to case.
    default:
      return "VARCHAR(50) COLLATE NOCASE";
  }
}

// Each default becomes the DEFAULT of a real column; a row inserted
// without a value shows what it stores.
TEST(JetDefaults, BecomeDefaultsThatStoreWhatJetStores) {
  using jet::Type;
  // The rounding cases come in a pair, since 1.5 to 2 alone would also fit rounding half up; 2.5
  // to 2 shows that halves go to the even number. A doubled quote inside a quoted text stands for
  // one quote.
  const DefaultCase cases[] = {
      {"=No", Type::Bool, "0"},
      {"Yes", Type::Bool, "-1"},
      {"=True", Type::Bool, "-1"},
      {"=\"abc\"", Type::Text, "abc"},
      {"'it''s'", Type::Text, "it's"},
      {"0", Type::Int, "0"},
      {"=-5", Type::Int, "-5"},
      {"1.5", Type::Real, "1.5"},
      {"1.5", Type::Int, "2"},
      {"2.5", Type::Int, "2"},
      {"=5", Type::Text, "5"},
      {"=Null", Type::Int, "NULL"},
      {"=#1/2/2020#", Type::Date, "2020-01-02 00:00:00"},
      {"=\"a\" & \"b\"", Type::Text, "ab"},
      {"=DateSerial(2020, 2, 30)", Type::Date, "2020-03-01 00:00:00"},
      {"=[Other]", Type::Int, nullptr},
      {"=\"1/2/2020\"", Type::Date, nullptr},
      {"=1.5", Type::Text, "1.5"},
      {"=Date()", Type::Text, nullptr},
      {"=Foo()", Type::Int, nullptr},
      {"=(SELECT 1)", Type::Int, nullptr},
      {"=", Type::Int, nullptr},
      // SQLite takes an aggregate as a default and then fails every insert.
      {"Count(*)", Type::Int, nullptr},
      {"=Max(1) + 1", Type::Int, nullptr},
  };
  for (const DefaultCase& c : cases) {
    auto t = jet::TranslateDefault(c.text, c.type);
    // A refused default must also give a reason. There is no SQL to try, so the case ends here.
    if (!c.stored) {
      EXPECT_FALSE(t.exact) << c.text << " gave " << t.sql;
      EXPECT_FALSE(t.reason.empty()) << c.text;
      continue;
    }
    ASSERT_TRUE(t.exact) << c.text << ": " << t.reason;
    // A new database for each case lets every case create its own table d.
    jet_test::TestDb db;
    // The translated text follows DEFAULT with nothing put around it, so it must already be in a
    // form SQLite takes there: a literal, or an expression in its own parentheses. Column y exists
    // so that an INSERT can name a column and leave x to its default.
    db.Conn().Exec(std::string("CREATE TABLE d (x ") + Declared(c.type) + " DEFAULT " + t.sql + ", y)");
    db.Conn().Exec("INSERT INTO d (y) VALUES (1)");
    EXPECT_EQ(db.Query("SELECT x FROM d"), (jet_test::Rows{{c.stored}})) << c.text << " as " << t.sql;
  }
  // Blank text means the column has no default: an exact translation with empty SQL, not a
  // refusal.
  auto empty = jet::TranslateDefault("  ", Type::Int);
  EXPECT_TRUE(empty.exact);
  EXPECT_EQ(empty.sql, "");
  // The current date and time, in the stored form.
  jet_test::TestDb db;
  db.Conn().Exec("CREATE TABLE d (a DATETIME DEFAULT " + jet::TranslateDefault("=Date()", Type::Date).sql +
                 ", b DATETIME DEFAULT " + jet::TranslateDefault("Now()", Type::Date).sql + ", y)");
  db.Conn().Exec("INSERT INTO d (y) VALUES (1)");
  // The comparison runs inside the database on values stored by a single INSERT, so the test needs
  // no clock of its own: the Date() default must be the day of the Now() default, at midnight.
  auto row = db.Query("SELECT a, b, a = date(b) || ' 00:00:00' FROM d");
  ASSERT_EQ(row.size(), 1u);
  EXPECT_EQ(row[0][0].size(), 19u);
  EXPECT_EQ(row[0][1].size(), 19u);
  EXPECT_EQ(row[0][2], "1");
}

// A rule is judged by what the finished CHECK does with real values, not by the text of its SQL.
struct RuleCase {
  const char* rule;
  jet::Type type;
  std::vector<const char*> accepted;  // SQL literals the CHECK lets in
  std::vector<const char*> refused;
};

// Each rule becomes a CHECK on a real table; values are inserted to see
// which the database lets in.
TEST(JetRules, BecomeChecksThatAcceptWhatJetAccepts) {
  using jet::Type;
  // A comparison without a left side applies to the field itself, so ">= 0 And <= 10" tests the
  // field twice. NULL gets past "> 0" because a CHECK rejects a row when its result is false, and
  // a comparison with NULL is NULL. Rules that should keep NULL out have to say so, as "Is Not
  // Null" does.
  const RuleCase cases[] = {
      {R"j(Like "A*" Or Is Null)j", Type::Text, {"'Anna'", "'anna'", "NULL"}, {"'Bob'", "''"}},
      {"> 0", Type::Int, {"1", "NULL"}, {"0", "-1"}},
      {">= 0 And <= 10", Type::Int, {"0", "10"}, {"11", "-1"}},
      {"Between 1 And 10", Type::Int, {"1", "10"}, {"0", "11"}},
      {R"j(In ("a","b"))j", Type::Text, {"'a'", "'B'"}, {"'c'"}},
      {R"j(Not In ("a","b"))j", Type::Text, {"'c'"}, {"'A'"}},
      {"Is Not Null", Type::Text, {"''"}, {"NULL"}},
      {R"j(<> "x")j", Type::Text, {"'y'"}, {"'X'"}},
      {"< #1/1/2000#", Type::Date, {"'1999-12-31 23:59:59'"}, {"'2000-01-01 00:00:00'"}},
      {"Len([F]) <= 3", Type::Text, {"'abc'"}, {"'abcd'"}},
      {"= True Or = False", Type::Bool, {"-1", "0"}, {"5"}},
      {R"j(Not Like "*[0-9]*")j", Type::Text, {"'abc'"}, {"'a1'"}},
  };
  for (const RuleCase& c : cases) {
    // The second argument is the column as it is to appear in the SQL, quotes included; it stands
    // in for the rule's implied left side.
    auto t = jet::TranslateRule(c.rule, "\"F\"", c.type);
    ASSERT_TRUE(t.exact) << c.rule << ": " << t.reason;
    jet_test::TestDb db;
    // F is declared without a type or a collation, so nothing in the table helps the CHECK:
    // refusing 'X' for <> "x" and letting in 'B' for In ("a","b") must come from the translated
    // rule alone.
    db.Conn().Exec("CREATE TABLE r (\"F\" CHECK (" + t.sql + "))");
    for (const char* v : c.accepted)
      EXPECT_NO_THROW(db.Conn().Exec(std::string("INSERT INTO r VALUES (") + v + ")"))
          << c.rule << " should let in " << v;
    // A value the CHECK turns down makes the INSERT fail, which the connection reports by
    // throwing.
    for (const char* v : c.refused)
      EXPECT_ANY_THROW(db.Conn().Exec(std::string("INSERT INTO r VALUES (") + v + ")"))
          << c.rule << " should refuse " << v;
  }
}

TEST(JetRules, RefusesWhatACheckCannotHold) {
  using jet::Type;
  // An empty second part is found in every string, so those two cases check the refusal and leave
  // its reason open.
  const std::pair<const char*, const char*> cases[] = {
      {"< Date()", "current date"},
      {"> [Other]", "another field"},
      {"In (SELECT x FROM t)", ""},
      {"Like [Pattern]", ""},
      {"", "empty"},
      {"> ", "expected"},
      {"Count(*) > 0", "aggregate"},
      {"<= Max([F])", "aggregate"},
  };
  for (const auto& [rule, part] : cases) {
    // Every rule here is tried on a Date field; the refusals come from what the rule refers to,
    // such as the clock, another field or an aggregate.
    auto t = jet::TranslateRule(rule, "\"F\"", Type::Date);
    EXPECT_FALSE(t.exact) << rule << " gave " << t.sql;
    EXPECT_NE(t.reason.find(part), std::string::npos) << rule << ": " << t.reason;
  }
  // SQL text ends at a NUL: one in a literal would cut the CHECK short.
  for (const std::string& text : {std::string("In (\"a\", \"b\0c\")", 15), std::string("[F\0] > 1", 8)}) {
    // These texts are built with an explicit length (15 and 8 characters), because a std::string
    // made from the bare literal would end at the NUL and the test would pass different input. One
    // has the NUL inside a quoted text, the other inside a bracketed name.
    auto t = jet::TranslateRule(text, "\"F\"", Type::Text);
    EXPECT_FALSE(t.exact) << t.sql;
    EXPECT_NE(t.reason.find("NUL character"), std::string::npos) << t.reason;
    // The same texts must be refused as part of a query too, not just as a rule.
    EXPECT_FALSE(jet::TranslateQuery("SELECT " + text + " FROM T").exact);
  }
}

}  // namespace
