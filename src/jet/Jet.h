// Jet SQL to SQLite: stored queries, Script lines, default values and
// validation rules are written in Jet SQL (the Access engine's dialect);
// these functions render them as SQLite SQL with the same meaning, using
// only SQLite's built-in functions, or say why they cannot. A translation
// is either exact or refused: nothing is approximated. See docs/jet-sql.md.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace jet {

// The value kinds the translator reasons about.
//   Bool    Yes/No, stored as -1 / 0
//   Int     Byte, Integer, Long, BigInt
//   Real    Double, Currency, Decimal (Single: see Single)
//   Text    Text, Memo, Char, GUID
//   Date    Date/Time, stored as text 'YYYY-MM-DD HH:MM:SS'
//   Binary  Binary, OLE objects
//   Any     unknown (a column whose type the caller did not give)
enum class Type { Null, Bool, Int, Real, Single, Text, Date, Binary, Variant, Any };

struct Column {
  std::string name;
  Type type = Type::Any;
  // A Real that is exact (Currency, Decimal): numeric on PostgreSQL, where
  // its arithmetic stays exact as Jet's. The SQLite emitter ignores it
  // (the engine stores such a field as a double there).
  bool exact = false;
  // A Currency field: Jet stores a value put into it rounded to 4 decimal
  // places (to the even neighbour on a tie), as CCur rounds.
  bool currency = false;
  // A result's field that is a table's field as it is: that table and
  // field (a make-table query gives the new field the same type and size,
  // as Jet does). Empty for anything else.
  std::string originTable = {}, originField = {};
};

// What tells the records of a table apart (DISTINCTROW needs it).
struct RecordKey {
  // The primary key's fields; empty: the row's rowid, which SQLite gives
  // every table.
  std::vector<std::string> fields;
};

// What the translator may know about the tables and queries a text names.
// Without a catalogue, names are passed through unresolved and every
// operation whose meaning depends on a column's type is refused.
class Catalog {
 public:
  virtual ~Catalog() = default;
  // The columns of a table or stored query, in order; nullopt when no such
  // object exists or it cannot be read. Names compare without regard to case.
  virtual std::optional<std::vector<Column>> Columns(const std::string& name) const = 0;
  // What tells a table's records apart; nullopt for a stored query (its
  // rows are not the records of one table) or anything without a key.
  virtual std::optional<RecordKey> KeyOf(const std::string& /*name*/) const { return std::nullopt; }
  // For a stored query that has no view, so no other query can read it:
  // why not (its own reason, or the query it reads that has none).
  // nullopt for anything else.
  virtual std::optional<std::string> WhyNoView(const std::string& /*name*/) const { return std::nullopt; }
  // The Jet SQL of a stored query that has no view: a query run with values
  // reads it as a subquery, run together with it. nullopt for anything else.
  virtual std::optional<std::string> QuerySql(const std::string& /*name*/) const { return std::nullopt; }
};

// The reason given to a query that reads `query`, a query without a view
// for `reason`: it names the chain of queries down to the first one that
// has no view for a reason of its own.
std::string ReadsQueryWithoutView(const std::string& query, const std::string& reason);

// A catalogue held in memory.
class MapCatalog : public Catalog {
 public:
  // A table, whose records the rowid tells apart unless SetKey names its
  // primary key.
  void Add(const std::string& name, std::vector<Column> columns);
  void SetKey(const std::string& table, std::vector<std::string> fields);
  // A stored query with a view, and one without (and why).
  void AddQuery(const std::string& name, std::vector<Column> columns);
  void AddQueryWithoutView(const std::string& name, const std::string& reason);
  std::optional<std::vector<Column>> Columns(const std::string& name) const override;
  std::optional<RecordKey> KeyOf(const std::string& name) const override;
  std::optional<std::string> WhyNoView(const std::string& name) const override;

 private:
  struct Entry {
    std::optional<std::vector<Column>> columns;  // nullopt: a query without a view
    std::optional<RecordKey> key;                // tables only
    std::string whyNoView;
  };
  std::map<std::string, Entry> objects_;  // key: upper-cased name
};

struct Options {
  const Catalog* catalog = nullptr;
  // The separators of the user's locale: Format writes them for '/' and
  // ':', and Jet writes the decimal one when it turns a fractional number
  // into text (&, CStr, Len, ...). Empty: what needs one is refused.
  std::string dateSeparator = "/";
  std::string timeSeparator = ":";
  std::string decimalSeparator = ".";
  // TranslateQueryForPostgres: the citext type as the SQL names it (with
  // its schema where the extension lives, for example "public".citext):
  // text is compared through it, without regard to case, as in Jet.
  std::string citextType = "citext";
};

