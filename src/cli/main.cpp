// schemora: hosts the schema component and its design-time editor on the
// command line (docs/cli.md). Exit status 0 when done, 1 when the operation
// failed, 2 when the command line was wrong.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <functional>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "cli/Commands.h"
#include "cli/Json.h"
#include "platform/vcl/Filer.h"

namespace {

// One line for standard error: control characters of messages (names and
// strings from files) become blanks.
std::string OneLine(std::string s) {
  // The comparison is made on unsigned values because plain char may be signed: a UTF-8 byte such
  // as 0xC3 would then be negative, count as less than a blank, and be wiped out of names with
  // accents. Each control character is replaced one for one, so a CR LF pair becomes two blanks.
  for (char& c : s)
    if (static_cast<unsigned char>(c) < ' ') c = ' ';
  return s;
}

// The edit distance between two words (insertions, deletions, changes and
// swaps of two neighbours, each counting 1), without regard to ASCII case.
size_t EditDistance(const std::string& a, const std::string& b) {
  // std::tolower is undefined for negative arguments other than EOF, hence the cast through
  // unsigned char before a byte above 0x7F reaches it.
  auto lower = [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); };
  // d[i][j] is the distance between the first i characters of a and the first j of b. The extra
  // row and column stand for the empty prefix, whose distance to a prefix of n characters is n, so
  // either word may be empty.
  std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
  for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (size_t i = 1; i <= a.size(); ++i)
    for (size_t j = 1; j <= b.size(); ++j) {
      size_t cost = lower(a[i - 1]) == lower(b[j - 1]) ? 0 : 1;
      // The cheapest of dropping a character of a, inserting one of b, or going on from both
      // shorter prefixes, which costs nothing when the two characters agree.
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
      // Two neighbours swapped count as one edit: for "shwo" and "show" the cell [4][4] becomes
      // d[2][2] + 1 = 1, where two changes would give 2. The tests on i and j come first because
      // they keep the index minus 2 from wrapping around below zero.
      if (i > 1 && j > 1 && lower(a[i - 1]) == lower(b[j - 2]) && lower(a[i - 2]) == lower(b[j - 1]))
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  return d[a.size()][b.size()];
}

// The known word closest to a mistyped one, when one is close enough to be
// what was meant (at most 2 edits, and fewer than half its letters; case
// alone counts as none); empty when none is, or when two are equally close.
std::string Closest(const std::string& typed, const std::vector<std::string>& known) {
  std::string best;
  // Starts above any real distance, so an empty list of known words fails the limit of 2 at the
  // end and yields no guess.
  size_t bestDistance = SIZE_MAX;
  bool tie = false;
  for (const std::string& k : known) {
    size_t d = EditDistance(typed, k);
    if (d < bestDistance) {
      best = k;
      bestDistance = d;
      // A strictly closer word settles an earlier tie between two worse ones.
      tie = false;
    } else if (d == bestDistance && k != best) {
      // The same word met again is no tie. OptionNames lists --component and --codepage twice for
      // a command that repeats the program's options, and without the k != best test neither could
      // be suggested.
      tie = true;
    }
  }
  // Leading hyphens are not letters: "--frce" counts 4. A word made of hyphens alone counts 0,
  // which the next test turns down at every distance.
  const size_t letters =
      typed.find_first_not_of('-') == std::string::npos ? 0 : typed.size() - typed.find_first_not_of('-');
  // "shwo" has 4 letters and is 1 edit from "show": 2 >= 4 is false, so the guess stands. Two
  // edits need at least 5 letters, and a single letter is matched only by itself in either case.
  // The limit of 2 is tested before the doubling, so SIZE_MAX is never multiplied.
  if (tie || bestDistance > 2 || bestDistance * 2 >= letters) return "";
  return best;
}

// The names a command (with the program's own options) accepts: "--name"
// and "-n" for each option, and --help.
std::vector<std::string> OptionNames(const CLI::App& app, const CLI::App* command) {
  // The result may hold a name twice, since a command can repeat the program's options. Both uses
  // allow for that: UnknownOption only searches the list, and Closest does not take a repeat for a
  // tie.
  std::vector<std::string> names = {"--help"};
  for (const CLI::App* a : {&app, command}) {
    // command is null when the command line names none; then only the program's own options are
    // known.
    if (!a) continue;
    for (const CLI::Option* o : a->get_options()) {
      // CLI11 keeps names without their hyphens, so they are put back here to compare with the
      // words as typed. Positional arguments such as FORM have neither a long nor a short name and
      // add nothing.
      for (const std::string& n : o->get_lnames()) names.push_back("--" + n);
      for (const std::string& n : o->get_snames()) names.push_back("-" + n);
    }
  }
  return names;
}

// The command a command line names (its first word that is no option or
// option value), or nullptr.
CLI::App* CommandOf(CLI::App& app, int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // These two program options take a value in the next word, which must be skipped: in
    // "--component show info F" the command is info, not show. The form "--component=show" is one
    // word and falls to the hyphen test below. A new program option that takes a value has to be
    // added here too.
    if (arg == "--component" || arg == "--codepage") {
      ++i;
      continue;
    }
    if (arg.rfind("-", 0) == 0) continue;
    // The empty filter asks CLI11 for every registered command. The overload without an argument
    // would give only those already parsed, which is of no use after a parse that failed.
    for (CLI::App* sub : app.get_subcommands({}))
      if (sub->check_name(arg)) return sub;
    // The first plain word decides, and later ones are not tried, so a file that happens to be
    // called "show" is not taken for the command.
    return nullptr;
  }
  return nullptr;
}

