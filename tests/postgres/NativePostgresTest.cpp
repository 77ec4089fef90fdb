// A database another tool made on PostgreSQL, imported and created again:
// the new schema is the old one object for object (pg_dump --schema-only of
// both, the schema's name aside), and so is a copy of the old one rebuilt
// with the same form. One psql-made database per feature the object model
// has no words for. Then texts a form may carry that must never run.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <vector>

#include "postgres/PgSupport.h"
#include "transfer/MdbExport.h"

namespace {

using pgtest::Host;
using pgtest::Psql;
using pgtest::Tool;
using pgtest::Uri;
using pgtest::UriIn;

namespace fs = std::filesystem;

using mdbexport::Shell;

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// pg_dump --schema-only of one schema, its name replaced by SCHEMA and the
// dump's one-time \restrict keys left out.
std::string Dump(const std::string& database, const std::string& schema) {
  const std::string dump = Shell("pg_dump --schema-only -n " + schema + " '" + Uri(database) + "' 2>&1");
  std::string out;
  std::istringstream lines(dump);
  for (std::string line; std::getline(lines, line);)
    if (line.rfind("\\restrict", 0) != 0 && line.rfind("\\unrestrict", 0) != 0) out += line + "\n";
  return std::regex_replace(out, std::regex("\\b" + schema + "\\b"), "SCHEMA");
}

class PostgresNative : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(Host().empty()) << "SCHEMORA_TEST_PG_HOST is not set: start a server with scripts/pg-cluster.sh";
    ASSERT_EQ("1\n", Psql("postgres", "SELECT 1")) << "no server answers at " << Host();
    dir = fs::temp_directory_path() / ("schemora-pgnative-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }
  std::string Path(const std::string& name) const { return (dir / name).string(); }

  // A new database with `sql` run by psql in schema `schema`.
  void MakeDatabase(const std::string& database, const std::string& schema, const std::string& sql) {
    Shell("psql -Xq '" + Uri("postgres") + "' -c 'DROP DATABASE IF EXISTS " + database + "' -c 'CREATE DATABASE " +
          database + "' 2>&1");
    std::ofstream(Path("setup.sql")) << "CREATE SCHEMA " << schema << ";\nSET search_path = " << schema << ";\n"
                                     << sql << "\n";
    const std::string out = Shell("psql -Xq -v ON_ERROR_STOP=1 '" + Uri(database) + "' -f '" + Path("setup.sql") +
                                  "' 2>&1; echo \"rc=$?\"");
    ASSERT_NE(std::string::npos, out.find("rc=0")) << out;
  }
  fs::path dir;
};

struct Case {
  const char* name;
  const char* sql;
  // False where the source's views were made in another order than the one
  // they must be made in: a created database reads back with its queries in
  // the order made, the same description otherwise.
  bool sameQueryOrder = true;
};

// The lines of a text, sorted: the same lines in any order compare equal.
std::string SortedLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  std::sort(lines.begin(), lines.end());
  std::string out;
  for (const std::string& line : lines) out += line + "\n";
  return out;
}

