// Calculated fields (a field's Expression property, Access 2010's): a
// SQLite generated column where the expression translates exactly, else a
// plain column named at create with why; a database created from the
// description equals one rebuilt to it; stored values that would give way
// to computed ones are refused unless allowed; a transfer writes nothing
// into a generated column and names what it did not copy.
#include "cli/CliSupport.h"
#include "editor/ShellTools.h"

namespace {

using namespace clitest;

// Items with a key, a price and a quantity, then the calculated fields
// `calculated` (name, type, expression) and the rows of the Script.
std::string ItemsJson(const std::vector<std::array<std::string, 3>>& calculated,
                      const std::vector<std::string>& script = {
                          "INSERT INTO Items (ID, Price, Qty) VALUES (1, 2.5, 4)",
                          "INSERT INTO Items (ID, Price, Qty) VALUES (2, 13.9, 21)",
                          "INSERT INTO Items (ID, Price) VALUES (3, 1)"}) {
  auto quoted = [](const std::string& s) {
    std::string out = "\"";
    for (char c : s) out += c == '"' ? std::string("\\\"") : std::string(1, c);
    return out + "\"";
  };
  std::string fields =
      R"({"name": "ID", "type": "Long", "required": true}, {"name": "Price", "type": "Currency"},
         {"name": "Qty", "type": "Long"})";
  for (const auto& [name, type, expression] : calculated) {
    fields += ", {\"name\": " + quoted(name) + ", \"type\": " + quoted(type) + ", \"size\": 50";
    if (!expression.empty())
      fields += ", \"properties\": [{\"name\": \"Expression\", \"type\": 12, \"value\": " + quoted(expression) + "}]";
    fields += "}";
  }
  std::string lines;
  for (const std::string& l : script) lines += (lines.empty() ? "" : ", ") + quoted(l);
  return R"({"script": [)" + lines + R"(], "tables": [{"name": "Items", "fields": [)" + fields +
         R"(], "indexes": [{"name": "PrimaryKey", "primary": true, "required": true, "unique": true,
         "fields": ["ID"]}]}]})";
}

class CalculatedFields : public CliTest {
 protected:
  // A form of that description; the load must take it.
  void Form(const std::string& form, const std::string& json) {
    ASSERT_EQ(Run({"new", form}).Status, 0);
    Write(form + ".json", json);
    Result r = Run({"load-json", form, form + ".json"});
    ASSERT_EQ(r.Status, 0) << r.Err;
  }
  std::string Db(const std::string& name) { return (dir_ / name).string(); }
  // What makes two databases equal: the stock shell's schema and the
  // catalogue's rows.
  std::string Picture(const std::string& name) {
    return Sqlite3(Db(name), ".schema Items") +
           Sqlite3(Db(name),
                   "SELECT * FROM MSysFields; SELECT ObjectType, TableName, ObjectName, PropertyName, PropertyType, "
                   "VarType, Value FROM MSysProperties ORDER BY 1, 2, 3, 4;");
  }
};

