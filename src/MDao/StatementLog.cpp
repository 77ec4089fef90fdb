/*
 * Keeps a per-thread pointer to the log that receives statements, and turns a finished log into a
 * script. Constructing a log or a pause saves the current pointer and its destructor puts that
 * back, so the two nest but must be destroyed in reverse order on the thread that created them.
 * Entries are trimmed as they are added, which lets the script writer end each statement itself.
 */
#include "MDao/StatementLog.h"

#include <cctype>
#include <utility>

namespace dao {

namespace {
thread_local TStatementLog* current = nullptr;
}

TStatementLog::TStatementLog() : previous_(current) { current = this; }

TStatementLog::~TStatementLog() { current = previous_; }

TStatementLog* TStatementLog::Current() { return current; }

TStatementLogPause::TStatementLogPause() : paused_(current) { current = nullptr; }

TStatementLogPause::~TStatementLogPause() { current = paused_; }

// Trailing blanks and semicolons go in any mix, so " COMMIT; ;" is stored as "COMMIT"; text with
// nothing left adds no entry.
void TStatementLog::Add(std::string sql, bool comment) {
  while (!sql.empty() && (std::isspace(static_cast<unsigned char>(sql.back())) || sql.back() == ';')) sql.pop_back();
  size_t start = 0;
  while (start < sql.size() && std::isspace(static_cast<unsigned char>(sql[start]))) ++start;
  sql.erase(0, start);
  if (sql.empty()) return;
  entries_.push_back({std::move(sql), comment});
}

std::string FirstSqlWord(const std::string& sql) {
  size_t i = 0;
  for (;;) {
    while (i < sql.size() && std::isspace(static_cast<unsigned char>(sql[i]))) ++i;
    // At the end of the text compare sees an empty remainder, matches neither comment opener and
    // the loop ends.
    if (sql.compare(i, 2, "--") == 0) {
      const size_t end = sql.find('\n', i);
      if (end == std::string::npos) return "";
      i = end + 1;
    } else if (sql.compare(i, 2, "/*") == 0) {
      const size_t end = sql.find("*/", i + 2);
      if (end == std::string::npos) return "";
      i = end + 2;
    } else {
      break;
    }
  }
  std::string word;
  while (i < sql.size() && std::isalpha(static_cast<unsigned char>(sql[i])))
    word += static_cast<char>(std::toupper(static_cast<unsigned char>(sql[i++])));
  return word;
}

namespace {

// What a statement does to the transaction: +1 begins one, -1 ends it
// (COMMIT, END, ROLLBACK without TO), 0 neither (savepoints nest inside).
int TransactionStep(const std::string& sql) {
  const std::string word = FirstSqlWord(sql);
  if (word == "BEGIN" || word == "START") return 1;
  if (word == "COMMIT" || word == "END") return -1;
  if (word == "ROLLBACK") {
    std::string upper;
    for (char c : sql) upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return upper.find(" TO ") == std::string::npos && upper.find("\nTO ") == std::string::npos ? -1 : 0;
  }
  return 0;
}

void CommentLines(std::string& out, const std::string& text) {
  size_t start = 0;
  // With <= rather than <, empty text or a final newline still yields a bare comment line.
  while (start <= text.size()) {
    const size_t end = text.find('\n', start);
    out += "-- " + text.substr(start, end == std::string::npos ? std::string::npos : end - start) + "\n";
    if (end == std::string::npos) break;
    start = end + 1;
  }
}

}  // namespace

std::string StatementScript(const std::vector<TStatementLog::Entry>& entries) {
  // The trial ends by throwing its work away: a ROLLBACK that is its last
  // statement and closes the outer transaction is where the run commits.
  size_t last = entries.size();
  int depth = 0;
  for (size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].Comment) continue;
    const int step = TransactionStep(entries[i].Sql);
    // Each later statement overwrites this, so only the final one can leave an index;
    // entries.size() means none. For BEGIN, INSERT, ROLLBACK depth runs 1, 1, and last becomes 2.
    last = step < 0 && depth == 1 && FirstSqlWord(entries[i].Sql) == "ROLLBACK" ? i : entries.size();
    // Depth stops at 0, so an unmatched COMMIT cannot make it negative and upset later counting.
    depth = step > 0 ? depth + 1 : step < 0 ? (depth > 0 ? depth - 1 : 0) : depth;
  }
  std::string out;
  depth = 0;
  for (size_t i = 0; i < entries.size(); ++i) {
    const TStatementLog::Entry& e = entries[i];
    if (e.Comment) {
      CommentLines(out, e.Sql);
      continue;
    }
    if (i == last) {
      out += "COMMIT;\n";
      depth = 0;
      continue;
    }
    const int step = TransactionStep(e.Sql);
    depth = step > 0 ? depth + 1 : step < 0 ? (depth > 0 ? depth - 1 : 0) : depth;
    out += e.Sql + ";\n";
  }
  if (depth > 0) out += "COMMIT;\n";
  return out;
}

}  // namespace dao
