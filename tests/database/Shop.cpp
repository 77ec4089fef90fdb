/*
 * Builds a small shop database description in a schemora component, together with a script of
 * sample rows, and renders such a component as the text of a form file. Build fills in tables,
 * relations, queries and script through the short helpers above it. FormText then reads the
 * component back, writing the script lines through Quote and the saved metadata as hex digits.
 * Tables, fields and rows refer to each other by plain names and numbers that nothing here checks,
 * so a rename has to be carried through relations, queries and script.
 */
#include "database/Shop.h"

#include <cstdio>
#include <stdexcept>
#include <vector>

#include "MDao/MDao.h"
#include "platform/vcl/Classes.h"

namespace shop {

namespace {

using ole::Variant;

// The new field is given the collection of its table and is not deleted here, so the code relies
// on that collection to keep it. The same holds for the other descriptions created with new.
TFieldDesc* Field(TTableDesc* t, const std::string& name, int32_t type, int32_t size, int32_t attributes, bool required,
                  const std::string& defaultValue = "", const std::string& rule = "", const std::string& ruleText = "",
                  std::vector<TVariantRecord> props = {}) {
  // The number of properties is read here because props is moved from just below, after which its
  // size could no longer be relied on.
  auto* f = new TFieldDesc(&t->Fields, name, type, size, attributes, required, defaultValue, rule, ruleText,
                           static_cast<int32_t>(props.size()));
  f->Props = std::move(props);
  return f;
}

// The order of fields is the order of the key columns, which matters for an index over several
// fields.
void Index(TTableDesc* t, const std::string& name, bool primary, bool required, bool unique,
           const std::vector<std::string>& fields) {
  auto* x = new TIndexDesc(&t->Indexes, name, primary, required, unique);
  for (const auto& f : fields) new TIndexField(&x->Fields, f);
}

// In each pair the first field belongs to table and the second to foreign, so {ID, CustomerID}
// links Customers.ID to Orders.CustomerID.
void Relation(TDatabaseDesc& d, const std::string& name, const std::string& table, const std::string& foreign,
              int32_t attributes, const std::vector<std::pair<std::string, std::string>>& fields) {
  auto* r = new TRelationDesc(&d.Relations, name, table, foreign, attributes);
  for (const auto& [f, ff] : fields) new TRelationField(&r->Fields, f, ff);
}

// In these three helpers the declared type and the kind of variant go together: dbText with a
// string, dbByte with a one byte number.
TVariantRecord Caption(const std::string& text) { return {"Caption", dao::dbText, Variant::Str(text)}; }
TVariantRecord Format(const std::string& text) { return {"Format", dao::dbText, Variant::Str(text)}; }
TVariantRecord DecimalPlaces(uint8_t places) { return {"DecimalPlaces", dao::dbByte, Variant::UI1(places)}; }

// Numbers, dates and booleans below use the fixed flag, text and memo fields the variable one. A
// counter needs both of its bits.
constexpr int32_t kFixed = dao::dbFixedField;
constexpr int32_t kCounter = dao::dbFixedField | dao::dbAutoIncrField;
constexpr int32_t kVariable = dao::dbVariableField;
constexpr int32_t kCascade = dao::dbRelationUpdateCascade | dao::dbRelationDeleteCascade;

}  // namespace

// Clearing comes first because the rest only adds; without it a second Build could add the same
// tables again. The reference d is taken after that call, so it refers to the description in use
// from then on.
void Build(TSchemora& schemora) {
  schemora.ClearMetadata();
  schemora.SetCollatingOrder(dbLangSpanish);
  schemora.DesignLeft = 24;
  schemora.DesignTop = 16;
  TDatabaseDesc& d = *schemora.DatabaseDesc;

  auto* customers = new TTableDesc(&d.Tables, "Customers", "People and firms that buy from the shop");
  Field(customers, "ID", dao::dbLong, 4, kCounter, true, "", "", "", {Caption("Customer no.")});
  Field(customers, "Name", dao::dbText, 80, kVariable, true, "", "", "", {Caption("Customer name")});
  Field(customers, "Email", dao::dbText, 120, kVariable, false, "", "", "", {Caption("E-mail")});
  Field(customers, "City", dao::dbText, 50, kVariable, false);
  Field(customers, "CreditLimit", dao::dbCurrency, 8, kFixed, true, "0", ">=0", "The credit limit cannot be negative",
        {Caption("Credit limit"), Format("Currency"), DecimalPlaces(2)});
  Field(customers, "Joined", dao::dbDate, 8, kFixed, false, "", "", "", {Format("Short Date")});
  Index(customers, "PrimaryKey", true, true, true, {"ID"});
  // Unique but not required, which fits the third sample customer, who has no e-mail address.
  Index(customers, "Email", false, false, true, {"Email"});
  Index(customers, "Name", false, false, false, {"Name"});

  auto* products = new TTableDesc(&d.Tables, "Products", "What the shop sells");
  Field(products, "ID", dao::dbLong, 4, kCounter, true, "", "", "", {Caption("Product no.")});
  Field(products, "Code", dao::dbText, 20, kVariable, true, "", "", "", {Caption("Article code")});
  Field(products, "Name", dao::dbText, 100, kVariable, true);
  Field(products, "Price", dao::dbCurrency, 8, kFixed, true, "0", ">=0", "A price cannot be negative",
        {Caption("Unit price"), Format("Currency"), DecimalPlaces(2)});
  Field(products, "InStock", dao::dbLong, 4, kFixed, true, "0", "", "", {Caption("In stock")});
  // True is stored as -1 in the sample rows, so the queries compare with 0 and not with 1.
  Field(products, "Discontinued", dao::dbBoolean, 1, kFixed, false, "0", "", "", {Format("Yes/No")});
  Index(products, "PrimaryKey", true, true, true, {"ID"});
  Index(products, "Code", false, true, true, {"Code"});

  auto* orders = new TTableDesc(&d.Tables, "Orders", "One order of one customer");
  Field(orders, "ID", dao::dbLong, 4, kCounter, true, "", "", "", {Caption("Order no.")});
  Field(orders, "CustomerID", dao::dbLong, 4, kFixed, true, "", "", "", {Caption("Customer no.")});
  Field(orders, "OrderDate", dao::dbDate, 8, kFixed, true, "", "", "", {Caption("Ordered on"), Format("Short Date")});
  Field(orders, "Shipped", dao::dbBoolean, 1, kFixed, false, "0", "", "", {Format("Yes/No")});
  Field(orders, "Note", dao::dbMemo, 0, kVariable, false);
  Index(orders, "PrimaryKey", true, true, true, {"ID"});
  Index(orders, "CustomerID", false, false, false, {"CustomerID"});
  Index(orders, "OrderDate", false, false, false, {"OrderDate"});

  // The blanks at both ends belong to the description text; trimming them here would change the
  // metadata.
  auto* lines = new TTableDesc(&d.Tables, "OrderLines", "  The products of an order, one line each  ");
  Field(lines, "OrderID", dao::dbLong, 4, kFixed, true, "", "", "", {Caption("Order no.")});
  Field(lines, "LineNo", dao::dbInteger, 2, kFixed, true, "", "", "", {Caption("Line")});
  Field(lines, "ProductID", dao::dbLong, 4, kFixed, true, "", "", "", {Caption("Product no.")});
  Field(lines, "Quantity", dao::dbInteger, 2, kFixed, true, "1", ">0", "Order at least one piece");
  Field(lines, "UnitPrice", dao::dbCurrency, 8, kFixed, true, "0", "", "",
        {Caption("Unit price"), Format("Currency"), DecimalPlaces(2)});
  // LineNo starts again at 1 in each order, so only both fields together identify a line: the
  // sample rows have (1, 1), (1, 2), (2, 1), (2, 2) and (3, 1).
  Index(lines, "PrimaryKey", true, true, true, {"OrderID", "LineNo"});
  Index(lines, "ProductID", false, false, false, {"ProductID"});

  // Deleting a customer deletes its orders, and an order its lines; a
  // product that was ordered cannot be deleted.
  Relation(d, "CustomersOrders", "Customers", "Orders", kCascade, {{"ID", "CustomerID"}});
  // Both cascades work as a chain: deleting customer 1 takes orders 1 and 3 with it, and through
  // them three order lines.
  Relation(d, "OrdersOrderLines", "Orders", "OrderLines", kCascade, {{"ID", "OrderID"}});
  Relation(d, "ProductsOrderLines", "Products", "OrderLines", 0, {{"ID", "ProductID"}});

  // Uses the price stored in the line, not the current product price. The sample rows give 2 * 4.5
  // + 2 * 7.9 = 24.8 for order 1, 81 for order 2 and 31.6 for order 3. The inner joins leave out
  // an order without lines.
  new TQueryDesc(&d.Queries, "OrderTotals",
                 "SELECT o.ID, o.OrderDate, c.Name, Sum(l.Quantity * l.UnitPrice) AS Total "
                 "FROM (Orders AS o INNER JOIN Customers AS c ON o.CustomerID = c.ID) "
                 "INNER JOIN OrderLines AS l ON l.OrderID = o.ID GROUP BY o.ID, o.OrderDate, c.Name",
                 "Value of each order");
  // Finds the cup with 3 and the teapot with 2 in stock. The paper filters have 0 but are
  // discontinued.
  new TQueryDesc(&d.Queries, "ProductsToReorder",
                 "SELECT Code, Name, InStock FROM Products WHERE InStock < 5 AND Discontinued = 0",
                 "Products running out");
  new TQueryDesc(&d.Queries, "OpenOrders",
                 "SELECT o.ID, c.Name, o.OrderDate FROM Orders AS o INNER JOIN Customers AS c "
                 "ON o.CustomerID = c.ID WHERE o.Shipped = 0",
                 "");
  // Changes three of the four sample products, for example the teapot from 39 to 40.95; the
  // discontinued one keeps its price.
  new TQueryDesc(&d.Queries, "RaisePrices", "UPDATE Products SET Price = Price * 1.05 WHERE Discontinued = 0",
                 "Raises the price of every current product by five percent");
  // Removes product 4 from the sample rows. NOT IN matches no row once the subquery yields a Null,
  // so this depends on ProductID being a required field.
  new TQueryDesc(&d.Queries, "PurgeDiscontinued",
                 "DELETE FROM Products WHERE Discontinued <> 0 AND ID NOT IN (SELECT ProductID FROM OrderLines)",
                 "Removes discontinued products that were never ordered");

  // Rows come after the rows they refer to: customers and products, then orders, then order lines.
  // Otherwise an insert could break a relation. The IDs are written out although they are
  // counters, because later rows name them.
  vcl::TStringList script;
  // Neighbouring literals without a comma between them form one statement, so the list holds 15
  // statements. A lost comma would silently join two of them.
  for (const char* line : {
           "INSERT INTO Customers (ID, Name, Email, City, CreditLimit, Joined) "
           "VALUES (1, 'Ana Lima', 'ana@example.com', 'Porto', 500, '2023-01-15')",
           "INSERT INTO Customers (ID, Name, Email, City, CreditLimit, Joined) "
           "VALUES (2, 'Berg & Sons', 'orders@berg.example', 'Bergen', 2500, '2022-11-02')",
           "INSERT INTO Customers (ID, Name, Email, City, CreditLimit) "
           "VALUES (3, 'Chloe O''Neill', NULL, 'Cork', 0)",
           "INSERT INTO Products (ID, Code, Name, Price, InStock, Discontinued) "
           "VALUES (1, 'TEA-01', 'Green tea, 100 g', 4.5, 40, 0)",
           "INSERT INTO Products (ID, Code, Name, Price, InStock, Discontinued) "
           "VALUES (2, 'CUP-02', 'Stoneware cup', 7.9, 3, 0)",
           "INSERT INTO Products (ID, Code, Name, Price, InStock, Discontinued) "
           "VALUES (3, 'POT-03', 'Cast iron teapot', 39, 2, 0)",
           "INSERT INTO Products (ID, Code, Name, Price, InStock, Discontinued) "
           "VALUES (4, 'OLD-04', 'Paper filters', 1.2, 0, -1)",
           "INSERT INTO Orders (ID, CustomerID, OrderDate, Shipped, Note) "
           "VALUES (1, 1, '2024-03-01', -1, 'Gift wrap, please')",
           "INSERT INTO Orders (ID, CustomerID, OrderDate, Shipped) VALUES (2, 2, '2024-03-04', 0)",
           "INSERT INTO Orders (ID, CustomerID, OrderDate, Shipped) VALUES (3, 1, '2024-03-09', 0)",
           "INSERT INTO OrderLines (OrderID, LineNo, ProductID, Quantity, UnitPrice) VALUES (1, 1, 1, 2, 4.5)",
           "INSERT INTO OrderLines (OrderID, LineNo, ProductID, Quantity, UnitPrice) VALUES (1, 2, 2, 2, 7.9)",
           "INSERT INTO OrderLines (OrderID, LineNo, ProductID, Quantity, UnitPrice) VALUES (2, 1, 3, 1, 39)",
           "INSERT INTO OrderLines (OrderID, LineNo, ProductID, Quantity, UnitPrice) VALUES (2, 2, 1, 10, 4.2)",
           "INSERT INTO OrderLines (OrderID, LineNo, ProductID, Quantity, UnitPrice) VALUES (3, 1, 2, 4, 7.9)",
       })
    script.Add(line);
  schemora.SetScript(script);
}

namespace {

// A string value of a text form file: printable ASCII between quotes (a
// quote doubled), anything else as #code.
std::string Quote(const std::string& s) {
  // A tab between two letters shows both states: A, tab, B becomes 'A'#9'B'. Bytes are read as
  // unsigned, so one of value 233 gives #233 and not a negative number, and a character of several
  // bytes gives one code per byte.
  std::string out;
  bool open = false;
  for (unsigned char c : s) {
    if (c >= 32 && c < 127) {
      if (!open) out += '\'';
      open = true;
      // A script line has its SQL quotes doubled once more here: O''Neill is written as
      // O''''Neill.
      if (c == '\'') out += '\'';
      out += static_cast<char>(c);
    } else {
      if (open) out += '\'';
      open = false;
      out += "#" + std::to_string(c);
    }
  }
  if (open) out += '\'';
  // Empty input opens no quotes in the loop, so the pair has to be supplied here.
  return out.empty() ? "''" : out;
}

}  // namespace

// The enclosing form is fixed text, while the name, position, script and metadata come from the
// component. The name is written without quotes, so it should be set to a plain identifier before
// the call.
std::string FormText(TSchemora& schemora) {
  vcl::TMemoryStream metadata;
  schemora.SaveToStream(metadata);
  std::string out = "object Form1: TForm1\n";
  out += "  Left = 200\n  Top = 120\n  Width = 480\n  Height = 320\n  Caption = 'Shop'\n";
  out += "  object " + schemora.Name() + ": TSchemora\n";
  // The general order is left out of the text; the Spanish one set by Build gets its line.
  if (schemora.CollatingOrder() != dbLangGeneral)
    out += "    CollatingOrder = " + DBLanguageName(schemora.CollatingOrder()) + "\n";
  // An empty script leaves out the whole property, brackets included.
  if (schemora.Script().GetCount() > 0) {
    out += "    Script.Strings = (";
    for (const auto& line : schemora.Script().Lines()) out += "\n      " + Quote(line);
    out += "\n    )\n";
  }
  out += "    Left = " + std::to_string(schemora.DesignLeft) + "\n";
  out += "    Top = " + std::to_string(schemora.DesignTop) + "\n";
  out += "    Metadata = {";
  const std::string& bytes = metadata.Data();
  for (size_t i = 0; i < bytes.size(); ++i) {
    // Starts a new line before byte 0 and after each 32 bytes, so 33 bytes give one line of 64
    // digits and one of 2.
    if (i % 32 == 0) out += "\n      ";
    char hex[3];
    // Without the cast a byte above 127 could be widened as a negative number, giving FFFFFFE9 for
    // E9, and the three character buffer would keep just FF.
    std::snprintf(hex, sizeof hex, "%02X", static_cast<unsigned char>(bytes[i]));
    out += hex;
  }
  out += "\n    }\n  end\nend\n";
  return out;
}

// SCHEMORA_SOURCE_DIR has to be defined by the build as a string literal. Whether the file exists
// is not checked here.
std::string SamplePath() { return std::string(SCHEMORA_SOURCE_DIR) + "/examples/shop.txt"; }

}  // namespace shop
