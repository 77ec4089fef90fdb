// Bad input on the command line: truncated, garbled or empty forms in both
// formats and JSON of the wrong shape give one clear line on standard error
// and exit status 1, and the form file stays as it was; a wrong command line
// gives exit status 2 with a usage hint.
#include "cli/CliSupport.h"

namespace {

using namespace clitest;

// Runs the command line on broken input and judges it by exit status, standard output and standard
// error. BadForms supplies damaged form files, mostly cut or altered copies of one good fixture,
// and the first test puts each of them through five commands. The JSON test turns this round: the
// form is good and the JSON loaded into it is broken. Both take a snapshot of the form before the
// commands run and compare it after each one, so the snapshot has to come after the form is
// written. The remaining tests need no form.
class BadInput : public CliTest {};

struct BadForm {
  // Only labels failure messages; no check depends on it.
  const char* Name;
  std::string Bytes;
  const char* Where;  // part of the message: the place in the file
};

// Both fixtures are read afresh and damaged in memory, so the files on disk stay good for other
// tests.
std::vector<BadForm> BadForms() {
  std::string dfm = vcl::ReadFileBytes(Fixture("random-1", "form.dfm"));
  std::string txt = vcl::ReadFileBytes(Fixture("random-1", "form.txt"));
  std::string garbledDfm = dfm;
  // The name is stored as a length byte, 5, and five letters, so 6 past the match is the byte
  // after the name. The literal is split because C is a hex digit and would otherwise be read as
  // part of the \x05 escape.
  garbledDfm[dfm.find("\x05"
                      "Count") +
             6] = '\x7F';  // the kind of Other1's Count value
  // The 8 characters matched become 9, which puts a second equals sign where the value should
  // start. The expected column 13 fits that: 4 of indentation, 8 for the matched text, then the
  // stray sign.
  std::string garbledTxt = txt;
  garbledTxt.replace(garbledTxt.find("Count = "), 8, "Count = =");
  // The header-only case ends after 4 bytes, hence offset 4. The empty file has its own message,
  // as there is no place in it to point at.
  return {
      {"TruncatedBinary", dfm.substr(0, dfm.size() / 2), "byte offset"},
      {"GarbledBinary", garbledDfm, "byte offset"},
      {"BinaryHeaderOnly", "TPF0", "byte offset 4"},
      {"Empty", "", "expected a form, found an empty file"},
      {"TruncatedText", txt.substr(0, txt.size() / 2), "line "},
      {"GarbledText", garbledTxt, "line 4, column 13"},
      {"NotAForm", "hello world\n", "expected a form"},
  };
}

TEST_F(BadInput, BadFormsGiveOneLineAndExit1AndStayAsTheyWere) {
  // Valid JSON from another fixture, so that when load-json fails below the form is to blame.
  Write("good.json", Run({"show", Fixture("random-4", "form.dfm")}).Out);
  for (const BadForm& bad : BadForms()) {
    fs::path form = Write("form", bad.Bytes);
    Snapshot before = Snap(form);
    // The list mixes commands that only read with clear and load-json, which would change the form
    // in place, and convert, which would make a new file.
    const std::vector<std::vector<std::string>> commands = {{"info", "form"},
                                                            {"show", "form"},
                                                            {"clear", "form"},
                                                            {"load-json", "form", "good.json"},
                                                            {"convert", "form", "out"}};
    for (const auto& cmd : commands) {
      Result r = Run(cmd);
      EXPECT_EQ(r.Status, 1) << bad.Name << " " << cmd[0];
      EXPECT_TRUE(OneErrorLine(r)) << bad.Name << " " << cmd[0];
      EXPECT_NE(r.Err.find("schemora: form: "), std::string::npos) << r.Err;
      EXPECT_NE(r.Err.find(bad.Where), std::string::npos) << bad.Name << ": " << r.Err;
      EXPECT_EQ(r.Out, "") << bad.Name << " " << cmd[0];
      EXPECT_TRUE(Snap(form) == before) << bad.Name << " " << cmd[0];
      // A convert that fails must not leave a partial output file behind.
      EXPECT_FALSE(fs::exists(dir_ / "out"));
    }
  }
}

TEST_F(BadInput, JsonOfTheWrongShapeNamesThePathAndLeavesTheForm) {
  fs::path form = Copy(Fixture("random-1", "form.dfm"), "form.dfm");
  Snapshot before = Snap(form);
  std::string good = Run({"show", "form.dfm"}).Out;
  // Changes the first occurrence only, in a fresh copy of the good JSON, so each case carries a
  // single mistake.
  auto edit = [&](const std::string& from, const std::string& to) {
    std::string j = good;
    size_t at = j.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return j.replace(at, from.size(), to);
  };
  // Message is a part of the expected error. In the cut-off case the text is 14 characters long,
  // so the parser fails at column 15, just past its end.
  struct Case {
    std::string Json;
    std::string Message;
  } cases[] = {
      {"[]", "schema.json: $: expected an object, found an array"},
      {"{\"component\": 1}", "schema.json: $.component: expected a string, found the integer 1"},
      {"{\"tables\": [{\"description\": \"\"}]}", "schema.json: $.tables[0]: missing member \"name\""},
      {"{\"colour\": 1}", "schema.json: $.colour: unexpected member"},
      {edit("\"type\": \"Long\",", "\"type\": \"Lung\","),
       "$.tables[0].fields[0].type: unknown type \"Lung\" (expected one of Boolean,"},
      {edit("\"type\": \"Long\",", "\"type\": true,"),
       "$.tables[0].fields[0].type: expected a type name such as \"Long\" or \"Text\", or a type code, found a "
       "Boolean"},
      {edit("\"name\": \"T2CZ8R2\"", "\"nome\": \"T2CZ8R2\""), "$.tables[0].nome: unexpected member"},
      {edit("\"collatingOrder\": \"dbLangDutch\"", "\"collatingOrder\": \"dbLangMartian\""),
       "$.collatingOrder: expected a collating order name"},
      {edit("\"vt\": 6,\n                \"value\": \"", "\"vt\": 6,\n                \"value\": \"1x"),
       "expected a currency amount as a string with four decimals"},
      {edit("\"script\": [", "\"script\": [ 5, "), "$.script[0]: expected a string, found the integer 5"},
      {"{\"component\": ", "schema.json: not valid JSON: parse error at line 1, column 15"},
      // A number no double holds is an error of the text, not of the program.
      {"{\"tables\": [], \"x\": 1e999}", "schema.json: not valid JSON: number overflow parsing '1e999'"},
  };
  // The form is not restored between cases, so a change made by one would also show in those after
  // it.
  for (const Case& c : cases) {
    Write("schema.json", c.Json);
    Result r = Run({"load-json", "form.dfm", "schema.json"});
    EXPECT_EQ(r.Status, 1) << c.Json;
    EXPECT_TRUE(OneErrorLine(r));
    EXPECT_NE(r.Err.find(c.Message), std::string::npos) << r.Err;
    EXPECT_TRUE(Snap(form) == before);
  }
}

TEST_F(BadInput, AMissingFileIsNamed) {
  Result r = Run({"info", "nowhere.dfm"});
  EXPECT_EQ(r.Status, 1);
  EXPECT_TRUE(OneErrorLine(r));
  EXPECT_NE(r.Err.find("nowhere.dfm"), std::string::npos) << r.Err;
}

TEST_F(BadInput, AWrongCommandLineExits2WithAUsageHint) {
  // No file is created here, yet the status is 2 and not the 1 of a missing file: the arguments
  // are judged before the form is opened.
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"frobnicate", "x"},
      {"info"},
      {"info", "a", "b", "c"},
      {"info", "a", "--bogus"},
      {"convert", "a", "b", "--text", "--binary"},
      {"new", "x.dfm", "--name", "1 bad"},
      {"info", "a", "--codepage", "77"},
      {"info", "a", "--codepage", "abc"},
  };
  for (const auto& args : cases) {
    Result r = Run(args);
    // The first case has no arguments, so args[0] must not be read for it.
    EXPECT_EQ(r.Status, 2) << (args.empty() ? "" : args[0]);
    EXPECT_TRUE(OneErrorLine(r));
    EXPECT_NE(r.Err.find("--help"), std::string::npos) << r.Err;
    EXPECT_EQ(r.Out, "");
  }
}

TEST_F(BadInput, HelpAndVersion) {
  Result r = Run({"--help"});
  EXPECT_EQ(r.Status, 0);
  for (const char* cmd : {"new", "info", "import", "clear", "create", "rebuild", "report", "script", "compact",
                          "repair", "show", "load-json", "convert"}) {
    // The blanks on both sides make the name match as an entry of its own, not as part of a longer
    // word.
    EXPECT_NE(r.Out.find(std::string("  ") + cmd + " "), std::string::npos) << cmd;
    // Help needs no file argument, though info without one is an error in the test above.
    Result help = Run({cmd, "--help"});
    EXPECT_EQ(help.Status, 0) << cmd;
    EXPECT_NE(help.Out.find(std::string("Usage: schemora ") + cmd), std::string::npos) << help.Out;
  }
  EXPECT_NE(Run({"rebuild", "--help"}).Out.find("--dry-run"), std::string::npos);
  EXPECT_NE(Run({"info", "--help"}).Out.find("--component"), std::string::npos);
  r = Run({"--version"});
  EXPECT_EQ(r.Status, 0);
  EXPECT_EQ(r.Out, std::string("schemora ") + SCHEMORA_VERSION + "\n");
}

}  // namespace
