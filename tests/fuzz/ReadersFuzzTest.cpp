// Bounded fuzzing of the readers that take bytes from outside: Jet SQL
// text (queries, statements, defaults, rules, for both engines), JSON
// descriptions, SQLite pages for repair, the Access file's structures
// (the reader child's schema document, table definitions, property blobs,
// whole damaged files through the reader child) and the Access writer's
// input. Each target mutates the seeds in tests/fixtures/fuzz (and the
// Access fixtures) with a fixed seed, a fixed number of times
// (FuzzSupport.h), and requires every outcome to be a result or the
// reader's own clear error: never a crash, a hang, or an exception of
// another kind (an out_of_range, a bad_alloc, a JSON library's error).
// Where a result can be checked it is: what repair writes passes SQLite's
// integrity check, a default or rule the translator calls exact is taken
// by SQLite, a file the writer writes is read back by the Access reader
// with the rows it was given.
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "cli/Json.h"
#include "component/Schemora.h"
#include "engine/Backends.h"
#include "engine/access/AccessEngine.h"
#include "engine/access/AccessExtract.h"
#include "engine/access/AccessFormat.h"
#include "engine/access/AccessModel.h"
#include "engine/access/AccessRows.h"
#include "engine/access/writer/JetWriter.h"
#include "engine/postgres/CopyText.h"
#include "engine/sqlite/SqliteEngine.h"
#include "fuzz/FuzzSupport.h"
#include "jet/Jet.h"
#include "platform/ole/OleErrors.h"
#include "platform/vcl/Classes.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;

std::string Fixture(const std::string& path) { return vcl::ReadFileBytes(std::string(SCHEMORA_FIXTURES) + "/" + path); }

// Empty lines are dropped, so a blank line in the fixture never becomes an empty seed. A seed
// taken from here holds no line break of its own.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line))
    if (!line.empty()) out.push_back(line);
  return out;
}

// The order matters: the test of damaged files picks the page size and the file extension by
// position, 0 and 3 for 2048-byte pages and 4 for .accdb. A fixture added or moved here has to be
// matched there.
const char* const kAccessFixtures[] = {"indexTestV1997.mdb", "queryTestV2000.mdb", "testIndexPropertiesV2003.mdb",
                                       "testV1997.mdb", "testV2007.accdb"};

// Runs f: true when it returned, false when it raised one of the errors
// listed.
template <class E, class... Rest, class F>
bool Guard(F& f) {
  // The first type listed becomes the outermost handler and the last one sits closest to f. An
  // exception of a type not listed passes through all the levels and reaches the caller.
  try {
    // The recursion has to stop at the last type: Guard called with an empty list could not deduce
    // E and would not compile.
    if constexpr (sizeof...(Rest) > 0) {
      return Guard<Rest...>(f);
    } else {
      f();
      return true;
    }
  } catch (const E&) {
    return false;
  }
}

// Runs one execution: true when the reader took the input. `Clean` are the
// reader's own error types; any other exception fails the test, naming the
// target, the execution and the seed.
template <class... Clean, class F>
bool Execute(const char* target, uint64_t i, uint32_t seed, F&& f) {
  // False comes back both for a clean refusal and for an unexpected exception. Only the second
  // records a failure, and that is what ends the callers' loops through HasFailure.
  try {
    return Guard<Clean...>(f);
  } catch (const std::exception& e) {
    // The exception is caught by reference to a polymorphic base, so typeid names the type really
    // thrown and not std::exception.
    ADD_FAILURE() << target << " execution " << i << " (seed " << seed << "): " << typeid(e).name() << ": " << e.what();
  } catch (...) {
    ADD_FAILURE() << target << " execution " << i << " (seed " << seed << "): an exception of unknown kind";
  }
  return false;
}

// For a reader without an error type of its own: it raises none.
struct NoError : std::exception {};

