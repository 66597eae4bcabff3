// Renames side by side where every call waits on a server. A rename there costs several round
// trips (the claim, its checks, the step), each spent waiting; requests from several threads are
// answered concurrently by sshfs, smbnetfs, rclone, GVFS, and the kernel's SMB and NFS clients.
//
// Side by side changes no check: each rename is made by FolderRenames::RenameWithoutReplacing,
// whole, on one thread. What it cannot change is who gets a Latin name that two entries want,
// which the listing's order decides: such pairs go to one thread, in that order, so that the
// first listed still finds the name free and the later one finds it taken by it. Which pairs
// those are is decided from the names alone, before any of the batch's renames, and more widely
// than any file system takes two names for one (below). The thread that hands out a batch holds
// the signals that end the program and waits for the whole batch, and the helpers hold them for
// good, so that a signal acts only between two batches, when nothing is under way.

#include "rename_pool.h"

#include <array>
#include <cstdint>
#include <mutex>
#include <string_view>
#include <system_error>

#include "calls.h"

namespace platform::linux_rename {
namespace {

constexpr auto kFuseMagic = 0x65735546UL;
constexpr auto kCifsMagic = 0xFF534D42UL;
constexpr auto kSmb2Magic = 0xFE534D42UL;
constexpr auto kSmbMagic = 0x517BUL;
constexpr auto kNfsMagic = 0x6969UL;

// A number that two names get alike wherever a file system could take them for one name, or
// where one could be the other's moved-aside form: letter case (ASCII; any byte beyond ASCII,
// whose case Samba also folds, is left out), and the digits at the end, which sshfs
// -o workaround=rename appends to a name it moves aside, and which RenameOntoPlaceholder's clean
// up looks for. Names that merely get alike numbers only lose being renamed side by side.
std::uint64_t GroupOf(std::string_view name) {
  std::size_t end = name.size();
  while (end > 0) {
    const auto c = static_cast<unsigned char>(name[end - 1]);
    if (c < 0x80 && (c < '0' || c > '9')) break;
    --end;
  }
  std::uint64_t hash = 14695981039346656037ULL;  // FNV-1a
  for (const char c : name.substr(0, end)) {
    auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x80) continue;
    if (byte >= 'A' && byte <= 'Z') byte = static_cast<unsigned char>(byte - 'A' + 'a');
    hash = (hash ^ byte) * 1099511628211ULL;
  }
  return hash;
}

}  // namespace

bool WaitsOnServer(int folder) {
  unsigned long magic = 0;
  if (linux_calls::FileSystemType(folder, magic) != linux_calls::Answer::kDone) return false;
  return magic == kFuseMagic || magic == kCifsMagic || magic == kSmb2Magic || magic == kSmbMagic ||
         magic == kNfsMagic;
}

RenamePool::RenamePool(int folder) : folder_(folder) {}

std::unique_ptr<RenamePool> RenamePool::Start(int folder, std::size_t threads) {
  std::unique_ptr<RenamePool> pool(new RenamePool(folder));
  pool->learners_ = std::make_unique<FolderRenames[]>(threads);  // NOLINT(*-avoid-c-arrays)
  pool->threads_.reserve(threads);
  // Started with the signals held, so that a thread cannot take one before it holds them itself.
  linux_calls::TerminationSignals starting;
  starting.HoldForNextRename();
  try {
    for (std::size_t i = 0; i < threads; ++i) {
      FolderRenames& learner = pool->learners_[i];
      pool->threads_.emplace_back([&pool = *pool, &learner] { pool.Work(learner); });
    }
  } catch (const std::system_error&) {
    // No more threads for this process (EAGAIN): the ones started are stopped again.
    return nullptr;
  }
  return pool;
}

RenamePool::~RenamePool() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  work_given_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

void RenamePool::LearnFrom(const FolderRenames& learned) {
  for (std::size_t i = 0; i < threads_.size(); ++i) learners_[i].LearnFrom(learned);
}

void RenamePool::Work(FolderRenames& learner) {
  linux_calls::TerminationSignals::HoldForGood();
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    work_given_.wait(lock, [this] { return stopping_ || next_chain_ < chains_; });
    if (stopping_) return;
    const std::size_t first = chain_starts_[next_chain_++];
    lock.unlock();
    for (std::size_t k = first; k < from_.size(); k = next_in_chain_[k]) {
      outcomes_[k] = learner.RenameWithoutReplacing(folder_, from_[k], to_[k]);
    }
    lock.lock();
    if (--chains_left_ == 0) work_done_.notify_one();
  }
}

// Two pairs are chained where the new names group alike, or the new name of one and the old
// name of the other: an entry must not be renamed onto a name before the entry bearing it has
// left it. Everything chained to a pair, directly or through others, follows it on its chain.
void RenamePool::Chain(std::size_t pairs) {
  std::array<std::uint64_t, Folder::kRenamesPerBatch> new_groups{};
  std::array<std::uint64_t, Folder::kRenamesPerBatch> old_groups{};
  std::array<std::size_t, Folder::kRenamesPerBatch> root{};
  std::array<std::size_t, Folder::kRenamesPerBatch> last_of_root{};
  const auto find = [&root](std::size_t k) {
    while (root[k] != k) k = root[k] = root[root[k]];
    return k;
  };
  for (std::size_t k = 0; k < pairs; ++k) {
    new_groups[k] = GroupOf(to_[k]);
    old_groups[k] = GroupOf(from_[k]);
    root[k] = k;
    for (std::size_t j = 0; j < k; ++j) {
      if (new_groups[j] != new_groups[k] && new_groups[j] != old_groups[k] &&
          old_groups[j] != new_groups[k]) {
        continue;
      }
      const std::size_t a = find(j);
      const std::size_t b = find(k);
      // The smaller place stays the root, so that a chain's root is its first pair.
      if (a < b) root[b] = a;
      if (b < a) root[a] = b;
    }
  }
  chains_ = 0;
  for (std::size_t k = 0; k < pairs; ++k) {
    next_in_chain_[k] = pairs;
    const std::size_t r = find(k);
    if (r == k) {
      chain_starts_[chains_++] = k;
    } else {
      next_in_chain_[last_of_root[r]] = k;
    }
    last_of_root[r] = k;
  }
}

void RenamePool::RenameAll(std::span<const std::string> from, std::span<const std::string> to,
                           std::span<RenameOutcome> outcomes) {
  if (from.empty()) return;
  std::unique_lock<std::mutex> lock(mutex_);
  from_ = from;
  to_ = to;
  outcomes_ = outcomes;
  Chain(from.size());
  next_chain_ = 0;
  chains_left_ = chains_;
  work_given_.notify_all();
  work_done_.wait(lock, [this] { return chains_left_ == 0; });
}

}  // namespace platform::linux_rename
