// examples/shop.txt is generated from the shop description; this test
// regenerates it when SCHEMORA_WRITE_SAMPLES is set and otherwise checks
// that the file in the tree is what the generator writes.
#include <gtest/gtest.h>

#include <cstdlib>

#include "database/Shop.h"
#include "database/Support.h"

using namespace dbtest;

TEST(ShopSample, FormFileIsWhatTheGeneratorWrites) {
  TSchemora schemora(nullptr);
  schemora.SetName("Schemora1");
  shop::Build(schemora);
  const std::string text = shop::FormText(schemora);
  if (std::getenv("SCHEMORA_WRITE_SAMPLES")) {
    WriteBytes(shop::SamplePath(), text);
    GTEST_SKIP() << "wrote " << shop::SamplePath();
  }
  EXPECT_EQ(ReadBytes(shop::SamplePath()), text)
      << "examples/shop.txt is out of date: run test_database --gtest_filter=ShopSample.* "
         "with SCHEMORA_WRITE_SAMPLES=1";
}