TEST(ReadersFuzz, JetSqlTextIsTranslatedOrRefusedWithAReason) {
  const uint32_t seed = fuzz::Seed(20270104);
  const std::vector<std::string> seeds = Lines(Fixture("fuzz/jet-sql.txt"));
  // The zero byte is built with an explicit length, since as a plain literal it would end the
  // string at once and give an empty token.
  fuzz::Mutator m(seed, {"SELECT ",
                         " FROM ",
                         " WHERE ",
                         "(",
                         ")",
                         "[",
                         "]",
                         "\"",
                         "'",
                         "#",
                         "*",
                         ",",
                         " AND ",
                         " OR ",
                         " NOT ",
                         "IIf(",
                         "Format(",
                         "Sum(",
                         "Count(*)",
                         " UNION ",
                         " JOIN ",
                         " ON ",
                         "PARAMETERS ",
                         ";",
                         "\\",
                         " Mod ",
                         "&",
                         "^",
                         "1e308",
                         "-",
                         "Like ",
                         "\"*\"",
                         "\n",
                         std::string(1, '\0'),
                         "\xE2\x80\xAE",
                         "((((((((((",
                         "]]>",
                         "<script>",
                         "%%"});
  const uint64_t runs = fuzz::Runs(6000);
  // This counts exact translations, not executions: each input goes through five translators, so
  // 6000 executions can add up to 30000. The default and the rule below are not counted.
  uint64_t exact = 0;
  sqlite3* db = nullptr;
  ASSERT_EQ(SQLITE_OK, sqlite3_open(":memory:", &db));
  // The loop stops at the first failure, so the execution number in the message is the one to
  // replay with the same seed.
  for (uint64_t i = 0; i < runs && !::testing::Test::HasFailure(); ++i) {
    const std::string input = m.Mutate(seeds[i % seeds.size()], seeds);
    Execute<NoError>("jet-sql", i, seed, [&] {
      // All five translations are made before the first is checked. Each may be inexact, but then
      // it has to say why.
      for (auto t : {jet::TranslateQuery(input), jet::TranslateQueryToRun(input), jet::TranslateStatement(input),
                     jet::TranslateQueryForPostgres(input), jet::TranslateQueryToRunForPostgres(input)}) {
        if (!t.exact && t.reason.empty()) ADD_FAILURE() << "execution " << i << ": refused without a reason";
        exact += t.exact;
      }
      // A default or rule called exact is one SQLite takes, and one row
      // can be put in with the default.
      auto d = jet::TranslateDefault(input, jet::Type::Text);
      // An exact default may be empty, and then there is nothing to try: DEFAULT with no
      // expression after it would be a syntax error of this test's own making.
      if (d.exact && !d.sql.empty()) {
        // The INSERT names only y, so SQLite has to work out the default of x and not just parse
        // it. The DROP lets the next execution create d again.
        std::string sql =
            "CREATE TABLE d (x TEXT DEFAULT " + d.sql + ", y); INSERT INTO d (y) VALUES (1); DROP TABLE d;";
        char* error = nullptr;
        if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK)
          ADD_FAILURE() << "execution " << i << ": the default " << input << " became " << d.sql << ": " << error;
        // On success error is still null, which sqlite3_free accepts.
        sqlite3_free(error);
        // sqlite3_exec stops at the first statement that fails, so a refused INSERT leaves d
        // behind. Without this the next CREATE TABLE would fail for the wrong reason.
        sqlite3_exec(db, "DROP TABLE IF EXISTS d", nullptr, nullptr, nullptr);
      }
      // The rule is translated for the already quoted column name, which must be the one the table
      // below declares. No row is inserted, so the CHECK is parsed and its names resolved, but it
      // is not evaluated.
      auto r = jet::TranslateRule(input, "\"F\"", jet::Type::Text);
      if (r.exact) {
        std::string sql = "CREATE TABLE r (\"F\" TEXT CHECK (" + r.sql + ")); DROP TABLE r;";
        char* error = nullptr;
        if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK)
          ADD_FAILURE() << "execution " << i << ": the rule " << input << " became " << r.sql << ": " << error;
        sqlite3_free(error);
        sqlite3_exec(db, "DROP TABLE IF EXISTS r", nullptr, nullptr, nullptr);
      }
    });
  }
  sqlite3_close(db);
  fuzz::Report("jet-sql", runs, exact, seed);
}

TEST(ReadersFuzz, JsonDescriptionsAreLoadedOrRefusedWithTheirPath) {
  const uint32_t seed = fuzz::Seed(19980301);
  const std::vector<std::string> seeds = {Fixture("fuzz/shop.json"), Fixture("fuzz/random-1.json")};
  fuzz::Mutator m(seed, {"{",
                         "}",
                         "[",
                         "]",
                         ",",
                         ":",
                         "\"",
                         "null",
                         "true",
                         "-1",
                         "1e999",
                         "4294967296",
                         "\"type\": \"Lung\"",
                         "\"fields\": {}",
                         "\"size\": -5",
                         "\\u0000",
                         "\\ud800",
                         "\"\"",
                         "\"attributes\": [\"nope\"]",
                         "[[[[[[[[",
                         "\"name\": \"]]><script>\""});
  const uint64_t runs = fuzz::Runs(1500);
  uint64_t loaded = 0;
  for (uint64_t i = 0; i < runs && !::testing::Test::HasFailure(); ++i) {
    const std::string input = m.Mutate(seeds[i % seeds.size()], seeds);
    // Parsing and loading share one guard, so a text that is not JSON and a description that makes
    // no sense are both refusals if they raise vcl::Exception.
    loaded += Execute<vcl::Exception>("json", i, seed, [&] {
      TSchemora s(nullptr);
      cli::SchemoraFromJson(s, cli::ParseJson(input));
      // What was loaded shows as JSON that loads again.
      TSchemora again(nullptr);
      // The second load goes into a fresh component under the same guard, so an execution counts
      // as loaded only when the JSON written from the first load is accepted too.
      cli::SchemoraFromJson(again, cli::SchemoraToJson(s));
    });
  }
  fuzz::Report("json", runs, loaded, seed);
}

// The repair seed, made once by the stock shell.
const std::string& RepairSeed() {
  // The lambda runs once, on first use, and needs the sqlite3 shell on the path. The bytes are
  // read into memory before the temporary folder goes out of scope.
  static const std::string bytes = [] {
    TempDir dir("fuzz-seed");
    std::string db = dir.File("seed.db");
    std::string command = "sqlite3 '" + db + "' < '" + std::string(SCHEMORA_FIXTURES) + "/fuzz/repair-seed.sql'";
    // EXPECT and not ASSERT, because ASSERT returns without a value and this lambda returns a
    // string.
    EXPECT_EQ(0, std::system(command.c_str()));
    return vcl::ReadFileBytes(db);
  }();
  return bytes;
}

