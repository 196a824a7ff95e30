#pragma once
// Where a diskette's file lies, taken once when it goes into its drive: the
// directory of the file its name leads to (symbolic links followed), held
// open, and its name there. What the medium then opens, makes, replaces or
// removes is found through that directory, so a directory link switched
// later cannot lead it into another directory; a name switched within it is
// told by the file's device and inode.

#include <sys/stat.h>

#include <string>

#include "host/base/result.h"

namespace mirrox::host {

// Whether two files are one: the same device and inode.
bool SameFile(const struct stat& a, const struct stat& b);

class FilePlace {
 public:
  // The place of what `path` names; one whose directory cannot be opened
  // fails every call with the reason.
  explicit FilePlace(const std::string& path);
  ~FilePlace();
  FilePlace(const FilePlace&) = delete;
  FilePlace& operator=(const FilePlace&) = delete;

  // The directory, open as O_PATH; negative when it could not be opened.
  int Directory() const { return directory_; }
  // The name in the directory.
  const std::string& Name() const { return name_; }

  Result<int> Open(int flags, mode_t mode = 0) const;
  // What the name holds now: `follow` a symbolic link there to the file it
  // names, or not. False when there is none (errno tells why).
  bool Stat(struct stat& info, bool follow) const;
  // Removes the name while it still is `file`; true when it was removed.
  bool RemoveIf(const struct stat& file) const;

 private:
  int directory_ = -1;
  int error_ = 0;  // why the directory could not be opened
  std::string name_;
};

}  // namespace mirrox::host
