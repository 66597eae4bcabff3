#include "temp_folder.h"

#ifndef _WIN32
#include "file_system_probe.h"
#endif

#ifdef _WIN32
#include <windows.h>
#else
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

namespace testing_support {

namespace fs = std::filesystem;

namespace {

// Names in tests are UTF-8. On Windows a path made from a plain string would go through the
// system's 8-bit code page and lose every character outside it; on Linux the bytes are the name.
fs::path PathOf(const std::string& utf8) {
#ifdef _WIN32
  return fs::path(std::u8string(utf8.begin(), utf8.end()));
#else
  return utf8;
#endif
}

std::string NameOf(const fs::path& path) {
#ifdef _WIN32
  // Forward slashes, as on Linux, so that tests can name entries inside folders the same way.
  const std::u8string utf8 = path.generic_u8string();
  return {utf8.begin(), utf8.end()};
#else
  return path.string();
#endif
}

// Length of the valid UTF-8 sequence at the start of `text`, or 0.
std::size_t Utf8SequenceLength(std::string_view text) {
  const auto lead = static_cast<unsigned char>(text[0]);
  const std::size_t length = lead < 0xC2   ? 0
                             : lead < 0xE0 ? 2
                             : lead < 0xF0 ? 3
                             : lead < 0xF5 ? 4
                                           : 0;
  if (length == 0 || text.size() < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) return 0;
  }
  return length;
}

// True if SMB can hold every part of the path `name`: UTF-8, and no control character nor any of
// \:*?"<>|.
bool IsSmbName(std::string_view name) {
  constexpr std::string_view kRefused = "\\:*?\"<>|";
  for (std::size_t i = 0; i < name.size();) {
    const auto byte = static_cast<unsigned char>(name[i]);
    if (byte < 0x20 || kRefused.find(name[i]) != std::string_view::npos) return false;
    const std::size_t length = byte < 0x80 ? 1 : Utf8SequenceLength(name.substr(i));
    if (length == 0) return false;
    i += length;
  }
  return true;
}

// Names are bytes: control bytes and bytes that are not UTF-8 are shown as \xNN, so that a name
// with a newline or a stray byte shows as what it is.
std::string Quoted(std::string_view text) {
  std::string quoted = "\"";
  for (std::size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte >= 0x80) {
      const std::size_t length = Utf8SequenceLength(text.substr(i));
      if (length != 0) {
        quoted.append(text.substr(i, length));
        i += length;
        continue;
      }
    }
    if (byte == '"' || byte == '\\') {
      quoted += '\\';
      quoted += static_cast<char>(byte);
    } else if (byte < 0x20 || byte >= 0x7F) {
      static constexpr std::string_view kDigits = "0123456789abcdef";
      quoted += "\\x";
      quoted += kDigits[byte >> 4];
      quoted += kDigits[byte & 0xF];
    } else {
      quoted += static_cast<char>(byte);
    }
    ++i;
  }
  return quoted + "\"";
}

// Where the folders are made: the same tests can run on another file system (a FUSE mount, say)
// mounted anywhere.
fs::path TestRoot() {
  const char* root = std::getenv("MP3TRANSLIT_TEST_ROOT");
  return root != nullptr && *root != '\0' ? fs::path(root) : fs::temp_directory_path();
}

// The path that names `path` itself on Windows: there a name such as COM1.mp3 or CON.mp3 in an
// ordinary path is the device, and Wine maps COM1 and AUX to a serial port, where looking or
// reading waits for ever; a test whose program wrongly made such a file would hang, not fail.
// The `\\?\` form is taken as it is given.
fs::path ExactPath(const fs::path& path) {
#ifdef _WIN32
  const std::wstring absolute = fs::absolute(path).lexically_normal().make_preferred().wstring();
  if (absolute.starts_with(LR"(\\?\)")) return absolute;
  if (absolute.starts_with(LR"(\\)")) return LR"(\\?\UNC\)" + absolute.substr(2);
  return LR"(\\?\)" + absolute;
#else
  return path;
#endif
}

