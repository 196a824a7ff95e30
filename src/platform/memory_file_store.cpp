/*
 * Keeps files as byte vectors in a map keyed by the joined path, with directories in a set of
 * their own. Create, Open and Delete first run Locate, then work on the map; Create and Open hand
 * out a File that shares the map's bytes and writes straight into them. The read and write
 * counters belong to the store, so the scripted faults count calls across its files.
 */
#include "platform/memory_file_store.h"

#include <algorithm>
#include <cstring>

#include "platform/dos.h"

namespace mirrox::platform {

class MemoryFileStore::File : public StoredFile {
 public:
  File(MemoryFileStore& store, std::shared_ptr<Bytes> bytes, bool writable)
      : store_(store), bytes_(std::move(bytes)), writable_(writable) {}

  uint16_t Read(uint8_t* buffer, uint16_t count, uint16_t& moved) override {
    moved = 0;
    const uint32_t call = ++store_.reads_;
    if (call == store_.faults.failRead) return kAccessDenied;
    // Another handle may have cut the file below this position; that reads as its end, with
    // nothing moved.
    const size_t left = bytes_->size() > position_ ? bytes_->size() - position_ : 0;
    if (call == store_.faults.shortRead && count > 0) --count;
    moved = static_cast<uint16_t>(std::min<size_t>(count, left));
    if (moved > 0) std::memcpy(buffer, bytes_->data() + position_, moved);
    position_ += moved;
    return kDosOk;
  }

  uint16_t Write(const uint8_t* buffer, uint16_t count, uint16_t& moved) override {
    moved = 0;
    if (!writable_) return kAccessDenied;
    const uint32_t call = ++store_.writes_;
    if (call == store_.faults.failWrite) return kAccessDenied;
    if (call == store_.faults.shortWrite && count > 0) --count;
    const size_t end = position_ + count;
    const size_t growth = end > bytes_->size() ? end - bytes_->size() : 0;
    const uint64_t room = store_.Room();
    // Only growth needs room; overwritten bytes are free. With 100 bytes in the file, position 90,
    // count 50 and room 30, growth is 40, so 50 - (40 - 30) = 40 bytes move: 10 over old ones and
    // 30 new.
    moved = static_cast<uint16_t>(growth > room ? count - (growth - room) : count);
    if (position_ + moved > bytes_->size()) bytes_->resize(position_ + moved);
    if (moved > 0) std::memcpy(bytes_->data() + position_, buffer, moved);
    position_ += moved;
    return kDosOk;
  }

  uint16_t Close() override {
    // The bytes are already in the store, so a failing close loses none.
    return store_.faults.close ? uint16_t{kAccessDenied} : uint16_t{kDosOk};
  }

 private:
  MemoryFileStore& store_;
  // Shared with the map, so Delete or Put leaves an open file its bytes.
  std::shared_ptr<Bytes> bytes_;
  bool writable_;
  size_t position_ = 0;
};

namespace {
std::string Joined(const DosPath& path, size_t count) {
  std::string key;
  for (size_t i = 0; i < count; ++i) key += (i ? "\\" : "") + path[i];
  return key;
}
}  // namespace

uint16_t MemoryFileStore::Locate(const DosPath& path, std::string& key) const {
  // For SUB\X.BUF this checks SUB alone; the full name is judged below, where a directory is
  // refused.
  for (size_t depth = 1; depth < path.size(); ++depth) {
    if (!directories_.count(Joined(path, depth))) return kPathNotFound;
  }
  key = Joined(path, path.size());
  return directories_.count(key) ? uint16_t{kAccessDenied} : uint16_t{kDosOk};
}

uint64_t MemoryFileStore::Room() const {
  if (!capacity_bytes_) return UINT64_MAX;
  uint64_t used = 0;
  for (const auto& [name, bytes] : files_) used += bytes->size();
  return *capacity_bytes_ > used ? *capacity_bytes_ - used : 0;
}

uint16_t MemoryFileStore::Create(const DosPath& path, CreateMode mode,
                                 std::unique_ptr<StoredFile>& file) {
  std::string key;
  if (const uint16_t error = Locate(path, key)) return error;
  if (faults.create) return kAccessDenied;
  // Comes after the checks, since the lookup itself adds an entry for a new name.
  auto& bytes = files_[key];
  if (bytes && mode == CreateMode::kNew) return kFileExists;
  if (!bytes) bytes = std::make_shared<Bytes>();
  // Empties the shared vector in place, so files already open on this name see the truncation.
  bytes->clear();
  file = std::make_unique<File>(*this, bytes, true);
  return kDosOk;
}

uint16_t MemoryFileStore::Open(const DosPath& path, uint8_t mode,
                               std::unique_ptr<StoredFile>& file) {
  std::string key;
  if (const uint16_t error = Locate(path, key)) return error;
  auto it = files_.find(key);
  if (it == files_.end()) return kFileNotFound;
  file = std::make_unique<File>(*this, it->second, mode != kOpenRead);
  return kDosOk;
}

uint16_t MemoryFileStore::Delete(const DosPath& path) {
  std::string key;
  if (const uint16_t error = Locate(path, key)) return error;
  return files_.erase(key) ? uint16_t{kDosOk} : uint16_t{kFileNotFound};
}

void MemoryFileStore::MakeDirectory(const std::string& name) {
  directories_.insert(name);
}

void MemoryFileStore::Put(const std::string& name, Bytes bytes) {
  files_[name] = std::make_shared<Bytes>(std::move(bytes));
}

MemoryFileStore::Bytes* MemoryFileStore::Find(const std::string& name) {
  auto it = files_.find(name);
  return it == files_.end() ? nullptr : it->second.get();
}

}  // namespace mirrox::platform