// One feature each, as another tool would write it (rows in some, which
// the copy carries and the rebuild keeps).
const Case kCases[] = {
    {"checks", R"(CREATE TABLE item (id integer PRIMARY KEY, qty integer CHECK (qty > 0), price numeric(10,2),
       CONSTRAINT sane CHECK (qty < 1000 AND price >= 0));
     INSERT INTO item VALUES (1, 5, 2.50);)"},
    {"triggers", R"(CREATE TABLE item (id integer PRIMARY KEY, name text, changed timestamptz);
     CREATE TABLE audit (item integer, what text);
     CREATE FUNCTION stamp() RETURNS trigger LANGUAGE plpgsql AS $$
     BEGIN NEW.changed := now(); RETURN NEW; END $$;
     CREATE FUNCTION note_delete() RETURNS trigger LANGUAGE plpgsql AS $body$
     BEGIN INSERT INTO audit VALUES (OLD.id, 'gone; really'); RETURN OLD; END $body$;
     CREATE TRIGGER item_stamp BEFORE INSERT OR UPDATE OF name ON item FOR EACH ROW EXECUTE FUNCTION stamp();
     CREATE TRIGGER item_gone AFTER DELETE ON item FOR EACH ROW WHEN (OLD.id > 0) EXECUTE FUNCTION note_delete();)"},
    {"indexes", R"(CREATE TABLE person (id integer PRIMARY KEY, email varchar(80), active boolean, born date);
     CREATE UNIQUE INDEX person_email ON person (lower(email));
     CREATE INDEX person_active ON person (born DESC NULLS LAST) WHERE active;
     CREATE INDEX person_both ON person (email, born) INCLUDE (active);)"},
    {"key_actions", R"(CREATE TABLE parent (id integer PRIMARY KEY, code char(3) UNIQUE);
     CREATE TABLE child (id integer PRIMARY KEY,
       parent integer REFERENCES parent ON DELETE SET NULL ON UPDATE RESTRICT,
       code char(3) REFERENCES parent (code) DEFERRABLE INITIALLY DEFERRED,
       other integer CONSTRAINT child_other REFERENCES parent (id) ON DELETE RESTRICT);
     INSERT INTO parent VALUES (1, 'abc'); INSERT INTO child VALUES (1, 1, 'abc', 1);)"},
    {"declared_types", R"(CREATE TABLE doc (id bigint PRIMARY KEY, body jsonb, tags text[], grid integer[][],
       amount numeric(10,2), ratio real, at timestamptz, span interval, ip inet, code char(3),
       flag boolean DEFAULT false, uid uuid, raw bytea, note varchar(40) COLLATE "C");)"},
    {"enums_domains", R"(CREATE TYPE mood AS ENUM ('sad', 'ok', 'happy');
     CREATE DOMAIN percent AS numeric(5,2) DEFAULT 0 NOT NULL CHECK (VALUE BETWEEN 0 AND 100);
     CREATE TABLE day (id integer PRIMARY KEY, feeling mood DEFAULT 'ok', done percent);)"},
    {"views", R"(CREATE TABLE line (region text, num integer, sold numeric(12,2), qty integer);
     CREATE VIEW v_lines (r, n, s) AS SELECT region, num, sold FROM line;
     CREATE VIEW v_big WITH (security_barrier) AS SELECT r, n FROM v_lines WHERE s > 100;
     CREATE VIEW v_checked AS SELECT * FROM line WHERE qty > 0 WITH LOCAL CHECK OPTION;
     CREATE FUNCTION v_lines_put() RETURNS trigger LANGUAGE plpgsql AS $$
     BEGIN INSERT INTO line VALUES (NEW.r, NEW.n, NEW.s, 1); RETURN NEW; END $$;
     CREATE TRIGGER v_lines_insert INSTEAD OF INSERT ON v_lines FOR EACH ROW EXECUTE FUNCTION v_lines_put();)"},
    {"identity_sequences", R"(CREATE SEQUENCE ticket START 1000 INCREMENT 10;
     CREATE TABLE a (id integer GENERATED ALWAYS AS IDENTITY (START WITH 100 INCREMENT BY 5) PRIMARY KEY, x text);
     CREATE TABLE b (id bigint GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY, t integer DEFAULT nextval('ticket'));
     CREATE TABLE c (id serial PRIMARY KEY, big bigserial);
     INSERT INTO a (x) VALUES ('one');)"},
    {"generated", R"(CREATE TABLE box (w numeric NOT NULL, h numeric NOT NULL,
       area numeric GENERATED ALWAYS AS (w * h) STORED, label text GENERATED ALWAYS AS ('box ' || w) STORED);)"},
    {"comments_options", R"(CREATE UNLOGGED TABLE scratch (id integer, v text) WITH (fillfactor = 70);
     CREATE TABLE shape (id integer PRIMARY KEY, b box, EXCLUDE USING gist (b WITH &&));
     COMMENT ON TABLE shape IS 'Shapes that never overlap';
     COMMENT ON COLUMN shape.b IS 'its bounds, it''s a box';
     CREATE VIEW shapes AS SELECT id FROM shape;
     COMMENT ON VIEW shapes IS 'the ids';)"},
    // Partitioned tables of every kind: range (with a default partition),
    // list partitioned again by hash (a two-level tree), with a key, a
    // CHECK and an index on the parents, which their partitions share, and
    // a partition's own NOT NULL, default, CHECK, index and comment.
    {"partitions", R"(CREATE TABLE measure (id integer NOT NULL, taken date NOT NULL, value numeric(8,2),
       CONSTRAINT measure_pkey PRIMARY KEY (id, taken), CONSTRAINT sane CHECK (value >= 0)) PARTITION BY RANGE (taken);
     CREATE TABLE measure_2025 PARTITION OF measure FOR VALUES FROM ('2025-01-01') TO ('2026-01-01');
     CREATE TABLE measure_2026 PARTITION OF measure FOR VALUES FROM ('2026-01-01') TO ('2027-01-01');
     CREATE TABLE measure_other PARTITION OF measure DEFAULT;
     CREATE INDEX measure_value ON measure (value);
     CREATE TABLE sale (region text NOT NULL, num integer NOT NULL, sold numeric(12,2)) PARTITION BY LIST (region);
     CREATE TABLE sale_eu PARTITION OF sale FOR VALUES IN ('eu', 'uk') PARTITION BY HASH (num);
     CREATE TABLE sale_eu_0 PARTITION OF sale_eu FOR VALUES WITH (MODULUS 2, REMAINDER 0);
     CREATE TABLE sale_eu_1 PARTITION OF sale_eu FOR VALUES WITH (MODULUS 2, REMAINDER 1);
     CREATE TABLE sale_us PARTITION OF sale (sold NOT NULL DEFAULT 0, CONSTRAINT us_sold CHECK (sold < 1000))
       FOR VALUES IN ('us');
     CREATE INDEX sale_us_num ON sale_us (num);
     COMMENT ON TABLE sale_us IS 'what the US sold';
     INSERT INTO measure VALUES (1, '2025-03-01', 2.5), (2, '2026-07-01', 3), (3, '2030-01-01', 4);
     INSERT INTO sale VALUES ('eu', 1, 10), ('eu', 2, 20), ('uk', 3, 30), ('us', 4, 40);)"},
    // Many of them together, as an application's schema holds them: objects
    // that must be made in an order other than the one they were made in.
    {"application", R"(CREATE DOMAIN year AS integer CHECK (VALUE >= 1901 AND VALUE <= 2155);
     CREATE TYPE rating AS ENUM ('G', 'PG', 'R');
     CREATE FUNCTION touched() RETURNS trigger LANGUAGE plpgsql AS $$
     BEGIN NEW.last_update := now(); RETURN NEW; END $$;
     CREATE TABLE language (language_id serial PRIMARY KEY, name character(20) NOT NULL,
       last_update timestamp without time zone DEFAULT now() NOT NULL);
     CREATE TABLE film (film_id serial PRIMARY KEY, title text NOT NULL, release_year year,
       language_id integer NOT NULL REFERENCES language ON UPDATE CASCADE ON DELETE RESTRICT,
       rating rating DEFAULT 'G', features text[], fulltext tsvector NOT NULL DEFAULT '',
       last_update timestamp without time zone DEFAULT now() NOT NULL);
     CREATE INDEX film_fulltext ON film USING gist (fulltext);
     CREATE UNIQUE INDEX film_title_rated ON film (lower(title)) WHERE rating <> 'G';
     CREATE TRIGGER film_touched BEFORE UPDATE ON film FOR EACH ROW EXECUTE FUNCTION touched();
     CREATE TRIGGER film_fulltext BEFORE INSERT OR UPDATE ON film FOR EACH ROW
       EXECUTE FUNCTION tsvector_update_trigger(fulltext, 'pg_catalog.english', title);
     CREATE VIEW film_list AS SELECT 1 AS one;
     CREATE VIEW film_titles AS SELECT f.film_id, f.title, l.name FROM film f JOIN language l USING (language_id);
     CREATE OR REPLACE VIEW film_list AS SELECT 1 AS one, t.title FROM film_titles t;
     CREATE FUNCTION films_in(lang integer) RETURNS SETOF film LANGUAGE sql STABLE AS
       'SELECT * FROM film WHERE language_id = lang';
     CREATE FUNCTION film_count() RETURNS bigint LANGUAGE sql BEGIN ATOMIC SELECT count(*) FROM film_titles; END;
     COMMENT ON COLUMN film.release_year IS 'four digits';
     INSERT INTO language (name) VALUES ('English');
     INSERT INTO film (title, language_id, features) VALUES ('Academy', 1, '{Trailers}');)",
     false},
};

