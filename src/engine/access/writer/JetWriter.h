// Writing Access 2000-2003 files (Jet 4, .mdb) and Access 2007 files (ACE 12,
// .accdb) from table descriptions and rows, with relationships between the
// tables and saved queries.
//
// The writer starts from an empty database made by Access (built into the
// library, data/empty-jet4.mdb or data/empty-ace12.accdb) and appends to it: for each table its
// definition page(s), its usage maps, its data pages, the pages of its long
// values (Memo, OLE) and of its indexes (the primary key, the others, and
// the foreign-key indexes of enforced relationships); in the catalog one
// MSysObjects row per table (with its properties), relationship and query,
// the access entries (MSysACEs) their containers give new objects, the
// MSysRelationships and MSysQueries rows, and every system index updated.
// docs/access-engine.md ("Writing Access files") describes what is written.
//
// The file is written under a temporary name in the target's folder, flushed
// to disk, and renamed over the target only when complete: a failure at any
// point leaves no target file (and an existing one untouched).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace access_writer {

enum class JetType {
  Boolean,   // Yes/No: "1"/"0", "true"/"false", "-1"; a Null is written as No
  Byte,      // 0..255
  Integer,   // -32768..32767
  Long,      // 32-bit; may be an autonumber
  Currency,  // decimal text, at most 4 fractional digits, kept exactly
  Single,    // decimal text, must be a finite float
  Double,    // decimal text, must be finite
  DateTime,  // "YYYY-MM-DD", "YYYY-MM-DD HH:MM:SS" or with ".fff" (years 100..9999)
  Text,      // UTF-8; at most `size` characters (UTF-16 units), size 1..255
  Memo,      // UTF-8, any length up to the format's limit
  Binary,    // raw bytes; at most `size` bytes, size 1..255
  OLE,       // raw bytes, any length up to the format's limit
  GUID,      // "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}" (braces optional)
  Decimal,   // decimal text within `precision` and `scale`
};

// A stored property of a table or column (MSysObjects.LvProp): what
// mdb-prop prints and Access shows in a field's or table's property sheet.
// The value is text in the form a cell of `type` takes (see JetType).
// Without a type, a name Access knows gets the type Access gives it
// (Description, Caption and DefaultValue Memo; ValidationRule,
// ValidationText, Format and InputMask Text; Required and AllowZeroLength
// Yes/No; DecimalPlaces Byte); any other name needs a type.
struct Property {
  std::string name;
  std::string value;
  std::optional<JetType> type = {};
};

struct JetColumn {
  std::string name;
  JetType type = JetType::Text;
  int size = 0;        // Text: characters (1..255); Binary: bytes (1..255)
  int precision = 18;  // Decimal: 1..28
  int scale = 0;       // Decimal: 0..precision
  bool required = false;
  // Long: a Null gets the next number. GUID: a replication ID, its
  // DefaultValue GenGUID() (the one given when none is); a Null stays Null.
  bool autonumber = false;
  // Stored properties. `required` writes Required = Yes; a Required
  // property set to Yes makes the column required as well. A Yes/No
  // property AllowZeroLength = No refuses zero-length text in the column.
  std::vector<Property> properties = {};
};

// One column of an index, by name.
struct IndexColumn {
  std::string name;
  bool descending = false;
};

// An index besides the primary key. Logical indexes with the same columns,
// orders and flags share one B-tree, as Access shares them.
struct JetIndex {
  std::string name;
  std::vector<IndexColumn> columns = {};  // 1 to 10
  bool unique = false;                    // no two rows with the same key (all-Null keys excepted)
  bool ignoreNulls = false;               // rows whose key columns are all Null get no entry
  bool required = false;                  // no Null in any key column
};

// One cell: nullopt is Null, otherwise the value as text (see JetType) or,
// for Binary and OLE, the bytes themselves.
using Value = std::optional<std::string>;
using Row = std::vector<Value>;

struct JetTable {
  std::string name;
  std::vector<JetColumn> columns;
  std::vector<std::string> primaryKey;    // column names; empty: no primary key
  std::vector<Row> rows;                  // used when no RowSource is given
  std::vector<Property> properties = {};  // the table's own (Description, ValidationRule, ...)
  std::vector<JetIndex> indexes = {};     // besides the primary key
  // The primary key's place among the indexes, as a reader lists them (in
  // the order they were made): after the first primaryKeyAt of `indexes`.
  size_t primaryKeyAt = 0;
  // The last number the AutoNumber column gave out before (rows since
  // deleted included): the next row without a value gets one more than
  // this or than the highest value written, whichever is higher.
  int64_t lastAutonumber = 0;
};

