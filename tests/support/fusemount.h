#pragma once
// A FUSE file system served by a program of its own for the length of a test: the failing
// stand-in of tests/support/faultyfs.c, or fusefat over a FAT image. Needs root and /dev/fuse;
// Mounted() is false (and tests skip) where either is missing.
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/testenv.h"

namespace testenv {

class FuseMount {
 public:
  // Runs argv (its last argument is the mount point) until the mount point shows another
  // file system, for at most 20 s.
  explicit FuseMount(std::vector<std::string> argv) : point_(argv.back()) {
    struct stat before;
    if (::access("/dev/fuse", R_OK | W_OK) != 0 || ::access(argv[0].c_str(), X_OK) != 0 ||
        ::stat(point_.c_str(), &before) != 0)
      return;
    pid_ = ::fork();
    if (pid_ == 0) {
      std::vector<char*> args;
      for (std::string& a : argv) args.push_back(a.data());
      args.push_back(nullptr);
      ::execv(args[0], args.data());
      ::_exit(127);
    }
    if (pid_ < 0) return;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline && !hasEnded(pid_)) {
      struct stat now;
      if (::stat(point_.c_str(), &now) == 0 && now.st_dev != before.st_dev) {
        mounted_ = true;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  ~FuseMount() {
    if (pid_ <= 0) return;
    if (mounted_) ::umount2(point_.c_str(), MNT_DETACH);
    // The server ends once unmounted; one that does not is ended.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!hasEnded(pid_) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!hasEnded(pid_)) ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  FuseMount(const FuseMount&) = delete;
  FuseMount& operator=(const FuseMount&) = delete;

  bool Mounted() const { return mounted_; }

 private:
  std::string point_;
  pid_t pid_ = -1;
  bool mounted_ = false;
};

// The failing stand-in over `root`, at `point`.
inline std::vector<std::string> FaultyFsCommand(const std::string& root, const std::string& point) {
  return {std::string(QUILLOMET_BINARY_DIR) + "/bin/faultyfs", root, point};
}

// A FAT image of `megabytes` made with mkfs.vfat, served by fusefat at `point` (a command
// that cannot start when the tools are missing).
inline std::vector<std::string> FatCommand(const std::string& image, const std::string& point, int megabytes = 8) {
  const std::string make = "truncate -s " + std::to_string(megabytes) + "M '" + image + "' && mkfs.vfat '" + image +
                           "' >/dev/null 2>&1";
  if (std::system(make.c_str()) != 0) return {"/nonexistent"};
  return {"/usr/bin/fusefat", "-f", "-o", "rw+", image, point};
}

}  // namespace testenv
