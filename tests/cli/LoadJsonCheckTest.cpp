// load-json keeps only a description a database can be made from: JSON of
// the right shape that describes something no engine builds (a field named
// twice, a relation on a field its table lacks, ...) is refused with one
// line naming the object, exit status 1, and the form stays byte for byte
// as it was. A description the engines build is saved, and create makes
// the database from it.
#include <functional>
#include <string>
#include <vector>

#include "cli/CliSupport.h"

namespace {

using namespace clitest;

// Builds one field as JSON text with every member spelled out, so no test here leans on the values
// load-json fills in. The attributes stay 1, the "fixed" flag, whatever type is passed. The name
// is pasted in unescaped, as in all these builders, so a quote or backslash in it becomes part of
// the JSON syntax.
std::string Field(const std::string& name, int type = 4, int size = 4) {
  return R"({"name": ")" + name + R"(", "type": )" + std::to_string(type) + R"(, "size": )" + std::to_string(size) +
         R"(, "attributes": 1, "required": false, "defaultValue": "", "validationRule": "", "validationText": "",
          "properties": []})";
}

// One flag drives three members: a primary index is also required and unique, and any other index
// is neither. The fields argument is the inside of a JSON array, so callers pass names already
// quoted, such as "ID" with its quotes, and an empty string gives an index without fields.
std::string Index(const std::string& name, bool primary, const std::string& fields) {
  const char* flag = primary ? "true" : "false";
  return R"({"name": ")" + name + R"(", "primary": )" + flag + R"(, "required": )" + flag + R"(, "unique": )" + flag +
         R"(, "fields": [)" + fields + "]}";
}

// Both lists are comma-separated JSON objects without brackets. An empty string yields an empty
// array, which is how the cases get a table without fields or without indexes.
std::string Table(const std::string& name, const std::string& fields, const std::string& indexes) {
  return R"({"name": ")" + name + R"(", "description": "", "fields": [)" + fields + R"(], "indexes": [)" + indexes +
         "]}";
}

// With attributes left at 0 the relation is enforced, so the check wants a unique index on the
// related fields of the first table. Passing 2 sets dontEnforce and lifts that demand.
std::string Relation(const std::string& name, const std::string& table, const std::string& foreign,
                     const std::string& pairs, int attributes = 0) {
  return R"({"name": ")" + name + R"(", "table": ")" + table + R"(", "foreignTable": ")" + foreign +
         R"(", "attributes": )" + std::to_string(attributes) + R"(, "fields": [)" + pairs + "]}";
}

// The first name is a field of the relation's table, the second a field of its foreignTable.
// Swapping them makes the check look in the wrong table.
std::string Pair(const std::string& name, const std::string& foreign) {
  return R"({"name": ")" + name + R"(", "foreignName": ")" + foreign + R"("})";
}

// The SQL is fixed because the cases vary only the name. Since the name goes in unescaped, a
// backslash followed by n reaches the JSON parser as an escape and becomes a real line break in
// the query's name.
std::string Query(const std::string& name) {
  return R"({"name": ")" + name + R"(", "sql": "SELECT * FROM Orders", "description": ""})";
}

// The valid base: Customers (ID key, Name), Orders (OrderID key, CustID,
// Qty), Orders related to Customers, one query. Each part can be replaced.
struct Schema {
  std::string Customers =
      Table("Customers", Field("ID") + ", " + Field("Name", 10, 50), Index("PrimaryKey", true, R"("ID")"));
  // ByQty is not unique and sorts descending, so the check must strip DESC before it looks up Qty.
  // The only unique index on Orders is on OrderID, which is why a relation turned round to refer
  // to CustID is refused.
  std::string Orders = Table("Orders", Field("OrderID") + ", " + Field("CustID") + ", " + Field("Qty", 3, 2),
                             Index("PrimaryKey", true, R"("OrderID")") + ", " + Index("ByQty", false, R"("Qty DESC")"));
  // Pasted straight after Orders in the array, so a value must begin with a comma: empty gives two
  // tables, and ", " plus one table gives three.
  std::string MoreTables;
  std::string Relations = Relation("OrdersCustomers", "Customers", "Orders", Pair("ID", "CustID"));
  std::string Queries = Query("AllOrders");
  // Joins the parts as they stand at the time of the call, so edits to the members must come
  // first.
  std::string Json() const {
    return R"({"component": "Schemora1", "collatingOrder": "dbLangGeneral", "script": [], "tables": [)" + Customers +
           ", " + Orders + MoreTables + R"(], "relations": [)" + Relations + R"(], "queries": [)" + Queries + "]}";
  }
};

