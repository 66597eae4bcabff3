#include "rename_pass.h"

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
  const std::size_t begin = position == 0 ? 0 : ends_[position - 1];
  return std::string_view(bytes_).substr(begin, ends_[position] - begin);
}

std::size_t NameList::LongestSize() const { return longest_; }

void RenamePairs(const NameList& FoundNames, const NameList& LatinNames,
                 platform::WorkingFolder& folder) {
  // Room for the longest names is made before the first rename, so the pass itself never
  // allocates: running out of memory can stop the run only while nothing has been renamed.
  std::string from;
  std::string to;
  from.reserve(FoundNames.LongestSize());
  to.reserve(LatinNames.LongestSize());

  const std::size_t pairs = std::min(FoundNames.Size(), LatinNames.Size());
  for (std::size_t i = 0; i < pairs; ++i) {
    // A name without Russian letters is already its own Latin form: nothing to ask the disk.
    if (FoundNames[i] == LatinNames[i]) continue;
    from.assign(FoundNames[i]);
    to.assign(LatinNames[i]);
    // The outcome does not matter here: a taken or refused name leaves the entry as it was.
    (void)folder.RenameWithoutReplacing(from, to);
  }
}