// A parameter of a query that is run with values (its PARAMETERS clause).
struct QueryParameter {
  std::string name;
  Type type = Type::Any;
  bool exact = false;    // Currency, Decimal
  std::string declared;  // the Jet type name PARAMETERS gives (upper case)
};

struct Translation {
  bool exact = false;
  std::string sql;     // the SQLite text when exact
  std::string reason;  // why not, when not exact
  // TranslateQuery: the result's fields and their types, when known; give
  // them back through the Catalog for queries that read this one.
  std::vector<Column> columns;
  // TranslateQueryToRun: the declared parameters, placeholder n being the
  // n-th of them.
  std::vector<QueryParameter> parameters;
  // TranslateActionToRun: what the statement does ("INSERT", "UPDATE",
  // "DELETE") and the table it changes; `columns` are that table's fields.
  // A make-table query: "MAKE TABLE", the table it makes, `sql` the SELECT
  // giving its rows and `columns` that SELECT's fields (the new table's).
  std::string action;
  std::string target;
  // Pairs of parameters (indexes into `parameters`) that bound a Between:
  // their values must be given in ascending order, which the caller checks
  // once it has them (Jet's reading of reversed bounds is not reproduced).
  std::vector<std::pair<size_t, size_t>> ascending;
};

// A stored query that is to become a view: one SELECT or a UNION of them.
// Action queries, PARAMETERS, TRANSFORM, form references, unknown names and
// functions are refused with their reason. `sql` is the SELECT to put after
// CREATE VIEW "name" AS.
Translation TranslateQuery(const std::string& jetSql, const Options& options = {});

// The same for PostgreSQL, over tables as the PostgreSQL engine makes them
// (Text citext, Yes/No smallint -1/0, Currency numeric(19,4), Single real,
// dates timestamp(0)); `columns` as above. Needs the catalogue. Refuses with
// the reason what cannot be rendered with the same meaning.
Translation TranslateQueryForPostgres(const std::string& jetSql, const Options& options = {});

// A stored query to run once with values rather than to make a view of: as
// TranslateQuery (TranslateQueryForPostgres), but a PARAMETERS clause is
// taken. Each use of a parameter is a placeholder, ?n on SQLite and $n
// (cast to the parameter's type) on PostgreSQL, n counting `parameters`
// from 1: values are bound by the caller, never written into the text.
Translation TranslateQueryToRun(const std::string& jetSql, const Options& options = {});
Translation TranslateQueryToRunForPostgres(const std::string& jetSql, const Options& options = {});

// A stored action query (INSERT, UPDATE or DELETE, after an optional
// PARAMETERS clause) to run with values: `sql` changes the rows and returns
// each row it wrote (INSERT, UPDATE: as they are after it) or removed
// (DELETE) through RETURNING, so that a trial run rolled back shows exactly
// what the run does. Parameters are placeholders as above. Needs the
// catalogue. DDL is refused. A make-table query (SELECT ... INTO table) is
// translated as its SELECT, every field of known type; the caller makes the
// table (refusing one that exists, as Jet does unless it is deleted first)
// and fills it with the SELECT's rows.
Translation TranslateActionToRun(const std::string& jetSql, const Options& options = {});
Translation TranslateActionToRunForPostgres(const std::string& jetSql, const Options& options = {});

// A crosstab (TRANSFORM aggregate SELECT ... GROUP BY ... PIVOT expression
// [IN (value, ...)]) is run in two steps, since its columns come from the
// data. First TranslateCrosstabHeadings: the SQL listing the pivot's
// values in Jet's order of the columns (ascending, Null first), to run
// with the query's parameters; with an IN list the columns are the list's
// values, given in `fixed`, and `sql` is empty. Then TranslateCrosstabToRun
// with those columns: the row headings, then one column per heading, each
// cell the TRANSFORM expression over that column's rows (Null where it has
// none); each heading's value is bound as a parameter after the query's
// own (`parameters` lists them all), never written into the SQL. Headings
// are text or whole numbers; others (dates, Yes/No, fractions) Jet writes
// by the user's settings and are refused.
struct CrosstabHeading {
  std::string name;                  // the column's name: the value as Jet writes it, "<>" for Null
  std::optional<std::string> value;  // the pivot's value, as ParameterValue forms it; nullopt: Null
  Type type = Type::Text;
};
Translation TranslateCrosstabHeadings(const std::string& jetSql, const Options& options, bool postgres,
                                      std::vector<CrosstabHeading>& fixed);