// The first option of a command line that its command does not know, or
// empty ("--name=value" counts as "--name"; a negative number is a value).
std::string UnknownOption(const CLI::App& app, const CLI::App* command, int argc, char** argv) {
  std::vector<std::string> known = OptionNames(app, command);
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // After a bare "--" the remaining words are positional, whatever they begin with.
    if (arg == "--") break;
    // A lone "-" is a value, as report takes it for standard output, and a hyphen followed by a
    // digit, as in "-5", is a number. The size is tested first, so arg[1] exists when it is read.
    if (arg.size() < 2 || arg[0] != '-' || std::isdigit(static_cast<unsigned char>(arg[1]))) continue;
    // Without an "=" find returns npos, and substr then takes the whole word.
    std::string name = arg.substr(0, arg.find('='));
    if (std::find(known.begin(), known.end(), name) == known.end()) return name;
  }
  return "";
}

// Accepts 1 to 255 ASCII letters, digits and underscores with no digit in front: "Schemora1"
// passes, "1Schemora" does not. The ranges are written out so that neither the locale nor bytes
// above 0x7F can widen what counts as a letter.
bool IsIdentifier(const std::string& s) {
  if (s.empty() || s.size() > 255) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
    if (!letter && !(i > 0 && c >= '0' && c <= '9')) return false;
  }
  return true;
}

// What the command line gives: each command's registration fills these, and
// the command chosen reads them when it runs.
struct TArgs {
  cli::TOptions Options;
  // The registrations hand CLI11 references to these fields, so the one TArgs must stay in place
  // until the chosen command has run. Commands share fields (Database is also transfer's TARGET,
  // Output serves report, diagram and convert), which works because exactly one command is
  // accepted per run. The initial values are what a command sees when the option is left out.
  std::string Form, Database, Output, Json, Name = "Schemora1", Source;
  bool List = false, Sql = false;
  bool Text = false, Binary = false, DryRun = false, Force = false, Views = false, AllowLoss = false,
       RefuseLoss = false;
  TRebuildOptions RebuildOptions;
  std::string ReportFormat = "text";
  // Kept to ask whether --format was typed at all: ReportFormat holds "text" both by default and
  // when the user asked for it.
  CLI::Option* OptFormat = nullptr;
  TDiagramOptions DiagramOptions;
  std::string QueryName, QueryFormat = "csv";
  std::vector<std::string> QueryParams;
  bool QueryExecute = false;
  // The edit verbs.
  std::string Table, ForeignTable, Object, Description;
  std::vector<std::string> Names;
  cli::TFieldEdit FieldEdit;
  int32_t FieldSize = 0;
  // Tells whether --size was given, since a FieldSize of 0 could also have been typed.
  CLI::Option* OptSize = nullptr;
  cli::TIndexEdit IndexEdit;
  cli::TRelationEdit RelationEdit;
};

// A registered command and what it does when chosen: 0, or the exit status
// it asks for.
struct TCommand {
  // Owned by the program's CLI::App, so it is valid only as long as that object lives. After
  // parsing it converts to true for the command that was chosen.
  CLI::App* App;
  // Captures the shared TArgs by reference, so it sees the values the parser stored after
  // registration. It must not run before parsing.
  std::function<int()> Run;
};

// How a DATABASE path gets its extension (cli::DatabasePath).
const std::string kExtensionRule =
    ". A path without an extension gets .MDB, unless the path as given is a file and the one with .MDB is not";
// The edit verbs: one change each, saved as load-json saves.
const std::string kSaved = "; saves FORM when a database can still be made from the description";

// A CLI11 check: an empty result accepts the value, any other text is the error shown. A
// std::exception from either call ends in the same message, so a word that is no number, or one
// too large for an int, is reported like an unsupported page.
std::string CheckCodePageOption(const std::string& value) {
  try {
    vcl::CheckCodePage(std::stoi(value));
  } catch (const std::exception&) {
    return "code page " + value + " is not supported";
  }
  return "";
}

// The options that choose the component and the code page, on the program
// (before the command) and on every command that reads a form.
void AddFormOptions(CLI::App* a, cli::TOptions& options) {
  // The program and its commands bind the same TOptions, so "schemora --component A show F" and
  // "schemora show --component A F" store the name in the same place.
  a->add_option("--component", options.Component,
                "Name of the schema component to work on (needed when the form holds several)");
  a->add_option("--codepage", options.CodePage, "8-bit code page of the form's strings (default 1252)")
      ->check(CheckCodePageOption);
}

