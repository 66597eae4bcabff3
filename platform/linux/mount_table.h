#pragma once

namespace platform::linux_mounts {

// The clients whose ways cannot be found out by trying them without risking an entry.
enum class MountType { kOther, kRclone, kSshfs, kSmbnetfs, kGvfs, kKernelSmb };

// Which of those clients, if any, shows the folder open on `folder`, as the kernel's table of
// mounts says; kOther where the table cannot be read. Allocates nothing.
MountType MountTypeOf(int folder);

}  // namespace platform::linux_mounts
