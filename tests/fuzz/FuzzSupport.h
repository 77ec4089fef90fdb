// What the fuzz targets share: a mutator with a fixed seed, the number of
// executions each target runs, and the line each target prints.
//
// The count is fixed per target (a short run in the test suite) unless
// SCHEMORA_FUZZ_RUNS gives another (scripts/fuzz.sh runs every target with
// a large one); SCHEMORA_FUZZ_SEED changes the seed, so that long runs can
// try other inputs. A run is bounded by its count of executions only.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace fuzz {

inline uint64_t Runs(uint64_t suite) {
  const char* e = std::getenv("SCHEMORA_FUZZ_RUNS");
  return e && *e ? std::strtoull(e, nullptr, 10) : suite;
}

inline uint32_t Seed(uint32_t fixed) {
  const char* e = std::getenv("SCHEMORA_FUZZ_SEED");
  return e && *e ? static_cast<uint32_t>(std::strtoul(e, nullptr, 10)) ^ fixed : fixed;
}

// The figure a target leaves: executions, how many inputs were taken, and
// the seed (a failure names its execution; seed and number give the input again).
inline void Report(const char* target, uint64_t executions, uint64_t accepted, uint32_t seed) {
  std::printf("fuzz %s: %llu executions, %llu accepted, seed %u\n", target, static_cast<unsigned long long>(executions),
              static_cast<unsigned long long>(accepted), seed);
  std::fflush(stdout);
  ::testing::Test::RecordProperty("executions", static_cast<int>(executions));
}

// Mutates bytes: changes, inserts (random bytes or a word of the target's
// dictionary), deletes, repeats, cuts off, splices from another seed,
// overwrites four bytes with a huge or negative number, swaps two ranges.
class Mutator {
 public:
  Mutator(uint32_t seed, std::vector<std::string> dictionary) : rng_(seed), dictionary_(std::move(dictionary)) {}

  std::string Mutate(std::string s, const std::vector<std::string>& seeds, int maxEdits = 4) {
    int edits = Pick(1, maxEdits);
    for (int i = 0; i < edits; ++i) {
      size_t n = s.size();
      size_t at = n ? Pick(0, n - 1) : 0;
      switch (Pick(0, 9)) {
        case 0:
          if (n) s[at] = static_cast<char>(Pick(0, 255));
          break;
        case 1:
          if (n) s[at] = static_cast<char>(s[at] ^ (1 << Pick(0, 7)));
          break;
        case 2:
          s.insert(at, std::string(Pick(1, 8), static_cast<char>(Pick(0, 255))));
          break;
        case 3:
          if (!dictionary_.empty()) s.insert(at, dictionary_[Pick(0, dictionary_.size() - 1)]);
          break;
        case 4:
          if (n) s.erase(at, Pick(1, 64));
          break;
        case 5:
          if (n) s.insert(at, s.substr(at, Pick(1, 64)));
          break;
        case 6:
          if (Pick(0, 3) == 0) s.resize(at);
          break;
        case 7: {
          const std::string& o = seeds[Pick(0, seeds.size() - 1)];
          if (!o.empty()) s.insert(at, o.substr(Pick(0, o.size() - 1), Pick(1, 200)));
          break;
        }
        case 8:
          if (n >= 4 && at + 4 <= n) {
            static const uint32_t values[] = {0x7FFFFFFF, 0xFFFFFFFF, 0x80000000, 0x00010000, 0};
            uint32_t v = values[Pick(0, 4)];
            std::memcpy(&s[at], &v, 4);
          }
          break;
        case 9:
          if (n > 8) {
            size_t len = Pick(1, std::min<size_t>(32, n / 2)), a = Pick(0, n - len), b = Pick(0, n - len);
            std::string x = s.substr(a, len);
            s.replace(a, len, s.substr(b, len));
            s.replace(b, len, x);
          }
          break;
      }
    }
    return s;
  }

  size_t Pick(size_t lo, size_t hi) { return std::uniform_int_distribution<size_t>(lo, hi)(rng_); }
  std::mt19937& Rng() { return rng_; }

 private:
  std::mt19937 rng_;
  std::vector<std::string> dictionary_;
};

}  // namespace fuzz
