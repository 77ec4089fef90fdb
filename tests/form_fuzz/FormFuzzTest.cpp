// A short fuzzing run of the form readers: the sample forms, binary and
// text, mutated with a fixed seed (bytes changed, inserted, deleted,
// repeated, cut off, spliced from another sample). Every outcome must be a
// form that was read or a vcl::Exception; never a crash or another kind of
// error. What was read must also write back stably: a binary form saved and
// read again gives the same bytes, and a text form that converted to binary
// converts to text and back to the same binary.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>

#include "component/Schemora.h"
#include "platform/vcl/Classes.h"
#include "platform/vcl/FormFiles.h"

namespace {

// A long run (scripts/fuzz.sh) gives another count.
const int kIterations = std::getenv("SCHEMORA_FUZZ_RUNS") ? std::atoi(std::getenv("SCHEMORA_FUZZ_RUNS")) : 2500;

std::vector<std::string> SampleFiles(const char* file) {
  std::vector<std::string> out;
  for (const char* s : {"random-1", "random-10", "random-29", "random-4", "random-6"})
    out.push_back(vcl::ReadFileBytes(std::string(SCHEMORA_FIXTURES) + "/forms/" + s + "/" + file));
  return out;
}

vcl::TFormReadOptions Options() {
  vcl::TFormReadOptions o;
  o.CreateComponent = [](const std::string& cls, vcl::TComponent* owner) -> std::unique_ptr<vcl::TComponent> {
    if (cls == "TSchemora") return std::make_unique<TSchemora>(owner);
    return nullptr;
  };
  return o;
}

class Mutator {
 public:
  explicit Mutator(uint32_t seed) : rng_(seed) {}

  std::string Mutate(std::string s, const std::vector<std::string>& others, bool text) {
    int edits = Pick(1, 4);
    for (int i = 0; i < edits; ++i) {
      size_t n = s.size();
      size_t at = n ? Pick(0, static_cast<int>(n - 1)) : 0;
      switch (Pick(0, 7)) {
        case 0:  // change a byte
          if (n) s[at] = static_cast<char>(Pick(0, 255));
          break;
        case 1:  // a byte that means much in either format
          if (n)
            s[at] = text ? "'#(){}<>[]+=$\n0"[Pick(0, 15)]
                         : "\x00\x01\x02\x05\x0A\x0C\x0E\x12\x14\x15\xF2\xFF"[Pick(0, 11)];
          break;
        case 2:  // insert a few random bytes
          s.insert(at, std::string(static_cast<size_t>(Pick(1, 8)), static_cast<char>(Pick(0, 255))));
          break;
        case 3:  // delete a range
          if (n) s.erase(at, static_cast<size_t>(Pick(1, 64)));
          break;
        case 4:  // repeat a range
          if (n) s.insert(at, s.substr(at, static_cast<size_t>(Pick(1, 64))));
          break;
        case 5:  // cut off
          s.resize(at);
          break;
        case 6: {  // splice in a piece of another sample
          const std::string& o = others[static_cast<size_t>(Pick(0, static_cast<int>(others.size() - 1)))];
          size_t from = static_cast<size_t>(Pick(0, static_cast<int>(o.size() - 1)));
          s.insert(at, o.substr(from, static_cast<size_t>(Pick(1, 200))));
          break;
        }
        case 7:  // a 4-byte length or count becomes huge or negative
          if (n >= 4 && at + 4 <= n) {
            static const uint32_t values[] = {0x7FFFFFFF, 0xFFFFFFFF, 0x80000000, 0x00010000};
            uint32_t v = values[Pick(0, 3)];
            std::memcpy(&s[at], &v, 4);
          }
          break;
      }
    }
    return s;
  }

 private:
  int Pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
  std::mt19937 rng_;
};

// Runs one reader; true when it read the input. Any exception that is not a
// vcl::Exception fails the test.
template <class F>
bool Survives(F&& f, const std::string& input, int iteration) {
  try {
    f();
    return true;
  } catch (const vcl::Exception&) {
    return false;
  } catch (const std::exception& e) {
    ADD_FAILURE() << "iteration " << iteration << ": " << typeid(e).name() << ": " << e.what() << "\ninput size "
                  << input.size();
  } catch (...) {
    ADD_FAILURE() << "iteration " << iteration << ": an exception of unknown kind";
  }
  return false;
}

TEST(FormFuzz, MutatedBinaryFormsAreReadOrRefusedCleanly) {
  std::vector<std::string> samples = SampleFiles("form.dfm");
  Mutator m(20240601);
  int read = 0;
  for (int i = 0; i < kIterations && !HasFailure(); ++i) {
    std::string input = m.Mutate(samples[static_cast<size_t>(i) % samples.size()], samples, false);
    vcl::TFormDocument doc;
    if (Survives([&] { doc = vcl::LoadFormBytes(input, Options()); }, input, i)) {
      ++read;
      std::string saved, again;
      ASSERT_TRUE(Survives([&] { saved = vcl::SaveFormBytes(doc); }, input, i))
          << "iteration " << i << ": a form that was read does not save";
      ASSERT_TRUE(Survives([&] { again = vcl::SaveFormBytes(vcl::LoadFormBytes(saved, Options())); }, saved, i))
          << "iteration " << i << ": a saved form does not read back";
      EXPECT_EQ(again, saved) << "iteration " << i;
    }
    std::string text;
    if (Survives([&] { text = vcl::ObjectBinaryToText(input, 1252); }, input, i)) {
      std::string binary;
      ASSERT_TRUE(Survives([&] { binary = vcl::ObjectTextToBinary(text, 1252); }, text, i))
          << "iteration " << i << ": our text form does not read back";
      EXPECT_EQ(vcl::ObjectBinaryToText(binary, 1252), text) << "iteration " << i;
    }
  }
  RecordProperty("read", read);
}

TEST(FormFuzz, MutatedTextFormsAreReadOrRefusedCleanly) {
  std::vector<std::string> samples = SampleFiles("form.txt");
  Mutator m(19970214);
  int read = 0;
  for (int i = 0; i < kIterations && !HasFailure(); ++i) {
    std::string input = m.Mutate(samples[static_cast<size_t>(i) % samples.size()], samples, true);
    Survives([&] { vcl::LoadFormBytes(input, Options()); }, input, i);
    std::string binary;
    if (Survives([&] { binary = vcl::ObjectTextToBinary(input, 1252); }, input, i)) {
      ++read;
      std::string text, back;
      ASSERT_TRUE(Survives([&] { text = vcl::ObjectBinaryToText(binary, 1252); }, input, i))
          << "iteration " << i << ": a text form that was read has no text form";
      ASSERT_TRUE(Survives([&] { back = vcl::ObjectTextToBinary(text, 1252); }, text, i));
      EXPECT_EQ(back, binary) << "iteration " << i;
    }
  }
  RecordProperty("read", read);
}

}  // namespace