// `entry`, met by iterating over `folder`, relative to it.
fs::path RelativePath(const fs::path& entry, const fs::path& folder) {
#ifdef _WIN32
  // lexically_relative does not take the `\\?\` form apart; the entry's path begins with the
  // folder's, a separator and the rest.
  return entry.wstring().substr(folder.wstring().size() + 1);
#else
  // Lexical: fs::relative would resolve a symbolic link and give its target's name.
  return entry.lexically_relative(folder);
#endif
}

// A file's whole content, or nothing when opening or reading it failed.
std::optional<std::string> ContentOf(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::string content;
  std::array<char, std::size_t{64} * 1024> block{};
  while (in.read(block.data(), block.size()) || in.gcount() > 0) {
    content.append(block.data(), static_cast<std::size_t>(in.gcount()));
  }
  if (in.bad()) return std::nullopt;
  return content;
}

Tree ReadOnce(const fs::path& folder) {
  Tree tree;
  const fs::path path = ExactPath(folder);
  for (auto it = fs::recursive_directory_iterator(path); it != fs::recursive_directory_iterator();
       ++it) {
    const std::string name = NameOf(RelativePath(it->path(), path));
    const fs::file_status status = it->symlink_status();
    if (fs::is_symlink(status)) {
      tree[name] = {Entry::Kind::kLink, NameOf(fs::read_symlink(it->path()))};
    } else if (fs::is_directory(status)) {
      tree[name] = {Entry::Kind::kFolder, ""};
    } else if (fs::is_regular_file(status)) {
      const std::optional<std::string> content = ContentOf(it->path());
      tree[name] =
          content ? Entry{Entry::Kind::kFile, *content} : Entry{Entry::Kind::kUnreadable, ""};
    } else {
      tree[name] = {Entry::Kind::kOther, ""};
    }
  }
  return tree;
}

// A file system served through libfuse's high-level interface (bindfs, unionfs-fuse, exfat-fuse)
// keeps a file removed while still open under a name .fuse_hiddenNNNN, and drops that name only
// when the kernel's release of the last descriptor reaches it: a moment after the program that
// held the file closed it or ended.
bool HoldsFuseHiddenName(const Tree& tree) {
  return std::any_of(tree.begin(), tree.end(), [](const auto& item) {
    return fs::path(item.first).filename().string().starts_with(".fuse_hidden");
  });
}

// rclone with --vfs-cache-mode writes answers EIO for a file inside a folder renamed (by any
// program, mv too) while the file still waits in its cache to be written out, until it has been
// written out, after its --vfs-write-back delay (5 s by default).
bool HoldsUnreadableFile(const Tree& tree) {
  return std::any_of(tree.begin(), tree.end(),
                     [](const auto& item) { return item.second.kind == Entry::Kind::kUnreadable; });
}

#ifndef _WIN32
// Where the file system itself leaves the empty folder that a folder was renamed onto beside it
// (sshfs -o workaround=rename against a server without posix-rename, for mv as for the program),
// that empty folder is taken out of the picture, and nothing else: only an empty folder named as
// a folder of the tree followed by 8 digits. Asked of the file system once, in the first folder
// read.
Tree WithoutFoldersLeftBeside(Tree tree, const fs::path& folder) {
  static const bool leaves_them = LeavesRenamedOntoFolderBeside(folder);
  if (!leaves_them) return tree;
  const auto is_empty_folder = [&](const Tree::value_type& item) {
    const std::string inside = item.first + "/";
    const auto child = tree.lower_bound(inside);
    return item.second.kind == Entry::Kind::kFolder &&
           (child == tree.end() || !child->first.starts_with(inside));
  };
  for (auto item = tree.begin(); item != tree.end();) {
    const fs::path path(item->first);
    const std::string name = path.filename().string();
    const std::string original = name.size() > 8 ? name.substr(0, name.size() - 8) : "";
    const bool left_beside = !original.empty() && IsNameMovedAsideFrom(name, original) &&
                             is_empty_folder(*item) &&
                             tree.contains((path.parent_path() / original).string());
    item = left_beside ? tree.erase(item) : std::next(item);
  }
  return tree;
}
#endif

}  // namespace

