#include "host/files/replace_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <vector>

#include "host/files/file_io.h"

namespace mirrox::host {

namespace fs = std::filesystem;

namespace {

constexpr int kMaxLinks = 40;  // as the kernel follows them
constexpr int kNameAttempts = 100;

std::string DirectoryOf(const std::string& path) {
  const fs::path parent = fs::path(path).parent_path();
  return parent.empty() ? "." : parent.string();
}

// A name beside `path` that nothing has yet: ".NAME.XXXXXX".
std::string HiddenName(const std::string& path) {
  static std::mt19937_64 random{std::random_device{}()};
  constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::string suffix(6, '0');
  for (char& c : suffix) c = kDigits[random() % (sizeof kDigits - 1)];
  return (fs::path(DirectoryOf(path)) / ('.' + fs::path(path).filename().string() + '.' + suffix))
      .string();
}

// The new file's content, owner and mode, flushed to disk, in a file that has
// no name yet (`name` empty) or a hidden one.
struct Temporary {
  int fd = -1;
  std::string name;
};

Result<Temporary> MakeTemporary(const std::string& path) {
  // An unnamed file vanishes with the run, however the run ends; it is named
  // later through /proc, so without /proc a hidden file it is.
  if (::access("/proc/self/fd", X_OK) == 0) {
    if (Result<int> fd = OpenFile(DirectoryOf(path), O_TMPFILE | O_WRONLY, 0600)) {
      return Temporary{*fd, ""};
    }
  }
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    std::string name = HiddenName(path);
    Result<int> fd = OpenFile(name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
    if (fd) return Temporary{*fd, std::move(name)};
    if (errno != EEXIST) return Failure{"cannot create a temporary file: " + fd.Reason()};
  }
  return Failure{"cannot create a temporary file: " + FailureOfErrno(EEXIST).reason};
}

void Discard(const Temporary& temporary) {
  (void)CloseFile(temporary.fd);
  if (!temporary.name.empty()) ::unlink(temporary.name.c_str());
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

// Links the file under `name`, which must not exist: the unnamed file through
// /proc, which needs no privilege, or the hidden one.
int Link(const Temporary& temporary, const std::string& name) {
  const std::string self = "/proc/self/fd/" + std::to_string(temporary.fd);
  return Retried([&] {
    return temporary.name.empty()
               ? ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW)
               : ::link(temporary.name.c_str(), name.c_str());
  });
}

// Puts the new file in its place. Over an old file by rename, the unnamed one
// first linked under a hidden name; a new file is linked under its name,
// which fails rather than replace a file that appeared meanwhile.
Result<> Publish(Temporary& temporary, const std::string& target, bool over_old) {
  if (!over_old) {
    if (Link(temporary, target) != 0) return FailureOfErrno(errno);
    if (!temporary.name.empty()) ::unlink(temporary.name.c_str());
    temporary.name.clear();
    return {};
  }
  for (int attempt = 0; temporary.name.empty(); ++attempt) {
    std::string name = HiddenName(target);
    if (Link(temporary, name) == 0) {
      temporary.name = std::move(name);
    } else if (errno != EEXIST || attempt == kNameAttempts) {
      return FailureOfErrno(errno);
    }
  }
  if (Retried([&] { return ::rename(temporary.name.c_str(), target.c_str()); }) != 0) {
    return FailureOfErrno(errno);
  }
  temporary.name.clear();
  return {};
}

Result<> SyncDirectory(const std::string& path) {
  Result<int> fd = OpenFile(DirectoryOf(path), O_RDONLY | O_DIRECTORY);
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

Result<> Replace(const std::string& target, const Producer& produce, const struct stat* old,
                 const std::function<bool()>& abandon) {
  Result<Temporary> made = MakeTemporary(target);
  if (!made) return Failure{made.Reason()};
  Temporary temporary = *made;
  Result<> done = WriteProduced(temporary.fd, produce);
  if (done) done = TakeOver(temporary.fd, old);
  if (done) done = SyncFile(temporary.fd);
  if (done && abandon && abandon())
    done = Failure{"the run was ended before the file was replaced"};
  if (done) done = Publish(temporary, target, old != nullptr);
  if (!done) {
    Discard(temporary);
    return done;
  }
  if (Result<> closed = CloseFile(temporary.fd); !closed) return closed;
  if (Result<> synced = SyncDirectory(target); !synced) {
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
  if (!S_ISREG(info.st_mode)) return Failure{"not a regular file"};
  if (info.st_nlink > 1) {
    return Failure{"it has " + std::to_string(info.st_nlink) +
                   " hard links; a diskette file with several names is never written"};
  }
  return {};
}

Result<> ReplaceFile(const std::string& path, const Producer& produce,
                     const std::function<bool()>& abandon) {
  const Result<std::string> target = FollowLinks(path);
  if (!target) return Failure{target.Reason()};
  if (Result<> replaceable = CheckReplaceable(*target); !replaceable) return replaceable;
  struct stat old {};
  const bool exists = ::stat(target->c_str(), &old) == 0;
  return Replace(*target, produce, exists ? &old : nullptr, abandon);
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