// A command that reads a form: the form options and FORM.
CLI::App* AddFormCommand(CLI::App& app, TArgs& a, const std::string& name, const std::string& help) {
  CLI::App* c = app.add_subcommand(name, help);
  AddFormOptions(c, a.Options);
  // Positionals are filled in the order they are registered. FORM goes in here, before the caller
  // adds its own, and so comes first on the command line of every command built this way.
  c->add_option("FORM", a.Form, "Form file")->required();
  return c;
}

// Does not go through AddFormCommand because FORM is written here, not read, and its help says so.
// The check on --name runs while the command line is parsed, so a bad name ends with status 2
// before cli::New is called.
TCommand AddNew(CLI::App& app, TArgs& a) {
  CLI::App* c = app.add_subcommand("new", "Write a form file holding one empty schema component");
  AddFormOptions(c, a.Options);
  c->add_option("FORM", a.Form, "Form file to write")->required();
  c->add_flag("--text", a.Text, "Write a text form (default: binary)");
  c->add_option("--name", a.Name, "Name of the schema component (default Schemora1)")->check([](const std::string& v) {
    return IsIdentifier(v) ? std::string() : "not a component name: " + v;
  });
  c->add_flag("--force", a.Force, "Replace FORM when it exists");
  // The lambda holds a reference to the arguments, not copies: at this point nothing has been
  // parsed and the fields still have their defaults. The commands below are built the same way.
  return {c, [&a] {
            cli::New(a.Form, a.Text, a.Name, a.Force, a.Options);
            return 0;
          }};
}

TCommand AddInfo(CLI::App& app, TArgs& a) {
  CLI::App* c = AddFormCommand(app, a, "info", "Verb \"Information\": print the counts of described objects");
  // Not marked as required: when it is left out, a.Database stays empty and is passed on like
  // that.
  c->add_option("DATABASE", a.Database,
                "A database made from the description: the list gives each table's rows (a file or a "
                "PostgreSQL URI)" +
                    kExtensionRule);
  c->add_flag("--list", a.List, "Then list the tables (fields, indexes), relations and queries");
  c->add_flag("--views", a.Views,
              "Also list, one line each, the queries that would have no view in a database made from the "
              "description, and why");
  return {c, [&a] {
            cli::Info(a.Form, a.Options, a.Views, a.List, a.Database);
            return 0;
          }};
}

TCommand AddImport(CLI::App& app, TArgs& a) {
  CLI::App* c =
      AddFormCommand(app, a, "import", "Verb \"Load metadata...\": fill the description from DATABASE, save FORM");
  c->add_option("DATABASE", a.Database,
                "Database to import from: an Access file (.mdb, .accdb), a SQLite database file, or a PostgreSQL "
                "URI (postgresql://...)" +
                    kExtensionRule)
      ->required();
  return {c, [&a] {
            cli::Import(a.Form, a.Database, a.Options);
            return 0;
          }};
}

TCommand AddClear(CLI::App& app, TArgs& a) {
  CLI::App* c = AddFormCommand(app, a, "clear", "Verb \"Clear metadata\": empty the description, save FORM");
  return {c, [&a] {
            cli::Clear(a.Form, a.Options);
            return 0;
          }};
}

// DATABASE has no check attached, so nothing about an existing file is decided while parsing. A
// refusal thrown by cli::Create is caught in main and gives status 1, not the 2 of a wrong command
// line.
TCommand AddCreate(CLI::App& app, TArgs& a) {
  CLI::App* c = AddFormCommand(
      app, a, "create",
      "Verb \"Create database...\": create DATABASE. An existing DATABASE is replaced when it is an empty file or "
      "a SQLite or Access database none of whose tables holds a row; one with rows, or any other file, only with "
      "--force (the old file is then kept as DATABASE.bak)");
  c->add_option(
       "DATABASE", a.Database,
       "Database to create: an Access file (a new path ending in .mdb: Access 2000-2003; .accdb: Access 2007), "
       "else a SQLite database file, or a PostgreSQL URI (postgresql://...; an empty "
       "schema, or one Schemora made)" +
           kExtensionRule)
      ->required();
  c->add_flag("--force", a.Force,
              "Replace DATABASE even when its tables hold rows (the old file kept as DATABASE.bak) or "
              "it is a file of another kind (never FORM itself)");
  return {c, [&a] {
            cli::Create(a.Form, a.Database, a.Options, a.Force);
            return 0;
          }};
}