TEST_F(CalculatedFields, WhatTranslatesIsComputedTheRestIsNamedWithWhy) {
  const struct {
    const char* name;
    const char* type;
    const char* expression;
    const char* values;  // for the three rows, as the shell prints them; nullptr: not computed
    const char* why;
  } cases[] = {
      {"Total", "Currency", "[Price]*[Qty]", "10\n291.9\n\n", nullptr},
      {"Label", "Text", "\"Item \" & [ID]", "Item 1\nItem 2\nItem 3\n", nullptr},
      {"Size", "Text", "IIf([Qty] > 5, \"many\", \"few\")", "few\nmany\nfew\n", nullptr},
      {"Half", "Double", "[Items].[Price] / 2", "1.25\n6.95\n0.5\n", nullptr},
      {"Seen", "Date", "Now()", nullptr, "the current date or time"},
      {"Other", "Long", "[Nowhere] + 1", nullptr, "[Nowhere] is not a field of the table"},
      {"Most", "Long", "(SELECT Max(ID) FROM Items)", nullptr, "subquery"},
      {"Wrong", "Long", "[Price] +* 2", nullptr, "syntax error"},
  };
  std::vector<std::array<std::string, 3>> fields;
  for (const auto& c : cases) fields.push_back({c.name, c.type, c.expression});
  Form("F.dfm", ItemsJson(fields));
  Result r = Run({"create", "F.dfm", "c.db"});
  ASSERT_EQ(r.Status, 0) << r.Err;
  const std::string schema = Sqlite3(Db("c.db"), ".schema Items");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string note = std::string("Field 'Items.") + c.name + "' is a calculated field (Expression " +
                             c.expression + "): it is kept in the description, but SQLite computes no value for it (";
    const std::string generated = std::string("\"") + c.name + "\"";
    if (c.values) {
      EXPECT_EQ(std::string::npos, r.Err.find(note)) << r.Err;
      EXPECT_NE(std::string::npos, schema.find(" GENERATED ALWAYS AS ")) << schema;
      EXPECT_EQ(c.values, Sqlite3(Db("c.db"), std::string("SELECT \"") + c.name + "\" FROM Items ORDER BY ID;"));
    } else {
      const size_t at = r.Err.find(note);
      EXPECT_NE(std::string::npos, at) << r.Err;
      EXPECT_NE(std::string::npos, r.Err.find(c.why, at)) << r.Err;
      EXPECT_EQ("\n\n\n", Sqlite3(Db("c.db"), std::string("SELECT \"") + c.name + "\" FROM Items ORDER BY ID;"));
    }
  }
  // The expressions stay in the description, each as it was given.
  const std::string shown = Run({"show", "F.dfm"}).Out;
  EXPECT_NE(std::string::npos, shown.find("IIf([Qty] > 5, \\\"many\\\", \\\"few\\\")")) << shown;
  // Added by a rebuild, in place: the same columns, the same notes.
  Form("Plain.dfm", ItemsJson({}));
  ASSERT_EQ(0, Run({"create", "Plain.dfm", "up.db"}).Status);
  Result up = Run({"rebuild", "F.dfm", "up.db"});
  ASSERT_EQ(up.Status, 0) << up.Err;
  EXPECT_EQ(schema, Sqlite3(Db("up.db"), ".schema Items"));
  for (const auto& c : cases)
    EXPECT_EQ(r.Err.find(std::string("Field 'Items.") + c.name + "' is a calculated field") == std::string::npos,
              up.Err.find(std::string("Field 'Items.") + c.name + "' is a calculated field") == std::string::npos)
        << c.name << "\n"
        << up.Err;
  // The stock shell reads the file and computes the columns itself.
  EXPECT_EQ("ok\n", Sqlite3(Db("c.db"), "PRAGMA integrity_check;"));
  EXPECT_EQ("4|2.5|4|10\n", Sqlite3(Db("c.db"),
                                    "INSERT INTO Items (ID, Price, Qty) VALUES (4, 2.5, 4); "
                                    "SELECT ID, Price, Qty, Total FROM Items WHERE ID = 4;"));
}

// Created, or brought there by rebuilds (a calculated field added in place,
// its expression changed, taken away): the same schema and catalogue.
TEST_F(CalculatedFields, ACreatedDatabaseEqualsAnUpgradedOne) {
  const std::vector<std::array<std::string, 3>> total = {{"Total", "Currency", "[Price]*[Qty]"},
                                                         {"Label", "Text", "\"Item \" & [ID]"}};
  Form("Plain.dfm", ItemsJson({}));
  Form("Calc.dfm", ItemsJson(total));
  Form("Sum.dfm", ItemsJson({{"Total", "Currency", "[Price]+[Qty]"}, {"Label", "Text", "\"Item \" & [ID]"}}));
  for (const char* form : {"Plain.dfm", "Calc.dfm", "Sum.dfm"})
    ASSERT_EQ(0, Run({"create", form, std::string(form) + ".db"}).Status) << form;

  Result r = Run({"create", "Plain.dfm", "up.db"});
  ASSERT_EQ(r.Status, 0) << r.Err;
  r = Run({"rebuild", "Calc.dfm", "up.db"});
  ASSERT_EQ(r.Status, 0) << r.Err;
  EXPECT_NE(std::string::npos, r.Err.find("changed table 'Items' in place")) << r.Err;
  EXPECT_EQ(Picture("Calc.dfm.db"), Picture("up.db"));
  EXPECT_EQ("1|10|Item 1\n2|291.9|Item 2\n3||Item 3\n",
            Sqlite3(Db("up.db"), "SELECT ID, Total, Label FROM Items ORDER BY ID;"));

  // Rebuilt to itself: nothing changes, byte for byte.
  const Snapshot same = Snap(dir_ / "up.db");
  r = Run({"rebuild", "Calc.dfm", "up.db"});
  ASSERT_EQ(r.Status, 0) << r.Err;
  EXPECT_TRUE(same == Snap(dir_ / "up.db"));

  // Another expression: the table is rewritten and computes the new one.
  r = Run({"rebuild", "Sum.dfm", "up.db"});
  ASSERT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(Picture("Sum.dfm.db"), Picture("up.db"));
  EXPECT_EQ("1|6.5\n2|34.9\n3|\n", Sqlite3(Db("up.db"), "SELECT ID, Total FROM Items ORDER BY ID;"));

  // No expression any more: a plain column that keeps the values it had.
  Form("Kept.dfm", ItemsJson({{"Total", "Currency", ""}, {"Label", "Text", ""}}));
  r = Run({"rebuild", "Kept.dfm", "up.db"});
  ASSERT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(std::string::npos, Sqlite3(Db("up.db"), ".schema Items").find("GENERATED"));
  EXPECT_EQ("1|6.5|Item 1\n2|34.9|Item 2\n3||Item 3\n",
            Sqlite3(Db("up.db"), "SELECT ID, Total, Label FROM Items ORDER BY ID;"));
}