TEST_F(PostgresNative, ImportThenCreateGivesTheSameSchemaAsARebuiltCopy) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string db = std::string("native_") + c.name;
    MakeDatabase(db, "src_nat", c.sql);
    const std::string form = Path(std::string(c.name) + ".txt"), again = Path(std::string(c.name) + "-again.txt");
    ASSERT_NE(std::string::npos, Tool("new '" + form + "' --text").find("rc=0"));
    std::string out = Tool("import '" + form + "' '" + UriIn(db, "src_nat") + "'");
    ASSERT_NE(std::string::npos, out.find("rc=0")) << out;
    EXPECT_NE(std::string::npos, Tool("show '" + form + "'").find("\"engine\": \"PostgreSQL\""));

    // Created into a fresh schema: the same objects, and not a word about
    // anything left out.
    Psql(db, "CREATE SCHEMA made_nat");
    out = Tool("create '" + form + "' '" + UriIn(db, "made_nat") + "'");
    EXPECT_EQ("rc=0\n", out);
    const std::string source = Dump(db, "src_nat");
    EXPECT_EQ(source, Dump(db, "made_nat"));

    // A copy of the source (rows and all) rebuilt with the same form: the
    // rebuild changes nothing, so it equals the created one.
    out = Shell("pg_dump -n src_nat '" + Uri(db) +
                "' | sed 's/\\bsrc_nat\\b/copy_nat/g' | psql -Xq -v ON_ERROR_STOP=1 '" + Uri(db) +
                "' 2>&1; echo \"rc=$?\"");
    ASSERT_NE(std::string::npos, out.find("rc=0")) << out;
    out = Tool("rebuild '" + form + "' '" + UriIn(db, "copy_nat") + "'");
    EXPECT_NE(std::string::npos, out.find("rc=0")) << out;
    EXPECT_EQ(source, Dump(db, "copy_nat"));

    // The created schema reads back as the same description, byte for byte.
    ASSERT_NE(std::string::npos, Tool("new '" + again + "' --text").find("rc=0"));
    out = Tool("import '" + again + "' '" + UriIn(db, "made_nat") + "'");
    ASSERT_NE(std::string::npos, out.find("rc=0")) << out;
    if (c.sameQueryOrder)
      EXPECT_EQ(ReadFile(form), ReadFile(again));
    else
      EXPECT_EQ(SortedLines(Tool("show '" + form + "'")), SortedLines(Tool("show '" + again + "'")));
    Shell("psql -Xq '" + Uri("postgres") + "' -c 'DROP DATABASE IF EXISTS " + db + "' 2>&1");
  }
}