class LoadJsonCheck : public CliTest {};

TEST_F(LoadJsonCheck, ADescriptionNoDatabaseCanBeMadeFromIsRefusedAndTheFormKept) {
  struct Case {
    const char* Name;
    std::function<void(Schema&)> Fault;
    // Where a name occurs twice in different case, the message uses the spelling that comes first
    // in the description: Orders followed by ORDERS is reported as 'Orders'.
    std::string Problem;  // the line naming the object
  };
  const std::vector<Case> cases = {
      {"table named twice", [](Schema& s) { s.MoreTables = ", " + Table("ORDERS", Field("A"), ""); },
       "table 'Orders' is named twice"},
      {"table without fields", [](Schema& s) { s.MoreTables = ", " + Table("Empty", "", ""); },
       "table 'Empty' has no fields"},
      {"field named twice",
       [](Schema& s) {
         // The index list is left empty, but CustID stays because the base relation still refers
         // to it.
         s.Orders =
             Table("Orders", Field("OrderID") + ", " + Field("CustID") + ", " + Field("qty") + ", " + Field("Qty"), "");
       },
       "table 'Orders': field 'qty' is named twice"},
      {"index named twice",
       [](Schema& s) {
         // The second index is not primary, so the clash of names is not mixed up with the two
         // primary indexes case.
         s.Customers = Table("Customers", Field("ID") + ", " + Field("Name", 10, 50),
                             Index("PrimaryKey", true, R"("ID")") + ", " + Index("primarykey", false, R"("Name")"));
       },
       "table 'Customers': index 'PrimaryKey' is named twice"},
      {"index without fields",
       [](Schema& s) { s.Customers = Table("Customers", Field("ID"), Index("PrimaryKey", true, "")); },
       "table 'Customers': index 'PrimaryKey' has no fields"},
      {"index on a field the table lacks",
       [](Schema& s) {
         // Qty is dropped from the table while the index still names it.
         s.Orders = Table("Orders", Field("OrderID") + ", " + Field("CustID"), Index("ByQty", false, R"("Qty")"));
       },
       "table 'Orders': index 'ByQty': field 'Qty' is not a field of table 'Orders'"},
      {"two primary indexes",
       [](Schema& s) {
         s.Customers = Table("Customers", Field("ID") + ", " + Field("Name", 10, 50),
                             Index("PrimaryKey", true, R"("ID")") + ", " + Index("NameKey", true, R"("Name")"));
       },
       "table 'Customers' has 2 primary indexes ('PrimaryKey', 'NameKey')"},
      {"relation named twice",
       [](Schema& s) {
         // Appended to the base relation with the same valid tables and fields, so only the name
         // is at fault.
         s.Relations += ", " + Relation("ordersCustomers", "Customers", "Orders", Pair("ID", "CustID"));
       },
       "relation 'OrdersCustomers' is named twice"},
      {"relation on a table not described",
       [](Schema& s) { s.Relations = Relation("OrdersCustomers", "Clients", "Orders", Pair("ID", "CustID")); },
       "relation 'OrdersCustomers': table 'Clients' is not described"},
      {"relation on a foreign table not described",
       [](Schema& s) { s.Relations = Relation("OrdersCustomers", "Customers", "Order", Pair("ID", "CustID")); },
       "relation 'OrdersCustomers': foreign table 'Order' is not described"},
      {"relation without field pairs",
       [](Schema& s) { s.Relations = Relation("OrdersCustomers", "Customers", "Orders", ""); },
       "relation 'OrdersCustomers' has no field pairs"},
      {"relation on a field the foreign table lacks",
       [](Schema& s) { s.Relations = Relation("OrdersCustomers", "Customers", "Orders", Pair("ID", "CustomerID")); },
       "relation 'OrdersCustomers': field 'CustomerID' is not a field of table 'Orders'"},
      {"relation on a field the table lacks",
       [](Schema& s) { s.Relations = Relation("OrdersCustomers", "Customers", "Orders", Pair("CustID", "CustID")); },
       "relation 'OrdersCustomers': field 'CustID' is not a field of table 'Customers'"},
      {"enforced relation without a unique index",
       [](Schema& s) { s.Relations = Relation("OrdersCustomers", "Orders", "Customers", Pair("CustID", "ID")); },
       "relation 'OrdersCustomers': table 'Orders' has no unique index on exactly the related fields"},
      {"query named twice", [](Schema& s) { s.Queries += ", " + Query("ALLORDERS"); },
       "query 'AllOrders' is named twice"},
      {"query named like a table", [](Schema& s) { s.Queries += ", " + Query("customers"); },
       "query 'customers' is named like table 'Customers'"},
      {"table name the engines refuse", [](Schema& s) { s.MoreTables = ", " + Table("Sales!2024", Field("A"), ""); },
       "table 'Sales!2024' is not a valid name: a name may not contain '!'"},
      {"field name the engines refuse", [](Schema& s) { s.MoreTables = ", " + Table("Sales", Field(" A"), ""); },
       "table 'Sales': field ' A' is not a valid name: a name may not begin with a blank"},
      {"query name with a line break", [](Schema& s) { s.Queries = Query("All\\nOrders"); },
       "query 'All\\x0AOrders' is not a valid name: a name may not contain control characters"},
      {"system table name", [](Schema& s) { s.MoreTables = ", " + Table("MSysFields", Field("A"), ""); },
       "table 'MSysFields': names beginning with \"MSys\" belong to the database engine's system tables"},
  };
  ASSERT_EQ(Run({"new", "form.dfm"}).Status, 0);
  Write("good.json", Schema().Json());
  // The unedited base must load first: this shows that a later refusal comes from the case's edit,
  // and it gives the form a real description to lose.
  ASSERT_EQ(Run({"load-json", "form.dfm", "good.json"}).Status, 0);
  const Snapshot before = Snap(dir_ / "form.dfm");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // A fresh base for each case, so that faults do not pile up.
    Schema s;
    c.Fault(s);
    Write("schema.json", s.Json());
    Result r = Run({"load-json", "form.dfm", "schema.json"});
    EXPECT_EQ(r.Status, 1);
    EXPECT_TRUE(OneErrorLine(r));
    // Searching backwards from position 0 can match only at the start, so this checks a prefix.
    EXPECT_EQ(r.Err.rfind("schemora: schema.json: The description cannot be built: ", 0), 0u) << r.Err;
    // A substring is enough, because one edit can upset a second object: emptying the key index of
    // Customers also takes away the unique index its relation needs.
    EXPECT_NE(r.Err.find(c.Problem), std::string::npos) << r.Err;
    EXPECT_EQ(r.Out, "");
    EXPECT_TRUE(Snap(dir_ / "form.dfm") == before);
  }
}