TCommand AddRebuild(CLI::App& app, TArgs& a) {
  CLI::App* c = AddFormCommand(app, a, "rebuild",
                               "Verb \"Rebuild database...\": bring DATABASE to the description, keeping rows");
  c->add_option("DATABASE", a.Database,
                "Database to rebuild: a SQLite database file, or a PostgreSQL URI (postgresql://...)" + kExtensionRule)
      ->required();
  c->add_flag("--dry-run", a.DryRun,
              "Print what the rebuild would do and change nothing; exit status 1 when it would fail");
  // needs() makes --sql without --dry-run an error of the command line, so the statements cannot
  // be asked for in a run that also changes the database.
  c->add_flag("--sql", a.Sql,
              "With --dry-run: print the plan as comments and then the statements the rebuild would run, in "
              "order, as a script for sqlite3 or psql (no statements when it would fail)")
      ->needs("--dry-run");
  c->add_flag("--drop-dependents", a.RebuildOptions.DropDependents,
              "Drop (and name) the triggers, views, indexes and checks that name a field or table the "
              "description removes; without it the rebuild stops before changing anything");
  CLI::Option* optAllow =
      c->add_flag("--allow-loss", a.AllowLoss,
                  "Let the rebuild lose or change stored values (rows of dropped tables, values of dropped "
                  "fields, text rewritten by a type change); without it the rebuild stops before changing "
                  "anything and names them");
  CLI::Option* optRefuse =
      c->add_flag("--refuse-loss", a.RefuseLoss,
                  "Stop before changing anything when values would be lost or changed (the default)");
  // Giving both flags is a command line error. --refuse-loss only spells out the default: its
  // value is not read by this command, which goes by --allow-loss alone.
  optAllow->excludes(optRefuse);
  return {c, [&a] {
            // Set at run time, because the flag's value is not known when the command is
            // registered. With neither flag given AllowLoss is false, and the rebuild refuses
            // loss.
            a.RebuildOptions.RefuseLoss = !a.AllowLoss;
            // Whatever nonzero result comes back is turned into 1, because status 2 is kept for a
            // wrong command line.
            return cli::Rebuild(a.Form, a.Database, a.DryRun, a.Options, a.RebuildOptions, a.Sql) != 0 ? 1 : 0;
          }};
}

// FORM is an option here and not the first argument, so the form options are added by hand instead
// of through AddFormCommand. SOURCE goes to a.Source and TARGET to a.Database, the field other
// commands use for their only database.
TCommand AddTransfer(CLI::App& app, TArgs& a) {
  CLI::App* c = app.add_subcommand(
      "transfer",
      "Create TARGET (a new Access file for a path ending in .mdb, a new SQLite database file for any other, or a "
      "database on a PostgreSQL server named by a postgresql:// URI) "
      "from the description and fill it with the rows of SOURCE (an Access file, a SQLite database or a PostgreSQL "
      "URI), tables and fields paired by name. TARGET appears only when everything succeeded");
  AddFormOptions(c, a.Options);
  c->add_option("SOURCE", a.Source,
                "Database to read the rows from: an Access file (.mdb, .accdb), a SQLite database file, or a "
                "PostgreSQL URI (postgresql://...)" +
                    kExtensionRule)
      ->required();
  c->add_option(
       "TARGET", a.Database,
       "Database to create: an Access file (a new path ending in .mdb: Access 2000-2003; .accdb: Access 2007), "
       "else a SQLite database file, or a PostgreSQL URI (postgresql://...; an empty "
       "schema, or one Schemora made with --force)" +
           kExtensionRule)
      ->required();
  // Without --form a.Form stays empty, and that empty path is all that tells cli::Transfer to use
  // the source's schema.
  c->add_option("--form", a.Form,
                "Form file whose description TARGET gets (default: SOURCE's own schema, as import reads it)");
  c->add_flag("--dry-run", a.DryRun,
              "Print which tables and how many rows would go and what would not, and write nothing; exit "
              "status 1 when the transfer would fail");
  c->add_flag("--sql", a.Sql,
              "With --dry-run: print the plan as comments and then the statements the transfer would run on "
              "TARGET, in order (rows from SOURCE named in comments)")
      ->needs("--dry-run");
  c->add_flag("--refuse-loss", a.RefuseLoss, "Stop before writing anything when values would be left behind");
  c->add_flag("--drop-dependents", a.RebuildOptions.DropDependents,
              "From a SQLite source: drop (and name) the triggers, views, indexes and checks that name a "
              "field or table the description removes");
  c->add_flag("--force", a.Force,
              "Replace TARGET even when it is a file of another kind (a SQLite or Access database or an empty file "
              "is replaced without it)");
  return {c, [&a] {
            // The opposite default from rebuild: values may be left behind unless --refuse-loss is
            // given. RebuildOptions is shared by both commands, so each sets this field itself
            // before its call.
            a.RebuildOptions.RefuseLoss = a.RefuseLoss;
            return cli::Transfer(a.Source, a.Database, a.Form, a.DryRun, a.Force, a.Options, a.RebuildOptions, a.Sql) !=
                           0
                       ? 1
                       : 0;
          }};
}

TCommand AddReport(CLI::App& app, TArgs& a) {
  CLI::App* c = AddFormCommand(
      app, a, "report",
      "Verb \"Create metadata description...\": write the report to OUTPUT, in the format its extension names "
      "(.html/.htm: html, .md/.markdown: markdown, any other: the verb's text report) or --format gives");
  c->add_option("OUTPUT", a.Output, "Report file to write (.TXT added when no extension), or - for standard output")
      ->required();
  a.OptFormat = c->add_option("--format", a.ReportFormat,
                              "text (the verb's report), html or markdown; wins over OUTPUT's extension (default: by "
                              "the extension, else text)")
                    ->check(CLI::IsMember({"text", "html", "markdown"}));
  return {c, [&a] {
            // A format that was typed wins, even when it equals the default: "report F out.html
            // --format text" writes text, while "report F out.html" goes by the extension.
            cli::Report(a.Form, a.Output, a.Options,
                        a.OptFormat->count() ? a.ReportFormat : cli::ReportFormatOf(a.Output));
            return 0;
          }};
}