// Texts a form may hold in PostgreSQL's name: none of them runs when it is
// more than the one statement it claims, makes another object, or reaches
// into another schema; each is named, and the rest of the database is made
// (a described table from its description).
TEST_F(PostgresNative, HostileTextsAreNamedAndNeverRun) {
  const std::string db = "native_hostile";
  MakeDatabase(db, "keep_nat", "CREATE TABLE victim (id integer); INSERT INTO victim VALUES (7);");
  struct Hostile {
    const char* type;
    const char* name;
    const char* table;
    const char* sql;
  };
  const Hostile hostile[] = {
      {"table", "t", "t", "CREATE TABLE t (id integer); DROP TABLE keep_nat.victim"},
      {"table", "t2", "t2", "CREATE TABLE t2 AS SELECT * FROM keep_nat.victim"},
      {"table", "t3", "t3", "CREATE TABLE t3 (id integer) INHERITS (keep_nat.victim)"},
      {"function", "f", "f",
       "CREATE FUNCTION f() RETURNS integer LANGUAGE sql AS $$ SELECT 1 $$; DROP TABLE keep_nat.victim; --"},
      {"function", "f2", "f2",
       "CREATE FUNCTION f2() RETURNS integer LANGUAGE sql BEGIN ATOMIC SELECT CASE WHEN true THEN 1 END; END; DROP "
       "TABLE keep_nat.victim"},
      {"function", "g", "g", "CREATE FUNCTION g(double precision) RETURNS void LANGUAGE internal AS 'pg_sleep'"},
      {"function", "h", "h", "CREATE FUNCTION keep_nat.h() RETURNS integer LANGUAGE sql AS 'SELECT 1'"},
      {"index", "i", "t", "CREATE INDEX i ON keep_nat.victim (id)"},
      {"constraint", "c", "t", "ALTER TABLE t ADD CONSTRAINT c CHECK (id > 0), DROP COLUMN id"},
      {"view", "v", "v", "CREATE VIEW w AS SELECT 1 AS one"},
      {"comment", "t", "t", "COMMENT ON TABLE keep_nat.victim IS 'taken'"},
      {"trigger", "tr", "t", "CREATE TRIGGER tr AFTER INSERT ON t FOR EACH ROW EXECUTE FUNCTION f() /* ; */; SELECT 1"},
      {"sequence", "s", "s", "CREATE SEQUENCE s /* never closed"},
      {"rule", "r", "t", "CREATE RULE r AS ON INSERT TO t DO INSTEAD NOTHING"},
  };
  std::string objects;
  for (const Hostile& h : hostile) {
    std::string sql;
    for (const char* p = h.sql; *p; ++p) {
      if (*p == '"' || *p == '\\') sql += '\\';
      sql += *p;
    }
    objects += std::string(objects.empty() ? "" : ",") + "{\"type\": \"" + h.type + "\", \"name\": \"" + h.name +
               "\", \"table\": \"" + h.table + "\", \"sql\": \"" + sql + "\"}";
  }
  std::string tables;
  for (const char* table : {"t", "t2", "t3"})
    tables += std::string(tables.empty() ? "" : ",") + "{\"name\": \"" + table +
              "\", \"fields\": [{\"name\": \"id\", \"type\": \"Long\"}]}";
  std::ofstream(Path("hostile.json")) << "{\"tables\": [" << tables
                                      << "], \"queries\": [{\"name\": \"v\", \"sql\": \"SELECT t.id FROM t\"}], "
                                         "\"native\": {\"engine\": \"PostgreSQL\", \"objects\": ["
                                      << objects << "]}}";
  const std::string form = Path("hostile.txt");
  ASSERT_NE(std::string::npos, Tool("new '" + form + "' --text").find("rc=0"));
  std::string out = Tool("load-json '" + form + "' '" + Path("hostile.json") + "'");
  ASSERT_NE(std::string::npos, out.find("rc=0")) << out;

  Psql(db, "CREATE SCHEMA made_nat");
  out = Tool("create '" + form + "' '" + UriIn(db, "made_nat") + "'");
  ASSERT_NE(std::string::npos, out.find("rc=0")) << out;
  for (const Hostile& h : hostile)
    EXPECT_NE(std::string::npos,
              out.find(std::string("The ") + h.type + " '" + h.name + "' of the description was not made"))
        << h.type << " " << h.name << "\n"
        << out;
  // Nothing reached the other schema, nothing else was made.
  EXPECT_EQ("7\n", Psql(db, "SELECT id FROM keep_nat.victim"));
  EXPECT_EQ("\n", Psql(db, "SELECT obj_description('keep_nat.victim'::regclass, 'pg_class')"));
  EXPECT_EQ("0\n", Psql(db,
                        "SELECT count(*) FROM pg_proc p JOIN pg_namespace n ON n.oid = p.pronamespace WHERE "
                        "n.nspname IN ('made_nat', 'keep_nat') AND NOT EXISTS (SELECT 1 FROM pg_depend e WHERE "
                        "e.objid = p.oid AND e.deptype = 'e')"));
  EXPECT_EQ("t\nt2\nt3\nv\nvictim\n",
            Psql(db,
                 "SELECT c.relname FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace WHERE n.nspname "
                 "IN ('made_nat', 'keep_nat') AND c.relkind IN ('r', 'v', 'S', 'i') ORDER BY 1"));
  EXPECT_EQ("0\n", Psql(db,
                        "SELECT count(*) FROM pg_trigger t JOIN pg_class c ON c.oid = t.tgrelid JOIN "
                        "pg_namespace n ON n.oid = c.relnamespace WHERE n.nspname = 'made_nat'"));
  EXPECT_EQ("0\n", Psql(db, "SELECT count(*) FROM pg_inherits"));
  // The described tables are there, made from their description.
  EXPECT_EQ("id\n",
            Psql(db, "SELECT attname FROM pg_attribute WHERE attrelid = 'made_nat.t2'::regclass AND attnum > 0"));
  Shell("psql -Xq '" + Uri("postgres") + "' -c 'DROP DATABASE IF EXISTS " + db + "' 2>&1");
}

}  // namespace

