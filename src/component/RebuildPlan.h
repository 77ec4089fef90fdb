// The plan of a rebuild, for a dry run: what RebuildDatabase would do to a
// database file, worked out from the file (opened read-only, changed in no
// way) and the component's description.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "component/Schemora.h"

// Opens fileName read-only and returns the plan as text: the tables kept,
// created and dropped with their row counts; per kept table the fields
// dropped (with the number of non-null values that would be lost), the
// fields added and the fields whose type or size changes; the relations and
// stored queries that are replaced; and what would make the rebuild refuse
// to start or fail (reserved "_" names, a table pair without a shared field,
// values that a new required field or a shorter text size would refuse).
// The database is closed again before the plan is returned; errors of the
// engine (a missing file, say) pass to the caller.
std::string RebuildPlan(TSchemora& schemora, const std::string& fileName);

// The same plan with what it found: whether the rebuild would refuse or
// fail, and whether it would lose or change stored values (the rows of a
// dropped table, the values of a dropped field, text that a type change
// rewrites, rows of a table sharing no field), each named in Losses.
struct TRebuildPlan {
  std::string Text;
  bool WouldFail = false;
  std::vector<std::string> Losses;
  // When asked for: the statements the rebuild runs, in order, as a script
  // for the engine's own shell (sqlite3, psql), its transaction committed
  // at the end. Empty when the rebuild would fail.
  std::string Sql;
};
//
// The verdict is the rebuild's own: after reading the file, the dry run runs
// the rebuild itself with the same options, every check and step up to the
// commit, and rolls it back (a file's journal restores it byte for byte; a
// server's transaction is thrown away). So WouldFail and the reason given
// are exactly what the rebuild would meet; the notes it would print are
// listed in the text.
// With withSql the trial's statements are kept in Sql.
TRebuildPlan PlanRebuild(TSchemora& schemora, const std::string& fileName, bool withSql = false);

// The plan from reading the file and the description alone (opened
// read-only, nothing tried): its text and the values lost. With lossesOnly
// the counts only the text shows are skipped (what a refusal needs is
// counted). WouldFail is its prediction, not the rebuild's verdict.
TRebuildPlan AnalyseRebuild(TSchemora& schemora, const std::string& fileName, bool lossesOnly = false);
// The same, on a database already open (read as it stands; nothing is
// changed): the rebuild's own check reads it through the connection the
// rebuild then uses.
TRebuildPlan AnalyseRebuild(TSchemora& schemora, dao::Database& db, bool lossesOnly = false);

// What a rebuild refuses before it changes anything, as RebuildDatabase
// checks it: a description that cannot be built, and with RefuseLoss the
// values the rebuild would lose or rewrite (from `analysis` when given,
// else read from the file). Raises naming each.
void CheckBeforeRebuild(TSchemora& schemora, const std::string& fileName, const TRebuildPlan* analysis = nullptr);

// Runs the rebuild as RebuildDatabase does (its refusals, then every step
// in its transaction and what the commit would do) and rolls it back.
// Returns the error that stopped it, or empty when it would succeed; the
// notes and messages it gave are added to `notes` and not shown. Progress
// is not reported. With a script, the statements it ran that change the
// database are written there (dao::StatementScript).
std::string TryRebuild(TSchemora& schemora, const std::string& fileName, const TRebuildPlan* analysis,
                       std::vector<std::string>& notes, std::string* script = nullptr);

// Runs `run` as a dry run's trial: the notes and messages it shows are
// added to `notes` instead, its progress goes nowhere, and the error that
// stops it is returned as one line (empty when it ran through). The
// handlers are back as they were however it ends. With a script, the
// statements it ran that change a database are kept there as one script.
std::string RunAsTrial(TSchemora& schemora, std::vector<std::string>& notes, const std::function<void()>& run,
                       std::string* script = nullptr);

// The end of a dry run's text: the notes the `operation` ("rebuild",
// "transfer") would print, then "What stops it: REASON" and "The OPERATION
// would fail." or "The OPERATION would succeed.".
std::string TrialVerdict(const std::string& operation, const std::vector<std::string>& notes,
                         const std::string& reason);

// A field type as the plan names it: "Long", "Text(50)", ...
std::string TypeName(int32_t type, int32_t size);
// True for the kinds whose columns store a well-formed number given as text
// as a number (INTEGER, NUMERIC and REAL affinity).
bool NumericStorage(int32_t type);