Translation TranslateCrosstabToRun(const std::string& jetSql, const Options& options, bool postgres,
                                   const std::vector<CrosstabHeading>& headings);
bool IsCrosstab(const std::string& jetSql);

// Whether the text is an action query (INSERT, UPDATE, DELETE or SELECT ...
// INTO, after an optional PARAMETERS clause), which changes rows rather
// than returning them. False for text that does not parse.
bool IsActionQuery(const std::string& jetSql);

// A parameter's value given as text, in the form both engines take for
// its type: a whole number; a number with '.' as its point; text as it
// is; a date as 'YYYY-MM-DD HH:MM:SS' (given as YYYY-MM-DD, with or without
// HH:MM[:SS]); Yes/No as -1 or 0 (True/False, Yes/No, On/Off, -1/1/0).
// nullopt, with `why`, when the text is not a value of that type.
std::optional<std::string> ParameterValue(const QueryParameter& parameter, const std::string& text, std::string& why);

// A text in double quotes that is also the name of a field of a table or
// query the text names: Jet reads it as text, SQLite and the views other
// tools write as the field. Either may be what the author meant, so a view
// is not made of such a query; the reason is returned, or "" when there is
// no such text.
std::string AmbiguousQuotedText(const std::string& sql, const Catalog& catalog);

// Any one statement: SELECT, INSERT, UPDATE, DELETE, or Jet DDL (CREATE
// TABLE, CREATE [UNIQUE] INDEX, ALTER TABLE ADD/DROP COLUMN, DROP TABLE,
// DROP INDEX). Index names follow the engine's "Table.Index" form.
Translation TranslateStatement(const std::string& jetSql, const Options& options = {});

// An INSERT, UPDATE or DELETE of one table in Jet SQL as PostgreSQL's,
// with the same effect (values stored as Jet stores them), or why not.
Translation TranslateStatementForPostgres(const std::string& jetSql, const Options& options = {});

// A field's DefaultValue (a leading '=' allowed). `sql` is the expression
// for DEFAULT, in parentheses; empty text gives exact with empty sql.
// `currency`: the field is Currency, which holds the value rounded to 4
// decimal places.
Translation TranslateDefault(const std::string& defaultValue, Type fieldType, const Options& options = {},
                             bool currency = false);

// A field's ValidationRule: the field is the implied left operand of a
// rule that starts with an operator. `quotedColumn` is the column as SQL
// (for example "\"Price\""). `sql` is the condition for CHECK.
Translation TranslateRule(const std::string& rule, const std::string& quotedColumn, Type fieldType,
                          const Options& options = {});

// The same for PostgreSQL, over columns as the PostgreSQL engine makes
// them (see TranslateQueryForPostgres): `field` is the field the default
// or rule belongs to (its name, type and whether it is exact). The default
// is an expression PostgreSQL takes for DEFAULT, the rule a condition for
// CHECK; what PostgreSQL cannot render with the same meaning is refused
// with the reason.
Translation TranslateDefaultForPostgres(const std::string& defaultValue, const Column& field,
                                        const Options& options = {});
Translation TranslateRuleForPostgres(const std::string& rule, const std::string& quotedColumn, const Column& field,
                                     const Options& options = {});

// A calculated field's Expression over the other fields of its row
// (`fields`, the table's, with their types): `sql` is the expression for
// GENERATED ALWAYS AS (...), its names bare column names, converted to
// the field's type as Jet stores it. Refused: a name that is no field of
// the table, subqueries, aggregates, parameters, the current date or time.
Translation TranslateCalculated(const std::string& expression, const std::string& table,
                                const std::vector<Column>& fields, Type fieldType, const Options& options = {});

// Script lines: which dialect a line is written in.
enum class Dialect { Sqlite, Jet };

struct ScriptLine {
  Dialect dialect = Dialect::Sqlite;
  // For Sqlite: exact, sql = the line as given. For Jet: the translation.
  Translation translation;
};

// Decides a Script line's dialect and translates Jet lines. A line is Jet
// when it starts with the marker /*jet*/, or when it reads as Jet SQL and
// holds a construct only Jet has (#dates#, &, True/False, Like "A*",
// Jet-only functions, Jet type names, TOP, Mod, ...). Anything else, and
// every line that does not read as Jet, is SQLite and goes through as is.
ScriptLine TranslateScriptLine(const std::string& line, const Options& options = {});

// The dialect alone, by the same rules, without translating the line (the
// PostgreSQL engine decides with it, then renders a Jet line itself).
Dialect ScriptLineDialect(const std::string& line);

}  // namespace jet
