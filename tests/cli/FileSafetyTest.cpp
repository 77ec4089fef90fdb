// What the commands write and read. An output is only ever a regular file:
// a link is followed and its target replaced (the link stays), the owner
// and permissions carry over, and a device, FIFO, folder, read-only file or
// the command's own input is refused with nothing written. create replaces
// only a database or an empty file unless --force. An input that is a
// FIFO, device, folder or empty file is refused before anything opens it.
#include <fcntl.h>

#include <functional>

#include "cli/FileSafetySupport.h"

namespace {

using namespace clitest;

class FileSafety : public CliTest {
 protected:
  // A binary form holding one table, and its text as `show` prints it.
  fs::path MakeForm(const std::string& name = "F.dfm") {
    fs::path form = dir_ / name;
    EXPECT_EQ(Run({"new", name}).Status, 0);
    Write("schema.json", SchemaJson(OneFieldTable("Customers", "Name", 10, "\"\"", "\"\"")));
    Result r = Run({"load-json", name, "schema.json"});
    EXPECT_EQ(r.Status, 0) << r.Err;
    return form;
  }
};

// Each command whose output is something it must not write over: exit 1,
// one line naming the reason, the thing untouched.
TEST_F(FileSafety, OutputsThatAreNotOursAreRefused) {
  MakeForm();
  fs::create_directory(dir_ / "folder.txt");
  ::mkfifo((dir_ / "fifo.txt").c_str(), 0644);
  Write("readonly.txt", "keep me\n");
  ::chmod((dir_ / "readonly.txt").c_str(), 0444);
  fs::create_hard_link(dir_ / "F.dfm", dir_ / "hard.dfm");
  fs::create_symlink("F.dfm", dir_ / "link.dfm");
  fs::create_symlink("/dev/null", dir_ / "null.txt");  // a name with an extension, so none is added
  Write("notes.db", "my notes, not a database\n");
  struct Case {
    std::vector<std::string> Args;
    const char* Target;   // the file that must stay as it was
    const char* Message;  // part of the error
  };
  const Case cases[] = {
      {{"convert", "F.dfm", "/dev/null"}, "/dev/null", "character device"},
      {{"report", "F.dfm", "null.txt"}, "/dev/null", "character device"},
      {{"create", "F.dfm", "null.txt", "--force"}, "/dev/null", "character device"},
      {{"convert", "F.dfm", "null.txt"}, "/dev/null", "character device"},
      {{"convert", "F.dfm", "fifo.txt"}, "fifo.txt", "FIFO"},
      {{"report", "F.dfm", "fifo.txt"}, "fifo.txt", "FIFO"},
      {{"convert", "F.dfm", "folder.txt"}, "folder.txt", "folder"},
      {{"report", "F.dfm", "folder.txt"}, "folder.txt", "folder"},
      {{"create", "F.dfm", "folder.txt", "--force"}, "folder.txt", "folder"},
      {{"convert", "F.dfm", "readonly.txt"}, "readonly.txt", "read-only"},
      {{"report", "F.dfm", "readonly.txt"}, "readonly.txt", "read-only"},
      {{"create", "F.dfm", "readonly.txt", "--force"}, "readonly.txt", "read-only"},
      {{"create", "F.dfm", "F.dfm"}, "F.dfm", "same file as the input"},
      {{"create", "F.dfm", "F.dfm", "--force"}, "F.dfm", "same file as the input"},
      {{"report", "F.dfm", "F.dfm"}, "F.dfm", "same file as the input"},
      {{"convert", "F.dfm", "F.dfm"}, "F.dfm", "same file as the input"},
      {{"convert", "F.dfm", "hard.dfm"}, "F.dfm", "same file as the input"},
      {{"report", "F.dfm", "link.dfm"}, "F.dfm", "same file as the input"},
      {{"create", "F.dfm", "notes.db"}, "notes.db", "--force"},
  };
  for (const Case& c : cases) {
    std::string line;
    for (const std::string& a : c.Args) line += a + " ";
    SCOPED_TRACE(line);
    fs::path target = c.Target[0] == '/' ? fs::path(c.Target) : dir_ / c.Target;
    struct stat before = StatOf(target);
    std::string bytes = fs::is_regular_file(target) ? vcl::ReadFileBytes(target.string()) : "";
    Result r = Run(c.Args);
    EXPECT_EQ(r.Status, 1);
    EXPECT_TRUE(OneErrorLine(r));
    EXPECT_NE(r.Err.find(c.Message), std::string::npos) << r.Err;
    struct stat after = StatOf(target);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_rdev, before.st_rdev);
    if (fs::is_regular_file(target)) {
      EXPECT_EQ(vcl::ReadFileBytes(target.string()), bytes);
    }
  }
  // Nothing was left half-written beside them either.
  for (const std::string& name : Names(dir_)) EXPECT_NE(name.rfind(".", 0), 0u) << "left behind: " << name;
}

