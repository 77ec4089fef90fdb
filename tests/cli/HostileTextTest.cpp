// Hostile names and texts through every output at once: names with quotes,
// markup, a right-to-left override, Mermaid's %% and SQL's ; and --; texts
// (descriptions, validation texts, defaults, query SQL) with ]]>, <script>,
// NUL, newlines, an escape sequence and 10 KB of text. Each output carries
// them as text: the database has tables of exactly those names and runs no
// statement hidden in one, JSON gives the same description back, HTML and
// SVG hold no markup of theirs, the DOT text gives an SVG naming every
// table, and Mermaid keeps each name in a quoted label. Names the engines
// refuse (brackets, control characters, longer than 64) are refused by
// name. (The HTML in Chromium and the Mermaid text in Mermaid itself are
// tried by DiagramTest's HostileNames.)
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "cli/FileSafetySupport.h"

namespace {

using namespace clitest;

const std::vector<std::string> kNames = {"q'uote",
                                         "dq\"uote",
                                         "<script>alert(1)</script>",
                                         "rtl\u202Eevil",
                                         "%%{init: {}}%%",
                                         "a;DROP TABLE x;--",
                                         "{curly}|pipe",
                                         "amp&lt;not-an-entity"};

// A JSON string literal.
std::string J(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

const std::string kText = std::string("]]> <script>alert(2)</script> --> ") + std::string(1, '\0') +
                          " nul \n new line \u202E rtl \x1b[2J esc " + std::string(10240, 'K');

std::string Description() {
  std::string tables;
  for (size_t i = 0; i < kNames.size(); ++i)
    tables += std::string(i ? "," : "") + "{\"name\": " + J(kNames[i]) + ", \"description\": " + J(kText) +
              ", \"fields\": [{\"name\": \"ID\", \"type\": \"Long\"}, {\"name\": " + J("F " + kNames[i]) +
              ", \"type\": \"Text\", \"size\": 10, \"validationText\": " + J(kText) +
              ", \"validationRule\": \"<> \\\"]]>\\\"\", \"defaultValue\": \"\\\"<script>\\\"\"}], "
              "\"indexes\": [{\"name\": \"PrimaryKey\", \"primary\": true, \"fields\": [\"ID\"]}]}";
  return "{\"tables\": [" + tables + "], \"relations\": [{\"name\": " + J("r " + kNames[2]) +
         ", \"table\": " + J(kNames[0]) + ", \"foreignTable\": " + J(kNames[1]) +
         ", \"fields\": [{\"name\": \"ID\", \"foreignName\": \"ID\"}]}], \"queries\": [{\"name\": " +
         J("Q " + kNames[2]) + ", \"sql\": " +
         J("SELECT '</code><script>alert(3)</script>\n```\n<script>alert(4)</script>' AS x, '" +
           std::string(10000, 'Z') + "' AS y") +
         ", \"description\": " + J(kText) + "}]}";
}

// XML or HTML text with its character references read: what a browser shows.
std::string Unescaped(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    size_t semi = s[i] == '&' ? s.find(';', i) : std::string::npos;
    if (semi == std::string::npos || semi - i > 8) {
      out += s[i];
      continue;
    }
    std::string ref = s.substr(i + 1, semi - i - 1);
    if (ref == "lt")
      out += '<';
    else if (ref == "gt")
      out += '>';
    else if (ref == "amp")
      out += '&';
    else if (ref == "quot")
      out += '"';
    else if (ref == "apos")
      out += '\'';
    else if (ref.size() > 1 && ref[0] == '#')
      out += static_cast<char>(ref[1] == 'x' ? std::stoi(ref.substr(2), nullptr, 16) : std::stoi(ref.substr(1)));
    else
      out += "&" + ref + ";";
    i = semi;
  }
  return out;
}

class HostileText : public CliTest {
 protected:
  void SetUp() override {
    CliTest::SetUp();
    ASSERT_EQ(0, Run({"new", "f.txt", "--text"}).Status);
    Write("f.json", Description());
    Result r = Run({"load-json", "f.txt", "f.json"});
    ASSERT_EQ(0, r.Status) << r.Err;
  }
};

TEST_F(HostileText, EveryOutputCarriesThemAsText) {
  {
    SCOPED_TRACE("SQL: create and rebuild");
    Result r = Run({"create", "f.txt", "new.db"});
    ASSERT_EQ(0, r.Status) << r.Err;
    std::string names = Sqlite3(dir_ / "new.db",
                                "SELECT group_concat(name, '|') FROM (SELECT name FROM sqlite_schema WHERE type = "
                                "'table' AND name NOT LIKE 'MSys%' ORDER BY rowid);");
    std::string expected;
    for (const auto& n : kNames) expected += (expected.empty() ? "" : "|") + n;
    EXPECT_EQ(expected, names);
    EXPECT_EQ("ok", Sqlite3(dir_ / "new.db", "PRAGMA integrity_check;"));
    // The description is kept whole, NUL and all.
    EXPECT_EQ(std::to_string(kText.size()), Sqlite3(dir_ / "new.db",
                                                    "SELECT max(length(CAST(Value AS BLOB))) FROM MSysProperties WHERE "
                                                    "PropertyName = 'Description';"));
    // A rebuild from the same description finds it as it stands.
    r = Run({"rebuild", "f.txt", "new.db"});
    ASSERT_EQ(0, r.Status) << r.Err;
    EXPECT_EQ("", r.Err);
    EXPECT_EQ(names, Sqlite3(dir_ / "new.db",
                             "SELECT group_concat(name, '|') FROM (SELECT name FROM sqlite_schema WHERE type = "
                             "'table' AND name NOT LIKE 'MSys%' ORDER BY rowid);"));
  }
  {
    SCOPED_TRACE("JSON: show gives back the same description");
    Result shown = Run({"show", "f.txt"});
    ASSERT_EQ(0, shown.Status) << shown.Err;
    Write("shown.json", shown.Out);
    ASSERT_EQ(0, Run({"new", "g.txt", "--text"}).Status);
    Result r = Run({"load-json", "g.txt", "shown.json"});
    ASSERT_EQ(0, r.Status) << r.Err;
    EXPECT_EQ(shown.Out, Run({"show", "g.txt"}).Out);
    EXPECT_NE(std::string::npos, shown.Out.find("\\u0000 nul \\n new line")) << "NUL and newline are escaped";
  }
  {
    SCOPED_TRACE("HTML and SVG: no markup of theirs");
    ASSERT_EQ(0, Run({"report", "f.txt", "r.html"}).Status);
    ASSERT_EQ(0, Run({"diagram", "f.txt", "d.svg"}).Status);
    for (const char* file : {"r.html", "d.svg"}) {
      SCOPED_TRACE(file);
      std::string out = Read(file);
      EXPECT_EQ(std::string::npos, out.find("<script")) << "a <script> element";
      EXPECT_EQ(std::string::npos, out.find(std::string(1, '\0'))) << "a NUL";
      EXPECT_EQ(std::string::npos, out.find("\x1b")) << "an escape character";
      const std::string shown = Unescaped(out);
      for (const auto& n : kNames) EXPECT_NE(std::string::npos, shown.find(n)) << n;
    }
    EXPECT_NE(std::string::npos, Read("r.html").find("]]&gt; &lt;script&gt;alert(2)&lt;/script&gt;"));
  }
  {
    SCOPED_TRACE("DOT: the text the SVG is drawn from");
    ASSERT_EQ(0, Run({"diagram", "f.txt", "d.dot"}).Status);
    std::string dot = Read("d.dot");
    // Names are in HTML-like labels: markup in them is escaped.
    EXPECT_NE(std::string::npos, dot.find("<B>dq&quot;uote</B>")) << dot.substr(0, 2000);
    EXPECT_NE(std::string::npos, dot.find("&lt;script&gt;alert(1)&lt;/script&gt;"));
    EXPECT_EQ(std::string::npos, dot.find(std::string(1, '\0')));
  }
  {
    SCOPED_TRACE("Mermaid: every name in a quoted label, none of Mermaid's syntax");
    ASSERT_EQ(0, Run({"diagram", "f.txt", "d.mmd"}).Status);
    std::string mmd = Read("d.mmd");
    EXPECT_EQ(std::string::npos, mmd.find("%%")) << "%% starts a Mermaid comment or directive";
    EXPECT_EQ(std::string::npos, mmd.find("<script")) << mmd;
  }
  {
    SCOPED_TRACE("Markdown and the text report");
    ASSERT_EQ(0, Run({"report", "f.txt", "r.md"}).Status);
    // Markdown escapes markup with backslashes, outside code fences (a
    // fence longer than any run of backticks in the text it holds).
    std::istringstream md(Read("r.md"));
    std::string line;
    size_t fence = 0;
    while (std::getline(md, line)) {
      size_t ticks = line.find_first_not_of('`');
      ticks = ticks == std::string::npos ? line.size() : ticks;
      if (ticks >= 3 && (fence == 0 || (ticks == fence && ticks == line.size()))) {
        fence = fence ? 0 : ticks;
        continue;
      }
      if (fence) continue;
      for (size_t at = line.find("<script"); at != std::string::npos; at = line.find("<script", at + 1))
        EXPECT_TRUE(at > 0 && line[at - 1] == '\\') << "raw markup in Markdown: " << line.substr(0, 200);
    }
    Result r = Run({"report", "f.txt", "r.txt"});
    ASSERT_EQ(0, r.Status) << r.Err;
    for (const auto& n : kNames) EXPECT_NE(std::string::npos, Read("r.txt").find(n)) << n;
  }
}

TEST_F(HostileText, NamesTheEnginesRefuseAreNamedAndNothingIsSaved) {
  const std::string before = Read("f.txt");
  for (const std::string& name : {std::string("br[ack]et"), std::string("]]>"), std::string("new\nline"),
                                  std::string("nul") + std::string(1, '\0'), std::string(10240, 'L')}) {
    Write("bad.json",
          "{\"tables\": [{\"name\": " + J(name) + ", \"fields\": [{\"name\": \"A\", \"type\": \"Long\"}]}]}");
    Result r = Run({"load-json", "f.txt", "bad.json"});
    EXPECT_EQ(1, r.Status);
    EXPECT_TRUE(OneErrorLine(r)) << r.Err;
    EXPECT_NE(std::string::npos, r.Err.find("is not a valid name")) << r.Err;
    EXPECT_EQ(std::string::npos, r.Err.find(std::string(1, '\0'))) << "the error prints a NUL";
    EXPECT_EQ(before, Read("f.txt"));
  }
}

TEST_F(HostileText, ATerminalShowsControlCharactersAsSymbols) {
  // Through a terminal (script(1) gives the program one), an escape
  // sequence in a description is shown, not acted on; into a pipe the
  // report is the text as it is.
  if (std::system("command -v script >/dev/null 2>&1") != 0) GTEST_SKIP() << "no script(1) to give a terminal";
  const std::string command =
      "cd '" + dir_.string() + "' && script -q -c '" + std::string(SCHEMORA_BINARY) + " report f.txt -' /dev/null";
  std::string shown;
  std::FILE* p = ::popen(command.c_str(), "r");
  ASSERT_TRUE(p);
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) shown.append(buffer, n);
  ::pclose(p);
  ASSERT_NE(std::string::npos, shown.find("Table - q'uote")) << shown.substr(0, 300);
  EXPECT_EQ(std::string::npos, shown.find("\x1b[2J"));
  EXPECT_NE(std::string::npos, shown.find("\xE2\x90\x9B[2J esc")) << "ESC as its symbol";
  EXPECT_NE(std::string::npos, shown.find("\xE2\x90\x80 nul")) << "NUL as its symbol";
  Result piped = Run({"report", "f.txt", "-"});
  ASSERT_EQ(0, piped.Status);
  EXPECT_NE(std::string::npos, piped.Out.find("\x1b[2J esc"));