namespace {

// Rows go into PostgreSQL before the triggers are made (as a restore of a
// dump does): the triggers do not fire on the rows carried, generated
// columns are computed by the server, and the schema equals the source's.
TEST_F(PostgresNative, TransferIntoPostgresCarriesRowsThenMakesTriggers) {
  const std::string db = "native_transfer";
  MakeDatabase(db, "src_nat", R"(CREATE TABLE log (what text);
    CREATE TABLE box (id integer GENERATED ALWAYS AS IDENTITY PRIMARY KEY, w numeric NOT NULL,
      area numeric GENERATED ALWAYS AS (w * w) STORED);
    CREATE FUNCTION noted() RETURNS trigger LANGUAGE plpgsql AS $$
    BEGIN INSERT INTO log VALUES ('box ' || NEW.id); RETURN NEW; END $$;
    CREATE TRIGGER box_noted AFTER INSERT ON box FOR EACH ROW EXECUTE FUNCTION noted();
    SET search_path = src_nat; INSERT INTO box (w) VALUES (2), (3);)");
  const std::string form = Path("transfer.txt");
  ASSERT_NE(std::string::npos, Tool("new '" + form + "' --text").find("rc=0"));
  ASSERT_NE(std::string::npos, Tool("import '" + form + "' '" + UriIn(db, "src_nat") + "'").find("rc=0"));
  Psql(db, "CREATE SCHEMA made_nat");
  std::string out =
      Tool("transfer '" + UriIn(db, "src_nat") + "' '" + UriIn(db, "made_nat") + "' --form '" + form + "'");
  ASSERT_NE(std::string::npos, out.find("rc=0")) << out;
  EXPECT_EQ(std::string::npos, out.find("not made")) << out;
  EXPECT_EQ(Dump(db, "src_nat"), Dump(db, "made_nat"));
  EXPECT_EQ("1|2|4\n2|3|9\n", Psql(db, "SELECT * FROM made_nat.box ORDER BY id"));
  EXPECT_EQ("box 1\nbox 2\n", Psql(db, "SELECT * FROM made_nat.log ORDER BY 1"));
  // The trigger is there, and fires on the next row; the counter goes on.
  EXPECT_EQ(
      "3\nbox 1\nbox 2\nbox 3\n",
      Psql(db,
           "SET search_path = made_nat; INSERT INTO box (w) VALUES (4) RETURNING id; SELECT * FROM log ORDER BY 1"));
  Shell("psql -Xq '" + Uri("postgres") + "' -c 'DROP DATABASE IF EXISTS " + db + "' 2>&1");
}

// What a SQLite file holds in SQLite's words has no exact PostgreSQL text
// here: a transfer into PostgreSQL names each such object, with what
// stands in for it, and carries the rows.
TEST_F(PostgresNative, TransferFromSqliteNamesEachObjectItCannotCarry) {
  const std::string file = Path("source.db");
  const std::string made =
      Shell("sqlite3 '" + file + R"(' "CREATE TABLE item (id INTEGER PRIMARY KEY, qty INT CHECK (qty > 0));
    CREATE TABLE audit (n INT);
    CREATE INDEX item_big ON item (qty) WHERE qty > 10;
    CREATE TRIGGER item_audit AFTER INSERT ON item BEGIN INSERT INTO audit VALUES (NEW.id); END;
    CREATE VIEW v_item (i, q) AS SELECT id, qty FROM item;
    INSERT INTO item VALUES (1, 5), (2, 20);" 2>&1; echo "rc=$?")");
  ASSERT_EQ("rc=0\n", made);
  const std::string form = Path("sqlite.txt");
  ASSERT_NE(std::string::npos, Tool("new '" + form + "' --text").find("rc=0"));
  ASSERT_NE(std::string::npos, Tool("import '" + form + "' '" + file + "'").find("rc=0"));
  const std::string db = "native_from_sqlite";
  Shell("psql -Xq '" + Uri("postgres") + "' -c 'DROP DATABASE IF EXISTS " + db + "' -c 'CREATE DATABASE " + db +
        "' 2>&1");
  const std::string out = Tool("transfer '" + file + "' '" + Uri(db) + "' --form '" + form + "'");
  ASSERT_NE(std::string::npos, out.find("rc=0")) << out;
  // One note, each object named with what stands in for it.
  for (const char* note : {"The description's 5 objects in SQLite's own words are not made by this engine: ",
                           "the table 'item' (made from its description, without what only its text says)",
                           "the index 'item_big' of 'item' (not made)", "the trigger 'item_audit' of 'item' (not made)",
                           "the view 'v_item' (its query made from the description)"})
    EXPECT_NE(std::string::npos, out.find(note)) << note << "\n" << out;
  EXPECT_EQ("1|5\n2|20\n", Psql(db, "SELECT * FROM public.item ORDER BY 1"));
  Shell("psql -Xq '" + Uri("postgres") + "' -c 'DROP DATABASE IF EXISTS " + db + "' 2>&1");
}

}  // namespace

