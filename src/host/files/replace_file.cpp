#include "host/files/replace_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <string_view>
#include <vector>

#include "host/files/file_io.h"

namespace mirrox::host {

namespace fs = std::filesystem;

namespace {

constexpr int kMaxLinks = 40;  // as the kernel follows them
constexpr int kNameAttempts = 100;
constexpr size_t kSuffixChars = 6;
constexpr char kSuffixDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";

std::string DirectoryOf(const std::string& path) {
  const fs::path parent = fs::path(path).parent_path();
  return parent.empty() ? "." : parent.string();
}

// The start of a hidden name beside `name`: a name the program's own, so that
// a file of the user's (".NAME.backup") is never taken for a stray.
std::string HiddenLead(const std::string& name) {
  return '.' + name + ".mirrox.";
}

// A name beside `name` that nothing has yet: ".NAME.mirrox.XXXXXX".
std::string HiddenName(const std::string& name) {
  static std::mt19937_64 random{std::random_device{}()};
  std::string suffix(kSuffixChars, '0');
  for (char& c : suffix) c = kSuffixDigits[random() % (sizeof kSuffixDigits - 1)];
  return HiddenLead(name) + suffix;
}

bool IsHiddenName(std::string_view entry, const std::string& name) {
  const std::string lead = HiddenLead(name);
  return entry.size() == lead.size() + kSuffixChars && entry.starts_with(lead) &&
         entry.substr(lead.size()).find_first_not_of(kSuffixDigits) == std::string_view::npos;
}

// A temporary file is locked by the run that makes it for as long as the
// run lives, so that a hidden one a killed run left is told from one that a
// run still saves. False when another holds the lock.
bool Hold(int fd) {
  return Retried([&] { return ::flock(fd, LOCK_EX | LOCK_NB); }) == 0 || errno != EWOULDBLOCK;
}

// Removes the hidden temporary files beside `place`'s name that runs killed
// between their link and their rename left: of this user, of one name, and
// locked by no one.
void RemoveStrays(const FilePlace& place) {
  const Result<int> listed = OpenFileAt(place.Directory(), ".", O_RDONLY | O_DIRECTORY);
  if (!listed) return;
  DIR* directory = ::fdopendir(*listed);
  if (!directory) {
    (void)CloseFile(*listed);
    return;
  }
  while (const struct dirent* entry = ::readdir(directory)) {
    if (!IsHiddenName(entry->d_name, place.Name())) continue;
    const Result<int> fd =
        OpenFileAt(place.Directory(), entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (!fd) continue;
    struct stat info {};
    struct stat named {};
    if (::fstat(*fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_nlink == 1 &&
        info.st_uid == ::geteuid() &&
        Retried([&] { return ::flock(*fd, LOCK_EX | LOCK_NB); }) == 0 &&
        ::fstatat(place.Directory(), entry->d_name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        SameFile(named, info)) {
      ::unlinkat(place.Directory(), entry->d_name, 0);
    }
    (void)CloseFile(*fd);
  }
  ::closedir(directory);
}

// The new file's content, owner and mode, flushed to disk, in a file that has
// no name yet (`name` empty) or a hidden one in the place's directory.
struct Temporary {
  int fd = -1;
  std::string name;
};

Result<Temporary> MakeTemporary(const FilePlace& place) {
  // An unnamed file vanishes with the run, however the run ends; it is named
  // later through /proc, so without /proc a hidden file it is.
  if (::access("/proc/self/fd", X_OK) == 0) {
    if (Result<int> fd = OpenFileAt(place.Directory(), ".", O_TMPFILE | O_WRONLY, 0600)) {
      (void)Hold(*fd);
      return Temporary{*fd, ""};
    }
  }
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    std::string name = HiddenName(place.Name());
    Result<int> fd =
        OpenFileAt(place.Directory(), name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
    if (!fd) {
      if (errno != EEXIST) return Failure{"cannot create a temporary file: " + fd.Reason()};
      continue;
    }
    // Locked at once, and still under its name: another run may have taken
    // it for a stray in between.
    struct stat made {};
    struct stat named {};
    if (Hold(*fd) && ::fstat(*fd, &made) == 0 &&
        ::fstatat(place.Directory(), name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        SameFile(made, named)) {
      return Temporary{*fd, std::move(name)};
    }
    (void)CloseFile(*fd);
  }
  return Failure{"cannot create a temporary file: " + FailureOfErrno(EEXIST).reason};
}

// The name goes before the descriptor, which holds the lock.
void Discard(const FilePlace& place, const Temporary& temporary) {
  if (!temporary.name.empty()) ::unlinkat(place.Directory(), temporary.name.c_str(), 0);
  (void)CloseFile(temporary.fd);
}

// The owner, group and permission bits the new file takes: the old file's,
// or a new file's as the umask has it.
Result<> TakeOver(int fd, const struct stat* old) {
  if (!old) {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    if (Retried([&] { return ::fchmod(fd, 0644 & ~mask); }) != 0) return FailureOfErrno(errno);
    return {};
  }
  struct stat now {};
  if (::fstat(fd, &now) != 0) return FailureOfErrno(errno);
  if ((now.st_uid != old->st_uid || now.st_gid != old->st_gid) &&
      Retried([&] { return ::fchown(fd, old->st_uid, old->st_gid); }) != 0) {
    return Failure{"cannot give the new file the old one's owner: " + FailureOfErrno(errno).reason};
  }
  // After the owner, which clears them anyway: no set-user-ID or set-group-ID.
  if (Retried([&] { return ::fchmod(fd, old->st_mode & 0777); }) != 0) {
    return FailureOfErrno(errno);
  }
  return {};
}

// Links the file under `name` in the place's directory, which must not
// exist: the unnamed file through /proc, which needs no privilege, or the
// hidden one.
int Link(const FilePlace& place, const Temporary& temporary, const std::string& name) {
  const std::string self = "/proc/self/fd/" + std::to_string(temporary.fd);
  return Retried([&] {
    return temporary.name.empty() ? ::linkat(AT_FDCWD, self.c_str(), place.Directory(),
                                             name.c_str(), AT_SYMLINK_FOLLOW)
                                  : ::linkat(place.Directory(), temporary.name.c_str(),
                                             place.Directory(), name.c_str(), 0);
  });
}

// Puts the new file in its place. Over an old file by rename, the unnamed one
// first linked under a hidden name, once `may_replace` lets it; a new file is
// linked under its name, which fails rather than replace a file that
// appeared meanwhile.
Result<> Publish(const FilePlace& place, Temporary& temporary, bool over_old,
                 const std::function<Result<>()>& may_replace) {
  if (!over_old) {
    if (Link(place, temporary, place.Name()) != 0) return FailureOfErrno(errno);
    if (!temporary.name.empty()) ::unlinkat(place.Directory(), temporary.name.c_str(), 0);
    temporary.name.clear();
    return {};
  }
  for (int attempt = 0; temporary.name.empty(); ++attempt) {
    std::string name = HiddenName(place.Name());
    if (Link(place, temporary, name) == 0) {
      temporary.name = std::move(name);
    } else if (errno != EEXIST || attempt == kNameAttempts) {
      return FailureOfErrno(errno);
    }
  }
  if (may_replace) {
    if (Result<> may = may_replace(); !may) return may;
  }
  if (Retried([&] {
        return ::renameat(place.Directory(), temporary.name.c_str(), place.Directory(),
                          place.Name().c_str());
      }) != 0) {
    return FailureOfErrno(errno);
  }
  temporary.name.clear();
  return {};
}

Result<> SyncDirectory(const FilePlace& place) {
  Result<int> fd = OpenFileAt(place.Directory(), ".", O_RDONLY | O_DIRECTORY);
  if (!fd) return Failure{fd.Reason()};
  const int synced = Retried([&] { return ::fsync(*fd); });
  const int error = errno;
  (void)CloseFile(*fd);
  // A file system that cannot flush a directory has the rename anyway.
  if (synced != 0 && error != EINVAL) return FailureOfErrno(error);
  return {};
}

using Producer = std::function<Result<>(const ByteSink&)>;

// The producer's pieces into the file, gathered into blocks of this size: the
// file system keeps a file written in few large writes in few large extents.
constexpr size_t kBlockBytes = size_t{64} * 1024;

Result<> WriteProduced(int fd, const Producer& produce) {
  std::vector<uint8_t> block;
  Result<> written;
  auto write = [&](std::span<const uint8_t> bytes) {
    if (written) written = WriteAll(fd, bytes);
  };
  Result<> produced = produce([&](std::span<const uint8_t> piece) {
    if (block.empty() && piece.size() >= kBlockBytes) return write(piece);
    if (block.capacity() == 0) block.reserve(kBlockBytes);
    while (!piece.empty()) {
      const size_t taken = std::min(piece.size(), kBlockBytes - block.size());
      block.insert(block.end(), piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(taken));
      piece = piece.subspan(taken);
      if (block.size() == kBlockBytes) {
        write(block);
        block.clear();
      }
    }
  });
  if (!produced) return produced;
  write(block);
  return written;
}

// A file with several names, or one that is no regular file, is never written.
Result<> Replaceable(const struct stat& info) {
  if (!S_ISREG(info.st_mode)) return Failure{"not a regular file"};
  if (info.st_nlink > 1) {
    return Failure{"it has " + std::to_string(info.st_nlink) +
                   " hard links; a diskette file with several names is never written"};
  }
  return {};
}

Result<> Replace(const FilePlace& place, const Producer& produce,
                 const std::function<bool()>& abandon,
                 const std::function<Result<>()>& may_replace) {
  if (place.Directory() < 0) return place.Open(O_RDONLY).Failed();
  if (may_replace) {
    if (Result<> may = may_replace(); !may) return may;
  }
  struct stat old {};
  const bool exists = place.Stat(old, true);
  if (!exists && errno != ENOENT) return FailureOfErrno(errno);
  if (exists) {
    if (Result<> replaceable = Replaceable(old); !replaceable) return replaceable;
  }
  RemoveStrays(place);
  Result<Temporary> made = MakeTemporary(place);
  if (!made) return Failure{made.Reason()};
  Temporary temporary = *made;
  Result<> done = WriteProduced(temporary.fd, produce);
  if (done) done = TakeOver(temporary.fd, exists ? &old : nullptr);
  if (done) done = SyncFile(temporary.fd);
  if (done && abandon && abandon())
    done = Failure{"the run was ended before the file was replaced"};
  if (done) done = Publish(place, temporary, exists, may_replace);
  if (!done) {
    Discard(place, temporary);
    return done;
  }
  if (Result<> closed = CloseFile(temporary.fd); !closed) return closed;
  if (Result<> synced = SyncDirectory(place); !synced) {
    return Failure{"replaced, but its directory is not on disk: " + synced.Reason()};
  }
  return {};
}

}  // namespace

Result<std::string> FollowLinks(const std::string& path) {
  std::string current = path;
  for (int level = 0; level <= kMaxLinks; ++level) {
    struct stat info {};
    if (::lstat(current.c_str(), &info) != 0) {
      if (errno != ENOENT) return FailureOfErrno(errno);
      struct stat directory {};
      if (::stat(DirectoryOf(current).c_str(), &directory) != 0 || !S_ISDIR(directory.st_mode)) {
        return Failure{"no such directory"};
      }
      return current;
    }
    if (!S_ISLNK(info.st_mode)) return current;
    std::error_code error;
    const fs::path named = fs::read_symlink(current, error);
    if (error) return Failure{error.message()};
    current =
        named.is_absolute() ? named.string() : (fs::path(DirectoryOf(current)) / named).string();
  }
  return FailureOfErrno(ELOOP);
}

Result<> CheckReplaceable(const std::string& path) {
  const Result<std::string> target = FollowLinks(path);
  if (!target) return target.Failed();
  struct stat info {};
  if (::stat(target->c_str(), &info) != 0) return {};
  return Replaceable(info);
}

Result<> ReplaceFile(const std::string& path, const Producer& produce,
                     const std::function<bool()>& abandon) {
  const Result<std::string> target = FollowLinks(path);
  if (!target) return Failure{target.Reason()};
  const FilePlace place(*target);
  return Replace(place, produce, abandon, {});
}

Result<> ReplaceFileAt(const FilePlace& place, const Producer& produce,
                       const std::function<bool()>& abandon,
                       const std::function<Result<>()>& may_replace) {
  return Replace(place, produce, abandon, may_replace);
}

Result<> ReplaceFile(const std::string& path, std::span<const uint8_t> bytes,
                     const std::function<bool()>& abandon) {
  return ReplaceFile(
      path,
      [&](const ByteSink& out) -> Result<> {
        out(bytes);
        return {};
      },
      abandon);
}

}  // namespace mirrox::host
