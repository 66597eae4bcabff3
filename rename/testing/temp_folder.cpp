/*
 * Makes a real folder on disk for a test to fill, reads its contents back as a Tree that Describe
 * can print, and removes it when the TempFolder ends. Adding and reading work under path_, which
 * the constructor sets. WorkingFolderScope stands apart: it switches the whole process's current
 * folder for its own lifetime.
 */
#include "temp_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace testing_support {

namespace fs = std::filesystem;

std::string Describe(const Tree& tree) {
  std::ostringstream out;
  for (const auto& [name, entry] : tree) {
    // Indexed by the number of the entry's kind, so the words must keep the order of Entry::Kind.
    static constexpr const char* kKinds[] = {"file", "folder", "link", "other"};
    out << "  " << kKinds[static_cast<int>(entry.kind)] << " \"" << name << "\"";
    if (!entry.data.empty()) out << " = \"" << entry.data << "\"";
    out << "\n";
  }
  return out.str();
}

TempFolder::TempFolder() {
  std::string pattern = (fs::temp_directory_path() / "mp3translit-test-XXXXXX").string();
  // mkdtemp writes the name it picked over the X's, so it needs a writable copy that ends in a
  // null.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (::mkdtemp(buffer.data()) == nullptr) {
    throw std::system_error(errno, std::generic_category(), "mkdtemp");
  }
  path_ = buffer.data();
}

TempFolder::~TempFolder() {
  std::error_code ignored;
  // Tests may leave folders without permissions; give them back so everything can be removed.
  // Each folder gets them before the iteration enters it.
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
  for (auto it = fs::recursive_directory_iterator(path_, ignored);
       it != fs::recursive_directory_iterator(); it.increment(ignored)) {
    // Both is_directory and permissions follow links, so without the second test a link could
    // change the mode of a folder outside this one.
    if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    }
  }
  fs::remove_all(path_, ignored);
}

void TempFolder::AddFile(const std::string& name, const std::string& content) const {
  std::ofstream out(path_ / name, std::ios::binary);
  out << content;
  if (!out) throw std::runtime_error("cannot write " + name);
}

void TempFolder::AddFolder(const std::string& name) const { fs::create_directory(path_ / name); }

void TempFolder::AddLink(const std::string& name, const std::string& target) const {
  // The target is stored as given, not joined to path_, so it may be relative or lead nowhere.
  fs::create_symlink(target, path_ / name);
}

Tree TempFolder::Read() const {
  Tree tree;
  for (auto it = fs::recursive_directory_iterator(path_); it != fs::recursive_directory_iterator();
       ++it) {
    const std::string name = fs::relative(it->path(), path_).string();
    const fs::file_status status = it->symlink_status();
    if (fs::is_symlink(status)) {
      tree[name] = {Entry::Kind::kLink, fs::read_symlink(it->path()).string()};
    } else if (fs::is_directory(status)) {
      tree[name] = {Entry::Kind::kFolder, ""};
    } else if (fs::is_regular_file(status)) {
      std::ifstream in(it->path(), std::ios::binary);
      std::ostringstream content;
      // An empty file inserts nothing and sets the stream's failbit, but str() still gives the
      // empty content.
      content << in.rdbuf();
      tree[name] = {Entry::Kind::kFile, content.str()};
    } else {
      tree[name] = {Entry::Kind::kOther, ""};
    }
  }
  return tree;
}

WorkingFolderScope::WorkingFolderScope(const std::filesystem::path& folder)
    : previous_(fs::current_path()) {
  // If this throws, the destructor never runs, and the current folder is still the previous one.
  fs::current_path(folder);
}

WorkingFolderScope::~WorkingFolderScope() {
  std::error_code ignored;
  fs::current_path(previous_, ignored);
}

}  // namespace testing_support
