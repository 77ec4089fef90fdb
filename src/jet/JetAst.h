// The tree of a Jet SQL statement: what the parser builds and the emitters
// read. Nodes own their children; nothing here knows any engine.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace jet {

// A text the parser cannot read, or a construct an emitter cannot render
// exactly. The message is the reason given to the caller.
class JetError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct Select;
struct Query;

struct Expr;
using ExprPtr = std::unique_ptr<Expr>;

struct Expr {
  enum class Kind {
    Null,
    Number,    // text: the literal as written; isInteger when it has no point or exponent
    String,    // text: the value
    Date,      // text: 'YYYY-MM-DD HH:MM:SS'
    Bool,      // number: -1 or 0
    Name,      // parts: [qualifier.]name; bang: written with '!'
    Field,     // the implied field of a validation rule
    Star,      // * in Count(*) or a select list; parts: the qualifier, if any
    Unary,     // op: "-", "+", "Not"
    Binary,    // op: + - * / \ ^ Mod & = <> < > <= >= And Or Xor Eqv Imp
    Like,      // args[0] Like args[1]; negated for Not Like
    IsNull,    // args[0] Is [Not] Null
    In,        // args[0] [Not] In (args[1..]) or (sub)
    Between,   // args[0] [Not] Between args[1] And args[2]
    Call,      // name(args)
    Subquery,  // (SELECT ...), sub
    Exists,    // Exists (SELECT ...), sub
  };
  Kind kind;
  std::string text;                // literal value, operator or function name
  std::vector<std::string> parts;  // name parts
  bool bang = false;
  bool isInteger = false;
  bool negated = false;
  bool distinctArg = false;  // Count(DISTINCT x)
  double number = 0;
  std::vector<ExprPtr> args;
  std::unique_ptr<Query> sub;
  int depth = 1;  // height of the tree below this node

  explicit Expr(Kind k) : kind(k) {}
};

struct FromItem;
using FromPtr = std::unique_ptr<FromItem>;

struct FromItem {
  enum class Kind { Table, Subquery, Join };
  Kind kind;
  std::string name;   // table or query name
  std::string alias;  // empty when none
  std::unique_ptr<Query> sub;
  std::string joinType;  // INNER, LEFT, RIGHT
  FromPtr left, right;
  ExprPtr on;
  explicit FromItem(Kind k) : kind(k) {}
};

struct SelectItem {
  ExprPtr expr;       // Star for * and t.*
  std::string alias;  // empty when none
};

struct OrderItem {
  ExprPtr expr;
  bool desc = false;
};

struct Select {
  bool distinct = false;
  bool distinctRow = false;
  std::optional<int64_t> top;
  bool topPercent = false;
  std::vector<SelectItem> items;
  std::string into;           // SELECT ... INTO table (make-table query)
  std::vector<FromPtr> from;  // comma-separated items
  ExprPtr where;
  std::vector<ExprPtr> groupBy;
  ExprPtr having;
};

// One SELECT or several joined by UNION [ALL]; the ORDER BY of the last
// part orders the whole.
struct Query {
  std::vector<Select> parts;
  std::vector<bool> unionAll;  // between parts[i] and parts[i + 1]
  std::vector<OrderItem> orderBy;
};

struct ColumnDef {
  std::string name;
  std::string typeName;  // upper case, as written
  std::vector<int64_t> typeArgs;
  bool notNull = false;
  bool primaryKey = false;
  bool unique = false;
  std::string constraintName;
  ExprPtr defaultValue;
  std::string refTable;
  std::vector<std::string> refColumns;
  std::string onUpdate, onDelete;  // CASCADE, SET NULL, or empty
};

struct TableConstraint {
  std::string name;
  std::string kind;  // PRIMARY KEY, UNIQUE, FOREIGN KEY
  std::vector<std::string> columns;
  std::string refTable;
  std::vector<std::string> refColumns;
  std::string onUpdate, onDelete;
};

struct IndexColumn {
  std::string name;
  bool desc = false;
};

// A parameter a PARAMETERS clause declares: its name and Jet type name
// (upper case, as written).
struct ParameterDecl {
  std::string name;
  std::string typeName;
};

struct Statement {
  enum class Kind {
    Select,
    Insert,
    Update,
    Delete,
    CreateTable,
    CreateIndex,
    AlterAdd,
    AlterDrop,
    DropTable,
    DropIndex
  };
  Kind kind = Kind::Select;
  std::vector<ParameterDecl> parameters;  // ParseParameterQuery only
  std::unique_ptr<Query> query;           // Select; Insert ... SELECT
  // Insert
  std::string table;
  std::vector<std::string> columns;
  std::vector<ExprPtr> values;
  // Update / Delete
  FromPtr target;  // the table or join being changed
  std::vector<std::pair<std::vector<std::string>, ExprPtr>> sets;
  std::string deleteQualifier;  // DELETE t.* FROM ...
  bool deleteFields = false;    // anything between DELETE and FROM
  ExprPtr where;
  // DDL
  std::vector<ColumnDef> columnDefs;
  std::vector<TableConstraint> constraints;
  std::string indexName;
  bool uniqueIndex = false;
  std::vector<IndexColumn> indexColumns;
  std::string indexOption;  // PRIMARY, DISALLOW NULL, IGNORE NULL
  std::string dropColumn;
  // A crosstab (ParseCrosstabQuery only): TRANSFORM transform, the SELECT
  // in `query`, PIVOT pivot [IN (pivotIn...)].
  ExprPtr transform;
  ExprPtr pivot;
  std::vector<ExprPtr> pivotIn;
};

// Parses one Jet SQL statement (a trailing ';' allowed). Throws JetError
// naming what is wrong; PARAMETERS, TRANSFORM and other constructs with no
// SQLite counterpart are refused with their own reason.
Statement ParseStatement(const std::string& text);

// The same, also taking a leading PARAMETERS clause (which ParseStatement
// refuses): a query to run with values, not to make a view of.
Statement ParseParameterQuery(const std::string& text);

// A crosstab query: [PARAMETERS ...;] TRANSFORM expression SELECT ...
// PIVOT expression [IN (value, ...)]. The statement's kind is Select.
Statement ParseCrosstabQuery(const std::string& text);

// A copy of an expression tree that holds no subquery (refused otherwise).
ExprPtr CloneExpr(const Expr& e);

// Parses a lone expression (a default value; a leading '=' is allowed).
ExprPtr ParseExpression(const std::string& text);

// Parses a validation rule: an expression in which a comparison may leave
// out its left operand (the field), as in "> 0" or "Like "A*" Or Is Null".
ExprPtr ParseRule(const std::string& text);

// The deepest nesting the parser accepts (parentheses, function calls and
// subqueries), and the tallest expression tree (a chain of 300 Ors is 300
// high). Deeper input is refused with a clear error instead of exhausting
// the stack.
inline constexpr int kMaxDepth = 256;
inline constexpr int kMaxTreeHeight = 1000;

}  // namespace jet
