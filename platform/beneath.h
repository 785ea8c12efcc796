#pragma once
// Names resolved below a folder held open, never through a link and never above it.
#include <string_view>
#include <sys/types.h>

namespace platform {

// Opens name (relative, "/" separators) below the folder root with flags (and mode when it is
// created); O_CLOEXEC is added. No component may be a link, "..", or absolute: a link in the way
// gives ELOOP, a name leaving root EXDEV. An empty name is root itself. -1 with errno on failure.
// The kernel resolves the name in one call where it can; else (an old kernel, a sandbox) one
// component at a time with O_NOFOLLOW.
int OpenBeneath(int root, std::string_view name, int flags, mode_t mode = 0);

// Opens the folder name below root (O_PATH), making it and its missing parents with mkdirat one
// component at a time, links refused as above. made: the last folder was created by this call.
// -1 with errno on failure; errno ELOOP when a link is in the way, ENOTDIR for a file.
int MakeDirsBeneath(int root, std::string_view name, mode_t mode, bool* made = nullptr);

// The component-at-a-time walk for every call, as on a kernel without the one-call resolution
// (for tests); returns the previous setting.
bool ForceBeneathFallback(bool force);

// The component of name where a link stands below root ("a/b" for "a/b/c" when b is a link);
// empty when none is found.
std::string_view LinkInTheWay(int root, std::string_view name);

}  // namespace platform