TEST(ReadersFuzz, DamagedSqliteFilesAreRepairedIntoFilesThatPassTheirCheckOrRefused) {
  const uint32_t seed = fuzz::Seed(31415926);
  const std::string pristine = RepairSeed();
  // More than 20 pages of 512 bytes, that is over 10240 bytes. This also catches a seed that was
  // not built, before pages - 1 is used as an upper bound.
  ASSERT_GT(pristine.size(), 512u * 20);
  const size_t pageSize = 512, pages = pristine.size() / pageSize;
  fuzz::Mutator m(seed, {std::string(4, '\0'), std::string(4, '\xFF'), "\x0D", "\x05", "\x0A", "\x02"});
  TempDir dir("fuzz-repair");
  const std::string file = dir.File("d.db");
  const uint64_t runs = fuzz::Runs(250);
  uint64_t repaired = 0;
  for (uint64_t i = 0; i < runs && !::testing::Test::HasFailure(); ++i) {
    // Each execution damages a new copy of the seed, so damage does not build up from one to the
    // next.
    std::string bytes = pristine;
    // The cut is only remembered here and made after the loop. Shortening the file at once could
    // put a later page beyond its end, and substr or replace would throw outside the guard.
    size_t cut = bytes.size();
    // Damage one to three pages: bytes changed inside, a page copied over
    // another, a page zeroed or filled, or the file cut short.
    for (size_t k = 0, n = m.Pick(1, 3); k < n; ++k) {
      // p counts from 0, so p = 0 is SQLite's page 1, which holds the file header. The draw starts
      // at 1 to keep most damage in the pages behind it.
      size_t p = m.Pick(1, pages - 1);  // page 1 damaged is its own clear error; reached sometimes below
      if (m.Pick(0, 15) == 0) p = 0;
      std::string page = bytes.substr(p * pageSize, pageSize);
      switch (m.Pick(0, 3)) {
        case 0:
          // A mutation may change the length of the page. Resizing it back to 512 bytes keeps the
          // following pages at their offsets when it is put in place.
          page = m.Mutate(page, {pristine.substr(m.Pick(0, pages - 1) * pageSize, pageSize)}, 8);
          page.resize(pageSize, '\0');
          break;
        case 1:
          // The copied page is well formed in itself but stands under the wrong number, so the
          // references between pages no longer agree. The draw can also hit p itself, which
          // changes nothing.
          page = pristine.substr(m.Pick(0, pages - 1) * pageSize, pageSize);
          break;
        case 2:
          page.assign(pageSize, m.Pick(0, 1) ? '\0' : '\xA5');
          break;
        case 3:
          // The smallest cut wins when several are drawn. With p = 3 and a draw of 100 the file
          // ends at 3 * 512 + 100 = 1636 bytes, in the middle of a page. The page itself is put
          // back unchanged.
          if (m.Pick(0, 3) == 0) cut = std::min(cut, p * pageSize + m.Pick(0, pageSize));
          break;
      }
      bytes.replace(p * pageSize, pageSize, page);
    }
    bytes.resize(cut);
    fs::remove(file);
    vcl::WriteFileAtomically(file, bytes);
    // The repair works on the file in place: the same path is opened again below to check the
    // result.
    bool ok = Execute<ole::EOleException>("repair", i, seed, [&] { sqlite_engine::RepairFile(file); });
    if (!ok) continue;
    ++repaired;
    sqlite3* db = nullptr;
    // Opened read-only, so the check looks at what the repair wrote and cannot alter it.
    ASSERT_EQ(SQLITE_OK, sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr));
    sqlite3_stmt* s = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &s, nullptr));
    ASSERT_EQ(SQLITE_ROW, sqlite3_step(s));
    EXPECT_STREQ("ok", reinterpret_cast<const char*>(sqlite3_column_text(s, 0))) << "execution " << i;
    sqlite3_finalize(s);
    sqlite3_close(db);
  }
  // Nothing of a repair is left beside the file.
  for (const auto& e : fs::directory_iterator(dir.Path()))
    EXPECT_EQ(std::string::npos, e.path().filename().string().find(".repair-")) << e.path();
  fuzz::Report("repair-pages", runs, repaired, seed);
}

