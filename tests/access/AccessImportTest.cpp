// The schemora program on real Access files: `import` picks the Access
// engine by the file's content, `create` builds a SQLite database from the
// description, and importing that database gives the same description.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>
#include <vector>

#include "access/AccessTestUtil.h"

using access_test::Fixture;
using access_test::ReadFile;
using access_test::ScratchDir;
using access_test::WriteFile;

namespace {

// The status is the program's exit code, or -1 when the shell could not be started or did not end
// normally. The text holds standard output and standard error together, so error messages can be
// checked too.
struct ProgramRun {
  int status;
  std::string out;
};

// Puts one argument in single quotes for the shell. A quote inside it closes the quoting, is
// escaped and opens it again: it's becomes 'it'\''s'. Without this a space in a temporary path
// would split the command.
std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

ProgramRun Schemora(const std::vector<std::string>& args) {
  std::string cmd = Quote(SCHEMORA_BINARY);
  for (const auto& a : args) cmd += " " + Quote(a);
  cmd += " 2>&1";
  ProgramRun r{-1, {}};
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return r;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  int status = pclose(p);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

struct Case {
  const char* file;
  const char* counts;
};

TEST(AccessImport, ImportCreateImportGivesTheSameDescription) {
  const std::vector<Case> cases = {{"testV1997.mdb", "4 tables, 0 relations, 0 queries"},
                                   {"indexTestV1997.mdb", "3 tables, 2 relations, 0 queries"},
                                   {"queryTestV2000.mdb", "3 tables, 0 relations, 9 queries"},
                                   {"testIndexPropertiesV2003.mdb", "6 tables, 0 relations, 0 queries"},
                                   {"testV2007.accdb", "4 tables, 0 relations, 0 queries"}};
  ScratchDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    // The Access file under a name that says nothing of its kind.
    const std::string source = dir.File(std::string(c.file) + ".data");
    WriteFile(source, ReadFile(Fixture(c.file)));
    const std::string formA = dir.File(std::string(c.file) + ".a.dfm"),
                      formB = dir.File(std::string(c.file) + ".b.dfm"), sqlite = dir.File(std::string(c.file) + ".db");
    ASSERT_EQ(Schemora({"new", formA}).status, 0);
    ProgramRun imported = Schemora({"import", formA, source});
    ASSERT_EQ(imported.status, 0) << imported.out;
    // The whole output is compared, and it includes standard error, so an import that also printed
    // a warning would fail here.
    EXPECT_EQ(imported.out, std::string(c.counts) + "\n");
    ProgramRun created = Schemora({"create", formA, sqlite});
    ASSERT_EQ(created.status, 0) << created.out;
    ASSERT_EQ(Schemora({"new", formB}).status, 0);
    ProgramRun again = Schemora({"import", formB, sqlite});
    ASSERT_EQ(again.status, 0) << again.out;
    // This import reads the SQLite file that create made, yet must report the counts of the first
    // one, so relations and queries have to survive the way through the database.
    EXPECT_EQ(again.out, imported.out);
    ProgramRun showA = Schemora({"show", formA});
    ProgramRun showB = Schemora({"show", formB});
    ASSERT_EQ(showA.status, 0);
    EXPECT_EQ(showA.out, showB.out);
    // No system table and no binary property reached the description.
    EXPECT_EQ(showA.out.find("MSys"), std::string::npos);
    EXPECT_EQ(showA.out.find("\"name\": \"GUID\""), std::string::npos);
  }
}

TEST(AccessImport, ADamagedAccessFileFailsTheImportAndKeepsTheForm) {
  ScratchDir dir;
  std::string data = ReadFile(Fixture("indexTestV1997.mdb"));
  data.resize(3 * 2048);  // page 0 and the first catalogue pages only
  const std::string source = dir.File("cut.mdb");
  WriteFile(source, data);
  const std::string form = dir.File("f.dfm");
  ASSERT_EQ(Schemora({"new", form}).status, 0);
  // A good import fills the form first. A failed import that emptied the form would then show as a
  // difference, which it would not with a form that is still new.
  ASSERT_EQ(Schemora({"import", form, Fixture("testV1997.mdb")}).status, 0);
  const std::string before = ReadFile(form);
  ProgramRun r = Schemora({"import", form, source});
  EXPECT_EQ(r.status, 1);
  // The error must name the file that could not be read, not the form.
  EXPECT_NE(r.out.find(source), std::string::npos) << r.out;
  EXPECT_EQ(ReadFile(form), before);
}

}  // namespace