Entry File(const std::string& content) { return {Entry::Kind::kFile, content}; }
Entry Folder() { return {Entry::Kind::kFolder, ""}; }
Entry Link(const std::string& target) { return {Entry::Kind::kLink, target}; }
Entry Fifo() { return {Entry::Kind::kOther, ""}; }

std::string Describe(const Tree& tree) {
  std::ostringstream out;
  for (const auto& [name, entry] : tree) {
    static constexpr auto kKinds =
        std::to_array<const char*>({"file", "folder", "link", "other", "unreadable file"});
    out << "  " << kKinds[static_cast<std::size_t>(entry.kind)] << " " << Quoted(name);
    if (!entry.data.empty()) out << " = " << Quoted(entry.data);
    out << "\n";
  }
  return out.str();
}

Tree WithRenames(Tree tree, const Renames& renames) {
  for (const auto& [from, to] : renames) {
    Tree moved;
    for (auto& [path, entry] : tree) {
      if (path == from || path.starts_with(from + "/")) {
        moved[to + path.substr(from.size())] = std::move(entry);
      } else {
        moved[path] = std::move(entry);
      }
    }
    tree = std::move(moved);
  }
  return tree;
}

FolderCase Unchanged(const char* name, const Tree& tree) { return {name, tree, tree}; }

void PrintTo(const FolderCase& folder_case, std::ostream* out) { *out << folder_case.name; }

TempFolder::TempFolder() {
#ifdef _WIN32
  // No mkdtemp here; create_directory fails on a name that is taken, so retrying is as safe.
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const fs::path candidate = TestRoot() / ("mp3translit-test-" + std::to_string(random()));
    if (fs::create_directory(candidate)) {
      path_ = candidate;
      return;
    }
  }
  throw std::runtime_error("cannot create a temporary folder");
#else
  std::string pattern = (TestRoot() / "mp3translit-test-XXXXXX").string();
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (::mkdtemp(buffer.data()) == nullptr) {
    throw std::system_error(errno, std::generic_category(), "mkdtemp " + pattern);
  }
  path_ = buffer.data();
#endif
}

TempFolder::~TempFolder() {
  std::error_code ignored;
  const fs::path path = ExactPath(path_);
  // Tests may leave folders without permissions; give them back so everything can be removed.
  // Each folder gets them before the iteration enters it.
  fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ignored);
  for (auto it = fs::recursive_directory_iterator(path, ignored);
       it != fs::recursive_directory_iterator(); it.increment(ignored)) {
    if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    }
  }
  fs::remove_all(path, ignored);
}

void TempFolder::AddFile(const std::string& name, const std::string& content) const {
  std::ofstream out(path_ / PathOf(name), std::ios::binary);
  // The file system's reason, for a test that skips where it cannot hold a name.
  if (!out.is_open())
    throw std::system_error(errno, std::generic_category(), "cannot create " + name);
  out << content;
  if (!out) throw std::runtime_error("cannot write " + name);
}

void TempFolder::AddFolder(const std::string& name) const {
  fs::create_directory(path_ / PathOf(name));
}

void TempFolder::AddFifo(const std::string& name) const {
#ifdef _WIN32
  throw std::runtime_error("no named pipes in folders on Windows: " + name);
#else
  if (::mkfifo((path_ / name).c_str(), 0644) != 0) {
    throw std::system_error(errno, std::generic_category(), "mkfifo " + name);
  }
#endif
}