TEST(ReadersFuzz, AccessStructuresAreDecodedOrRefusedWithinTheirBounds) {
  namespace extract = access_engine::extract;
  namespace format = access_engine::format;
  const uint32_t seed = fuzz::Seed(27182818);
  // The reader child's documents for the fixtures, and the table
  // definitions and property blobs in them.
  std::vector<std::string> documents, tableDefs, blobs;
  // The seeds are taken from the real fixtures at run time: each document is extracted, parsed
  // back, and its table definitions and property blobs are collected as separate seeds.
  for (const char* f : kAccessFixtures) {
    documents.push_back(extract::ExtractSchemaDocument(std::string(SCHEMORA_FIXTURES) + "/access/" + f));
    extract::RawSchema raw = extract::ParseSchemaDocument(documents.back());
    for (const auto& [id, def] : raw.tableDefs) tableDefs.push_back(def);
    int lv = raw.objects.Column("LvProp");
    // Null and empty property values are left out, as they hold no structure to damage.
    for (size_t r = 0; r < raw.objects.rows.size(); ++r)
      if (auto b = raw.objects.Get(r, lv); b && !b->empty()) blobs.push_back(*b);
  }
  // The draws below use size() - 1 as their upper bound, which for an empty list would wrap round
  // to the largest size_t.
  ASSERT_FALSE(tableDefs.empty());
  ASSERT_FALSE(blobs.empty());
  // The tokens with zero bytes are given their length, as a plain literal would be cut at the
  // first zero: the four bytes that begin with \x01 would shrink to one.
  fuzz::Mutator m(seed, {"{", "}", "[", "]", "\"", ",", "null", "-1", "99999999999", "\\u0000", "MR2", "KKD",
                         std::string(4, '\xFF'), std::string(2, '\0'), std::string("\x01\0\0\0", 4),
                         std::string("\xFF\xFF\xFF\x7F", 4), "END!", "SRS1"});
  format::TextDecoder jet4(format::Version::Jet4, 1252), jet3(format::Version::Jet3, 1252);
  const uint64_t runs = fuzz::Runs(3000);
  uint64_t read = 0;
  for (uint64_t i = 0; i < runs && !::testing::Test::HasFailure(); ++i) {
    // The three targets take turns, so 3000 executions give each of them 1000.
    switch (i % 3) {
      case 0: {
        const std::string input = m.Mutate(documents[m.Pick(0, documents.size() - 1)], documents);
        // The guard covers both steps: a damaged document may be refused while it is parsed, or
        // parse well and be refused when the database is built from it.
        read += Execute<std::runtime_error, ole::EOleException>("access-schema", i, seed, [&] {
          extract::RawSchema raw = extract::ParseSchemaDocument(input);
          access_engine::BuildDatabase(raw, "fuzz.mdb");
        });
        break;
      }
      case 1: {
        const std::string input = m.Mutate(tableDefs[m.Pick(0, tableDefs.size() - 1)], tableDefs);
        // Three is odd, so the parity of i alternates within this case: execution 1 uses jet3, 4
        // uses jet4, 7 uses jet3. A definition is thus also decoded under the version it was not
        // written for.
        read += Execute<format::FormatError>("access-tabledef", i, seed,
                                             [&] { format::ParseTableDef(input, i % 2 ? jet3 : jet4); });
        break;
      }
      case 2: {
        const std::string input = m.Mutate(blobs[m.Pick(0, blobs.size() - 1)], blobs);
        // The parity of i alternates here as well: execution 2 uses jet4, 5 uses jet3.
        read += Execute<format::FormatError>("access-properties", i, seed,
                                             [&] { format::ParsePropertyBlob(input, i % 2 ? jet3 : jet4); });
        break;
      }
    }
  }
  fuzz::Report("access-structures", runs, read, seed);
}

// The processes this thread started that are still there.
std::string Children() {
  // Linux lists children per thread, so the path needs the thread's id. The file is one line of
  // process ids, empty when there are none.
  std::ifstream in("/proc/self/task/" + std::to_string(::gettid()) + "/children");
  std::string out;
  std::getline(in, out);
  return out;
}

TEST(ReadersFuzz, DamagedAccessFilesAreReadOrRefusedAndNoReaderOutlivesTheCall) {
  const uint32_t seed = fuzz::Seed(16180339);
  std::vector<std::string> files;
  for (const char* f : kAccessFixtures) files.push_back(Fixture(std::string("access/") + f));
  fuzz::Mutator m(seed, {std::string(4, '\0'), std::string(4, '\xFF')});
  TempDir dir("fuzz-access");
  // A damaged file can keep mdbtools busy until the read deadline: a short
  // one keeps each execution short (the error is the same).
  const auto deadline = access_engine::GetReadTimeout();
  access_engine::SetReadTimeout(std::chrono::milliseconds(1000));
  const uint64_t runs = fuzz::Runs(20);
  uint64_t read = 0, salvaged = 0;
  for (uint64_t i = 0; i < runs && !::testing::Test::HasFailure(); ++i) {
    // The fixtures are taken in turn: 20 executions damage each of the five files four times.
    const size_t which = i % files.size();
    std::string bytes = files[which];
    // Positions 0 and 3 are the 1997 files, whose format has 2048-byte pages; the later formats
    // use 4096. With the wrong size the damage would not line up with the pages.
    const size_t pageSize = which == 0 || which == 3 ? 2048 : 4096, pages = bytes.size() / pageSize;
    for (size_t k = 0, n = m.Pick(1, 3); k < n; ++k) {
      // The first page is never picked, so the file is still recognised by its header and the
      // damage reaches the code that reads the structures behind it.
      size_t p = m.Pick(1, pages - 1);
      std::string page = m.Mutate(bytes.substr(p * pageSize, pageSize), files, 8);
      // The page gets its length back, so the pages after it do not move.
      page.resize(pageSize, '\0');
      bytes.replace(p * pageSize, pageSize, page);
    }
    // The extension follows the fixture: position 4 is the .accdb file, the others are .mdb.
    const std::string file = dir.File("f" + std::to_string(i) + (which == 4 ? ".accdb" : ".mdb"));
    vcl::WriteFileAtomically(file, bytes);
    // Reads everything the file offers: first the schema, then each table's rows to the end, as
    // some damage shows only when the rows are reached. The reader is local, so it is destroyed on
    // a refusal too, before the children are looked for.
    auto readAll = [&] {
      access_engine::OpenAccessDatabase(file);
      access_engine::RowReader rows(file, {});
      std::string name;
      std::vector<dao::SourceColumn> columns;
      int64_t declared = 0;
      std::vector<dao::Cell> cells;
      while (rows.NextTable(name, columns, declared))
        while (rows.NextRow(cells)) {
        }
    };
    read += Execute<ole::EOleException>("access-file", i, seed, readAll);
    {
      // Read as a repair reads it: what does not make sense is skipped
      // and counted, and the report can be taken.
      engine::SalvageRead salvage;
      // The same file and the same steps as the plain read, so the two counts reported at the end
      // can be compared.
      salvaged += Execute<ole::EOleException>("access-file-salvaged", i, seed, readAll);
    }
    (void)engine::TakeRepairReport();
    fs::remove(file);
    // Checked after both reads, so a process left by either the plain or the salvaging one is
    // found here.
    EXPECT_EQ("", Children()) << "execution " << i << ": a reader outlived its call";
  }
  // Without this, tests that run later in the same process would read with the short deadline.
  access_engine::SetReadTimeout(deadline);
  fuzz::Report("access-files", runs, read, seed);
  fuzz::Report("access-files-salvaged", runs, salvaged, seed);
}