// A plain field holding values that the description makes calculated: the
// values would give way to the computed ones. Refused (the file byte for
// byte, the dry run saying it), then allowed with --allow-loss.
TEST_F(CalculatedFields, StoredValuesThatWouldGiveWayAreRefusedUnlessAllowed) {
  Form("Plain.dfm",
       ItemsJson({{"Total", "Currency", ""}}, {"INSERT INTO Items (ID, Price, Qty, Total) VALUES (1, 2.5, 4, 99)",
                                               "INSERT INTO Items (ID, Price, Qty) VALUES (2, 1, 1)"}));
  Form("Calc.dfm", ItemsJson({{"Total", "Currency", "[Price]*[Qty]"}}));
  ASSERT_EQ(0, Run({"create", "Plain.dfm", "p.db"}).Status);
  // An expression the database does not compute leaves the values where
  // they are: nothing to refuse.
  Form("Now.dfm", ItemsJson({{"Total", "Currency", "Now()"}}));
  ASSERT_EQ(0, Run({"create", "Plain.dfm", "n.db"}).Status);
  Result kept = Run({"rebuild", "Now.dfm", "n.db"});
  ASSERT_EQ(kept.Status, 0) << kept.Err;
  EXPECT_EQ(std::string::npos, kept.Err.find("Lost")) << kept.Err;
  EXPECT_EQ("1|99\n2|\n", Sqlite3(Db("n.db"), "SELECT ID, Total FROM Items ORDER BY ID;"));
  const Snapshot before = Snap(dir_ / "p.db");
  Result r = Run({"rebuild", "Calc.dfm", "p.db"});
  EXPECT_EQ(1, r.Status);
  EXPECT_NE(std::string::npos, r.Err.find("1 value of Items.Total, replaced by those its Expression computes"))
      << r.Err;
  EXPECT_TRUE(before == Snap(dir_ / "p.db"));
  r = Run({"rebuild", "Calc.dfm", "p.db", "--dry-run"});
  EXPECT_EQ(1, r.Status);
  EXPECT_NE(std::string::npos,
            r.Out.find("becomes a calculated field ([Price]*[Qty]): 1 stored value gives way to the values the "
                       "database computes"))
      << r.Out;
  EXPECT_TRUE(before == Snap(dir_ / "p.db"));
  r = Run({"rebuild", "Calc.dfm", "p.db", "--allow-loss"});
  ASSERT_EQ(r.Status, 0) << r.Err;
  EXPECT_NE(std::string::npos, r.Err.find("Lost: 1 value of Items.Total")) << r.Err;
  EXPECT_EQ("1|10\n2|1\n", Sqlite3(Db("p.db"), "SELECT ID, Total FROM Items ORDER BY ID;"));
}

// Rows from an Access file into a description whose field is calculated:
// the database computes it, the source's values are not written, and those
// that differ from the computed ones are counted and the first shown; an
// Access target holds the values computed when it is written,
// and says that it computes nothing.
TEST_F(CalculatedFields, TransfersLeaveComputedColumnsToTheDatabase) {
  Form("Plain.dfm",
       ItemsJson({{"Total", "Currency", ""}}, {"INSERT INTO Items (ID, Price, Qty, Total) VALUES (1, 2.5, 4, 99)",
                                               "INSERT INTO Items (ID, Price, Qty, Total) VALUES (2, 1, 1, 1)"}));
  Form("Calc.dfm", ItemsJson({{"Total", "Currency", "[Price]*[Qty]"}}));
  ASSERT_EQ(0, Run({"create", "Plain.dfm", "p.mdb"}).Status);
  Result r = Run({"transfer", "p.mdb", "t.db", "--form", "Calc.dfm"});
  ASSERT_EQ(r.Status, 0) << r.Err;
  EXPECT_NE(std::string::npos,
            r.Err.find("Field 'Items.Total' is computed by the database (a calculated field): of the source's column "
                       "'Items.Total', 2 values not copied, 1 of them other than the database computes (row 1: the "
                       "source holds 99, the database computes 10); its values are the ones the database computes "
                       "from its expression."))
      << r.Err;
  EXPECT_EQ("1|10\n2|1\n", Sqlite3(Db("t.db"), "SELECT ID, Total FROM Items ORDER BY ID;"));

  Form("Double.dfm", ItemsJson({{"Total", "Double", "[Price]*[Qty]"}}));
  r = Run({"create", "Double.dfm", "c.mdb"});
  ASSERT_EQ(r.Status, 0) << r.Err;
  EXPECT_NE(std::string::npos, r.Err.find("Field 'Items.Total' is a calculated field (Expression [Price]*[Qty]): an "
                                          "Access 2000 file computes no field"))
      << r.Err;
  EXPECT_EQ("ID,Total\n1,10\n2,291.9\n3,\n",
            RunCommand("mdb-export " + ShellQuote(Db("c.mdb")) + " Items | cut -d, -f1,4"));
}

}  // namespace