TCommand AddDiagram(CLI::App& app, TArgs& a) {
  CLI::App* c = AddFormCommand(
      app, a, "diagram",
      "Write an entity-relationship diagram of the description to OUT: .svg, .dot or .mmd (Mermaid; refused past "
      "the 50,000 characters Mermaid draws: draw part of it with --tables and --neighbours)");
  // The extension is checked during parsing, so an OUT of another kind ends with status 2 before
  // the form is opened.
  c->add_option("OUT", a.Output, "Diagram file to write; its extension (.svg, .dot, .mmd) chooses the format")
      ->required()
      ->check(
          [](const std::string& v) { return DiagramFormatOf(v) ? "" : "OUT must end in .svg, .dot or .mmd: " + v; });
  // The delimiter splits one word into several tables: "--tables A,B" stores A and B. The option
  // is kept in a variable so that --neighbours, which has a meaning only around chosen tables, can
  // require it.
  CLI::Option* optTables =
      c->add_option("--tables", a.DiagramOptions.Tables, "Draw only these tables (A,B,...)")->delimiter(',');
  c->add_option("--neighbours", a.DiagramOptions.Neighbours,
                "With --tables: also draw the tables within N relations of them (default 0)")
      ->check(CLI::NonNegativeNumber)
      ->needs(optTables);
  return {c, [&a] {
            cli::Diagram(a.Form, a.Output, a.DiagramOptions, a.Options);
            return 0;
          }};
}

TCommand AddScript(CLI::App& app, TArgs& a) {
  CLI::App* c = AddFormCommand(app, a, "script", "Run the component's Script against an existing DATABASE");
  c->add_option("DATABASE", a.Database,
                "Database to run the Script against: a SQLite database file, or a PostgreSQL URI "
                "(postgresql://...)" +
                    kExtensionRule)
      ->required();
  return {c, [&a] {
            cli::Script(a.Form, a.Database, a.Options);
            return 0;
          }};
}

// Takes no FORM, since the query is stored in the database itself.
TCommand AddQuery(CLI::App& app, TArgs& a) {
  CLI::App* c = app.add_subcommand(
      "query",
      "Run stored query NAME of DATABASE and print its rows (CSV with a header line, or a JSON array of objects). A "
      "query with parameters (PARAMETERS) takes each value with --param, bound as a value, never written into SQL. An "
      "action query (append, update, delete) runs only with --execute; without it, its plan: it is tried and undone, "
      "and the rows it would write or remove are printed");
  c->add_option(
       "DATABASE", a.Database,
       "Database holding the query: a SQLite database file, an Access file (its queries run on a copy of it in the "
       "temporary folder; the file is never changed, so --execute is refused), or a PostgreSQL URI "
       "(postgresql://...)" +
           kExtensionRule)
      ->required();
  c->add_option("NAME", a.QueryName, "Name of the stored query")->required();
  // A vector option would otherwise go on taking the words after it, DATABASE or NAME among them.
  // expected(1) limits each --param to one word, and take_all keeps all the repeats in the order
  // given. The NAME=VALUE text is passed on unsplit.
  c->add_option("--param", a.QueryParams, "A parameter's value, NAME=VALUE (repeat for each parameter)")
      ->expected(1)
      ->take_all();
  c->add_option("--format", a.QueryFormat, "Output format: csv (default) or json")
      ->check(CLI::IsMember({"csv", "json"}));
  c->add_flag("--execute", a.QueryExecute,
              "Run an action query: its changes are kept (all or nothing); what it did goes to standard error");
  return {c, [&a] {
            // A value's control characters would act on a terminal: there the
            // rows are gathered and shown with their symbols.
            if (::isatty(STDOUT_FILENO)) {
              // The rows are held in memory until the query has ended, so a query that throws
              // halfway prints none of them on a terminal. The notes for standard error go there
              // directly.
              std::ostringstream rows;
              cli::Query(a.Database, a.QueryName, a.QueryParams, a.QueryFormat, a.QueryExecute, rows, std::cerr);
              std::cout << cli::ForStandardOutput(rows.str());
            } else {
              // To a file or a pipe the rows are written as they come and without replacing
              // anything, so another program gets the values unaltered. If the query fails midway,
              // what was already written stays.
              cli::Query(a.Database, a.QueryName, a.QueryParams, a.QueryFormat, a.QueryExecute, std::cout, std::cerr);
            }
            return 0;
          }};
}

// Works on the database file alone, so it registers no form options of its own.
TCommand AddCompact(CLI::App& app, TArgs& a) {
  CLI::App* c = app.add_subcommand(
      "compact",
      "Compact DATABASE, keeping the uncompacted file as DATABASE.bak. A journal left by a crashed program is rolled "
      "back first; the compacted copy is written whole before any name moves, so a failure or a kill leaves DATABASE "
      "complete under its name (and at worst a temporary .DATABASE.compact-* file). Refused when DATABASE.bak exists");
  c->add_option("DATABASE", a.Database,
                "Database to compact: a SQLite database file, or a PostgreSQL URI (postgresql://...; each table of "
                "its schema is vacuumed, no backup is made)" +
                    kExtensionRule)
      ->required();
  return {c, [&a] {
            cli::Compact(a.Database);
            return 0;
          }};
}