// A random description and rows for the Access writer: mostly what it
// takes (names, sizes and values of each type), with hostile names and
// values among them.
access_writer::JetDatabase RandomDatabase(fuzz::Mutator& m) {
  using access_writer::JetType;
  // These serve as names only in databases that are not clean, but a Memo value starts with one of
  // them in clean databases as well.
  static const char* const hostile[] = {"x y",
                                        "[br]",
                                        "q\"uote",
                                        "it's",
                                        "]]>",
                                        "<script>",
                                        "\xE2\x80\xAE"
                                        "rtl",
                                        "dot.ted",
                                        "",
                                        "  ",
                                        "\xC3\x84",
                                        "a\nb",
                                        "%%",
                                        "a!b",
                                        "`"};
  // Whether such a value fits depends on the column: 256 is one too many for a Byte and 32768 for
  // an Integer, while a Long can hold both.
  static const char* const bad[] = {"",       "-1",         "256",  "32768",    "1e308",
                                    "nan",    "0099-01-01", "text", "\xFF\xFE", "12345678901234567890",
                                    "{0000}", "1.23456"};
  // Most databases are ones the writer takes; the others carry hostile
  // names and values.
  const bool clean = m.Pick(0, 9) < 7;
  // The number at the end keeps names apart even when the same hostile text is drawn twice: "x y"
  // becomes "x y0" and "x y1", and the empty text becomes "0".
  auto name = [&](const std::string& base, size_t n) {
    return !clean && m.Pick(0, 3) == 0 ? std::string(hostile[m.Pick(0, std::size(hostile) - 1)]) + std::to_string(n)
                                       : base + std::to_string(n);
  };
  // Gives a value that suits the column's type, as the text the writer takes.
  auto good = [&](const access_writer::JetColumn& c) -> std::string {
    switch (c.type) {
      case JetType::Boolean:
        return m.Pick(0, 1) ? "1" : "0";
      case JetType::Byte:
        return std::to_string(m.Pick(0, 255));
      case JetType::Integer:
        // The cast comes before the subtraction because the draw is unsigned. The result covers
        // the whole range, from -32768 to 32767.
        return std::to_string(int(m.Pick(0, 65535)) - 32768);
      case JetType::Long:
        return std::to_string(int64_t(m.Pick(0, 4000000)) - 2000000);
      case JetType::Currency:
        // The fraction is drawn from 1000 up so that it has four digits, the number of decimals
        // Currency keeps, without padding: 12 and 1000 give 12.1000.
        return std::to_string(m.Pick(0, 99999)) + "." + std::to_string(m.Pick(1000, 9999));
      case JetType::Single:
      case JetType::Double:
        // A quarter is exact in binary, so the value is the same as a Single and as a Double.
        return std::to_string(m.Pick(0, 1000)) + ".25";
      case JetType::DateTime:
        // Months run from 01 to 09 and days from 10 to 19, so the date exists in every month
        // drawn: 2023, 2 and 9 give 2023-02-19.
        return std::to_string(m.Pick(1900, 2100)) + "-0" + std::to_string(m.Pick(1, 9)) + "-1" +
               std::to_string(m.Pick(0, 9)) + " 12:34:56";
      case JetType::Text:
        return std::string(m.Pick(0, std::max(0, c.size)), char('a' + m.Pick(0, 25)));
      case JetType::Memo:
        return std::string(hostile[m.Pick(0, std::size(hostile) - 1)]) + std::string(m.Pick(0, 5000), 'm');
      case JetType::Binary:
        // At least one byte is made, even for a column whose size was drawn as 0.
        return std::string(m.Pick(1, std::max(1, c.size)), char(m.Pick(0, 255)));
      case JetType::OLE:
        return std::string(m.Pick(0, 9000), char(m.Pick(0, 255)));
      case JetType::GUID:
        return "{01234567-89AB-CDEF-0123-456789ABCDEF}";
      case JetType::Decimal:
        return std::to_string(m.Pick(0, 999)) + ".5";
    }
    return "";
  };
  access_writer::JetDatabase db;
  for (size_t t = 0, nt = m.Pick(1, 3); t < nt; ++t) {
    access_writer::JetTable table;
    table.name = name("T", t);
    for (size_t c = 0, nc = m.Pick(1, 6); c < nc; ++c) {
      access_writer::JetColumn col;
      col.name = name("C", c);
      // This relies on the enumerators running from 0 without gaps and on Decimal being the last.
      // A type added after Decimal would not be drawn.
      col.type = static_cast<JetType>(m.Pick(0, static_cast<size_t>(JetType::Decimal)));
      // Clean databases keep to sizes from 1 to 255. The others may also get 0 or up to 300.
      col.size = !clean && m.Pick(0, 3) == 0 ? int(m.Pick(0, 300)) : int(m.Pick(1, 255));
      // The first column may become the key or one side of the relationship, so a clean database
      // has no Memo or OLE there. This stands before the autonumber draw, which looks at the final
      // type.
      if (clean && c == 0 && (col.type == JetType::Memo || col.type == JetType::OLE)) col.type = JetType::Long;
      col.precision = 18;
      col.scale = 2;
      col.required = m.Pick(0, 6) == 0;
      col.autonumber = col.type == JetType::Long && m.Pick(0, 3) == 0;
      table.columns.push_back(col);
    }
    // A key's values are unique in a clean database: the first column
    // counts the rows.
    if (m.Pick(0, 1)) table.primaryKey.push_back(table.columns[0].name);
    // The comma makes both assignments depend on the condition. They come before the rows are
    // made, so the values are drawn for the final type.
    if (clean && !table.primaryKey.empty()) table.columns[0].type = JetType::Long, table.columns[0].autonumber = false;
    for (size_t r = 0, nr = m.Pick(0, 30); r < nr; ++r) {
      access_writer::Row row;
      for (const auto& c : table.columns) {
        // One draw decides the kind of value: 0 asks for a Null, 1 for a bad value, the rest for a
        // good one. In a clean database a Null that is not allowed and a bad value both fall
        // through to a good one.
        size_t k = m.Pick(0, 19);
        bool nullable = !c.required && !(c.name == table.columns[0].name && !table.primaryKey.empty());
        row.push_back(k == 0 && (nullable || !clean) ? access_writer::Value{}
                      : k == 1 && !clean             ? access_writer::Value{bad[m.Pick(0, std::size(bad) - 1)]}
                                                     : access_writer::Value{good(c)});
      }
      // The drawn value is replaced by 1, 2, 3 and so on, which is what makes the key unique.
      if (clean && !table.primaryKey.empty()) row[0] = std::to_string(r + 1);
      // The row is left one value shorter than the table has columns, which the writer must also
      // survive.
      if (!clean && m.Pick(0, 10) == 0) row.pop_back();
      table.rows.push_back(row);
    }
    if (m.Pick(0, 2) == 0) {
      access_writer::JetIndex index;
      index.name = name("I", t);
      index.columns.push_back({table.columns.back().name, m.Pick(0, 1) == 0});
      // Values in the indexed column can repeat, so a clean database does not ask for a unique
      // index.
      index.unique = !clean && m.Pick(0, 3) == 0;
      table.indexes.push_back(index);
    }
    db.tables.push_back(std::move(table));
  }
  // A clean relationship needs a key on the first table and the same type on both sides. A clean
  // key is a Long, so the second table's first column must be a Long too.
  if (db.tables.size() > 1 && m.Pick(0, 1) &&
      (!clean || (db.tables[0].columns[0].type == db.tables[1].columns[0].type && !db.tables[0].primaryKey.empty()))) {
    access_writer::JetRelationship rel;
    rel.name = name("R", 0);
    rel.table = db.tables[0].name;
    rel.foreignTable = db.tables[1].name;
    rel.columns.push_back({db.tables[0].columns[0].name, db.tables[1].columns[0].name});
    // The two tables are filled independently: with 3 parent rows and 10 child rows numbered from
    // 1, children 4 to 10 have no parent. Enforcement is therefore asked for only when the
    // database is not clean.
    rel.enforced = !clean && m.Pick(0, 1);
    db.relationships.push_back(rel);
  }
  if (m.Pick(0, 2) == 0) db.queries.push_back({name("Q", 0), "SELECT * FROM [" + db.tables[0].name + "]"});
  return db;
}