// create replaces a SQLite database or an empty file without asking, any
// other file only with --force.
TEST_F(FileSafety, CreateReplacesOnlyDatabasesAndEmptyFilesUnlessForced) {
  MakeForm();
  struct Case {
    const char* Name;
    std::function<void(const fs::path&)> Make;
    bool Force;
    int Status;
  };
  const Case cases[] = {
      {"empty", [](const fs::path& p) { vcl::WriteFileAtomically(p.string(), ""); }, false, 0},
      {"database", [](const fs::path& p) { Sqlite3(p, "CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT);"); }, false, 0},
      {"database-with-rows", [](const fs::path& p) { MakeRows(p, 10); }, false, 1},
      {"database-with-rows-forced", [](const fs::path& p) { MakeRows(p, 10); }, true, 0},
      {"text", [](const fs::path& p) { vcl::WriteFileAtomically(p.string(), "text\n"); }, false, 1},
      {"text-forced", [](const fs::path& p) { vcl::WriteFileAtomically(p.string(), "text\n"); }, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    fs::path db = dir_ / (std::string(c.Name) + ".db");
    c.Make(db);
    std::string before = vcl::ReadFileBytes(db.string());
    std::vector<std::string> args = {"create", "F.dfm", db.filename().string()};
    if (c.Force) args.push_back("--force");
    Result r = Run(args);
    EXPECT_EQ(r.Status, c.Status) << r.Err;
    if (c.Status == 0) {
      EXPECT_EQ(Sqlite3(db, "SELECT name FROM sqlite_schema WHERE name = 'Customers'"), "Customers");
    } else {
      EXPECT_EQ(vcl::ReadFileBytes(db.string()), before);
    }
  }
}

// Every writer follows a link to its target, replaces the target and keeps
// the link, the target's permissions and (as root) its owner.
TEST_F(FileSafety, LinksAreFollowedAndOwnerAndModeKept) {
  MakeForm("real.dfm");
  ::chmod((dir_ / "real.dfm").c_str(), 0640);
  Write("report-target.txt", "old report\n");
  MakeRows(dir_ / "db-target.db", 5);
  Run({"convert", "real.dfm", "conv-target.txt", "--text"});
  for (const char* t : {"report-target.txt", "db-target.db", "conv-target.txt"}) ::chmod((dir_ / t).c_str(), 0604);
  const bool root = ::geteuid() == 0;
  if (root) {
    for (const char* t : {"real.dfm", "report-target.txt", "db-target.db", "conv-target.txt"})
      ASSERT_EQ(::chown((dir_ / t).c_str(), 1234, 2345), 0);
  }
  fs::create_symlink("real.dfm", dir_ / "form-link.dfm");
  fs::create_symlink("report-target.txt", dir_ / "report-link.txt");
  fs::create_symlink("db-target.db", dir_ / "db-link.db");
  fs::create_symlink("conv-target.txt", dir_ / "conv-link.txt");
  struct Case {
    std::vector<std::string> Args;
    const char* Link;
    const char* Target;
    mode_t Mode;
  };
  const Case cases[] = {
      {{"clear", "form-link.dfm"}, "form-link.dfm", "real.dfm", 0640},
      {{"load-json", "form-link.dfm", "schema.json"}, "form-link.dfm", "real.dfm", 0640},
      {{"import", "form-link.dfm", "db-target.db"}, "form-link.dfm", "real.dfm", 0640},
      {{"report", "real.dfm", "report-link.txt"}, "report-link.txt", "report-target.txt", 0604},
      {{"convert", "real.dfm", "conv-link.txt", "--text"}, "conv-link.txt", "conv-target.txt", 0604},
      {{"create", "real.dfm", "db-link.db", "--force"}, "db-link.db", "db-target.db", 0604},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Args[0]);
    ino_t before = StatOf(dir_ / c.Target).st_ino;
    Result r = Run(c.Args);
    ASSERT_EQ(r.Status, 0) << r.Err;
    EXPECT_TRUE(fs::is_symlink(dir_ / c.Link));
    EXPECT_EQ(fs::read_symlink(dir_ / c.Link), c.Target);
    struct stat after = StatOf(dir_ / c.Target);
    EXPECT_TRUE(S_ISREG(after.st_mode));
    if (c.Args[0] != "create") {  // create deletes first: the new file may get the same inode number
      EXPECT_NE(after.st_ino, before) << "the target was not replaced";
    }
    EXPECT_EQ(after.st_mode & 07777, c.Mode);
    if (root) {
      EXPECT_EQ(after.st_uid, 1234u);
      EXPECT_EQ(after.st_gid, 2345u);
    }
  }
}

