#pragma once
// The read-only attribute of a file: read-only is a file without its owner-write bit.
#include <string>

namespace platform {

enum class ReadOnlyClear {
  Cleared,      // the owner-write bit was given back
  NotReadOnly,  // the file already had it: nothing written
  NotAFile,     // a link, a folder or anything else than a regular file: left alone
  Failed,       // missing, or the mode could not be read or written (errno tells)
};

// Gives the owner-write bit back to the regular file that `path` names. The last name of the
// path is never followed: a link there is left alone, and the mode is written on the very
// file whose type was checked.
ReadOnlyClear ClearReadOnly(const std::string& path);

}  // namespace platform
