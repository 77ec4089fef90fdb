// addressbook: an application whose database schema is built into it. At
// start-up it creates its database when the file is absent; otherwise it
// prints what a rebuild to the built-in schema would do (a dry run that
// changes nothing), then rebuilds, keeping the rows. The library's notes
// (a query left without a view, say) come to the application's own
// handler, which prints them as "note: ...". Plain C++17.
//
//   addressbook [DATABASE] [--plan-only]     DATABASE defaults to addressbook.db
#include <cstddef>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <string_view>

#include "schemora/schemora.h"

// The text form addressbook.txt, generated into the build by EmbedFile.cmake.
extern const unsigned char AddressBookForm[];
extern const std::size_t AddressBookForm_size;

int main(int argc, char** argv) {
  std::string database = "addressbook.db";
  bool planOnly = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--plan-only") {
      planOnly = true;
    } else if (!arg.empty() && arg[0] == '-') {
      std::fprintf(stderr, "usage: addressbook [DATABASE] [--plan-only]\n");
      return 2;
    } else {
      database = arg;
    }
  }
  // Notes from any operation of the library, on any thread.
  schemora::SetNoteHandler([](const std::string& note) { std::printf("note: %s\n", note.c_str()); });
  try {
    const std::string_view bytes(reinterpret_cast<const char*>(AddressBookForm), AddressBookForm_size);
    schemora::LoadOptions load;
    load.Component = "AddressBook";
    schemora::Form form = schemora::Form::FromBytes(bytes, load, "built-in form");
    TSchemora& schema = form.Schemora();

    std::error_code ec;
    if (!std::filesystem::exists(database, ec)) {
      if (planOnly) {
        std::printf("%s does not exist; it would be created\n", database.c_str());
        return 0;
      }
      schemora::Create(schema, database);
      std::printf("created %s\n", database.c_str());
      return 0;
    }
    schemora::RebuildOptions options;
    const schemora::RebuildPlan plan = schemora::PlanRebuild(schema, database, options);
    std::fputs(plan.Text.c_str(), stdout);
    std::fflush(stdout);
    if (planOnly || plan.WouldFail) return plan.WouldFail ? 1 : 0;
    options.Progress = [](const schemora::ProgressEvent& e) {
      std::fprintf(stderr, "  %s%s%s\n", e.Step.c_str(), e.Table.empty() ? "" : ": ", e.Table.c_str());
    };
    schemora::Rebuild(schema, database, options);
    std::printf("rebuilt %s\n", database.c_str());
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "addressbook: %s\n", e.what());
    return 1;
  }
}