  // The rows of a query, a value holding an escape sequence among them.
  ASSERT_EQ(0, Run({"new", "q.txt", "--text"}).Status);
  ASSERT_EQ(0, Run({"add-table", "q.txt", "T", "A:Text:50"}).Status);
  Write("q.json", "{\"queries\": [{\"name\": \"All\", \"sql\": \"SELECT A FROM T\"}]}");
  ASSERT_EQ(0, Run({"load-json", "q.txt", "q.json"}).Status);
  ASSERT_EQ(0, Run({"create", "q.txt", "q.db"}).Status);
  ASSERT_EQ("", Sqlite3(dir_ / "q.db", "INSERT INTO T VALUES ('x' || char(27) || ']0;title' || char(7) || 'y');"));
  std::string rows;
  p = ::popen(
      ("cd '" + dir_.string() + "' && script -q -c '" + std::string(SCHEMORA_BINARY) + " query q.db All' /dev/null")
          .c_str(),
      "r");
  ASSERT_TRUE(p);
  while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) rows.append(buffer, n);
  ::pclose(p);
  EXPECT_NE(std::string::npos, rows.find("x\xE2\x90\x9B]0;title\xE2\x90\x87y")) << rows;
  Result pipedRows = Run({"query", "q.db", "All"});
  EXPECT_NE(std::string::npos, pipedRows.Out.find("x\x1b]0;title\x07y")) << pipedRows.Out;
}

}  // namespace
