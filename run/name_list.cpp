#include "name_list.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace {

// Large enough that the blocks are few (a million names need a few hundred), small enough that
// the last one, partly filled, costs nothing worth counting; only the pages written are ever
// touched.
constexpr std::size_t kBlockSize = std::size_t{256} * 1024;
// The first blocks are smaller, each twice the last: an album's names take a kilobyte or two,
// and a block of 256 KiB is one the C library maps from the system on its own and unmaps again
// at its free, which costs a run over an album more than its names.
constexpr std::size_t kFirstBlockSize = std::size_t{4} * 1024;

// Each name is stored behind its length, so that the names need no table of positions. Four
// bytes: a name is at most a few kilobytes, its Latin form included.
using Length = std::uint32_t;
constexpr std::size_t kLengthSize = sizeof(Length);

std::size_t LengthAt(const char* record) {
  Length length = 0;
  std::memcpy(&length, record, kLengthSize);
  return length;
}

}  // namespace

NameList::NameList(std::initializer_list<std::string_view> names) {
  for (const std::string_view name : names) Append(name);
}

void NameList::Append(std::string_view name) {
  const std::size_t record = kLengthSize + name.size();
  if (blocks_in_use_ == 0 ||
      blocks_[blocks_in_use_ - 1].capacity - blocks_[blocks_in_use_ - 1].used < record) {
    if (blocks_in_use_ == blocks_.size() || blocks_[blocks_in_use_].capacity < record) {
      const std::size_t grown =
          blocks_in_use_ == 0 ? kFirstBlockSize
                              : std::min(kBlockSize, 2 * blocks_[blocks_in_use_ - 1].capacity);
      const std::size_t capacity = std::max(grown, record);
      // Left uninitialised: zeroing would touch every page of the block before a name is in it.
      blocks_.insert(
          blocks_.begin() + static_cast<std::ptrdiff_t>(blocks_in_use_),
          {std::make_unique_for_overwrite<char[]>(capacity), capacity, 0});  // NOLINT(*-c-arrays)
    }
    blocks_[blocks_in_use_].used = 0;
    ++blocks_in_use_;
  }
  Block& block = blocks_[blocks_in_use_ - 1];
  char* const at = block.bytes.get() + block.used;
  const auto length = static_cast<Length>(name.size());
  std::memcpy(at, &length, kLengthSize);
  std::copy(name.begin(), name.end(), at + kLengthSize);
  block.used += record;
  ++size_;
  longest_ = std::max(longest_, name.size());
}

void NameList::Clear() {
  blocks_in_use_ = 0;
  size_ = 0;
  longest_ = 0;
}

std::size_t NameList::Size() const { return size_; }

std::size_t NameList::LongestSize() const { return longest_; }

NameList::Iterator NameList::begin() const { return {this, 0, 0}; }

NameList::Iterator NameList::end() const { return {this, blocks_in_use_, 0}; }

std::string_view NameList::Iterator::operator*() const {
  const char* const record = list_->blocks_[block_].bytes.get() + offset_;
  return {record + kLengthSize, LengthAt(record)};
}

NameList::Iterator& NameList::Iterator::operator++() {
  const Block& block = list_->blocks_[block_];
  offset_ += kLengthSize + LengthAt(block.bytes.get() + offset_);
  if (offset_ == block.used) {
    ++block_;
    offset_ = 0;
  }
  return *this;
}

NameList::Iterator NameList::Iterator::operator++(int) {  // NOLINT(cert-dcl21-cpp)
  Iterator before = *this;
  ++*this;
  return before;
}
