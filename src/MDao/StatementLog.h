// The statements a database operation runs, as a script: while a
// TStatementLog is installed on a thread, the engines add to it every
// statement they run on that thread that changes a database or the
// session's settings (reads are left out), with bound values written in as
// literals. A dry run installs one around its trial, so what it prints is
// exactly what the run executes, in order.
#pragma once

#include <cstddef>
#include <string>
#include <unordered_map>
#include <vector>

namespace dao {

class TStatementLog {
 public:
  struct Entry {
    std::string Sql;
    // A line that explains rather than runs (rows sent by COPY, say); a
    // script shows it as a comment.
    bool Comment = false;
  };

  // Installs this log as the calling thread's until it is destroyed (the
  // one before it comes back then).
  TStatementLog();
  ~TStatementLog();
  TStatementLog(const TStatementLog&) = delete;
  TStatementLog& operator=(const TStatementLog&) = delete;

  // The calling thread's log, or null when none is installed.
  static TStatementLog* Current();

  void Add(std::string sql, bool comment = false);
  // The number of entries so far; and the last entry dropped when it was
  // added after `mark` (the statement that failed, and so did nothing).
  size_t Size() const { return entries_.size(); }
  void DropLastSince(size_t mark) {
    if (entries_.size() > mark) entries_.pop_back();
  }
  const std::vector<Entry>& Entries() const { return entries_; }

  // The floating-point values bound to each of an engine's statements
  // (by its handle) since it was last reset, for an engine whose own
  // rendering of them in the text is not exact.
  std::unordered_map<const void*, std::vector<double>> Doubles;

 private:
  std::vector<Entry> entries_;
  TStatementLog* previous_;
};

// While alive, the calling thread logs nothing (its log, if any, comes
// back after): for work whose statements a script cannot repeat, such as
// rows read from another file, which the caller names in a comment.
class TStatementLogPause {
 public:
  TStatementLogPause();
  ~TStatementLogPause();
  TStatementLogPause(const TStatementLogPause&) = delete;
  TStatementLogPause& operator=(const TStatementLogPause&) = delete;

 private:
  TStatementLog* paused_;
};

// The first word of a statement, upper case ("" when it has none); blanks
// and comments before it are skipped.
std::string FirstSqlWord(const std::string& sql);

// The log as a script for the engine's own shell: one statement a line
// group, each ended by ';'. A transaction the log leaves open (a trial
// closes without committing) is committed at the end, and the trial's own
// closing ROLLBACK becomes the COMMIT the run makes.
std::string StatementScript(const std::vector<TStatementLog::Entry>& entries);

}  // namespace dao
