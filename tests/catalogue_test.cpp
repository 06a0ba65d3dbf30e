/*
 * Checks the flag table's contents and order, then the path a typed word takes: lowerWord folds
 * its case, and findFlag matches the result against whole names, giving null when none fits.
 */
#include "flags/catalogue.hpp"

#include <gtest/gtest.h>

#include <vector>

TEST(Catalogue, NamesAndStripeCountsInOrder) {
  std::vector<std::pair<std::string_view, int>> got;
  for (const Flag& flag : flagCatalogue()) got.emplace_back(flag.name, flag.stripeCount);
  const std::vector<std::pair<std::string_view, int>> want = {
      {"pride", 6}, {"trans", 5}, {"lesbian", 5}, {"dutch", 3}, {"bi", 3}};
  EXPECT_EQ(got, want);
}

TEST(Catalogue, LookupIsCaseBlindAndWholeWord) {
  const struct {
    const char* word;
    const char* found;  // null: no flag
  } cases[] = {
      {"pride", "pride"},  {"PRIDE", "pride"},     {"Pride", "pride"}, {"pRiDe", "pride"},
      {"BI", "bi"},        {"Lesbian", "lesbian"}, {"DUTCH", "dutch"}, {"tRANS", "trans"},
      {"pride ", nullptr}, {" pride", nullptr},    {"prid", nullptr},  {"rainbow", nullptr},
      {"", nullptr},       {"b", nullptr},         {"bii", nullptr},   {"pride\xC3\x89", nullptr},
  };
  for (const auto& c : cases) {
    const Flag* flag = findFlag(lowerWord(c.word));
    if (c.found == nullptr) {
      EXPECT_EQ(flag, nullptr) << '"' << c.word << '"';
    } else {
      // Ends the test on failure, unlike the other checks, because the next line dereferences the
      // pointer.
      ASSERT_NE(flag, nullptr) << '"' << c.word << '"';
      EXPECT_EQ(flag->name, c.found);
    }
  }
}

TEST(Catalogue, LoweringTouchesOnlyAsciiLetters) {
  // The signs border the letter ranges: @ (0x40) and [ (0x5B) enclose A to Z, ` (0x60) and {
  // (0x7B) enclose a to z, so a bound off by one shows here.
  EXPECT_EQ(lowerWord("AZaz09@[`{"), "azaz09@[`{");
  // A UTF-8 capital keeps both of its bytes; the ASCII letter beside it is lowered.
  EXPECT_EQ(lowerWord("\xC3\x89T\xC3\xA9"), "\xC3\x89t\xC3\xA9");
  EXPECT_EQ(lowerWord("\xFF\x80"), "\xFF\x80");
  EXPECT_EQ(lowerWord(""), "");
}
