#pragma once

#include <cstddef>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <string_view>
#include <vector>

// An ordered list of names that only grows: appending puts a name at the end, repeated names
// stay. The names lie end to end, each behind its length, in blocks that are filled and never
// moved: freeing each name on its own at the end would cost a tenth of a run over a large
// folder, and one block that grows by copying would hold up to twice the names at its peak and
// touch every page of them again at each copy.
class NameList {
 public:
  // Reads the names in list order.
  class Iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = std::string_view;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = std::string_view;

    Iterator() = default;
    // The name here, valid as long as the list.
    std::string_view operator*() const;
    Iterator& operator++();
    // A plain copy, as the standard library's iterators give: a const one could not be moved.
    Iterator operator++(int);  // NOLINT(cert-dcl21-cpp)
    bool operator==(const Iterator& other) const = default;

   private:
    friend class NameList;
    Iterator(const NameList* list, std::size_t block, std::size_t offset)
        : list_(list), block_(block), offset_(offset) {}
    const NameList* list_ = nullptr;
    std::size_t block_ = 0;
    std::size_t offset_ = 0;
  };

  NameList() = default;
  // A list holding `names` in order.
  NameList(std::initializer_list<std::string_view> names);

  // Adds `name` at the end; allocates through operator new, a block at a time, where the blocks
  // kept by Clear are full.
  void Append(std::string_view name);
  // Empties the list, keeping its blocks for the names appended next.
  void Clear();
  // How many names the list holds.
  [[nodiscard]] std::size_t Size() const;
  // The length of the longest name held, 0 for an empty list.
  [[nodiscard]] std::size_t LongestSize() const;
  [[nodiscard]] Iterator begin() const;
  [[nodiscard]] Iterator end() const;

 private:
  struct Block {
    std::unique_ptr<char[]> bytes;  // NOLINT(*-avoid-c-arrays): filled by hand, never zeroed
    std::size_t capacity = 0;
    std::size_t used = 0;
  };
  std::vector<Block> blocks_;
  std::size_t blocks_in_use_ = 0;  // the rest are kept empty, from before a Clear
  std::size_t size_ = 0;
  std::size_t longest_ = 0;
};