// Several faults at once: each is named, in description order.
TEST_F(LoadJsonCheck, EveryProblemIsListed) {
  ASSERT_EQ(Run({"new", "form.txt", "--text"}).Status, 0);
  const Snapshot before = Snap(dir_ / "form.txt");
  Schema s;
  s.MoreTables = ", " + Table("Empty", "", "");
  // Orders has CustID but no Customer, so this fault is independent of the empty table.
  s.Relations = Relation("OrdersCustomers", "Customers", "Orders", Pair("ID", "Customer"));
  Write("schema.json", s.Json());
  Result r = Run({"load-json", "form.txt", "schema.json"});
  EXPECT_EQ(r.Status, 1);
  // Compared whole, unlike in the cases above: this pins the order, the "; " between problems, the
  // single line and that nothing else is reported.
  EXPECT_EQ(r.Err,
            "schemora: schema.json: The description cannot be built: table 'Empty' has no fields; relation "
            "'OrdersCustomers': field 'Customer' is not a field of table 'Orders'\n");
  EXPECT_TRUE(Snap(dir_ / "form.txt") == before);
}

// A description the engines build is saved, including what the SQLite
// engine keeps as given (a type code outside its list, a text longer than
// 255, a relation that is not enforced and has no unique index), and create
// makes the database from it.
TEST_F(LoadJsonCheck, ADescriptionTheEnginesBuildIsSaved) {
  ASSERT_EQ(Run({"new", "form.dfm"}).Status, 0);
  Schema s;
  s.MoreTables = ", " + Table("Notes", Field("Odd", 99, 0) + ", " + Field("Long", 10, 4000) + ", " + Field("Qty"), "");
  // Neither Qty field has a unique index, so with attributes 0 this relation would be refused.
  s.Relations += ", " + Relation("NotesOrders", "Notes", "Orders", Pair("Qty", "Qty"), 2);
  Write("schema.json", s.Json());
  Result r = Run({"load-json", "form.dfm", "schema.json"});
  ASSERT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(r.Err, "");
  // The base's two tables and one relation, plus Notes and NotesOrders.
  EXPECT_EQ(Run({"info", "form.dfm"}).Out, "3 tables, 2 relations, 1 queries\n");
  // Creating the database shows that what the check lets through can really be built.
  r = Run({"create", "form.dfm", "made.db"});
  EXPECT_EQ(r.Status, 0) << r.Err << r.Out;
}

}  // namespace