TCommand AddRepair(CLI::App& app, TArgs& a) {
  CLI::App* c = app.add_subcommand(
      "repair",
      "Repair DATABASE, keeping a copy of it as DATABASE.bak (replacing an older one; consistent: a journal left by "
      "a crashed program is rolled back first when the file can be opened)");
  c->add_option("DATABASE", a.Database,
                "Database to repair: a SQLite database file (a PostgreSQL URI, postgresql://..., is refused: the "
                "server recovers its own databases)" +
                    kExtensionRule)
      ->required();
  return {c, [&a] {
            cli::Repair(a.Database);
            return 0;
          }};
}

TCommand AddShow(CLI::App& app, TArgs& a) {
  CLI::App* c = AddFormCommand(
      app, a, "show",
      "Print the whole schema component as JSON (always valid UTF-8: a byte of a string that is not UTF-8 is shown "
      "as U+FFFD)");
  return {c, [&a] {
            cli::Show(a.Form, std::cout, a.Options);
            return 0;
          }};
}

TCommand AddLoadJson(CLI::App& app, TArgs& a) {
  CLI::App* c =
      AddFormCommand(app, a, "load-json",
                     "Replace the description, collating order and script from JSON (as show prints it), save FORM");
  c->add_option("JSON", a.Json, "JSON file")->required();
  return {c, [&a] {
            cli::LoadJson(a.Form, a.Json, a.Options);
            return 0;
          }};
}

TCommand AddConvert(CLI::App& app, TArgs& a) {
  CLI::App* c = AddFormCommand(app, a, "convert", "Write the form file in the other format (or the one given) to OUT");
  c->add_option("OUT", a.Output, "Form file to write")->required();
  CLI::Option* optText = c->add_flag("--text", a.Text, "Write a text form");
  CLI::Option* optBinary = c->add_flag("--binary", a.Binary, "Write a binary form");
  optText->excludes(optBinary);
  return {c, [&a] {
            // Left empty when neither flag is given, which asks cli::Convert for the other format.
            // Since the flags exclude each other, at most one of the two assignments below takes
            // place.
            std::optional<vcl::TFormFormat> format;
            if (a.Text) format = vcl::TFormFormat::Text;
            if (a.Binary) format = vcl::TFormFormat::Binary;
            cli::Convert(a.Form, a.Output, format, a.Options);
            return 0;
          }};
}

// An edit verb on a table of the description: the form options, FORM and TABLE.
CLI::App* AddTableEdit(CLI::App& app, TArgs& a, const std::string& name, const std::string& help) {
  // TABLE becomes the second positional after FORM, so what a caller adds (a field, an index, a
  // list of names) follows it on the command line.
  CLI::App* c = AddFormCommand(app, a, name, help + kSaved);
  c->add_option("TABLE", a.Table, "Table of the description")->required();
  return c;
}

TCommand AddAddTable(CLI::App& app, TArgs& a) {
  CLI::App* c = AddTableEdit(app, a, "add-table", "Add an empty table to the description");
  c->add_option("--description", a.Description, "The table's Description");
  // Takes all remaining words and may be empty. The NAME:TYPE:SIZE texts are passed on as typed,
  // so a wrong type here is not found while parsing, unlike the --type of add-field.
  c->add_option("FIELDS", a.Names,
                "Its fields: NAME, NAME:TYPE or NAME:TYPE:SIZE (default type Text of 255); none: an "
                "AutoNumber field ID as the primary key, as Access adds");
  return {c, [&a] {
            cli::AddTable(a.Form, a.Table, a.Description, a.Names, a.Options);
            return 0;
          }};
}

TCommand AddDropTable(CLI::App& app, TArgs& a) {
  CLI::App* c = AddTableEdit(app, a, "drop-table", "Remove a table (not in any relation) from the description");
  return {c, [&a] {
            cli::DropTable(a.Form, a.Table, a.Options);
            return 0;
          }};
}

TCommand AddAddField(CLI::App& app, TArgs& a) {
  CLI::App* c = AddTableEdit(app, a, "add-field", "Add a field at the end of a table");
  c->add_option("FIELD", a.Object, "Name of the new field")->required();
  a.OptSize = c->add_option("--size", a.FieldSize, "Size: characters of a Text field (default 255)");
  // Checked with the same test that load-json's type names go by, so an unknown type is an error
  // of the command line and the form is not touched.
  c->add_option("--type", a.FieldEdit.Type,
                "Type (default Text): Boolean, Byte, Integer, Long, Currency, Single, Double, Date, Binary, Text, "
                "OLE, Memo, GUID, Decimal, ...")
      ->check([](const std::string& v) { return cli::IsFieldTypeName(v) ? std::string() : "unknown type " + v; });
  c->add_flag("--required", a.FieldEdit.Required, "A value is required");
  c->add_flag("--auto-increment", a.FieldEdit.AutoIncrement, "Numbered by the database (a Long)");
  c->add_option("--default", a.FieldEdit.DefaultValue, "Default value, a Jet expression (\"0\", \"Now()\")");
  c->add_option("--description", a.FieldEdit.Description, "The field's Description");
  return {c, [&a] {
            // Copied only when --size was typed. Otherwise the field edit keeps its own initial
            // Size, and a 0 that nobody gave is not mistaken for a wish.
            if (a.OptSize->count()) a.FieldEdit.Size = a.FieldSize;
            cli::AddField(a.Form, a.Table, a.Object, a.FieldEdit, a.Options);
            return 0;
          }};
}