TEST_F(FileSafety, ReportToStandardOutput) {
  MakeForm();
  Result r = Run({"report", "F.dfm", "-"});
  ASSERT_EQ(r.Status, 0) << r.Err;
  EXPECT_NE(r.Out.find("Customers"), std::string::npos) << r.Out;
  EXPECT_FALSE(fs::exists(dir_ / "-"));
}

// Inputs of the wrong kind are refused before they are opened (a FIFO
// would make the command wait for ever), and nothing changes: the form
// keeps its description.
TEST_F(FileSafety, InputsOfTheWrongKindAreRefusedBeforeWork) {
  MakeForm();
  fs::create_directory(dir_ / "folder.db");
  ::mkfifo((dir_ / "fifo.db").c_str(), 0644);
  Write("empty.db", "");
  Write("text.db", "not a database at all\n");
  fs::create_directory(dir_ / "folder.dfm");
  ::mkfifo((dir_ / "fifo.dfm").c_str(), 0644);
  ::mkfifo((dir_ / "fifo.json").c_str(), 0644);
  Write("empty.json", "");
  struct Input {
    const char* Name;
    const char* Message;
  };
  const Input databases[] = {
      {"folder.db", "folder"}, {"fifo.db", "FIFO"}, {"empty.db", "empty"}, {"text.db", "Unrecognized database format"}};
  Snapshot form = Snap(dir_ / "F.dfm");
  for (const Input& in : databases) {
    for (std::vector<std::string> args : std::vector<std::vector<std::string>>{{"import", "F.dfm"},
                                                                               {"rebuild", "F.dfm"},
                                                                               {"rebuild", "F.dfm", "--dry-run"},
                                                                               {"script", "F.dfm"},
                                                                               {"compact"},
                                                                               {"repair"}}) {
      args.insert(args.begin() + (args.size() == 1 ? 1 : 2), in.Name);
      if (args[0] == "repair" && std::string(in.Name) == "text.db") continue;  // repair's own business
      std::string line;
      for (const std::string& a : args) line += a + " ";
      SCOPED_TRACE(line);
      Result r = Run(args);
      EXPECT_EQ(r.Status, 1);
      EXPECT_TRUE(OneErrorLine(r));
      EXPECT_NE(r.Err.find(in.Message), std::string::npos) << r.Err;
      EXPECT_TRUE(Snap(dir_ / "F.dfm") == form);
    }
  }
  const Input forms[] = {{"folder.dfm", "folder"}, {"fifo.dfm", "FIFO"}, {"/dev/null", "character device"}};
  for (const Input& in : forms) {
    for (const char* command : {"info", "show", "clear"}) {
      SCOPED_TRACE(std::string(command) + " " + in.Name);
      Result r = Run({command, in.Name});
      EXPECT_EQ(r.Status, 1);
      EXPECT_NE(r.Err.find(in.Message), std::string::npos) << r.Err;
    }
  }
  for (const Input& in : {Input{"fifo.json", "FIFO"}, Input{"empty.json", "empty"}}) {
    SCOPED_TRACE(in.Name);
    Result r = Run({"load-json", "F.dfm", in.Name});
    EXPECT_EQ(r.Status, 1);
    EXPECT_NE(r.Err.find(in.Message), std::string::npos) << r.Err;
    EXPECT_TRUE(Snap(dir_ / "F.dfm") == form);
  }
  EXPECT_EQ(Run({"info", "F.dfm"}).Out, "1 tables, 0 relations, 0 queries\n");
}

}  // namespace