TEST(ReadersFuzz, TheAccessWriterWritesAFileItsReaderReadsBackOrRefusesLeavingNoFile) {
  const uint32_t seed = fuzz::Seed(11235813);
  // No tokens are needed, since the mutator serves here only as the source of random draws.
  fuzz::Mutator m(seed, {});
  TempDir dir("fuzz-writer");
  const uint64_t runs = fuzz::Runs(60);
  uint64_t written = 0;
  for (uint64_t i = 0; i < runs && !::testing::Test::HasFailure(); ++i) {
    const access_writer::JetDatabase db = RandomDatabase(m);
    const std::string file = dir.File("w.mdb");
    // The file of the previous execution must go first, or the check after a refusal would find
    // that one.
    fs::remove(file);
    bool ok = Execute<NoError>("access-writer", i, seed, [&] {
      try {
        access_writer::WriteJet4(file, db);
      } catch (const access_writer::WriteError& e) {
        if (std::getenv("SCHEMORA_FUZZ_VERBOSE")) std::printf("refused: %s\n", e.what());
        // The writer's own error is turned into the one type Execute counts as a refusal. Catching
        // it here lets its reason be printed; any other exception still fails the test.
        throw NoError();
      }
    });
    if (!ok) {
      EXPECT_FALSE(fs::exists(file)) << "execution " << i << ": a refused write left a file";
      continue;
    }
    ++written;
    // Read back: every table, with as many rows as it was given.
    std::map<std::string, int64_t> rows;
    // The writer accepted this database, so even the reader's own error counts as a failure here.
    Execute<NoError>("access-writer read-back", i, seed, [&] {
      access_engine::RowReader reader(file, {});
      std::string name;
      std::vector<dao::SourceColumn> columns;
      int64_t declared = 0;
      std::vector<dao::Cell> cells;
      while (reader.NextTable(name, columns, declared))
        while (reader.NextRow(cells)) ++rows[name];
    });
    for (const auto& t : db.tables)
      EXPECT_EQ(int64_t(t.rows.size()), rows[t.name]) << "execution " << i << ": table " << t.name;
  }
  // Nothing but what was written is left in the folder.
  for (const auto& e : fs::directory_iterator(dir.Path()))
    EXPECT_EQ("w.mdb", e.path().filename().string()) << "execution left " << e.path();
  fuzz::Report("access-writer", runs, written, seed);
}