TCommand AddDropField(CLI::App& app, TArgs& a) {
  CLI::App* c = AddTableEdit(app, a, "drop-field", "Remove a field (not in any index or relation) from a table");
  c->add_option("FIELD", a.Object, "Field to remove")->required();
  return {c, [&a] {
            cli::DropField(a.Form, a.Table, a.Object, a.Options);
            return 0;
          }};
}

TCommand AddAddIndex(CLI::App& app, TArgs& a) {
  CLI::App* c = AddTableEdit(app, a, "add-index", "Add an index to a table");
  c->add_option("INDEX", a.Object, "Name of the new index")->required();
  // Takes every word after INDEX, and their order becomes the order of the fields in the index. It
  // has to stay the last positional.
  c->add_option("FIELDS", a.Names, "Its fields in order (\"-Name\" or \"Name DESC\" descending)")->required();
  c->add_flag("--primary", a.IndexEdit.Primary, "The primary key (unique and required)");
  c->add_flag("--unique", a.IndexEdit.Unique, "No two rows with the same values");
  c->add_flag("--required", a.IndexEdit.Required, "Its fields must have values");
  return {c, [&a] {
            cli::AddIndex(a.Form, a.Table, a.Object, a.Names, a.IndexEdit, a.Options);
            return 0;
          }};
}

TCommand AddDropIndex(CLI::App& app, TArgs& a) {
  CLI::App* c = AddTableEdit(app, a, "drop-index", "Remove an index from a table");
  c->add_option("INDEX", a.Object, "Index to remove")->required();
  return {c, [&a] {
            cli::DropIndex(a.Form, a.Table, a.Object, a.Options);
            return 0;
          }};
}

// Built on AddFormCommand and not on AddTableEdit because RELATION comes before TABLE, and the
// order of registration is the order on the command line. PAIRS takes all the words that remain
// and so is last: "add-relation F R Customers Orders ID=CustomerID" leaves one pair in a.Names.
TCommand AddAddRelation(CLI::App& app, TArgs& a) {
  CLI::App* c =
      AddFormCommand(app, a, "add-relation",
                     "Add a relation: TABLE is the one side (its unique key), FOREIGN-TABLE the many side" + kSaved);
  c->add_option("RELATION", a.Object, "Name of the new relation")->required();
  c->add_option("TABLE", a.Table, "The one side: the table whose key is referred to")->required();
  c->add_option("FOREIGN-TABLE", a.ForeignTable, "The many side: the table that refers to it")->required();
  c->add_option("PAIRS", a.Names, "Field pairs FIELD=FOREIGNFIELD (or FIELD when both are named alike)")->required();
  c->add_flag("--cascade-update", a.RelationEdit.UpdateCascade, "Key changes carry to the many side");
  c->add_flag("--cascade-delete", a.RelationEdit.DeleteCascade, "Deletes carry to the many side");
  c->add_flag("--not-enforced", a.RelationEdit.NotEnforced, "Described but not enforced");
  return {c, [&a] {
            cli::AddRelation(a.Form, a.Object, a.Table, a.ForeignTable, a.Names, a.RelationEdit, a.Options);
            return 0;
          }};
}

// A relation is found by its name alone, so there is no TABLE argument and AddTableEdit does not
// fit.
TCommand AddDropRelation(CLI::App& app, TArgs& a) {
  CLI::App* c = AddFormCommand(app, a, "drop-relation", "Remove a relation from the description" + kSaved);
  c->add_option("RELATION", a.Object, "Relation to remove")->required();
  return {c, [&a] {
            cli::DropRelation(a.Form, a.Object, a.Options);
            return 0;
          }};
}

// The commands in the order --help lists them.
std::vector<TCommand> AddCommands(CLI::App& app, TArgs& a) {
  std::vector<TCommand> commands;
  // A command exists only by being in this list: it registers the command with the parser and
  // gives main the function to run. The entries must share one signature, as auto has to deduce a
  // single pointer type for them all.
  for (auto add : {AddNew,      AddInfo,      AddImport,   AddClear,     AddCreate,      AddRebuild,
                   AddTransfer, AddReport,    AddDiagram,  AddScript,    AddQuery,       AddCompact,
                   AddRepair,   AddShow,      AddLoadJson, AddConvert,   AddAddTable,    AddDropTable,
                   AddAddField, AddDropField, AddAddIndex, AddDropIndex, AddAddRelation, AddDropRelation})
    commands.push_back(add(app, a));
  return commands;
}

