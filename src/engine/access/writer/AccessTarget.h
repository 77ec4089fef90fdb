// Access files as the target of create and transfer.
//
// The database is first built by the SQLite engine as a scratch file (so
// that create, the Script, and a transfer's pairing of tables and its
// conversions of values work as for any SQLite target); this module then
// reads that file through the object model (the catalogue keeps the Jet
// types, sizes, properties, indexes, relations and the queries' Jet SQL)
// and its rows, streamed, and writes them as a Jet 4 or ACE file with WriteJet4
// (under a temporary name beside the target, flushed, renamed). It is the
// Access backend's `writeFrom` (engine/access/AccessEngine.cpp): the
// component's create and transfer of a new .mdb build the scratch
// (component/ConvertedFile.h) and hand it here.
//
// What the file cannot hold the way the description says is named through
// the note callback before the file is written: a type written as another
// (Text over 255 characters as Memo, Large Number as Decimal), a primary
// key's descending order or name, relation join kinds, queries the writer
// cannot store (a crosstab's fixed column headings, say). A value that does not fit its Access column is refused
// naming table, row and field; no file appears.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "engine/access/writer/JetWriter.h"

namespace access_writer {

// The kind of file written at `path`: an existing Access file keeps its
// own (Jet 4 stays Jet 4, ACE 12 stays ACE 12, ACE 14 stays ACE 14; Jet 3
// becomes Jet 4, a later ACE ACE 14), any other path takes it from its name
// (.accdb, any case: ACE 12, the Access 2007 file every Access since opens;
// else Jet 4).
FileFormat FormatOf(const std::string& path);

// Whether the existing file at `path` is an Access 2013 or later (version
// byte 4 and up) file, which written anew would become an Access 2010 one.
bool IsNewerAceFile(const std::string& path);

struct AccessCopyOptions {
  bool replace = false;  // an existing regular file at the target is replaced
  // Differences from the description that touch values (a Null in a Yes/No
  // field written as No, a query left out) are refused instead of named.
  bool refuseLoss = false;
  // Everything is written and checked, then the new file is removed.
  bool trial = false;
  // An existing Access file whose kind (FormatOf) the file written takes;
  // empty: the target's own.
  std::string kindOf;
  // Hears each difference from the description, one line each, before the
  // file is written. Unset: they are not told.
  std::function<void(const std::string&)> note;
  // The Access file the target is written anew from (rebuild, compact,
  // script): what the description has no place for is kept from it, an
  // index's IgnoreNulls flag (on the index of the same table and name
  // over the same fields), the database's own properties (MSysDb's) and
  // the connect string of a pass-through query (of the same name and
  // text).
  // Empty: a new file.
  std::string keepFrom;
  // The database a transfer reads (any kind; only an Access file has
  // pass-through queries): its pass-through queries are kept as keepFrom's
  // are. Empty: none.
  std::string queriesFrom;
};

// Writes the SQLite database file `built` (closed, made by the SQLite
// engine from a description) as an Access file at `target` (of the kind
// FormatOf gives for options.kindOf or else the target). Every failure
// is a WriteError naming the target and what was wrong; nothing is left
// at the target then (an existing file untouched).
// What the Access file written from `built` would leave out of it (the
// lines WriteAccessFromSqlite names as losses: queries it cannot store,
// properties it cannot hold), read from the schema alone; `from` (empty:
// none) is the Access file `built` was read from and that the file is
// written anew from (AccessCopyOptions::keepFrom), whose pass-through
// queries are kept.
std::vector<std::string> AccessLosses(const std::string& built, const std::string& from);

// Puts each AutoNumber of the SQLite database `scratch` (read from the
// Access file `accessFile`, rows and all) where the file's counter stands,
// when that is past the highest number the rows hold: a file written anew
// from the scratch then goes on where the old one did, past rows deleted
// since.
void KeepAutonumberCounters(const std::string& accessFile, const std::string& scratch);

// Whether the existing Access file at `path` is an Access 97 (Jet 3) one:
// written anew it would become a Jet 4 file.
bool IsJet3File(const std::string& path);

void WriteAccessFromSqlite(const std::string& built, const std::string& target, const AccessCopyOptions& options);

}  // namespace access_writer
