/*
 * Compiles the model's description text into a loaded image, checks its feature counts and prints
 * each feature.
 */
#include <gtest/gtest.h>
#include "desc_test_util.h"
TEST(Smoke, Model) {
  std::string text = ModelDescriptionText();
  // A file that cannot be opened reads as empty text and stops the test here.
  ASSERT_GT(text.size(), 1000u);
  DescImage d = CompileText(text);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->documentFeatureCount, 23);
  EXPECT_EQ(d->printerFeatureCount, 4);
  for (const DESCFEATURE* f = DescFirstFeature(d.get()); f; f = DescNextFeature(d.get(), f))
    printf("%s %d opts=%d def=%u ps=%u\n", Str(d.get(), f->keyword).c_str(), f->index, DescOptionCount(d.get(), f), f->defaultOption, f->printerSticky);
}
