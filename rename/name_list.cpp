/*
 * Append keeps the joined bytes, the end offsets and the longest length in step.
 */
#include "name_list.h"

#include <algorithm>

NameList::NameList(std::initializer_list<std::string_view> names) {
  for (const std::string_view name : names) Append(name);
}

void NameList::Append(std::string_view name) {
  bytes_.append(name);
  ends_.push_back(bytes_.size());
  longest_ = std::max(longest_, name.size());
}

std::size_t NameList::Size() const { return ends_.size(); }

std::string_view NameList::operator[](std::size_t position) const {
  // After "ab" and "c", ends_ holds 2 and 3, so position 1 spans bytes 2 to 3.
  const std::size_t begin = position == 0 ? 0 : ends_[position - 1];
  return std::string_view(bytes_).substr(begin, ends_[position] - begin);
}

std::size_t NameList::LongestSize() const { return longest_; }
