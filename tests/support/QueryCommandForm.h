// A description whose stored queries take parameters, and what `schemora
// query` prints for them: the same on every engine (tests/cli on SQLite,
// tests/postgres on PostgreSQL).
#pragma once

namespace querytest {

inline const char* const kJson = R"json({
  "component": "Schemora1", "collatingOrder": "dbLangGeneral",
  "script": [
    "INSERT INTO People (ID, Name, Born, Score, Member) VALUES (1, 'Alice', #3/15/1990#, 12.5, True)",
    "INSERT INTO People (ID, Name, Born, Score, Member) VALUES (2, 'bob', #1/31/2020 10:30#, 0.1, False)",
    "INSERT INTO People (ID, Name, Born, Score, Member) VALUES (3, 'Chloe \"C\", O''Neill', Null, 7, True)" ],
  "tables": [
    { "name": "People", "description": "",
      "fields": [
        { "name": "ID", "type": 4, "size": 4, "attributes": 17, "required": true, "defaultValue": "",
          "validationRule": "", "validationText": "", "properties": [] },
        { "name": "Name", "type": 10, "size": 50, "attributes": 2, "required": false, "defaultValue": "",
          "validationRule": "", "validationText": "", "properties": [] },
        { "name": "Born", "type": 8, "size": 8, "attributes": 1, "required": false, "defaultValue": "",
          "validationRule": "", "validationText": "", "properties": [] },
        { "name": "Score", "type": 5, "size": 8, "attributes": 1, "required": false, "defaultValue": "",
          "validationRule": "", "validationText": "", "properties": [] },
        { "name": "Member", "type": 1, "size": 1, "attributes": 1, "required": false, "defaultValue": "",
          "validationRule": "", "validationText": "", "properties": [] } ],
      "indexes": [ { "name": "PrimaryKey", "primary": true, "required": true, "unique": true, "fields": ["ID"] } ] } ],
  "relations": [],
  "queries": [
    { "name": "Everyone", "sql": "SELECT ID, Name, Score * 2 AS Twice, Member FROM People ORDER BY ID",
      "description": "" },
    { "name": "ByName", "sql": "PARAMETERS [Who] Text(50); SELECT ID, Name FROM People WHERE Name = [Who]",
      "description": "" },
    { "name": "Since",
      "sql": "PARAMETERS [From] DateTime, [Least] Currency; SELECT Name, Born, Score FROM People WHERE Born >= [From] AND Score >= [Least] ORDER BY Name",
      "description": "" },
    { "name": "Raise", "sql": "PARAMETERS [By] Double; UPDATE People SET Score = Score + [By] WHERE Member = True",
      "description": "" },
    { "name": "Forget", "sql": "PARAMETERS [Who] Text(50); DELETE * FROM People WHERE Name = [Who]",
      "description": "" },
    { "name": "Enrol",
      "sql": "PARAMETERS [Id] Long, [Who] Text(50); INSERT INTO People (ID, Name, Score, Member) VALUES ([Id], [Who], 2.5, 1)",
      "description": "" },
    { "name": "Mirror", "sql": "INSERT INTO People (ID, Name) SELECT 5 - ID, Name FROM People",
      "description": "" } ] })json";

// `query Raise --param By=1` (plan or run): the members as they are after it
// (Score + 1); Yes/No stored as -1.
inline const char* const kRaisedCsv =
    "ID,Name,Born,Score,Member\n"
    "1,Alice,1990-03-15 00:00:00,13.5,-1\n"
    "3,\"Chloe \"\"C\"\", O'Neill\",,8,-1\n";

// `query Everyone`, as CSV: a text with a quote and a comma is quoted.
inline const char* const kEveryoneCsv =
    "ID,Name,Twice,Member\n"
    "1,Alice,25,-1\n"
    "2,bob,0.2,0\n"
    "3,\"Chloe \"\"C\"\", O'Neill\",14,-1\n";

// `query Since --param From=1990-03-15 --param Least=0.1 --format json`.
inline const char* const kSinceJson =
    "[\n"
    "  {\"Name\": \"Alice\", \"Born\": \"1990-03-15 00:00:00\", \"Score\": 12.5},\n"
    "  {\"Name\": \"bob\", \"Born\": \"2020-01-31 10:30:00\", \"Score\": 0.1}\n"
    "]\n";

}  // namespace querytest