// An unknown command is named as such (the parser would only say that a
// command is missing): false when argv[1] is one.
bool KnownCommand(const CLI::App& app, int argc, char** argv) {
  // With no arguments, or an option in front, the judgement is left to the parser. Only the first
  // word is looked at here, so a wrong command after an option is reported by Parse.
  if (argc <= 1 || argv[1][0] == '-') return true;
  for (const CLI::App* sub : app.get_subcommands({}))
    if (sub->check_name(argv[1])) return true;
  std::vector<std::string> names;
  for (const CLI::App* sub : app.get_subcommands({})) names.push_back(sub->get_name());
  std::string guess = Closest(argv[1], names);
  // The punctuation depends on the guess. "shwo" gives: unknown command 'shwo' (did you mean
  // 'show'?); run 'schemora --help' for usage. Without a guess the advice stands in brackets
  // instead.
  std::cerr << "schemora: unknown command '" << OneLine(argv[1]) << "'"
            << (guess.empty() ? " (" : " (did you mean '" + guess + "'?); ") << "run 'schemora --help' for usage"
            << (guess.empty() ? ")" : "") << std::endl;
  return false;
}

// Parses the command line: -1 when the command is to run, else the exit
// status (help, version, or a wrong command line named on standard error).
int Parse(CLI::App& app, int argc, char** argv) {
  // In CLI11 the requests for help and version are exceptions derived from ParseError, so they
  // must be caught before it, or --help would be reported as an error with status 2.
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    // An option the command does not know is named, with the known one
    // closest to it.
    const CLI::App* command = CommandOf(app, argc, argv);
    // Looked for whatever the parser complained about, since an unknown option can show up as some
    // other error, such as a missing or surplus argument. The command is searched for again by
    // hand because a failed parse may not have recorded it.
    if (std::string unknown = UnknownOption(app, command, argc, argv); !unknown.empty()) {
      std::string guess = Closest(unknown, OptionNames(app, command));
      std::string help = command ? "schemora " + command->get_name() + " --help" : "schemora --help";
      std::cerr << "schemora: unknown option '" << OneLine(unknown) << "'"
                << (command ? " for '" + command->get_name() + "'" : "")
                << (guess.empty() ? "" : " (did you mean '" + guess + "'?)") << "; run '" << help << "' for usage"
                << std::endl;
      return 2;
    }
    // Other errors keep the parser's own wording, put on one line. The status is 2 and not CLI11's
    // own code for the error, in keeping with the three statuses of the program.
    std::cerr << "schemora: " << OneLine(e.what()) << " (run 'schemora --help' for usage)" << std::endl;
    return 2;
  }
  // Negative, so main can tell it from every exit status, 0 included.
  return -1;
}

}  // namespace

// Registers the options and commands, parses, and then runs the one command chosen. Wrong command
// lines return 2 before anything is started, and exceptions of the command end as one line on
// standard error with status 1.
int main(int argc, char** argv) {
  CLI::App app{
      "schemora: keeps a database schema in a form file and builds databases from it.\n"
      "FORM is a form file, binary or text (recognised by its content).\n"
      "DATABASE is a database file path (a SQLite database, or an Access file) or a PostgreSQL connection\n"
      "URI (postgresql://... or postgres://...). A file path without an extension gets .MDB, unless the path as given\n"
      "is a file and the one with .MDB is not. create and transfer write an Access 2000-2003 file for a new path\n"
      "ending in .mdb (any case) and a SQLite database for any other new path; an existing file keeps its kind.\n"
      "Files are only ever written as regular files, through a temporary file renamed into place: a link is\n"
      "followed and its target replaced (the link stays, as do the owner and permissions); a folder, device,\n"
      "FIFO, read-only file or the command's own input is refused as an output. Inputs must be regular files."};
  app.name("schemora");
  app.set_version_flag("--version", std::string("schemora ") + SCHEMORA_VERSION, "Print the version and exit");
  app.require_subcommand(1, 1);
  // Lets a command pass options it does not know up to the program, so --component is accepted
  // after compact as well. Commands inherit this setting when they are created, so it must be set
  // before AddCommands.
  app.fallthrough();

  TArgs args;
  AddFormOptions(&app, args.Options);
  std::vector<TCommand> commands = AddCommands(app, args);

  // Comes before parsing, because the parser's message for a mistyped command would not name it.
  if (!KnownCommand(app, argc, argv)) return 2;
  if (int status = Parse(app, argc, argv); status >= 0) return status;

  try {
    // Runs only once a command is certain to follow, so --help, --version and wrong command lines
    // do without it. It is inside the try so that its failure is reported like that of a command.
    cli::StartUp();
    // The parser has marked the chosen command, and its Run gives the exit status. As the parser
    // insists on exactly one command, the loop returns and does not run to its end.
    for (const TCommand& command : commands)
      if (*command.App) return command.Run();
  } catch (const std::exception& e) {
    // Output already produced is sent out first, so that it stands before the error message when
    // both streams go to the same place.
    std::cout.flush();
    std::cerr << "schemora: " << OneLine(e.what()) << std::endl;
    return 1;
  }
  return 0;
}
