#include "engine/sqlite/Catalogue.h"

namespace sqlite_engine {

const char* const kCatalogueTables[] = {"MSysDatabase",       "MSysFields",  "MSysIndexes",    "MSysRelations",
                                        "MSysRelationFields", "MSysQueries", "MSysProperties", nullptr};

namespace {

const char* const kDdl =
    "CREATE TABLE IF NOT EXISTS \"MSysDatabase\" (\"Name\" VARCHAR(64) NOT NULL COLLATE NOCASE PRIMARY KEY, "
    "\"Value\" TEXT);\n"
    "CREATE TABLE IF NOT EXISTS \"MSysFields\" (\"TableName\" VARCHAR(64) NOT NULL COLLATE NOCASE, "
    "\"FieldName\" VARCHAR(64) NOT NULL COLLATE NOCASE, \"Type\" INTEGER NOT NULL, \"Size\" INTEGER NOT NULL, "
    "\"Attributes\" INTEGER NOT NULL, \"DeclaredType\" TEXT NOT NULL, \"SqlDefault\" TEXT, "
    "\"DefaultValue\" TEXT NOT NULL, \"ValidationRule\" TEXT NOT NULL, \"ValidationText\" TEXT NOT NULL, "
    "\"AllowZeroLength\" BOOLEAN NOT NULL, PRIMARY KEY (\"TableName\", \"FieldName\"));\n"
    "CREATE TABLE IF NOT EXISTS \"MSysIndexes\" (\"TableName\" VARCHAR(64) NOT NULL COLLATE NOCASE, "
    "\"IndexName\" VARCHAR(64) NOT NULL COLLATE NOCASE, \"Position\" INTEGER NOT NULL, "
    "\"Required\" BOOLEAN NOT NULL, \"Foreign\" BOOLEAN NOT NULL, PRIMARY KEY (\"TableName\", \"IndexName\"));\n"
    "CREATE TABLE IF NOT EXISTS \"MSysRelations\" (\"RelationName\" VARCHAR(64) NOT NULL COLLATE NOCASE "
    "PRIMARY KEY, \"TableName\" VARCHAR(64) NOT NULL COLLATE NOCASE, \"ForeignTableName\" VARCHAR(64) NOT NULL "
    "COLLATE NOCASE, \"Attributes\" INTEGER NOT NULL, \"Position\" INTEGER NOT NULL);\n"
    "CREATE TABLE IF NOT EXISTS \"MSysRelationFields\" (\"RelationName\" VARCHAR(64) NOT NULL COLLATE NOCASE, "
    "\"Position\" INTEGER NOT NULL, \"FieldName\" VARCHAR(64) NOT NULL COLLATE NOCASE, "
    "\"ForeignName\" VARCHAR(64) NOT NULL COLLATE NOCASE, PRIMARY KEY (\"RelationName\", \"Position\"));\n"
    "CREATE TABLE IF NOT EXISTS \"MSysQueries\" (\"QueryName\" VARCHAR(64) NOT NULL COLLATE NOCASE PRIMARY KEY, "
    "\"SQL\" TEXT NOT NULL, \"Position\" INTEGER NOT NULL, \"ViewSQL\" TEXT);\n"
    "CREATE TABLE IF NOT EXISTS \"MSysProperties\" (\"ObjectType\" VARCHAR(8) NOT NULL, "
    "\"TableName\" VARCHAR(64) NOT NULL COLLATE NOCASE, \"ObjectName\" VARCHAR(64) NOT NULL COLLATE NOCASE, "
    "\"PropertyName\" VARCHAR(64) NOT NULL COLLATE NOCASE, \"Position\" INTEGER NOT NULL, "
    "\"PropertyType\" INTEGER NOT NULL, \"VarType\" INTEGER NOT NULL, \"Value\", "
    "PRIMARY KEY (\"ObjectType\", \"TableName\", \"ObjectName\", \"PropertyName\"));\n";

}  // namespace

void Catalogue::Create() { conn_.Exec(kDdl); }

void Catalogue::ForgetTable(const std::string& table) {
  for (const char* del :
       {"DELETE FROM \"MSysFields\" WHERE TableName = ?", "DELETE FROM \"MSysIndexes\" WHERE TableName = ?",
        "DELETE FROM \"MSysProperties\" WHERE TableName = ? AND ObjectType IN ('T', 'F')"})
    conn_.Cached(del).Bind(1, table).Run();
}

void Catalogue::ForgetField(const std::string& table, const std::string& field) {
  for (const char* del : {"DELETE FROM \"MSysFields\" WHERE TableName = ? AND FieldName = ?",
                          "DELETE FROM \"MSysProperties\" WHERE ObjectType = 'F' AND TableName = ? AND ObjectName = ?"})
    conn_.Cached(del).Bind(1, table).Bind(2, field).Run();
}

void Catalogue::ForgetIndex(const std::string& table, const std::string& index) {
  conn_.Cached("DELETE FROM \"MSysIndexes\" WHERE TableName = ? AND IndexName = ?").Bind(1, table).Bind(2, index).Run();
}

void Catalogue::ForgetRelation(const std::string& relation) {
  for (const char* del : {"DELETE FROM \"MSysRelations\" WHERE RelationName = ?",
                          "DELETE FROM \"MSysRelationFields\" WHERE RelationName = ?"})
    conn_.Cached(del).Bind(1, relation).Run();
}

void Catalogue::ForgetQuery(const std::string& query) {
  for (const char* del : {"DELETE FROM \"MSysQueries\" WHERE QueryName = ?",
                          "DELETE FROM \"MSysProperties\" WHERE ObjectType = 'Q' AND TableName = ?"})
    conn_.Cached(del).Bind(1, query).Run();
}

void Catalogue::RenameTable(const std::string& oldName, const std::string& newName) {
  for (const char* upd :
       {"UPDATE \"MSysFields\" SET TableName = ?1 WHERE TableName = ?2",
        "UPDATE \"MSysIndexes\" SET TableName = ?1 WHERE TableName = ?2",
        "UPDATE \"MSysProperties\" SET TableName = ?1 WHERE TableName = ?2 AND ObjectType IN ('T', 'F')",
        "UPDATE \"MSysRelations\" SET TableName = ?1 WHERE TableName = ?2",
        "UPDATE \"MSysRelations\" SET ForeignTableName = ?1 WHERE ForeignTableName = ?2"})
    conn_.Cached(upd).Bind(1, newName).Bind(2, oldName).Run();
}

}  // namespace sqlite_engine