// A relationship between two tables: `table` is the referenced one (its
// columns must carry a unique index or the primary key when the
// relationship is enforced), `foreignTable` the one that refers to it.
// Each pair is (column of table, column of foreignTable).
struct JetRelationship {
  std::string name;
  std::string table;
  std::string foreignTable;
  std::vector<std::pair<std::string, std::string>> columns = {};
  bool enforced = true;  // referential integrity: every foreign key has its row
  bool cascadeUpdates = false;
  bool cascadeDeletes = false;
  bool oneToOne = false;  // the foreign columns are unique as well
};

// A saved query (select, union, make-table, append, update, delete,
// crosstab, each perhaps with PARAMETERS, or data definition): its name
// and its Jet SQL. The rows Access runs are cut from the text; the text
// itself is kept too, as the query's stored property SQL, so that a reader
// gives back the text as written (the rows alone give it only as Access
// would write it). With a connect string the query is a pass-through one:
// its text belongs to the database the string names and is kept unread,
// whole in its rows, beside the string. `properties` are the query's own
// (Description, ...), stored as a table's are.
struct JetQuery {
  std::string name;
  std::string sql;
  std::vector<Property> properties = {};
  std::string connect = {};  // not empty: a pass-through query (ODBC;...)
};

struct JetDatabase {
  std::vector<JetTable> tables = {};
  std::vector<JetRelationship> relationships = {};
  std::vector<JetQuery> queries = {};
  // The database's own properties: the property blob ("MR2", as an
  // MSysObjects LvProp holds it) of the MSysDb object, as another file
  // stored them (AccessVersion, Build, start-up options ...). Empty: the
  // template's.
  std::string databaseProperties = {};
};

// Gives the rows of table `table` (index into the table list) one by one:
// fills `row` and returns true, or returns false after the last row. `row`
// comes holding the previous row (empty at a table's first), so that its
// strings can be filled in place; the source sets every value. It
// may throw; the write then fails and leaves no file.
using RowSource = std::function<bool(size_t table, Row& row)>;

// The kind of file written. All share every page layout; an ACE file
// starts from the empty database of its Access version (its engine name and
// version on page 0, its system tables) and keys Decimal columns in indexes
// by ACE's rule. Text columns sort in the General order: the legacy one
// (1033, version 0) in Jet 4 and ACE 12 files, Access 2010's (1033, version
// 1) in ACE 14 files, as Access makes them.
enum class FileFormat {
  Jet4,   // Access 2000-2003, .mdb
  Ace12,  // Access 2007, .accdb
  Ace14,  // Access 2010, .accdb
};

struct WriteOptions {
  FileFormat format = FileFormat::Jet4;
  bool replace = false;  // replace an existing regular file at the target
  // Creation time written into the file and its catalog rows, as a Jet date
  // (days since 1899-12-30); unset: now, local time.
  std::optional<double> created;
  // Bytes of index entries one index holds in memory; past that they are
  // sorted and go to a temporary file in the target's folder, to be merged
  // when the index is built. The file written is the same whatever it is.
  size_t sortMemory = 8 << 20;
};

// Every failure: one line naming the file and what was wrong.
class WriteError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Writes a new Jet 4 (or, as `options.format` says, ACE 12) file at `path` holding `tables` and their rows (from
// `source` when given, else from each JetTable's rows).
void WriteJet4(const std::string& path, const std::vector<JetTable>& tables, const RowSource& source = {},
               const WriteOptions& options = {});

// The same with relationships (and saved queries) between the tables.
void WriteJet4(const std::string& path, const JetDatabase& database, const RowSource& source = {},
               const WriteOptions& options = {});

// The text index key of `text` (UTF-16 code units) in the General sort
// order of Jet 4 text columns, without the leading flag byte; exposed for
// tests.
std::vector<uint8_t> GeneralTextKey(const std::u16string& text, bool ascending = true);

// The same in the General sort order of Access 2010 (1033, version 1): the
// same steps with Access 2010's per-character codes.
std::vector<uint8_t> General2010TextKey(const std::u16string& text, bool ascending = true);

// A Jet date (days since 1899-12-30; before that day the time of day still
// counts forward) from "YYYY-MM-DD[ HH:MM:SS[.fff]]"; false when the text is
// not such a date or lies outside years 100..9999.
bool ParseJetDate(const std::string& text, double& days);

}  // namespace access_writer
