#include "deep_folder.h"

#include <algorithm>

namespace testing_support {

std::string MakeDeepFolder(const TempFolder& folder, std::size_t units) {
  // Parts of 50 characters, the last one shorter, each made before the next one inside it.
  constexpr std::size_t kPart = 50;
  std::string name;
  std::size_t length = folder.path().native().size();
  while (length < units) {
    const std::size_t part = std::max<std::size_t>(1, std::min(kPart, units - length - 1));
    if (!name.empty()) name += '/';
    name += std::string(part, 'd');
    folder.AddFolder(name);
    length += 1 + part;
  }
  return name;
}

}  // namespace testing_support
