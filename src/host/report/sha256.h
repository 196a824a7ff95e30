#pragma once
// SHA-256 (FIPS 180-4), fed in pieces: the hashes a run report gives of the
// images it read and the files it wrote, as sha256sum shows them.

#include <array>
#include <cstdint>
#include <span>
#include <string>

namespace mirrox::host {

class Sha256 {
 public:
  using Digest = std::array<uint8_t, 32>;

  Sha256();
  void Update(std::span<const uint8_t> bytes);
  // The digest of everything given; the hash is then spent.
  Digest Finish();

 private:
  void Block(const uint8_t* block);

  std::array<uint32_t, 8> state_;
  std::array<uint8_t, 64> pending_{};
  size_t pending_bytes_ = 0;
  uint64_t total_bytes_ = 0;
};

// Lower-case hexadecimal, as sha256sum prints a digest.
std::string HexOf(const Sha256::Digest& digest);
std::string Sha256Hex(std::span<const uint8_t> bytes);

}  // namespace mirrox::host
