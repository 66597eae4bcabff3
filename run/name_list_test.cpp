#include "name_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(NameList, GivesBackEveryNameInOrderWithRepeatsAndEmptyOnes) {
  const std::vector<std::string> names = {"Звезда.mp3",          "", "a.mp3", "Звезда.mp3",
                                          std::string(255, 'x'), ""};
  NameList list;
  for (const std::string& name : names) list.Append(name);
  ASSERT_EQ(list.Size(), names.size());
  EXPECT_EQ(std::vector<std::string>(list.begin(), list.end()), names);
  EXPECT_EQ(list.LongestSize(), 255U);
  EXPECT_EQ(NameList{}.Size(), 0U);
  EXPECT_EQ(NameList{}.LongestSize(), 0U);
  const NameList empty;
  EXPECT_TRUE(empty.begin() == empty.end());
}

// The names fill blocks one after another and never move: a name that does not fit the rest of a
// block starts the next, and one longer than a block gets a block of its own.
TEST(NameList, KeepsEveryNameAcrossBlocksAndNamesLongerThanABlock) {
  std::vector<std::string> names;
  for (std::size_t i = 0; i < 20000; ++i)
    names.push_back(std::to_string(i) + std::string(i % 300, 'a'));
  names.insert(names.begin() + 5000, std::string(std::size_t{1} << 20, 'L'));
  names.emplace_back(std::size_t{1} << 20, 'E');
  NameList list;
  const char* first = nullptr;
  for (const std::string& name : names) {
    list.Append(name);
    if (first == nullptr) first = (*list.begin()).data();
  }
  EXPECT_EQ(std::vector<std::string>(list.begin(), list.end()), names);
  EXPECT_EQ((*list.begin()).data(), first) << "appending moved the names held";
  EXPECT_EQ(list.LongestSize(), std::size_t{1} << 20);
}

// A list cleared for the next folder keeps its blocks: the names appended next go where the old
// ones were, and only the new ones are given back, however many blocks either filled.
TEST(NameList, ClearedListGivesOnlyTheNewNamesInTheMemoryItHad) {
  NameList list;
  std::vector<std::string> before;
  for (std::size_t i = 0; i < 30000; ++i) before.push_back("Песня " + std::to_string(i) + ".mp3");
  for (const std::string& name : before) list.Append(name);
  const char* const first = (*list.begin()).data();
  for (const std::vector<std::string>& after :
       {std::vector<std::string>{"Звезда.mp3", ""}, std::vector<std::string>{}, before,
        std::vector<std::string>(before.size() * 2, std::string(200, 'x'))}) {
    list.Clear();
    EXPECT_EQ(list.Size(), 0U);
    EXPECT_EQ(list.LongestSize(), 0U);
    EXPECT_TRUE(list.begin() == list.end());
    for (const std::string& name : after) list.Append(name);
    EXPECT_EQ(std::vector<std::string>(list.begin(), list.end()), after);
    EXPECT_EQ(list.Size(), after.size());
    if (!after.empty()) {
      EXPECT_EQ((*list.begin()).data(), first) << "a new block for the first name";
    }
  }
}

}  // namespace
