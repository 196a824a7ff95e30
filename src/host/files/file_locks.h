#pragma once
// The locks on the files and devices a run holds as diskettes, for the whole
// run: shared for every one from the start (a source may be read by several
// runs at once), exclusive for one the run writes, taken before its first
// write. A lock that another program holds is a conflict, told with that
// program where the kernel names it; so two runs never write one file, and
// no run reads a file that another is writing. The locks are flock(2) locks
// on one descriptor per file, which the whole run keeps open. A device is
// locked only while its medium writes it, on the medium's own descriptor:
// holding a drive open would change how its driver sees diskettes.

#include <sys/stat.h>
#include <sys/types.h>

#include <map>
#include <string>
#include <utility>

#include "host/base/result.h"

namespace mirrox::host {

class FileLocks {
 public:
  // The run's locks.
  static FileLocks& Run();

  // A shared lock on what `path` names; what cannot be opened has none yet.
  Result<> Share(const std::string& path);
  // Fails, saying what became of the name, unless `file`, which a medium is
  // about to write as the diskette `path`, is what `path` leads to and no
  // diskette the run was given under another name: a name re-pointed during
  // the run (a link switched to a source) never leads a write elsewhere.
  Result<> MayWrite(const std::string& path, const struct stat& file) const;
  // An exclusive lock on the file open as `fd`, before the run writes it:
  // the run's shared one made exclusive, else one on `fd` itself.
  Result<> Exclude(int fd);
  // Every lock let go, at the end of the run.
  void Release();

  ~FileLocks() { Release(); }

 private:
  // Fails when `file` is a diskette the run holds under another name than `path`.
  Result<> Another(const std::string& path, const struct stat& file) const;
  // `keep`: the lock outlives `fd`, on a descriptor of its own, for the file
  // given as `path`.
  Result<> Lock(int fd, int operation, bool keep, const std::string& path = {});

  struct Held {
    int fd;            // the descriptor that holds the lock
    std::string path;  // the name the file was given under
  };
  std::map<std::pair<dev_t, ino_t>, Held> held_;
};

}  // namespace mirrox::host
