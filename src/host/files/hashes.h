#pragma once
// MD5 (RFC 1321), SHA-1 and SHA-256 (FIPS 180-4), fed in pieces: the hashes a
// run gives of the images it read, the files it wrote and the files on a
// diskette, as md5sum, sha1sum and sha256sum show them.

#include <array>
#include <cstdint>
#include <span>
#include <string>

namespace mirrox::host {

// The three share their 64-byte blocks and their padding; a core holds the
// chaining state and compresses whole blocks.
struct Md5Core {
  using Digest = std::array<uint8_t, 16>;
  static constexpr bool kBigEndian = false;
  std::array<uint32_t, 4> state = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
  void Compress(const uint8_t* blocks, size_t count);
};

struct Sha1Core {
  using Digest = std::array<uint8_t, 20>;
  static constexpr bool kBigEndian = true;
  std::array<uint32_t, 5> state = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476, 0xc3d2e1f0};
  void Compress(const uint8_t* blocks, size_t count);
};

struct Sha256Core {
  using Digest = std::array<uint8_t, 32>;
  static constexpr bool kBigEndian = true;
  std::array<uint32_t, 8> state = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                   0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  void Compress(const uint8_t* blocks, size_t count);
};

template <class Core>
class BlockHash {
 public:
  using Digest = typename Core::Digest;
  static constexpr size_t kBlockBytes = 64;

  void Update(std::span<const uint8_t> bytes);
  // The digest of everything given; the hash is then spent.
  Digest Finish();

 private:
  Core core_;
  std::array<uint8_t, kBlockBytes> pending_{};
  size_t pendingBytes_ = 0;
  uint64_t totalBytes_ = 0;
};

extern template class BlockHash<Md5Core>;
extern template class BlockHash<Sha1Core>;
extern template class BlockHash<Sha256Core>;
using Md5 = BlockHash<Md5Core>;
using Sha1 = BlockHash<Sha1Core>;
using Sha256 = BlockHash<Sha256Core>;

// SHA-1 and SHA-256 take the processor's SHA extensions where it has them;
// tests turn them off to prove the portable code too. Whether they are used.
bool UseShaExtensions(bool use);

// Lower-case hexadecimal, as the sum tools print a digest.
std::string HexOf(std::span<const uint8_t> digest);
std::string Sha256Hex(std::span<const uint8_t> bytes);

}  // namespace mirrox::host