// A stream as the Access reader's child writes it (frames of AccessRows.cpp).
class Stream {
 public:
  Stream& Byte(char c) {
    bytes_ += c;
    return *this;
  }
  Stream& U32(uint32_t v) {
    // Lowest byte first, whatever the machine: 300 becomes 2C 01 00 00.
    for (int k = 0; k < 4; ++k) bytes_ += static_cast<char>(v >> (8 * k));
    return *this;
  }
  // The length goes before the bytes, so zero bytes inside are kept and no terminator is needed.
  Stream& String(const std::string& s) {
    U32(static_cast<uint32_t>(s.size()));
    bytes_ += s;
    return *this;
  }
  // The leading 1 says that a value follows. A Null is a single 0 byte with no length after it.
  Stream& Value(const std::string& raw) { return Byte(1).String(raw); }
  const std::string& Bytes() const { return bytes_; }

 private:
  std::string bytes_;
};

// Keeps the n lowest bytes, lowest first, and drops the rest: Le(300, 2) is 2C 01.
std::string Le(uint64_t v, int n) {
  std::string out;
  for (int k = 0; k < n; ++k) out += static_cast<char>(v >> (8 * k));
  return out;
}

// Two tables of every kind of column the reader carries: Yes/No, Byte,
// Integer, Long, Currency, Single, Double, Date, Binary, Text, OLE, Memo,
// GUID, Decimal, Date/Time Extended (Jet type codes 1 to 12, 15, 16, 20).
std::vector<std::string> RowStreams() {
  std::vector<std::string> out;
  // Both versions carry the same tables and differ in the header and in the text: version 1 writes
  // two bytes for each character.
  for (int version : {0, 1}) {
    Stream s;
    s.Byte('H').U32(version).U32(1252);
    // The 15 must match the columns listed below, and each row must give its values in the same
    // order, as a value carries no column name or type.
    s.Byte('T').String("Every kind").U32(15);
    const std::pair<const char*, int> columns[] = {{"b", 1},    {"y", 2},     {"i", 3},  {"l", 4},   {"c", 5},
                                                   {"f", 6},    {"d", 7},     {"t", 8},  {"bin", 9}, {"txt", 10},
                                                   {"ole", 11}, {"memo", 12}, {"g", 15}, {"n", 16},  {"x", 20}};
    for (const auto& [name, type] : columns) s.String(name).U32(static_cast<uint32_t>(type));
    // The number of rows made by the loop below; the empty table further down gives 0 in the same
    // place.
    s.U32(2);
    double when = 43831.5;  // 2020-01-01 12:00
    uint64_t whenBits;
    // The bits are copied, not the number converted: a conversion to an integer would lose the
    // half day.
    std::memcpy(&whenBits, &when, 8);
    float single = 1.5f;
    uint32_t singleBits;
    std::memcpy(&singleBits, &single, 4);
    const std::string text = version ? std::string("h\0i\0", 4) : std::string("hi");
    for (int row = 0; row < 2; ++row) {
      s.Byte('R');
      // The Long differs by row, 70000 and then 70001. Currency is stored in ten-thousandths, so
      // 123450000 stands for 12345.
      s.Value(std::string(1, '\x01')).Value("\x07").Value(Le(300, 2)).Value(Le(70000 + row, 4)).Value(Le(123450000, 8));
      s.Value(Le(singleBits, 4)).Value(Le(whenBits, 8)).Value(Le(whenBits, 8)).Value("\x01\x02\x03");
      s.Value(text).Value(std::string(20, 'o')).Value(text + text).Value(std::string(16, '\x11'));
      // The second row has a Null in the Decimal column and the first a value of 4 + 13 = 17
      // bytes, so both forms are read in the same column.
      if (row)
        s.Byte(0);  // a Null
      else
        s.Value(std::string("\x12\x02\x00\x01", 4) + std::string(13, '\x00'));
      // The first number counts days from 0001-01-01, the second units of 100 nanoseconds since
      // midnight: 49530.1234567 seconds are 13:45:30.1234567. The zero byte at the end is added by
      // hand, as the string does not include the literal's own.
      s.Value(std::string("0000000000000738944:0000000495301234567:7") + '\0');  // 2024-02-29 13:45:30.1234567
    }
    s.Byte('E');
    // A table with one column and no rows, so that its end follows its header directly.
    s.Byte('T').String("Empty").U32(1).String("x").U32(4).U32(0).Byte('E');
    s.Byte('Z');
    out.push_back(s.Bytes());
  }
  return out;
}