namespace {

// A description edited after the import: create makes each table from its
// text and then changes what the edit names, keeps the rest (CHECKs, key
// actions), leaves out a relation taken away, and names what went with a
// field the edit removed.
TEST_F(PostgresNative, AnEditAfterTheImportChangesWhatItNamesAndNamesWhatWent) {
  const std::string db = "native_edited";
  MakeDatabase(db, "src_nat", R"(CREATE TABLE item (id integer PRIMARY KEY, qty integer CHECK (qty > 0),
      price numeric(10,2), note text);
    CREATE INDEX item_noted ON item ((qty * 2)) WHERE note IS NOT NULL;
    CREATE TABLE other (id integer PRIMARY KEY, item integer REFERENCES item ON DELETE SET NULL,
      kept integer REFERENCES item ON DELETE RESTRICT);)");
  const std::string form = Path("edited.txt");
  ASSERT_NE(std::string::npos, Tool("new '" + form + "' --text").find("rc=0"));
  ASSERT_NE(std::string::npos, Tool("import '" + form + "' '" + UriIn(db, "src_nat") + "'").find("rc=0"));
  for (const std::string& edit :
       {"add-field '" + form + "' item extra --type Long", "drop-field '" + form + "' item note",
        "drop-relation '" + form + "' other_item_fkey"}) {
    const std::string out = Tool(edit);
    ASSERT_NE(std::string::npos, out.find("rc=0")) << edit << "\n" << out;
  }
  Psql(db, "CREATE SCHEMA made_nat");
  const std::string out = Tool("create '" + form + "' '" + UriIn(db, "made_nat") + "'");
  EXPECT_EQ(
      "The index 'item_noted' of the description is not in the new database: it depended on what the "
      "description no longer holds.\nrc=0\n",
      out);
  EXPECT_EQ("id|integer\nqty|integer\nprice|numeric(10,2)\nextra|integer\n",
            Psql(db,
                 "SELECT attname, format_type(atttypid, atttypmod) FROM pg_attribute WHERE attrelid = "
                 "'made_nat.item'::regclass AND attnum > 0 AND NOT attisdropped ORDER BY attnum"));
  EXPECT_EQ(
      "item_qty_check|CHECK ((qty > 0))\nother_kept_fkey|FOREIGN KEY (kept) REFERENCES made_nat.item(id) ON "
      "DELETE RESTRICT\n",
      Psql(db,
           "SELECT conname, pg_get_constraintdef(oid) FROM pg_constraint WHERE connamespace = "
           "'made_nat'::regnamespace AND contype IN ('c', 'f') ORDER BY 1"));
  Shell("psql -Xq '" + Uri("postgres") + "' -c 'DROP DATABASE IF EXISTS " + db + "' 2>&1");
}

}  // namespace

