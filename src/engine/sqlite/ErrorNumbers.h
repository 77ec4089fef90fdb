// The error numbers the engine raises with messages of its own. They are
// the original database engine's numbers for the same conditions, so that
// an application written against that engine can keep testing
// EOleException::ErrorCode for them.
//
// Which field holds what: ErrorCode is one of these numbers when the
// engine found the fault itself (a name clash, a missing item, a rule of
// the object model), and SQLite's extended result code (SQLITE_BUSY,
// SQLITE_CONSTRAINT_FOREIGNKEY, ... : always below 3000 or a multiple of
// 256 above its primary code) when SQLite reported it and the engine
// passed its message on. A few messages name SQLite's cause but keep its
// code, so `ErrorCode & 0xFF` tells the primary SQLite code there.
#pragma once

#include <cstdint>

#include "platform/ole/OleErrors.h"

namespace sqlite_engine::err {

inline constexpr int32_t kTableExists = 3010;          // "Table 'X' already exists."
inline constexpr int32_t kObjectExists = 3012;         // "Object 'X' already exists."
inline constexpr int32_t kFileNotFound = 3024;         // "Could not find file 'X'."
inline constexpr int32_t kCannotCreateFile = 3026;     // the file cannot be made
inline constexpr int32_t kReadOnly = 3027;             // "Cannot update. Database or object is read-only."
inline constexpr int32_t kNoTransaction = 3034;        // CommitTrans or Rollback without BeginTrans
inline constexpr int32_t kFileInUse = 3045;            // "Could not use 'X'; file already in use."
inline constexpr int32_t kCatalogueNameTaken = 3044;   // a table of another shape holds a catalogue name
inline constexpr int32_t kTooFewParameters = 3061;     // "Too few parameters. Expected N."
inline constexpr int32_t kCannotExecuteSelect = 3065;  // "Cannot execute a select query."
inline constexpr int32_t kTableNotFound = 3078;        // a relation names a table that is not there
inline constexpr int32_t kInvalidName = 3125;          // "'X' is not a valid name."
inline constexpr int32_t kInvalidStatement = 3129;     // not a statement that may run here
inline constexpr int32_t kCharactersAfterEnd = 3142;   // "Characters found after end of SQL statement."
inline constexpr int32_t kNoUniqueIndex = 3173;        // a relation's primary side has no unique index
inline constexpr int32_t kDefinedTwice = 3191;         // "Field 'X' is defined more than once."
inline constexpr int32_t kIntegrityViolated = 3201;    // rows break a relation being made
inline constexpr int32_t kDatabaseExists = 3204;       // "Database already exists."
inline constexpr int32_t kInvalidOperation = 3219;     // "Invalid operation."
inline constexpr int32_t kNoFieldDefined = 3264;       // "No field defined--cannot append ..."
inline constexpr int32_t kItemNotFound = 3265;         // "Item not found in this collection."
inline constexpr int32_t kPropertyNotFound = 3270;     // "Property not found."
inline constexpr int32_t kFieldInIndex = 3280;         // a field that an index uses cannot be deleted
inline constexpr int32_t kIndexInUse = 3281;           // an index that a key or relation uses cannot be deleted
inline constexpr int32_t kPrimaryKeyExists = 3283;     // "Primary key already exists."
inline constexpr int32_t kIndexExists = 3284;          // "Index already exists."
inline constexpr int32_t kInRelationship = 3303;       // a table or field a relation uses cannot be deleted
inline constexpr int32_t kSyntaxError = 3320;          // a field's default or rule cannot be written into the table
inline constexpr int32_t kPropertyReadOnly = 3326;     // a built-in property that cannot be set
inline constexpr int32_t kAlreadyAppended =
    3367;  // "Cannot append. An object with that name is already in the collection."
inline constexpr int32_t kRelationFields = 3368;   // a relation's fields do not pair up
inline constexpr int32_t kEmptyFile = 3343;        // the file is empty, not a database
inline constexpr int32_t kBuiltInProperty = 3384;  // a built-in property cannot be deleted
inline constexpr int32_t kObjectInvalid = 3420;    // "Object invalid or no longer set."

// True when code is one of the numbers above (none of them is a SQLite
// extended result code, so the two never mix up).
bool IsEngineNumber(int32_t code);
// The portable kind of one of the numbers above; Other for any other code.
ole::ErrorKind KindOfEngineNumber(int32_t code);

}  // namespace sqlite_engine::err
