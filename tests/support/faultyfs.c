// A FUSE stand-in for a failing source: shows the folder ROOT at MOUNTPOINT, read-only, and
// fails on chosen names. A look-up of any entry whose name begins with "eio-lookup" fails with
// EIO; a read of any file whose name begins with "eio-read" fails with EIO.
// usage: faultyfs ROOT MOUNTPOINT   (stays in the foreground until unmounted)
#define FUSE_USE_VERSION 31
#include <fuse.h>

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static int rootFd = -1;

static const char* Rel(const char* path) { return path[1] ? path + 1 : "."; }

static int Faulty(const char* path, const char* prefix) {
  const char* base = strrchr(path, '/');
  base = base ? base + 1 : path;
  return strncmp(base, prefix, strlen(prefix)) == 0;
}

static int GetAttr(const char* path, struct stat* st, struct fuse_file_info* fi) {
  (void)fi;
  if (Faulty(path, "eio-lookup")) return -EIO;
  return fstatat(rootFd, Rel(path), st, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : -errno;
}

static int ReadLink(const char* path, char* buf, size_t size) {
  const ssize_t n = readlinkat(rootFd, Rel(path), buf, size - 1);
  if (n < 0) return -errno;
  buf[n] = 0;
  return 0;
}

static int ReadDir(const char* path, void* buf, fuse_fill_dir_t fill, off_t offset, struct fuse_file_info* fi,
                   enum fuse_readdir_flags flags) {
  (void)offset, (void)fi, (void)flags;
  const int fd = openat(rootFd, Rel(path), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return -errno;
  DIR* dir = fdopendir(fd);
  if (!dir) {
    close(fd);
    return -EIO;
  }
  for (struct dirent* e; (e = readdir(dir));) {
    struct stat st;
    memset(&st, 0, sizeof st);
    st.st_ino = e->d_ino;
    st.st_mode = DTTOIF(e->d_type);
    fill(buf, e->d_name, &st, 0, 0);
  }
  closedir(dir);
  return 0;
}

static int Open(const char* path, struct fuse_file_info* fi) {
  if ((fi->flags & O_ACCMODE) != O_RDONLY) return -EROFS;
  const int fd = openat(rootFd, Rel(path), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return -errno;
  fi->fh = (uint64_t)fd;
  return 0;
}

static int Read(const char* path, char* buf, size_t size, off_t offset, struct fuse_file_info* fi) {
  if (Faulty(path, "eio-read")) return -EIO;
  const ssize_t n = pread((int)fi->fh, buf, size, offset);
  return n < 0 ? -errno : (int)n;
}

static int Release(const char* path, struct fuse_file_info* fi) {
  (void)path;
  close((int)fi->fh);
  return 0;
}

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: faultyfs ROOT MOUNTPOINT\n");
    return 2;
  }
  rootFd = open(argv[1], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (rootFd < 0) {
    perror(argv[1]);
    return 2;
  }
  static const struct fuse_operations ops = {
      .getattr = GetAttr, .readlink = ReadLink, .open = Open, .read = Read, .release = Release, .readdir = ReadDir};
  char* args[] = {argv[0], "-f", "-s", "-o", "ro,attr_timeout=0,entry_timeout=0,negative_timeout=0", argv[2], NULL};
  return fuse_main(6, args, &ops, NULL);
}