namespace {

// A partitioned table's rows carried into a database created from its
// description go through the parent: each lands in the partition its key
// chooses, at both levels of a tree, the default partition included.
TEST_F(PostgresNative, TransferredRowsLandInTheirPartitions) {
  const std::string db = "native_partitions";
  MakeDatabase(db, "src_nat", R"(CREATE TABLE sale (region text NOT NULL, num integer NOT NULL, sold numeric(12,2))
      PARTITION BY LIST (region);
    CREATE TABLE sale_eu PARTITION OF sale FOR VALUES IN ('eu', 'uk') PARTITION BY HASH (num);
    CREATE TABLE sale_eu_0 PARTITION OF sale_eu FOR VALUES WITH (MODULUS 2, REMAINDER 0);
    CREATE TABLE sale_eu_1 PARTITION OF sale_eu FOR VALUES WITH (MODULUS 2, REMAINDER 1);
    CREATE TABLE sale_us PARTITION OF sale FOR VALUES IN ('us');
    CREATE TABLE sale_rest PARTITION OF sale DEFAULT;
    SET search_path = src_nat;
    INSERT INTO sale SELECT (ARRAY['eu', 'uk', 'us', 'jp'])[1 + n % 4], n, n * 1.5 FROM generate_series(1, 40) n;)");
  const std::string form = Path("partitions.txt");
  ASSERT_NE(std::string::npos, Tool("new '" + form + "' --text").find("rc=0"));
  ASSERT_NE(std::string::npos, Tool("import '" + form + "' '" + UriIn(db, "src_nat") + "'").find("rc=0"));
  const std::string show = Tool("show '" + form + "'");
  for (const char* partition : {"sale_eu", "sale_eu_0", "sale_eu_1", "sale_us", "sale_rest"})
    EXPECT_NE(std::string::npos, show.find(std::string("\"name\": \"") + partition + "\"")) << partition;
  // The list names each partition under its parent, with its bounds.
  EXPECT_EQ(
      "1 tables, 0 relations, 0 queries\ntable sale: 3 fields, 0 indexes\n"
      "  partition sale_eu of sale: FOR VALUES IN ('eu', 'uk') PARTITION BY HASH (num)\n"
      "    partition sale_eu_0 of sale_eu: FOR VALUES WITH (modulus 2, remainder 0)\n"
      "    partition sale_eu_1 of sale_eu: FOR VALUES WITH (modulus 2, remainder 1)\n"
      "  partition sale_us of sale: FOR VALUES IN ('us')\n  partition sale_rest of sale: DEFAULT\nrc=0\n",
      Tool("info '" + form + "' --list"));
  Psql(db, "CREATE SCHEMA made_nat");
  const std::string out =
      Tool("transfer '" + UriIn(db, "src_nat") + "' '" + UriIn(db, "made_nat") + "' --form '" + form + "'");
  ASSERT_NE(std::string::npos, out.find("rc=0")) << out;
  EXPECT_EQ(std::string::npos, out.find("not made")) << out;
  EXPECT_EQ(Dump(db, "src_nat"), Dump(db, "made_nat"));
  const std::string perPartition =
      "SELECT tableoid::regclass::text, count(*), sum(num) FROM %s.sale GROUP BY 1 ORDER BY 1";
  auto counts = [&](const std::string& schema) {
    std::string sql = perPartition;
    sql.replace(sql.find("%s"), 2, schema);
    return std::regex_replace(Psql(db, sql), std::regex(schema + "\\."), "");
  };
  const std::string source = counts("src_nat");
  EXPECT_EQ(4, std::count(source.begin(), source.end(), '\n')) << source;  // the leaves hold the rows
  EXPECT_EQ(source, counts("made_nat"));
  EXPECT_EQ("40\n", Psql(db, "SELECT count(*) FROM made_nat.sale"));
  // An unedited rebuild of the new database changes nothing.
  const std::string before = Dump(db, "made_nat");
  const std::string rebuilt = Tool("rebuild '" + form + "' '" + UriIn(db, "made_nat") + "'");
  EXPECT_NE(std::string::npos, rebuilt.find("rc=0")) << rebuilt;
  EXPECT_EQ(before, Dump(db, "made_nat"));
  EXPECT_EQ(source, counts("made_nat"));

  // An edit the tree cannot take (the partition key's field dropped) is
  // refused by create and rebuild alike, naming the key; no partition and
  // no row goes.
  ASSERT_NE(std::string::npos, Tool("drop-field '" + form + "' sale region").find("rc=0"));
  Psql(db, "CREATE SCHEMA edited_nat");
  std::string refused = Tool("create '" + form + "' '" + UriIn(db, "edited_nat") + "'");
  EXPECT_NE(std::string::npos, refused.find("partition key")) << refused;
  EXPECT_NE(std::string::npos, refused.find("rc=1")) << refused;
  EXPECT_EQ("0\n", Psql(db, "SELECT count(*) FROM pg_class WHERE relnamespace = 'edited_nat'::regnamespace"));
  refused = Tool("rebuild '" + form + "' '" + UriIn(db, "made_nat") + "' --allow-loss");
  EXPECT_NE(std::string::npos, refused.find("partition key")) << refused;
  EXPECT_NE(std::string::npos, refused.find("rc=1")) << refused;
  EXPECT_EQ(before, Dump(db, "made_nat"));
  EXPECT_EQ(source, counts("made_nat"));
  Shell("psql -Xq '" + Uri("postgres") + "' -c 'DROP DATABASE IF EXISTS " + db + "' 2>&1");
}

// A partition's text is outside input too: it must be the one CREATE TABLE
// ... PARTITION OF naming the stated partition and the stated parent and
// nothing after; any other is refused before it runs, and the good one
// beside it is made.
TEST_F(PostgresNative, HostilePartitionTextsAreRefusedBeforeTheyRun) {
  const std::string db = "native_hostile_parts";
  MakeDatabase(db, "keep_nat",
               "CREATE TABLE victim (id integer) PARTITION BY LIST (id); CREATE TABLE victim_1 PARTITION OF victim "
               "FOR VALUES IN (1); INSERT INTO victim VALUES (1);");
  struct Hostile {
    const char* type;
    const char* name;
    const char* table;
    const char* sql;
  };
  const Hostile hostile[] = {
      {"partition", "p1", "t", "CREATE TABLE p1 PARTITION OF t FOR VALUES IN (1); DROP TABLE keep_nat.victim"},
      {"partition", "p2", "t", "CREATE TABLE p2 PARTITION OF keep_nat.victim FOR VALUES IN (2)"},
      {"partition", "p3", "t", "CREATE TABLE p3 (id integer)"},
      {"partition", "p4", "t", "CREATE TABLE p4 PARTITION OF victim FOR VALUES IN (4)"},
      {"partition", "p5", "t", "CREATE TABLE keep_nat.p5 PARTITION OF t DEFAULT"},
      {"partition", "p6", "t", "CREATE TABLE p6 PARTITION OF t FOR VALUES IN (6) /* never closed"},
      {"partition", "p7", "t", "CREATE TABLE p7 PARTITION OF t AS SELECT * FROM keep_nat.victim"},
      {"table", "u", "u", "CREATE TABLE u (id integer) PARTITION OF keep_nat.victim FOR VALUES IN (3)"},
  };
  std::string objects =
      "{\"type\": \"table\", \"name\": \"t\", \"table\": \"t\", \"sql\": \"CREATE TABLE t (id integer) PARTITION BY "
      "LIST (id)\"}, {\"type\": \"partition\", \"name\": \"t_1\", \"table\": \"t\", \"sql\": \"CREATE TABLE t_1 "
      "PARTITION OF t FOR VALUES IN (1)\"}";
  for (const Hostile& h : hostile)
    objects += std::string(",{\"type\": \"") + h.type + "\", \"name\": \"" + h.name + "\", \"table\": \"" + h.table +
               "\", \"sql\": \"" + h.sql + "\"}";
  std::ofstream(Path("hostile.json"))
      << "{\"tables\": [{\"name\": \"t\", \"fields\": [{\"name\": \"id\", \"type\": \"Long\"}]}, {\"name\": \"u\", "
         "\"fields\": [{\"name\": \"id\", \"type\": \"Long\"}]}], \"native\": {\"engine\": \"PostgreSQL\", "
         "\"objects\": ["
      << objects << "]}}";
  const std::string form = Path("hostile.txt");
  ASSERT_NE(std::string::npos, Tool("new '" + form + "' --text").find("rc=0"));
  std::string out = Tool("load-json '" + form + "' '" + Path("hostile.json") + "'");
  ASSERT_NE(std::string::npos, out.find("rc=0")) << out;
  Psql(db, "CREATE SCHEMA made_nat");
  out = Tool("create '" + form + "' '" + UriIn(db, "made_nat") + "'");
  ASSERT_NE(std::string::npos, out.find("rc=0")) << out;
  for (const Hostile& h : hostile)
    EXPECT_NE(std::string::npos,
              out.find(std::string("The ") + h.type + " '" + h.name + "' of the description was not made: Cannot make"))
        << h.name << "\n"
        << out;
  EXPECT_NE(std::string::npos, out.find("nothing of it was run")) << out;
  // The other schema as it was; here the parent, its one good partition
  // and the plain table made from its description.
  EXPECT_EQ("1\n", Psql(db, "SELECT id FROM keep_nat.victim"));
  EXPECT_EQ("keep_nat.victim_1\n", Psql(db,
                                        "SELECT inhrelid::regclass::text FROM pg_inherits WHERE inhparent = "
                                        "'keep_nat.victim'::regclass"));
  EXPECT_EQ("t|p|f\nt_1|r|t\nu|r|f\n",
            Psql(db,
                 "SELECT c.relname, c.relkind, c.relispartition FROM pg_class c JOIN pg_namespace n ON n.oid = "
                 "c.relnamespace WHERE n.nspname = 'made_nat' AND c.relkind IN ('r', 'p') ORDER BY 1"));
  Shell("psql -Xq '" + Uri("postgres") + "' -c 'DROP DATABASE IF EXISTS " + db + "' 2>&1");
}

}  // namespace
