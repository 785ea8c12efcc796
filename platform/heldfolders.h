#pragma once
// Folders held open from a root down to the one being walked, each opened relative to its
// parent without following a link, so that nothing outside the root is reached even when a
// folder is swapped for a link meanwhile.
#include <sys/stat.h>

#include <cstddef>
#include <string>
#include <vector>

namespace platform {

// Opens the folder `rel` ("a/b/c", "" for `base` itself) below the open folder `base`, one name
// at a time, never through a link; a new descriptor, or -1 with errno.
int OpenFolderBelow(int base, const std::string& rel);

class HeldFolders {
 public:
  // At most `held` descriptors stay open besides the root's: a folder closed to spare them is
  // opened again when the walk comes back to it, and must then be the folder it was.
  explicit HeldFolders(std::size_t held = 64) : held_(held < 1 ? 1 : held) {}
  ~HeldFolders() { Close(); }
  HeldFolders(const HeldFolders&) = delete;
  HeldFolders& operator=(const HeldFolders&) = delete;

  // Opens the root as named (a link that names the root is followed); 0 or errno.
  int OpenRoot(const std::string& path);
  // Opens `name` inside the deepest folder, which it becomes; 0 or errno (ENOTDIR for a link).
  int Enter(const std::string& name);
  // Closes the deepest folder: its parent is the deepest again.
  void Leave();
  // The deepest folder, opened again if it was closed; -1 with errno (ENOENT when another
  // folder has taken its place).
  int Fd();
  // The deepest folder as it was when entered.
  const struct stat& Stat() const { return levels_.back().st; }
  // Folders entered below the root.
  std::size_t Depth() const { return levels_.empty() ? 0 : levels_.size() - 1; }
  void Close();

 private:
  struct Level {
    std::string name;
    int fd = -1;
    struct stat st {};
  };
  std::vector<Level> levels_;
  std::size_t held_;
  std::size_t firstOpen_ = 1;  // levels below the root from here down are open
};

}  // namespace platform
