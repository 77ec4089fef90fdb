// Transfer: a new SQLite database built from a schema description and
// filled with the rows of another database (an Access file or a SQLite
// database), tables and fields paired by name without regard to case.
//
// From a SQLite database the transfer is a copy of the file brought to the
// description by the rebuild, so it keeps and refuses exactly what the
// rebuild keeps and refuses. From an Access file (read-only here) the
// target is created from the description and the rows are streamed in from
// mdbtools in one transaction; indexes are made after the rows, relations
// checked once at the end.
//
// The target is built under a temporary name beside it and put in place
// only when everything succeeded: a failure or a kill leaves no half-made
// target. A PostgreSQL target (a connection URI) is made from the
// description and filled through COPY from either kind of source, all in
// one transaction: a failure leaves its schema as it was.
#pragma once

#include <string>
#include <vector>

#include "component/Schemora.h"

struct TTransferOptions {
  // Replace an existing target (the caller decides which files may be).
  bool Overwrite = false;
  // Refuse, before anything is written, when values would be lost: source
  // columns not carried, or (from SQLite) what the rebuild would lose.
  bool RefuseLoss = false;
  // The words of that refusal, before the values named, when the transfer
  // is a step of another command (a file read whole for a rebuild, say)
  // that refuses for its own reason; empty: the transfer's own words.
  std::string LossRefusal;
  // Do everything but put the target in place: the finished file is
  // removed, a server's transaction rolled back. A dry run's verdict.
  bool Trial = false;
};

struct TTransferPlan {
  std::string Text;                 // one line per table and per column not carried; ends with a newline
  std::vector<std::string> Losses;  // the lines that name values left behind
  bool WouldFail = false;
  // When asked for: the statements the transfer runs on TARGET, in order,
  // as a script (rows read from the source are named in comments). Empty
  // when the transfer would fail.
  std::string Sql;
};

// What would go: per described table the source table and its row count,
// each source column or table not carried and why, each field that takes
// its default. Reads the source only.
// `target` matters only when it is a server: the rows are then streamed
// from a SQLite source too.
TTransferPlan PlanTransfer(TSchemora& schemora, const std::string& source, const std::string& target = "");

// The plan above with the transfer's own verdict: the transfer is run with
// `options` as a trial (every row read and written, every check made, the
// target never put in place), and WouldFail and the last line of the text
// say what it met, with the notes it would print. With withSql the
// trial's statements are kept in Sql.
TTransferPlan PlanTransfer(TSchemora& schemora, const std::string& source, const std::string& target,
                           const TTransferOptions& options, bool withSql = false);

// Runs the transfer into `target`. The schemora's RebuildOptions apply to a
// SQLite source; its OnProgress hears "CopyRows" per table with the rows
// copied. Lines about values not carried go to vcl::ShowNote.
void TransferDatabase(TSchemora& schemora, const std::string& source, const std::string& target,
                      const TTransferOptions& options = {});

// True when the file starts as a SQLite database does: such a source is
// copied and rebuilt; any other is read row by row through its engine.
bool IsSqliteSource(const std::string& fileName);
