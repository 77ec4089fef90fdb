// Everything written through the object model reads back unchanged: in the
// same session, and after closing and opening the file again.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <sstream>

#include "engine/EngineTestSupport.h"

using namespace engine_test;
using ole::Variant;

namespace {

// ---- A schema written as plain data ----------------------------------------------

struct PropSpec {
  std::string name;
  // The declared type of the property, kept apart from the kind of its value: PArray is declared
  // dbText but holds an array variant. Both must survive.
  int32_t type;
  Variant value;
};
// Filled by position from braced lists in ShopSchema and ReadBack, so a member added in the middle
// shifts the values after it, without an error where the types happen to agree.
struct FieldSpec {
  std::string name;
  int32_t type, size, attributes;
  bool required = false;
  std::string defaultValue, rule, text;
  std::vector<PropSpec> props;
};
struct IndexSpec {
  std::string name;
  // The order of the three flags is the same in the braced lists and in Dump.
  bool primary, unique, required;
  std::vector<std::pair<std::string, int32_t>> fields;  // name, attributes
};
struct TableSpec {
  std::string name, description;
  std::vector<FieldSpec> fields;
  std::vector<IndexSpec> indexes;
};
struct RelationSpec {
  std::string name, table, foreignTable;
  // The dao::dbRelation... bits. Without dbRelationDontEnforce the relation is an enforced one.
  int32_t attributes;
  // The primary table's field first, then the foreign table's field.
  std::vector<std::pair<std::string, std::string>> fields;
};
struct QuerySpec {
  std::string name, sql, description;
};
// The order within each vector counts. Dump walks them as they stand, so a schema read back with
// the same tables in another order is a failure.
struct SchemaSpec {
  std::vector<TableSpec> tables;
  std::vector<RelationSpec> relations;
  std::vector<QuerySpec> queries;
};

// Equal to 0.0 under ==, so only a comparison of bits, as VariantText makes, notices when the sign
// is lost.
double NegativeZero() { return std::copysign(0.0, -1.0); }

// Every variant kind, with values that are easy to get wrong.
std::vector<PropSpec> EveryVariant() {
  // Caption has to stay first and PI2 and PR8 have to stay in the list, because the field property
  // test looks for them. The largest int64 cannot pass through a double unchanged, 0.1 has no
  // exact binary form, and 45000.75 carries a time of day, 18:00. Empty, Null and "" are three
  // separate values. The array and the decimal have only their type tag to keep.
  return {
      {"Caption", dao::dbText, Variant::Str("Name of the \"customer\" 'here' ünïcode")},
      {"PI2", dao::dbInteger, Variant::I2(-32768)},
      {"PI4", dao::dbLong, Variant::I4(std::numeric_limits<int32_t>::min())},
      {"PI8", dao::dbBigInt, Variant::I8(std::numeric_limits<int64_t>::max())},
      {"PR4", dao::dbSingle, Variant::R4(3.14159f)},
      {"PR8", dao::dbDouble, Variant::R8(0.1)},
      {"PNaN", dao::dbDouble, Variant::R8(std::numeric_limits<double>::quiet_NaN())},
      {"PNegZero", dao::dbDouble, Variant::R8(NegativeZero())},
      {"PInf", dao::dbDouble, Variant::R8(-std::numeric_limits<double>::infinity())},
      {"PCY", dao::dbCurrency, Variant::Currency(-123456789012345)},
      {"PDate", dao::dbDate, Variant::Date(45000.75)},
      {"PBool", dao::dbBoolean, Variant::Bool(true)},
      {"PFalse", dao::dbBoolean, Variant::Bool(false)},
      {"PI1", dao::dbByte, Variant::I1(-5)},
      {"PUI1", dao::dbByte, Variant::UI1(250)},
      {"PUI2", dao::dbInteger, Variant::UI2(65535)},
      {"PUI4", dao::dbLong, Variant::UI4(4000000000u)},
      {"PEmpty", dao::dbText, Variant::Empty()},
      {"PNull", dao::dbText, Variant::Null()},
      {"PArray", dao::dbText, Variant::Typed(ole::VT_ARRAY | ole::VT_VARIANT)},
      {"PDecimal", dao::dbDecimal, Variant::Typed(ole::VT_DECIMAL)},
      {"PEmptyText", dao::dbText, Variant::Str("")},
  };
}

// The schema every test here builds. Customers and Orders must remain tables 0 and 1, since the
// rename test changes them by index, and Customers must keep its Name field with every variant on
// it. The spaces around its description are deliberate: trimming them anywhere on the way shows up
// in the dump.
SchemaSpec ShopSchema() {
  SchemaSpec s;
  TableSpec customers{"Customers", "  People who buy things  ", {}, {}};
  // Defaults and rules are expressions kept as text, so a text default carries its own quotes:
  // "\"Unknown\"" is the nine characters of "Unknown" with its quotes. Odd has a bare type number,
  // 101, and must come back with that same number. Tiny's rule is Is Not Null although the field
  // is not required, and the rename test gives it a value when it inserts a customer.
  customers.fields = {
      {"ID", dao::dbLong, 4, dao::dbFixedField | dao::dbAutoIncrField, true, "", "", "", {}},
      {"Name", dao::dbText, 50, dao::dbVariableField, true, "\"Unknown\"", "<>\"\"", "Name must not be empty",
       EveryVariant()},
      {"Email", dao::dbText, 100, dao::dbVariableField, false, "", "Like \"*@*\"", "", {}},
      {"Balance", dao::dbCurrency, 8, dao::dbFixedField, false, "0", ">=0 And <1000000", "", {}},
      {"Born", dao::dbDate, 8, dao::dbFixedField, false, "Date()", "", "", {}},
      {"Active", dao::dbBoolean, 1, dao::dbFixedField, true, "True", "", "", {}},
      {"Photo", dao::dbLongBinary, 0, dao::dbVariableField, false, "", "", "", {}},
      {"Notes",
       dao::dbMemo,
       0,
       dao::dbVariableField,
       false,
       "'It''s'",
       "",
       "",
       {{"Format", dao::dbText, Variant::Str(">")}}},
      {"Guid", dao::dbGUID, 16, dao::dbFixedField, false, "", "", "", {}},
      {"Ratio", dao::dbSingle, 4, dao::dbFixedField, false, "-1.5e3", "Between -2000 And 2000", "", {}},
      {"Score", dao::dbDouble, 8, dao::dbFixedField, false, "", "", "", {}},
      {"Small", dao::dbInteger, 2, dao::dbFixedField, false, "", "In (1, 2, 3)", "", {}},
      {"Tiny", dao::dbByte, 1, dao::dbFixedField, false, "", "Is Not Null", "", {}},
      {"Raw", dao::dbBinary, 16, dao::dbVariableField, false, "", "", "", {}},
      {"Odd", 101, 0, 0, false, "", "", "", {}},
      {"Big", dao::dbBigInt, 8, dao::dbFixedField | dao::dbUpdatableField, false, "", "", "", {}},
      {"Fixed", dao::dbChar, 3, dao::dbFixedField, false, "\"abc\"", "", "", {}},
      {"When", dao::dbTimeStamp, 8, dao::dbFixedField, false, "", "", "", {}},
  };
  // PrimaryKey stands second on purpose of the comparison: a list that moved the primary index to
  // the front, or sorted by name, would not match. ByBorn mixes a descending field with an
  // ascending one, so attributes must be kept for each field and not for the index.
  customers.indexes = {
      {"ByName", false, false, false, {{"Name", 0}}},
      {"PrimaryKey", true, true, true, {{"ID", 0}}},
      {"ByEmail", false, true, true, {{"Email", 0}}},
      {"ByBorn", false, false, false, {{"Born", dao::dbDescending}, {"Name", 0}}},
  };
  TableSpec orders{"Orders", "", {}, {}};
  orders.fields = {
      {"OrderID", dao::dbLong, 4, dao::dbFixedField, true, "", "", "", {}},
      {"CustomerID", dao::dbLong, 4, dao::dbFixedField, true, "", "", "", {}},
      {"OrderDate",
       dao::dbDate,
       8,
       dao::dbFixedField,
       false,
       "Now()",
       "",
       "",
       {{"Caption", dao::dbText, Variant::Str("Date")}}},
      {"Code", dao::dbText, 10, dao::dbVariableField, false, "", "", "", {}},
  };
  // ByCode is unique, which lets Orders.Code be the primary side of the CodeLink relation below.
  orders.indexes = {{"PrimaryKey", true, true, true, {{"OrderID", 0}}}, {"ByCode", false, true, false, {{"Code", 0}}}};
  TableSpec lines{"Order Lines", "Lines of an order", {}, {}};
  lines.fields = {
      {"OrderID", dao::dbLong, 4, dao::dbFixedField, true, "", "", "", {}},
      {"Line", dao::dbInteger, 2, dao::dbFixedField, true, "", "", "", {}},
      {"Qty", dao::dbDouble, 8, dao::dbFixedField, false, "1", ">0", "Quantity must be positive", {}},
      {"Code", dao::dbText, 10, dao::dbVariableField, false, "", "", "", {}},
  };
  lines.indexes = {{"PrimaryKey", true, true, false, {{"OrderID", 0}, {"Line", 0}}}};  // Required as written
  // The bare minimum of a table: one text field of size 0, no index, no key and no description.
  TableSpec empty{"Zeta", "", {{"Only", dao::dbText, 0, dao::dbVariableField, false, "", "", "", {}}}, {}};
  s.tables = {customers, orders, lines, empty};
  // LooseCodes and CodeLink join the same fields of the same tables and differ only in name and
  // attributes, so neither may be taken for the other when they are read back. LooseCodes is the
  // one that is not enforced.
  s.relations = {
      {"CustomersOrders",
       "Customers",
       "Orders",
       dao::dbRelationUpdateCascade | dao::dbRelationDeleteCascade,
       {{"ID", "CustomerID"}}},
      {"OrdersLines", "Orders", "Order Lines", dao::dbRelationDeleteCascade, {{"OrderID", "OrderID"}}},
      {"LooseCodes", "Orders", "Order Lines", dao::dbRelationDontEnforce, {{"Code", "Code"}}},
      {"CodeLink", "Orders", "Order Lines", dao::dbRelationLeft, {{"Code", "Code"}}},
  };
  // Query text must come back as given, whatever SQLite makes of it: DeleteOld has a #date#
  // literal, JetOnly a keyword SQLite lacks, and Injected two statements. Since the tables are
  // read back after the queries are stored, Customers would be missing if the DROP had run.
  s.queries = {
      {"AllCustomers", "SELECT * FROM [Customers] ORDER BY [Name];", "  Every customer by name "},
      {"DeleteOld", "DELETE FROM Orders WHERE OrderDate < #2000-01-01#", ""},
      {"JetOnly", "SELECT DISTINCTROW Name FROM Customers", "Not a view"},
      {"Injected", "SELECT 1; DROP TABLE Customers", ""},
  };
  return s;
}

// Writes the schema the way the component does.
void Build(const dao::Ref<dao::Database>& db, const SchemaSpec& s) {
  // Tables come first because a relation names two of them and both have to exist. Each definition
  // is completed with its fields and indexes before it is appended.
  for (const auto& t : s.tables) {
    auto td = db->CreateTableDef(t.name);
    for (const auto& f : t.fields) {
      auto fd = td->CreateField(f.name, f.type, f.size);
      fd->SetAttributes(f.attributes);
      fd->SetRequired(f.required);
      fd->SetDefaultValue(f.defaultValue);
      fd->SetValidationRule(f.rule);
      fd->SetValidationText(f.text);
      td->GetFields()->Append(fd);
    }
    for (const auto& ix : t.indexes) {
      auto id = td->CreateIndex(ix.name);
      // Required and Unique are set after Primary, so the values from the spec are the last ones
      // written. The key of Order Lines is primary but not required and must stay so.
      id->SetPrimary(ix.primary);
      id->SetRequired(ix.required);
      id->SetUnique(ix.unique);
      for (const auto& [name, attrs] : ix.fields) {
        auto f = id->CreateField(name);
        f->SetAttributes(attrs);
        id->GetFields()->Append(f);
      }
      td->GetIndexes()->Append(id);
    }
    db->GetTableDefs()->Append(td);
    // Descriptions and field properties are added once the table is in the database, so they go to
    // a stored object. An empty description gets no property at all, and DescriptionOf turns the
    // missing property back into "", which keeps both dumps equal.
    if (!t.description.empty())
      td->GetProperties()->Append(td->CreateProperty("Description", dao::dbText, Variant::Str(t.description)));
    for (size_t i = 0; i < t.fields.size(); ++i)
      for (const auto& p : t.fields[i].props) {
        // The position in the spec serves as the index because the fields were appended in that
        // order.
        auto field = td->GetFields()->Item(static_cast<int32_t>(i));
        field->GetProperties()->Append(field->CreateProperty(p.name, p.type, p.value));
      }
  }
  for (const auto& r : s.relations) {
    auto rd = db->CreateRelation(r.name, r.table, r.foreignTable, r.attributes);
    for (const auto& [name, foreign] : r.fields) {
      auto f = rd->CreateField(name);
      f->SetForeignName(foreign);
      rd->GetFields()->Append(f);
    }
    db->GetRelations()->Append(rd);
  }
  for (const auto& q : s.queries) {
    // Creating a named query stores it without an Append, so the description goes to the query
    // fetched from QueryDefs.
    db->CreateQueryDef(q.name, q.sql);
    if (!q.description.empty()) {
      auto qd = db->GetQueryDefs()->Item(q.name);
      qd->GetProperties()->Append(qd->CreateProperty("Description", dao::dbText, Variant::Str(q.description)));
    }
  }
}

std::string VariantText(const Variant& v) {
  std::ostringstream o;
  // Integer, double and text are written for every kind of variant, so a stray value in a part the
  // kind does not use also makes a difference.
  o << "vt=" << v.Type() << " i=" << v.IntValue();
  double d = v.DoubleValue();
  uint64_t bits;
  // The double is compared by its bits: 0.0 prints as 0 and -0.0 as 8000000000000000, and neither
  // rounding nor the number of digits printed can hide a change.
  std::memcpy(&bits, &d, 8);
  if (std::isnan(d)) bits = 1;  // any NaN is the same value
  o << " d=" << std::hex << bits << std::dec << " s=" << v.StrValue();
  return o.str();
}

// Turns a schema into lines of text, so two schemas are compared as strings and a failed EXPECT_EQ
// shows the lines that differ. Free text stands in brackets to make spaces at its ends visible.
std::string Dump(const SchemaSpec& s) {
  std::ostringstream o;
  for (const auto& t : s.tables) {
    o << "table " << t.name << " [" << t.description << "]\n";
    for (const auto& f : t.fields) {
      o << "  field " << f.name << " " << f.type << " " << f.size << " " << f.attributes << " " << f.required << " ["
        << f.defaultValue << "] [" << f.rule << "] [" << f.text << "]\n";
      for (const auto& p : f.props) o << "    prop " << p.name << " " << p.type << " " << VariantText(p.value) << "\n";
    }
    for (const auto& ix : t.indexes) {
      // The flags run together as digits: the key of Order Lines, primary and unique but not
      // required, prints as 110.
      o << "  index " << ix.name << " " << ix.primary << ix.unique << ix.required << ":";
      for (const auto& [n, a] : ix.fields) o << " " << n << "/" << a;
      o << "\n";
    }
  }
  for (const auto& r : s.relations) {
    o << "relation " << r.name << " " << r.table << " -> " << r.foreignTable << " " << r.attributes << ":";
    for (const auto& [n, f] : r.fields) o << " " << n << "=" << f;
    o << "\n";
  }
  for (const auto& q : s.queries) o << "query " << q.name << " [" << q.sql << "] [" << q.description << "]\n";
  return o.str();
}

// Asking for a property that is not there raises an exception, which here means an object without
// a description. Any other EOleException ends up as "" too, so a failure to read shows only where
// a description was expected.
std::string DescriptionOf(const dao::Ref<dao::Properties>& props) {
  try {
    return props->Item("Description")->Value().ToText();
  } catch (const ole::EOleException&) {
    return "";
  }
}

// Reads the user objects back the way the import does.
SchemaSpec ReadBack(const dao::Ref<dao::Database>& db) {
  SchemaSpec s;
  auto tds = db->GetTableDefs();
  for (int i = 0; i < tds->Count(); ++i) {
    auto td = tds->Item(i);
    // The list also holds the engine's own tables, which no spec describes. Its positions can
    // therefore differ from those in SchemaSpec::tables.
    if (td->Attributes() & dao::dbSystemObject) continue;
    TableSpec t{td->Name(), DescriptionOf(td->GetProperties()), {}, {}};
    auto fs = td->GetFields();
    for (int j = 0; j < fs->Count(); ++j) {
      auto f = fs->Item(j);
      // Filled in the order of FieldSpec's members; the braces at the end are the properties,
      // added below.
      FieldSpec fsp{f->Name(),           f->Type(),           f->Size(),
                    f->Attributes(),     f->Required(),       f->DefaultValue(),
                    f->ValidationRule(), f->ValidationText(), {}};
      auto ps = f->GetProperties();
      // The first twenty properties are the built-in ones, whose order the next test pins down.
      // What follows was appended by a user. A change in the number of built-ins has to be made
      // here as well.
      for (int k = 20; k < ps->Count(); ++k) {
        auto p = ps->Item(k);
        fsp.props.push_back({p->Name(), p->Type(), p->Value()});
      }
      t.fields.push_back(fsp);
    }
    auto xs = td->GetIndexes();
    for (int j = 0; j < xs->Count(); ++j) {
      auto x = xs->Item(j);
      // Indexes marked as foreign were not written by Build as indexes, so they have no
      // counterpart in the spec and would make the dumps differ.
      if (x->Foreign()) continue;
      IndexSpec ix{x->Name(), x->Primary(), x->Unique(), x->Required(), {}};
      auto xf = x->GetFields();
      for (int k = 0; k < xf->Count(); ++k) ix.fields.emplace_back(xf->Item(k)->Name(), xf->Item(k)->Attributes());
      t.indexes.push_back(ix);
    }
    s.tables.push_back(t);
  }
  auto rs = db->GetRelations();
  for (int i = 0; i < rs->Count(); ++i) {
    auto r = rs->Item(i);
    RelationSpec rsp{r->Name(), r->Table(), r->ForeignTable(), r->Attributes(), {}};
    auto fs = r->GetFields();
    for (int j = 0; j < fs->Count(); ++j) rsp.fields.emplace_back(fs->Item(j)->Name(), fs->Item(j)->ForeignName());
    s.relations.push_back(rsp);
  }
  auto qs = db->GetQueryDefs();
  for (int i = 0; i < qs->Count(); ++i) {
    auto q = qs->Item(i);
    s.queries.push_back({q->Name(), q->SQL(), DescriptionOf(q->GetProperties())});
  }
  return s;
}

const char* kLocale = ";LANGID=0x0409;CP=1252;COUNTRY=0";

TEST(RoundTrip, EverythingWrittenReadsBackInSessionAndAfterReopen) {
  ScratchDir dir;
  std::string file = dir.File("shop.db");
  SchemaSpec schema = ShopSchema();
  // Made from the plain data before the engine has seen any of it, so all three reads are held
  // against what was asked for and not against each other.
  std::string expected = Dump(schema);
  auto db = Workspace()->CreateDatabase(file, kLocale, dao::dbVersion30);
  Build(db, schema);
  EXPECT_EQ(expected, Dump(ReadBack(db)));
  db->Close();

  // A new database object has to take everything from the file, so whatever lived only in the
  // first session's memory is missing here.
  auto again = Workspace()->OpenDatabase(file);
  EXPECT_EQ(expected, Dump(ReadBack(again)));
  again->Close();
  // Read-only opens see the same.
  auto ro = Workspace()->OpenDatabase(file, false, true);
  EXPECT_EQ(expected, Dump(ReadBack(ro)));
  ro->Close();
}

TEST(RoundTrip, FieldPropertiesListTheBuiltInsFirstInTheirOrder) {
  ScratchDir dir;
  auto db = Workspace()->CreateDatabase(dir.File("p.db"), kLocale, dao::dbVersion30);
  Build(db, ShopSchema());
  // The names are Customers and Name in the schema; lookups by name ignore letter case.
  auto field = db->GetTableDefs()->Item("customers")->GetFields()->Item("NAME");
  auto props = field->GetProperties();
  const char* builtIns[] = {"Value",
                            "Attributes",
                            "CollatingOrder",
                            "Type",
                            "Name",
                            "OrdinalPosition",
                            "Size",
                            "SourceField",
                            "SourceTable",
                            "ValidateOnSet",
                            "DataUpdatable",
                            "ForeignName",
                            "DefaultValue",
                            "ValidationRule",
                            "ValidationText",
                            "Required",
                            "AllowZeroLength",
                            "FieldSize",
                            "OriginalValue",
                            "VisibleValue"};
  // 20 built-ins and the 22 appended properties make 42.
  ASSERT_EQ(20 + static_cast<int>(EveryVariant().size()), props->Count());
  for (int i = 0; i < 20; ++i) EXPECT_EQ(builtIns[i], props->Item(i)->Name()) << i;
  EXPECT_EQ("Caption", props->Item(20)->Name());
  // Built-in properties are typed as well: Type comes as a 16-bit integer, Size as a 32-bit one.
  EXPECT_EQ(Variant::I2(dao::dbText), props->Item("Type")->Value());
  EXPECT_EQ(Variant::I4(50), props->Item("size")->Value());
  EXPECT_EQ("Property not found: 'Nope'.", ErrorOf([&] { props->Item("Nope"); }));

  // A table's and a query's Description reads back as its text.
  EXPECT_EQ("  People who buy things  ",
            db->GetTableDefs()->Item("Customers")->GetProperties()->Item("Description")->Value().ToText());
  EXPECT_EQ("  Every customer by name ",
            db->GetQueryDefs()->Item("allcustomers")->GetProperties()->Item("Description")->Value().ToText());
  // A property appended to a stored object is stored at once, typed; a
  // changed value keeps its new variant type; a deleted one is gone.
  field->GetProperties()->Append(field->CreateProperty("Late", dao::dbLong, Variant::I4(7)));
  // Text put into a property declared as dbInteger. After reopening, the value is still text and
  // the declared type still dbInteger, as the two are stored separately.
  field->GetProperties()->Item("PI2")->SetValue(Variant::Str("now text"));
  field->GetProperties()->Delete("PR8");
  EXPECT_NE(std::string::npos, ErrorOf([&] { field->GetProperties()->Delete("Size"); }).find("built-in"));
  EXPECT_NE(std::string::npos,
            ErrorOf([&] {
              // Differs from the existing Caption only in letter case, which is enough to be a
              // duplicate.
              field->GetProperties()->Append(field->CreateProperty("caption", dao::dbText, Variant::Str("x")));
            }).find("already exists"));
  db->Close();
  auto again = Workspace()->OpenDatabase(dir.File("p.db"));
  auto late = again->GetTableDefs()->Item("Customers")->GetFields()->Item("Name")->GetProperties()->Item("Late");
  EXPECT_EQ(dao::dbLong, late->Type());
  EXPECT_EQ(Variant::I4(7), late->Value());
  auto stored = again->GetTableDefs()->Item("Customers")->GetFields()->Item("Name")->GetProperties();
  EXPECT_EQ(Variant::Str("now text"), stored->Item("PI2")->Value());
  EXPECT_EQ(dao::dbInteger, stored->Item("PI2")->Type());
  EXPECT_NE("", ErrorOf([&] { stored->Item("PR8"); }));
  // Late came and PR8 went, so the count is again 42. The refused Append and Delete changed
  // nothing.
  EXPECT_EQ(20 + static_cast<int>(EveryVariant().size()), stored->Count());
  again->Close();
}

TEST(RoundTrip, RenamedTableKeepsRowsFieldsIndexesAndPosition) {
  ScratchDir dir;
  std::string file = dir.File("r.db");
  auto db = Workspace()->CreateDatabase(file, kLocale, dao::dbVersion30);
  SchemaSpec schema = ShopSchema();
  Build(db, schema);
  // The customer has to go in before the order, because CustomersOrders is enforced.
  db->Execute("INSERT INTO Customers (ID, Name, Active, Tiny) VALUES (1, 'Ann', -1, 5)");
  db->Execute("INSERT INTO Orders (OrderID, CustomerID) VALUES (10, 1)");
  auto tds = db->GetTableDefs();
  // Found by searching, as system tables may stand in the list before it.
  int position = -1;
  for (int i = 0; i < tds->Count(); ++i)
    if (tds->Item(i)->Name() == "Customers") position = i;
  // In ASCII the underscore comes after the capital letters, so a list sorted by name would move
  // this table behind Zeta. The check below wants it where it was.
  tds->Item("Customers")->SetName("_Customers");
  EXPECT_EQ("_Customers", tds->Item(position)->Name());
  // Letter case alone changes too.
  tds->Item("Orders")->SetName("ORDERS");
  db->Close();

  auto again = Workspace()->OpenDatabase(file);
  SchemaSpec back = ReadBack(again);
  // The spec is changed into what the file should now hold, and the whole dump is compared, so a
  // rename that lost a property, an index or a description fails as well.
  schema.tables[0].name = "_Customers";
  schema.tables[1].name = "ORDERS";
  // Relations must name the tables by their new names on both sides. Customers is never a foreign
  // table in this schema, so three replacements cover all cases.
  for (auto& r : schema.relations) {
    if (r.table == "Customers") r.table = "_Customers";
    if (r.table == "Orders") r.table = "ORDERS";
    if (r.foreignTable == "Orders") r.foreignTable = "ORDERS";
  }
  EXPECT_EQ(Dump(schema), Dump(back));
  EXPECT_EQ("1|Ann\n", Shell(file, "SELECT ID, Name FROM _Customers;").out);
  // The relation followed the renamed table and is still enforced.
  auto r = Shell(file, "PRAGMA foreign_keys=ON; INSERT INTO ORDERS (OrderID, CustomerID) VALUES (11, 99);");
  EXPECT_NE(0, r.status);
  EXPECT_NE(std::string::npos, r.out.find("FOREIGN KEY constraint failed")) << r.out;
  again->Close();
}

}  // namespace
