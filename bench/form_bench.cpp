// Form-file speed: load and save of a binary form of about 10 MB (a schema
// component whose description fills the "Metadata" property) and of the
// same form as a text form, beside a plain copy of the same files in the
// same run (read, write to a new file, flush to disk: what a save must do
// at the least). Prints MB/s; the best of several rounds counts.
//
//   build/form_bench [MB] [rounds]     (defaults: 10 MB, 5 rounds)
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>

#include "component/Schemora.h"
#include "platform/vcl/Classes.h"
#include "platform/vcl/FormFiles.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::string Word(std::mt19937& rng, int lo, int hi) {
  static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789 _";
  int n = std::uniform_int_distribution<int>(lo, hi)(rng);
  std::string s;
  for (int i = 0; i < n; ++i) s += letters[rng() % (sizeof letters - 1)];
  return s;
}

// A form holding one schema component with tables enough for the size.
vcl::TFormDocument MakeForm(size_t targetBytes) {
  vcl::TFormDocument doc;
  doc.Root = std::make_unique<vcl::TUnknownComponent>(nullptr, "TDataModule1");
  doc.Root->SetName("DataModule1");
  auto owned = std::make_unique<TSchemora>(doc.Root.get());
  TSchemora* s = owned.get();
  s->SetName("Schemora1");
  s->DesignLeft = 48;
  s->DesignTop = 24;
  doc.Root->InsertComponent(std::move(owned));
  std::mt19937 rng(42);
  size_t estimate = 0;
  for (int t = 0; estimate < targetBytes; ++t) {
    auto* table = new TTableDesc(&s->DatabaseDesc->Tables, "Table" + std::to_string(t), Word(rng, 0, 40));
    for (int f = 0; f < 20; ++f) {
      auto* field = new TFieldDesc(&table->Fields, "Field" + std::to_string(f) + Word(rng, 0, 8), 1 + f % 12, f * 4,
                                   f % 3, f % 2 == 0, Word(rng, 0, 10), Word(rng, 0, 20), Word(rng, 0, 30), 3);
      field->Props[0] = {"Caption", 10, ole::Variant::Str(Word(rng, 5, 30))};
      field->Props[1] = {"DecimalPlaces", 2, ole::Variant::I2(static_cast<int16_t>(f))};
      field->Props[2] = {"Scale", 5, ole::Variant::R8(f / 7.0)};
      estimate += 140;
    }
    auto* pk = new TIndexDesc(&table->Indexes, "PrimaryKey", true, true, true);
    new TIndexField(&pk->Fields, "Field0");
    if (t > 0) {
      auto* rel = new TRelationDesc(&s->DatabaseDesc->Relations, "R" + std::to_string(t),
                                    "Table" + std::to_string(t - 1), table->Name, 4096);
      new TRelationField(&rel->Fields, "Field0", "Field1");
    }
  }
  return doc;
}

double Best(int rounds, const std::function<void()>& f) {
  double best = 1e300;
  for (int i = 0; i < rounds; ++i) {
    auto t0 = Clock::now();
    f();
    best = std::min(best, std::chrono::duration<double>(Clock::now() - t0).count());
  }
  return best;
}

void Line(const char* what, size_t bytes, double seconds) {
  std::printf("  %-34s %8.1f MB/s   (%7.1f ms)\n", what, bytes / 1e6 / seconds, seconds * 1e3);
}

}  // namespace

int main(int argc, char** argv) {
  size_t mb = argc > 1 ? static_cast<size_t>(std::atoi(argv[1])) : 10;
  int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
  fs::path dir = fs::temp_directory_path() / ("schemora-form-bench-" + std::to_string(getpid()));
  fs::create_directories(dir);
  std::string dfm = (dir / "form.dfm").string(), txt = (dir / "form.txt").string();
  std::string copy = (dir / "copy").string();

  vcl::TFormDocument doc = MakeForm(mb * 1000 * 1000);
  vcl::SaveFormFile(doc, dfm, vcl::TFormFormat::Binary);
  vcl::SaveFormFile(doc, txt, vcl::TFormFormat::Text);
  size_t binSize = fs::file_size(dfm), txtSize = fs::file_size(txt);
  vcl::TFormReadOptions options;
  options.CreateComponent = [](const std::string& cls, vcl::TComponent* owner) -> std::unique_ptr<vcl::TComponent> {
    if (cls == "TSchemora") return std::make_unique<TSchemora>(owner);
    return nullptr;
  };

  std::printf(
      "form_bench: %d tables; binary form %.1f MB, text form %.1f MB; best of %d rounds\n",
      doc.Root->Components(0) ? static_cast<TSchemora*>(doc.Root->Components(0))->DatabaseDesc->Tables.GetCount() : 0,
      binSize / 1e6, txtSize / 1e6, rounds);

  for (auto [name, path, size, format] : {std::tuple{"binary", dfm, binSize, vcl::TFormFormat::Binary},
                                          std::tuple{"text", txt, txtSize, vcl::TFormFormat::Text}}) {
    std::printf("%s form:\n", name);
    // Baseline: the same bytes read and written to a new file, flushed.
    double plain = Best(rounds, [&] { vcl::WriteFileAtomically(copy, vcl::ReadFileBytes(path)); });
    double plainNoSync = Best(rounds, [&] {
      fs::remove(copy);
      fs::copy_file(path, copy);
    });
    vcl::TFormDocument loaded;
    double load = Best(rounds, [&] { loaded = vcl::LoadFormFile(path, options); });
    double save = Best(rounds, [&] { vcl::SaveFormFile(loaded, copy, format); });
    if (vcl::ReadFileBytes(copy) != vcl::ReadFileBytes(path)) {
      std::fprintf(stderr, "form_bench: the %s form did not come back byte for byte\n", name);
      return 1;
    }
    // The form layer alone: the schema component kept as raw values, its
    // description not parsed.
    vcl::TFormReadOptions raw;
    raw.CreateComponent = [](const std::string&, vcl::TComponent*) { return std::unique_ptr<vcl::TComponent>(); };
    vcl::TFormDocument rawDoc;
    double loadRaw = Best(rounds, [&] { rawDoc = vcl::LoadFormFile(path, raw); });
    double saveRaw = Best(rounds, [&] { vcl::SaveFormFile(rawDoc, copy, format); });
    if (vcl::ReadFileBytes(copy) != vcl::ReadFileBytes(path)) {
      std::fprintf(stderr, "form_bench: the %s form did not come back byte for byte (raw)\n", name);
      return 1;
    }
    Line("load (read, parse, build)", size, load);
    Line("save (build, write, flush, rename)", size, save);
    Line("load, description kept as raw bytes", size, loadRaw);
    Line("save, description kept as raw bytes", size, saveRaw);
    Line("baseline: copy (read, write, flush)", size, plain);
    Line("baseline: copy_file (no flush)", size, plainNoSync);
  }
  fs::remove_all(dir);
  return 0;
}
