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
#include <iostream>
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
  for (char& c : s)
    if (static_cast<unsigned char>(c) < ' ') c = ' ';
  return s;
}

// The edit distance between two words (insertions, deletions, changes and
// swaps of two neighbours, each counting 1), without regard to ASCII case.
size_t EditDistance(const std::string& a, const std::string& b) {
  auto lower = [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); };
  std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
  for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (size_t i = 1; i <= a.size(); ++i)
    for (size_t j = 1; j <= b.size(); ++j) {
      size_t cost = lower(a[i - 1]) == lower(b[j - 1]) ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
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
  size_t bestDistance = SIZE_MAX;
  bool tie = false;
  for (const std::string& k : known) {
    size_t d = EditDistance(typed, k);
    if (d < bestDistance) {
      best = k;
      bestDistance = d;
      tie = false;
    } else if (d == bestDistance && k != best) {
      tie = true;
    }
  }
  const size_t letters =
      typed.find_first_not_of('-') == std::string::npos ? 0 : typed.size() - typed.find_first_not_of('-');
  if (tie || bestDistance > 2 || bestDistance * 2 >= letters) return "";
  return best;
}

// The names a command (with the program's own options) accepts: "--name"
// and "-n" for each option, and --help.
std::vector<std::string> OptionNames(const CLI::App& app, const CLI::App* command) {
  std::vector<std::string> names = {"--help"};
  for (const CLI::App* a : {&app, command}) {
    if (!a) continue;
    for (const CLI::Option* o : a->get_options()) {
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
    if (arg == "--component" || arg == "--codepage") {
      ++i;
      continue;
    }
    if (arg.rfind("-", 0) == 0) continue;
    for (CLI::App* sub : app.get_subcommands({}))
      if (sub->check_name(arg)) return sub;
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
    if (arg == "--") break;
    if (arg.size() < 2 || arg[0] != '-' || std::isdigit(static_cast<unsigned char>(arg[1]))) continue;
    std::string name = arg.substr(0, arg.find('='));
    if (std::find(known.begin(), known.end(), name) == known.end()) return name;
  }
  return "";
}

bool IsIdentifier(const std::string& s) {
  if (s.empty() || s.size() > 255) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
    if (!letter && !(i > 0 && c >= '0' && c <= '9')) return false;
  }
  return true;
}

}  // namespace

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
  app.fallthrough();

  cli::TOptions options;
  auto codePageCheck = [](const std::string& value) -> std::string {
    try {
      vcl::CheckCodePage(std::stoi(value));
    } catch (const std::exception&) {
      return "code page " + value + " is not supported";
    }
    return "";
  };
  // The options that choose the component and the code page, on the program
  // (before the command) and on every command that reads a form.
  auto addFormOptions = [&](CLI::App* a) {
    a->add_option("--component", options.Component,
                  "Name of the schema component to work on (needed when the form holds several)");
    a->add_option("--codepage", options.CodePage, "8-bit code page of the form's strings (default 1252)")
        ->check(codePageCheck);
  };
  addFormOptions(&app);

  std::string form, database, output, json, name = "Schemora1";
  // How a DATABASE path gets its extension (cli::DatabasePath).
  const std::string kExtensionRule =
      ". A path without an extension gets .MDB, unless the path as given is a file and the one with .MDB is not";
  bool list = false, sql = false;
  bool text = false, binary = false, dryRun = false, force = false, views = false, allowLoss = false,
       refuseLoss = false;
  TRebuildOptions rebuildOptions;

  CLI::App* cmdNew = app.add_subcommand("new", "Write a form file holding one empty schema component");
  addFormOptions(cmdNew);
  cmdNew->add_option("FORM", form, "Form file to write")->required();
  cmdNew->add_flag("--text", text, "Write a text form (default: binary)");
  cmdNew->add_option("--name", name, "Name of the schema component (default Schemora1)")
      ->check([](const std::string& v) { return IsIdentifier(v) ? std::string() : "not a component name: " + v; });
  cmdNew->add_flag("--force", force, "Replace FORM when it exists");

  CLI::App* cmdInfo = app.add_subcommand("info", "Verb \"Information\": print the counts of described objects");
  addFormOptions(cmdInfo);
  cmdInfo->add_option("FORM", form, "Form file")->required();
  cmdInfo->add_option("DATABASE", database,
                      "A database made from the description: the list gives each table's rows (a file or a "
                      "PostgreSQL URI)" +
                          kExtensionRule);
  cmdInfo->add_flag("--list", list, "Then list the tables (fields, indexes), relations and queries");
  cmdInfo->add_flag("--views", views,
                    "Also list, one line each, the queries that would have no view in a database made from the "
                    "description, and why");

  CLI::App* cmdImport =
      app.add_subcommand("import", "Verb \"Load metadata...\": fill the description from DATABASE, save FORM");
  addFormOptions(cmdImport);
  cmdImport->add_option("FORM", form, "Form file")->required();
  cmdImport
      ->add_option("DATABASE", database,
                   "Database to import from: an Access file (.mdb, .accdb), a SQLite database file, or a PostgreSQL "
                   "URI (postgresql://...)" +
                       kExtensionRule)
      ->required();

  CLI::App* cmdClear = app.add_subcommand("clear", "Verb \"Clear metadata\": empty the description, save FORM");
  addFormOptions(cmdClear);
  cmdClear->add_option("FORM", form, "Form file")->required();

  CLI::App* cmdCreate = app.add_subcommand(
      "create",
      "Verb \"Create database...\": create DATABASE. An existing DATABASE is replaced when it is an empty file or "
      "a SQLite or Access database none of whose tables holds a row; one with rows, or any other file, only with "
      "--force (the old file is then kept as DATABASE.bak)");
  addFormOptions(cmdCreate);
  cmdCreate->add_option("FORM", form, "Form file")->required();
  cmdCreate
      ->add_option(
          "DATABASE", database,
          "Database to create: an Access file (a new path ending in .mdb: Access 2000-2003; .accdb: Access 2007), "
          "else a SQLite database file, or a PostgreSQL URI (postgresql://...; an empty "
          "schema, or one Schemora made)" +
              kExtensionRule)
      ->required();
  cmdCreate->add_flag("--force", force,
                      "Replace DATABASE even when its tables hold rows (the old file kept as DATABASE.bak) or "
                      "it is a file of another kind (never FORM itself)");

  CLI::App* cmdRebuild =
      app.add_subcommand("rebuild", "Verb \"Rebuild database...\": bring DATABASE to the description, keeping rows");
  addFormOptions(cmdRebuild);
  cmdRebuild->add_option("FORM", form, "Form file")->required();
  cmdRebuild
      ->add_option(
          "DATABASE", database,
          "Database to rebuild: a SQLite database file, or a PostgreSQL URI (postgresql://...)" + kExtensionRule)
      ->required();
  cmdRebuild->add_flag("--dry-run", dryRun,
                       "Print what the rebuild would do and change nothing; exit status 1 when it would fail");
  cmdRebuild
      ->add_flag("--sql", sql,
                 "With --dry-run: print the plan as comments and then the statements the rebuild would run, in "
                 "order, as a script for sqlite3 or psql (no statements when it would fail)")
      ->needs("--dry-run");
  cmdRebuild->add_flag("--drop-dependents", rebuildOptions.DropDependents,
                       "Drop (and name) the triggers, views, indexes and checks that name a field or table the "
                       "description removes; without it the rebuild stops before changing anything");
  CLI::Option* optAllow =
      cmdRebuild->add_flag("--allow-loss", allowLoss,
                           "Let the rebuild lose or change stored values (rows of dropped tables, values of dropped "
                           "fields, text rewritten by a type change); without it the rebuild stops before changing "
                           "anything and names them");
  CLI::Option* optRefuse = cmdRebuild->add_flag(
      "--refuse-loss", refuseLoss, "Stop before changing anything when values would be lost or changed (the default)");
  optAllow->excludes(optRefuse);

  std::string source;
  CLI::App* cmdTransfer = app.add_subcommand(
      "transfer",
      "Create TARGET (a new Access file for a path ending in .mdb, a new SQLite database file for any other, or a "
      "database on a PostgreSQL server named by a postgresql:// URI) "
      "from the description and fill it with the rows of SOURCE (an Access file, a SQLite database or a PostgreSQL "
      "URI), tables and fields paired by name. TARGET appears only when everything succeeded");
  addFormOptions(cmdTransfer);
  cmdTransfer
      ->add_option("SOURCE", source,
                   "Database to read the rows from: an Access file (.mdb, .accdb), a SQLite database file, or a "
                   "PostgreSQL URI (postgresql://...)" +
                       kExtensionRule)
      ->required();
  cmdTransfer
      ->add_option(
          "TARGET", database,
          "Database to create: an Access file (a new path ending in .mdb: Access 2000-2003; .accdb: Access 2007), "
          "else a SQLite database file, or a PostgreSQL URI (postgresql://...; an empty "
          "schema, or one Schemora made with --force)" +
              kExtensionRule)
      ->required();
  cmdTransfer->add_option("--form", form,
                          "Form file whose description TARGET gets (default: SOURCE's own schema, as import reads it)");
  cmdTransfer->add_flag("--dry-run", dryRun,
                        "Print which tables and how many rows would go and what would not, and write nothing; exit "
                        "status 1 when the transfer would fail");
  cmdTransfer
      ->add_flag("--sql", sql,
                 "With --dry-run: print the plan as comments and then the statements the transfer would run on "
                 "TARGET, in order (rows from SOURCE named in comments)")
      ->needs("--dry-run");
  cmdTransfer->add_flag("--refuse-loss", refuseLoss, "Stop before writing anything when values would be left behind");
  cmdTransfer->add_flag("--drop-dependents", rebuildOptions.DropDependents,
                        "From a SQLite source: drop (and name) the triggers, views, indexes and checks that name a "
                        "field or table the description removes");
  cmdTransfer->add_flag(
      "--force", force,
      "Replace TARGET even when it is a file of another kind (a SQLite or Access database or an empty file "
      "is replaced without it)");

  CLI::App* cmdReport = app.add_subcommand(
      "report",
      "Verb \"Create metadata description...\": write the report to OUTPUT, in the format its extension names "
      "(.html/.htm: html, .md/.markdown: markdown, any other: the verb's text report) or --format gives");
  addFormOptions(cmdReport);
  cmdReport->add_option("FORM", form, "Form file")->required();
  cmdReport
      ->add_option("OUTPUT", output, "Report file to write (.TXT added when no extension), or - for standard output")
      ->required();

  std::string reportFormat = "text";
  CLI::Option* optFormat =
      cmdReport
          ->add_option("--format", reportFormat,
                       "text (the verb's report), html or markdown; wins over OUTPUT's extension (default: by the "
                       "extension, else text)")
          ->check(CLI::IsMember({"text", "html", "markdown"}));

  TDiagramOptions diagramOptions;
  CLI::App* cmdDiagram = app.add_subcommand(
      "diagram",
      "Write an entity-relationship diagram of the description to OUT: .svg, .dot or .mmd (Mermaid; refused past "
      "the 50,000 characters Mermaid draws: draw part of it with --tables and --neighbours)");
  addFormOptions(cmdDiagram);
  cmdDiagram->add_option("FORM", form, "Form file")->required();
  cmdDiagram->add_option("OUT", output, "Diagram file to write; its extension (.svg, .dot, .mmd) chooses the format")
      ->required()
      ->check(
          [](const std::string& v) { return DiagramFormatOf(v) ? "" : "OUT must end in .svg, .dot or .mmd: " + v; });
  CLI::Option* optTables =
      cmdDiagram->add_option("--tables", diagramOptions.Tables, "Draw only these tables (A,B,...)")->delimiter(',');
  cmdDiagram
      ->add_option("--neighbours", diagramOptions.Neighbours,
                   "With --tables: also draw the tables within N relations of them (default 0)")
      ->check(CLI::NonNegativeNumber)
      ->needs(optTables);

  CLI::App* cmdScript = app.add_subcommand("script", "Run the component's Script against an existing DATABASE");
  addFormOptions(cmdScript);
  cmdScript->add_option("FORM", form, "Form file")->required();
  cmdScript
      ->add_option("DATABASE", database,
                   "Database to run the Script against: a SQLite database file, or a PostgreSQL URI "
                   "(postgresql://...)" +
                       kExtensionRule)
      ->required();

  std::string queryName, queryFormat = "csv";
  std::vector<std::string> queryParams;
  bool queryExecute = false;
  CLI::App* cmdQuery = app.add_subcommand(
      "query",
      "Run stored query NAME of DATABASE and print its rows (CSV with a header line, or a JSON array of objects). A "
      "query with parameters (PARAMETERS) takes each value with --param, bound as a value, never written into SQL. An "
      "action query (append, update, delete) runs only with --execute; without it, its plan: it is tried and undone, "
      "and the rows it would write or remove are printed");
  cmdQuery
      ->add_option(
          "DATABASE", database,
          "Database holding the query: a SQLite database file, an Access file (its queries run on a copy of it in the "
          "temporary folder; the file is never changed, so --execute is refused), or a PostgreSQL URI "
          "(postgresql://...)" +
              kExtensionRule)
      ->required();
  cmdQuery->add_option("NAME", queryName, "Name of the stored query")->required();
  cmdQuery->add_option("--param", queryParams, "A parameter's value, NAME=VALUE (repeat for each parameter)")
      ->expected(1)
      ->take_all();
  cmdQuery->add_option("--format", queryFormat, "Output format: csv (default) or json")
      ->check(CLI::IsMember({"csv", "json"}));
  cmdQuery->add_flag("--execute", queryExecute,
                     "Run an action query: its changes are kept (all or nothing); what it did goes to standard error");

  CLI::App* cmdCompact = app.add_subcommand(
      "compact",
      "Compact DATABASE, keeping the uncompacted file as DATABASE.bak. A journal left by a crashed program is rolled "
      "back first; the compacted copy is written whole before any name moves, so a failure or a kill leaves DATABASE "
      "complete under its name (and at worst a temporary .DATABASE.compact-* file). Refused when DATABASE.bak exists");
  cmdCompact
      ->add_option("DATABASE", database,
                   "Database to compact: a SQLite database file, or a PostgreSQL URI (postgresql://...; each table of "
                   "its schema is vacuumed, no backup is made)" +
                       kExtensionRule)
      ->required();

  CLI::App* cmdRepair = app.add_subcommand(
      "repair",
      "Repair DATABASE, keeping a copy of it as DATABASE.bak (replacing an older one; consistent: a journal left by "
      "a crashed program is rolled back first when the file can be opened)");
  cmdRepair
      ->add_option("DATABASE", database,
                   "Database to repair: a SQLite database file (a PostgreSQL URI, postgresql://..., is refused: the "
                   "server recovers its own databases)" +
                       kExtensionRule)
      ->required();

  CLI::App* cmdShow = app.add_subcommand(
      "show",
      "Print the whole schema component as JSON (always valid UTF-8: a byte of a string that is not UTF-8 is shown "
      "as U+FFFD)");
  addFormOptions(cmdShow);
  cmdShow->add_option("FORM", form, "Form file")->required();

  CLI::App* cmdLoadJson = app.add_subcommand(
      "load-json", "Replace the description, collating order and script from JSON (as show prints it), save FORM");
  addFormOptions(cmdLoadJson);
  cmdLoadJson->add_option("FORM", form, "Form file")->required();
  cmdLoadJson->add_option("JSON", json, "JSON file")->required();

  CLI::App* cmdConvert =
      app.add_subcommand("convert", "Write the form file in the other format (or the one given) to OUT");
  addFormOptions(cmdConvert);
  cmdConvert->add_option("FORM", form, "Form file")->required();
  cmdConvert->add_option("OUT", output, "Form file to write")->required();
  CLI::Option* optText = cmdConvert->add_flag("--text", text, "Write a text form");
  CLI::Option* optBinary = cmdConvert->add_flag("--binary", binary, "Write a binary form");
  optText->excludes(optBinary);

  // The edit verbs: one change each, saved as load-json saves.
  std::string table, foreignTable, object, description;
  std::vector<std::string> names;
  cli::TFieldEdit fieldEdit;
  int32_t fieldSize = 0;
  cli::TIndexEdit indexEdit;
  cli::TRelationEdit relationEdit;
  const std::string kSaved = "; saves FORM when a database can still be made from the description";
  CLI::App* cmdAddTable = app.add_subcommand("add-table", "Add an empty table to the description" + kSaved);
  CLI::App* cmdDropTable =
      app.add_subcommand("drop-table", "Remove a table (not in any relation) from the description" + kSaved);
  CLI::App* cmdAddField = app.add_subcommand("add-field", "Add a field at the end of a table" + kSaved);
  CLI::App* cmdDropField =
      app.add_subcommand("drop-field", "Remove a field (not in any index or relation) from a table" + kSaved);
  CLI::App* cmdAddIndex = app.add_subcommand("add-index", "Add an index to a table" + kSaved);
  CLI::App* cmdDropIndex = app.add_subcommand("drop-index", "Remove an index from a table" + kSaved);
  CLI::App* cmdAddRelation = app.add_subcommand(
      "add-relation", "Add a relation: TABLE is the one side (its unique key), FOREIGN-TABLE the many side" + kSaved);
  CLI::App* cmdDropRelation = app.add_subcommand("drop-relation", "Remove a relation from the description" + kSaved);
  for (CLI::App* c : {cmdAddTable, cmdDropTable, cmdAddField, cmdDropField, cmdAddIndex, cmdDropIndex, cmdAddRelation,
                      cmdDropRelation}) {
    addFormOptions(c);
    c->add_option("FORM", form, "Form file")->required();
  }
  for (CLI::App* c : {cmdAddTable, cmdDropTable, cmdAddField, cmdDropField, cmdAddIndex, cmdDropIndex})
    c->add_option("TABLE", table, "Table of the description")->required();
  cmdAddTable->add_option("--description", description, "The table's Description");
  cmdAddTable->add_option("FIELDS", names,
                          "Its fields: NAME, NAME:TYPE or NAME:TYPE:SIZE (default type Text of 255); none: an "
                          "AutoNumber field ID as the primary key, as Access adds");
  cmdAddField->add_option("FIELD", object, "Name of the new field")->required();
  cmdDropField->add_option("FIELD", object, "Field to remove")->required();
  CLI::Option* optSize = cmdAddField->add_option("--size", fieldSize, "Size: characters of a Text field (default 255)");
  cmdAddField
      ->add_option("--type", fieldEdit.Type,
                   "Type (default Text): Boolean, Byte, Integer, Long, Currency, Single, Double, Date, Binary, Text, "
                   "OLE, Memo, GUID, Decimal, ...")
      ->check([](const std::string& v) { return cli::IsFieldTypeName(v) ? std::string() : "unknown type " + v; });
  cmdAddField->add_flag("--required", fieldEdit.Required, "A value is required");
  cmdAddField->add_flag("--auto-increment", fieldEdit.AutoIncrement, "Numbered by the database (a Long)");
  cmdAddField->add_option("--default", fieldEdit.DefaultValue, "Default value, a Jet expression (\"0\", \"Now()\")");
  cmdAddField->add_option("--description", fieldEdit.Description, "The field's Description");
  cmdAddIndex->add_option("INDEX", object, "Name of the new index")->required();
  cmdAddIndex->add_option("FIELDS", names, "Its fields in order (\"-Name\" or \"Name DESC\" descending)")->required();
  cmdAddIndex->add_flag("--primary", indexEdit.Primary, "The primary key (unique and required)");
  cmdAddIndex->add_flag("--unique", indexEdit.Unique, "No two rows with the same values");
  cmdAddIndex->add_flag("--required", indexEdit.Required, "Its fields must have values");
  cmdDropIndex->add_option("INDEX", object, "Index to remove")->required();
  cmdAddRelation->add_option("RELATION", object, "Name of the new relation")->required();
  cmdAddRelation->add_option("TABLE", table, "The one side: the table whose key is referred to")->required();
  cmdAddRelation->add_option("FOREIGN-TABLE", foreignTable, "The many side: the table that refers to it")->required();
  cmdAddRelation->add_option("PAIRS", names, "Field pairs FIELD=FOREIGNFIELD (or FIELD when both are named alike)")
      ->required();
  cmdAddRelation->add_flag("--cascade-update", relationEdit.UpdateCascade, "Key changes carry to the many side");
  cmdAddRelation->add_flag("--cascade-delete", relationEdit.DeleteCascade, "Deletes carry to the many side");
  cmdAddRelation->add_flag("--not-enforced", relationEdit.NotEnforced, "Described but not enforced");
  cmdDropRelation->add_option("RELATION", object, "Relation to remove")->required();

  // An unknown command is named as such (the parser would only say that a
  // command is missing).
  if (argc > 1 && argv[1][0] != '-') {
    bool known = false;
    for (const CLI::App* sub : app.get_subcommands({})) known = known || sub->check_name(argv[1]);
    if (!known) {
      std::vector<std::string> names;
      for (const CLI::App* sub : app.get_subcommands({})) names.push_back(sub->get_name());
      std::string guess = Closest(argv[1], names);
      std::cerr << "schemora: unknown command '" << OneLine(argv[1]) << "'"
                << (guess.empty() ? " (" : " (did you mean '" + guess + "'?); ") << "run 'schemora --help' for usage"
                << (guess.empty() ? ")" : "") << std::endl;
      return 2;
    }
  }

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
    if (std::string unknown = UnknownOption(app, command, argc, argv); !unknown.empty()) {
      std::string guess = Closest(unknown, OptionNames(app, command));
      std::string help = command ? "schemora " + command->get_name() + " --help" : "schemora --help";
      std::cerr << "schemora: unknown option '" << OneLine(unknown) << "'"
                << (command ? " for '" + command->get_name() + "'" : "")
                << (guess.empty() ? "" : " (did you mean '" + guess + "'?)") << "; run '" << help << "' for usage"
                << std::endl;
      return 2;
    }
    std::cerr << "schemora: " << OneLine(e.what()) << " (run 'schemora --help' for usage)" << std::endl;
    return 2;
  }

  try {
    cli::StartUp();
    if (*cmdNew)
      cli::New(form, text, name, force, options);
    else if (*cmdInfo)
      cli::Info(form, options, views, list, database);
    else if (*cmdImport)
      cli::Import(form, database, options);
    else if (*cmdClear)
      cli::Clear(form, options);
    else if (*cmdCreate)
      cli::Create(form, database, options, force);
    else if (*cmdRebuild) {
      rebuildOptions.RefuseLoss = !allowLoss;
      if (cli::Rebuild(form, database, dryRun, options, rebuildOptions, sql) != 0) return 1;
    } else if (*cmdTransfer) {
      rebuildOptions.RefuseLoss = refuseLoss;
      if (cli::Transfer(source, database, form, dryRun, force, options, rebuildOptions, sql) != 0) return 1;
    } else if (*cmdReport)
      cli::Report(form, output, options, optFormat->count() ? reportFormat : cli::ReportFormatOf(output));
    else if (*cmdDiagram)
      cli::Diagram(form, output, diagramOptions, options);
    else if (*cmdScript)
      cli::Script(form, database, options);
    else if (*cmdQuery) {
      // A value's control characters would act on a terminal: there the
      // rows are gathered and shown with their symbols.
      if (::isatty(STDOUT_FILENO)) {
        std::ostringstream rows;
        cli::Query(database, queryName, queryParams, queryFormat, queryExecute, rows, std::cerr);
        std::cout << cli::ForStandardOutput(rows.str());
      } else {
        cli::Query(database, queryName, queryParams, queryFormat, queryExecute, std::cout, std::cerr);
      }
    } else if (*cmdCompact)
      cli::Compact(database);
    else if (*cmdRepair)
      cli::Repair(database);
    else if (*cmdShow)
      cli::Show(form, std::cout, options);
    else if (*cmdLoadJson)
      cli::LoadJson(form, json, options);
    else if (*cmdAddTable)
      cli::AddTable(form, table, description, names, options);
    else if (*cmdDropTable)
      cli::DropTable(form, table, options);
    else if (*cmdAddField) {
      if (optSize->count()) fieldEdit.Size = fieldSize;
      cli::AddField(form, table, object, fieldEdit, options);
    } else if (*cmdDropField)
      cli::DropField(form, table, object, options);
    else if (*cmdAddIndex)
      cli::AddIndex(form, table, object, names, indexEdit, options);
    else if (*cmdDropIndex)
      cli::DropIndex(form, table, object, options);
    else if (*cmdAddRelation)
      cli::AddRelation(form, object, table, foreignTable, names, relationEdit, options);
    else if (*cmdDropRelation)
      cli::DropRelation(form, object, options);
    else if (*cmdConvert) {
      std::optional<vcl::TFormFormat> format;
      if (text) format = vcl::TFormFormat::Text;
      if (binary) format = vcl::TFormFormat::Binary;
      cli::Convert(form, output, format, options);
    }
  } catch (const std::exception& e) {
    std::cout.flush();
    std::cerr << "schemora: " << OneLine(e.what()) << std::endl;
    return 1;
  }
  return 0;
}