TEST(ReadersFuzz, TheAccessReadersStreamIsDecodedOrRefusedAsDamaged) {
  const uint32_t seed = fuzz::Seed(14142135);
  const std::vector<std::string> seeds = RowStreams();
  fuzz::Mutator m(seed, {"H", "T", "R", "E", "X", "Z", std::string(1, '\0'), std::string(1, '\x01'),
                         std::string(1, '\x02'), std::string(4, '\xFF'), std::string("\x00\x00\x00\x40", 4)});
  TempDir dir("fuzz-stream");
  const std::string file = dir.File("stream");
  const uint64_t runs = fuzz::Runs(3000);
  uint64_t read = 0;
  for (uint64_t i = 0; i < runs && !::testing::Test::HasFailure(); ++i) {
    // The first executions use the seeds unchanged, one for each version, and these must be read.
    // Mutation starts after them.
    const std::string input = i < seeds.size() ? seeds[i] : m.Mutate(seeds[i % seeds.size()], seeds);
    vcl::WriteFileAtomically(file, input);
    bool ok = Execute<ole::EOleException>("access-stream", i, seed, [&] {
      int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
      // Inside the lambda this leaves only the lambda. The failure it records then ends the loop.
      ASSERT_GE(fd, 0);
      access_engine::RowReader reader(fd, "stream");
      std::string name;
      std::vector<dao::SourceColumn> columns;
      int64_t declared = 0;
      std::vector<dao::Cell> cells;
      while (reader.NextTable(name, columns, declared))
        while (reader.NextRow(cells)) {
        }
    });
    // Execute drops the message of a refusal. An unchanged seed that is refused is therefore read
    // a second time, only to show the reason.
    if (i < seeds.size() && !ok) {
      int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
      try {
        access_engine::RowReader reader(fd, "stream");
        std::string name;
        std::vector<dao::SourceColumn> columns;
        int64_t declared = 0;
        std::vector<dao::Cell> cells;
        while (reader.NextTable(name, columns, declared))
          while (reader.NextRow(cells)) {
          }
      } catch (const ole::EOleException& e) {
        FAIL() << "seed stream " << i << " is not read: " << e.Message;
      }
    }
    read += ok;
  }
  fuzz::Report("access-stream", runs, read, seed);
}

TEST(ReadersFuzz, CopyTextFromTheServerIsDecodedOrRefusedNamingTheColumn) {
  const uint32_t seed = fuzz::Seed(17320508);
  // One kind for each field of the lines below, in the same order.
  const std::vector<std::string> kinds = {"int4",  "int8", "bool",   "float8",   "numeric",
                                          "bytea", "uuid", "citext", "timestamp"};
  // The server doubles backslashes in this format, and C++ doubles them again, so four in the
  // source are two in the line and one in the value. The last seed has no line break at its end,
  // so both endings are covered.
  const std::vector<std::string> seeds = {
      "1\t-9223372036854775808\tt\t1.5\t12345678901234567.25\t\\\\x00ff10\t0a1b2c3d-0000-4000-8000-00000000abcd\t"
      "it\\tis\\\\here\\n\t2020-01-02 03:04:05\n",
      "\\N\t\\N\t\\N\t\\N\t\\N\t\\N\t\\N\t\\N\t\\N\n",
      "-5\t0\tf\tInfinity\tNaN\t\\\\x\t00000000-0000-0000-0000-000000000000\t\t0099-01-01 00:00:00"};
  fuzz::Mutator m(seed, {"\t", "\\N", "\\", "\\x", "\n", "99999999999999999999", "-", "1e999", "t", "f", "NaN",
                         std::string(1, '\0')});
  const uint64_t runs = fuzz::Runs(20000);
  uint64_t read = 0;
  std::vector<dao::Cell> cells;
  std::vector<dao::ColumnNotes> notes;
  for (uint64_t i = 0; i < runs && !::testing::Test::HasFailure(); ++i) {
    const std::string input = i < seeds.size() ? seeds[i] : m.Mutate(seeds[i % seeds.size()], seeds);
    bool ok = Execute<ole::EOleException>("copy-text", i, seed,
                                          [&] { pg_engine::DecodeCopyLine(input, kinds, "t", cells, notes); });
    // The seeds themselves are valid lines, so for them a refusal is a failure.
    if (i < seeds.size()) {
      ASSERT_TRUE(ok) << "seed line " << i << " is not read";
    }
    read += ok;
  }
  // What the seeds decode to.
  notes.clear();
  pg_engine::DecodeCopyLine(seeds[0], kinds, "t", cells, notes);
  EXPECT_EQ(1, cells[0].integer);
  // The smallest 64-bit integer, which has no positive counterpart, so a decoder that negates at
  // the end would overflow.
  EXPECT_EQ(INT64_MIN, cells[1].integer);
  // True is -1, as Access stores Yes.
  EXPECT_EQ(-1, cells[2].integer);
  // The doubled backslash becomes one, and then the hex digits after \x become three bytes. The
  // length is given because the first of them is zero.
  EXPECT_EQ(std::string("\x00\xff\x10", 3), cells[5].bytes);
  // The server's lower-case form comes out in upper case and in braces, as Access writes a GUID.
  EXPECT_EQ("{0A1B2C3D-0000-4000-8000-00000000ABCD}", cells[6].bytes);
  EXPECT_EQ("it\tis\\here\n", cells[7].bytes);
  // Column 4 is the numeric one. Its value has 19 significant digits, more than a double can hold,
  // so one rounding is noted.
  EXPECT_EQ(1, notes[4].numbersRounded);
  fuzz::Report("copy-text", runs, read, seed);
}

}  // namespace
