#pragma once

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

// An ordered list of names that only grows: appending puts a name at the end, repeated names
// stay. The names lie end to end in one block, not in one allocation each: over a folder of
// 100,000 songs, freeing 200,000 separate names one by one at the end cost a tenth of the run.
class NameList {
 public:
  NameList() = default;
  // A list holding `names` in order.
  NameList(std::initializer_list<std::string_view> names);

  // Adds `name` at the end; allocates through operator new.
  void Append(std::string_view name);
  // How many names the list holds.
  [[nodiscard]] std::size_t Size() const;
  // The name at `position` (less than Size()), valid until the next Append.
  [[nodiscard]] std::string_view operator[](std::size_t position) const;
  // The length of the longest name held, 0 for an empty list.
  [[nodiscard]] std::size_t LongestSize() const;

 private:
  std::string bytes_;              // every name, one after the other
  std::vector<std::size_t> ends_;  // where in bytes_ each name ends
  std::size_t longest_ = 0;
};
