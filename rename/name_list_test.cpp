/*
 * Checks that names come back byte for byte as appended, and what an empty list answers.
 */
#include "name_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(NameList, GivesBackEveryNameInOrderWithRepeatsAndEmptyOnes) {
  // The empty last name begins at the very end of the block, a position substr still accepts.
  const std::vector<std::string> names = {"Звезда.mp3",          "", "a.mp3", "Звезда.mp3",
                                          std::string(255, 'x'), ""};
  NameList list;
  for (const std::string& name : names) list.Append(name);
  ASSERT_EQ(list.Size(), names.size());
  for (std::size_t i = 0; i < names.size(); ++i) EXPECT_EQ(list[i], names[i]) << "name " << i;
  EXPECT_EQ(list.LongestSize(), 255U);
  EXPECT_EQ(NameList{}.Size(), 0U);
  EXPECT_EQ(NameList{}.LongestSize(), 0U);
}

}  // namespace
