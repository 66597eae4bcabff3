#pragma once

#include <array>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "platform.h"
#include "rename_strategy.h"

namespace platform::linux_rename {

// True where every call on `folder` waits for a server to answer (FUSE, SMB and NFS as the
// kernel mounts them): there renames made side by side take little longer than one. Allocates
// nothing.
bool WaitsOnServer(int folder);

// Threads that rename in one folder side by side, each with its own FolderRenames, so that what
// one finds out about the folder's file system is never shared with another while it renames.
// Made before the folder's first rename; between batches the threads wait and rename nothing.
class RenamePool {
 public:
  // Starts `threads` threads for the renames in `folder`; nullptr where the system would not
  // start them (the renames then go one after another).
  static std::unique_ptr<RenamePool> Start(int folder, std::size_t threads);
  // Stops the threads, once they have nothing under way.
  ~RenamePool();
  RenamePool(const RenamePool&) = delete;
  RenamePool& operator=(const RenamePool&) = delete;
  RenamePool(RenamePool&&) = delete;
  RenamePool& operator=(RenamePool&&) = delete;

  // Has every thread start from what `learned` found out (FolderRenames::LearnFrom).
  void LearnFrom(const FolderRenames& learned);

  // Renames each entry from[i] to to[i] (at most Folder::kRenamesPerBatch pairs) as
  // FolderRenames::RenameWithoutReplacing does, setting outcomes[i], and returns once all have
  // ended. Pairs whose names the file system could take for one another's (see SameNames) go to
  // one thread, in their order; the others to whichever thread is free.
  void RenameAll(std::span<const std::string> from, std::span<const std::string> to,
                 std::span<RenameOutcome> outcomes);

 private:
  explicit RenamePool(int folder);
  void Work(FolderRenames& learner);
  // Sets the chains of the batch of `pairs` pairs in from_ and to_.
  void Chain(std::size_t pairs);

  int folder_;
  std::unique_ptr<FolderRenames[]> learners_;  // NOLINT(*-avoid-c-arrays): FolderRenames stays put
  std::vector<std::thread> threads_;
  std::mutex mutex_;
  std::condition_variable work_given_;
  std::condition_variable work_done_;
  // The batch under way: its pairs, the first pair of each chain in order, and after each pair
  // the next of its chain (or the batch's size).
  std::span<const std::string> from_;
  std::span<const std::string> to_;
  std::span<RenameOutcome> outcomes_;
  std::array<std::size_t, Folder::kRenamesPerBatch> chain_starts_{};
  std::array<std::size_t, Folder::kRenamesPerBatch> next_in_chain_{};
  std::size_t chains_ = 0;
  std::size_t next_chain_ = 0;
  std::size_t chains_left_ = 0;
  bool stopping_ = false;
};

}  // namespace platform::linux_rename