void TempFolder::AddLink(const std::string& name, const std::string& target) const {
  fs::create_symlink(PathOf(target), path_ / PathOf(name));
}

std::string TempFolder::Make(const Tree& tree) const {
  // smbnetfs answers a name that SMB cannot hold (one that is not UTF-8, or holds a control
  // character or one of \:*?"<>|) with EIO, and from then on every call on the whole mount: where
  // test-net.sh says so, such a tree is not made at all.
  const char* smb_only = std::getenv("MP3TRANSLIT_TEST_SMB_NAMES_ONLY");
  for (const auto& [name, entry] : tree) {
    if (smb_only != nullptr && *smb_only != '\0' && !IsSmbName(name)) {
      return "this file system cannot hold names that SMB cannot hold "
             "(MP3TRANSLIT_TEST_SMB_NAMES_ONLY), such as\n" +
             Describe(Tree{{name, entry}});
    }
  }
  // A map holds a folder before the entries inside it.
  for (const auto& [name, entry] : tree) {
    try {
      switch (entry.kind) {
        case Entry::Kind::kFile:
          AddFile(name, entry.data);
          break;
        case Entry::Kind::kFolder:
          AddFolder(name);
          break;
        case Entry::Kind::kLink:
          AddLink(name, entry.data);
          break;
        case Entry::Kind::kOther:
          AddFifo(name);
          break;
        case Entry::Kind::kUnreadable:
          throw std::invalid_argument("an unreadable file cannot be made");
      }
    } catch (const std::exception& failure) {
      return "this file system cannot hold\n" + Describe(Tree{{name, entry}}) + failure.what();
    }
  }
  Tree made;
  try {
    made = Read();
  } catch (const std::exception& failure) {
    // sshfs refuses to read a symbolic link whose target begins with "/" or "..", EPERM.
    return "this file system cannot show what was made of\n" + Describe(tree) + failure.what();
  }
  if (made == tree) return "";
  return "this file system does not keep entries as they were made; it holds\n" + Describe(made) +
         "where these were made:\n" + Describe(tree);
}

Tree TempFolder::Read() const {
  // Such a name or file is waited out for a while, never passed over: one that stays is in the
  // tree as it is.
  Tree tree = ReadOnce(path_);
  for (int waited_ms = 0; HoldsFuseHiddenName(tree) && waited_ms < 5000; waited_ms += 10) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    tree = ReadOnce(path_);
  }
  for (int waited_ms = 0; HoldsUnreadableFile(tree) && waited_ms < 30000; waited_ms += 100) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    tree = ReadOnce(path_);
  }
#ifdef _WIN32
  return tree;
#else
  return WithoutFoldersLeftBeside(std::move(tree), path_);
#endif
}

std::vector<std::string> TempFolder::ListingOrder() const {
  std::vector<std::string> names;
#ifdef _WIN32
  WIN32_FIND_DATAW entry{};
  const HANDLE search = ::FindFirstFileExW((path_ / L"*").c_str(), FindExInfoBasic, &entry,
                                           FindExSearchNameMatch, nullptr, 0);
  if (search == INVALID_HANDLE_VALUE) return names;
  do {
    const std::string name = NameOf(fs::path(entry.cFileName));
    if (name != "." && name != "..") names.push_back(name);
  } while (::FindNextFileW(search, &entry) != FALSE);
  ::FindClose(search);
#else
  DIR* listing = ::opendir(path_.c_str());
  if (listing == nullptr) return names;
  while (const dirent* entry = ::readdir(listing)) {
    const std::string name = static_cast<const char*>(entry->d_name);
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(listing);
#endif
  return names;
}

WorkingFolderScope::WorkingFolderScope(const std::filesystem::path& folder)
    : previous_(fs::current_path()) {
  fs::current_path(folder);
}

WorkingFolderScope::~WorkingFolderScope() {
  std::error_code ignored;
  fs::current_path(previous_, ignored);
}

}  // namespace testing_support
