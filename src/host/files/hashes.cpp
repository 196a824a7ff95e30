#include "host/files/hashes.h"

#include <cstring>

namespace mirrox::host {

namespace {

constexpr uint32_t RotateLeft(uint32_t x, int n) {
  return (x << n) | (x >> (32 - n));
}
constexpr uint32_t RotateRight(uint32_t x, int n) {
  return (x >> n) | (x << (32 - n));
}

uint32_t BigEndianWord(const uint8_t* at) {
  return static_cast<uint32_t>(at[0]) << 24 | static_cast<uint32_t>(at[1]) << 16 |
         static_cast<uint32_t>(at[2]) << 8 | static_cast<uint32_t>(at[3]);
}
uint32_t LittleEndianWord(const uint8_t* at) {
  return static_cast<uint32_t>(at[3]) << 24 | static_cast<uint32_t>(at[2]) << 16 |
         static_cast<uint32_t>(at[1]) << 8 | static_cast<uint32_t>(at[0]);
}

// MD5's sines and shifts: the additive constant and the rotation of each step.
constexpr std::array<uint32_t, 64> kMd5Sines = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};
constexpr std::array<int, 16> kMd5Shifts = {7, 12, 17, 22, 5, 9,  14, 20,
                                            4, 11, 16, 23, 6, 10, 15, 21};

constexpr std::array<uint32_t, 64> kSha256Rounds = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

constexpr size_t kBlock = 64;

}  // namespace

void Md5Core::Compress(const uint8_t* blocks, size_t count) {
  for (size_t n = 0; n < count; ++n) {
    const uint8_t* block = blocks + n * kBlock;
    std::array<uint32_t, 16> m{};
    for (size_t i = 0; i < 16; ++i) m[i] = LittleEndianWord(block + 4 * i);
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    for (size_t i = 0; i < 64; ++i) {
      const size_t round = i / 16;
      uint32_t f = 0;
      size_t word = 0;
      switch (round) {
        case 0:
          f = (b & c) | (~b & d);
          word = i;
          break;
        case 1:
          f = (d & b) | (~d & c);
          word = (5 * i + 1) % 16;
          break;
        case 2:
          f = b ^ c ^ d;
          word = (3 * i + 5) % 16;
          break;
        default:
          f = c ^ (b | ~d);
          word = 7 * i % 16;
          break;
      }
      const uint32_t sum = a + f + kMd5Sines[i] + m[word];
      a = d;
      d = c;
      c = b;
      b += RotateLeft(sum, kMd5Shifts[round * 4 + i % 4]);
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
  }
}

void Sha1Core::Compress(const uint8_t* blocks, size_t count) {
  for (size_t n = 0; n < count; ++n) {
    const uint8_t* block = blocks + n * kBlock;
    std::array<uint32_t, 80> w{};
    for (size_t i = 0; i < 16; ++i) w[i] = BigEndianWord(block + 4 * i);
    for (size_t i = 16; i < 80; ++i)
      w[i] = RotateLeft(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
    for (size_t i = 0; i < 80; ++i) {
      uint32_t f = 0;
      uint32_t k = 0;
      if (i < 20) {
        f = (b & c) | (~b & d);
        k = 0x5a827999;
      } else if (i < 40) {
        f = b ^ c ^ d;
        k = 0x6ed9eba1;
      } else if (i < 60) {
        f = (b & c) | (b & d) | (c & d);
        k = 0x8f1bbcdc;
      } else {
        f = b ^ c ^ d;
        k = 0xca62c1d6;
      }
      const uint32_t t = RotateLeft(a, 5) + f + e + k + w[i];
      e = d;
      d = c;
      c = RotateLeft(b, 30);
      b = a;
      a = t;
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
  }
}

void Sha256Core::Compress(const uint8_t* blocks, size_t count) {
  for (size_t n = 0; n < count; ++n) {
    const uint8_t* block = blocks + n * kBlock;
    std::array<uint32_t, 64> w{};
    for (size_t i = 0; i < 16; ++i) w[i] = BigEndianWord(block + 4 * i);
    for (size_t i = 16; i < 64; ++i) {
      const uint32_t s0 = RotateRight(w[i - 15], 7) ^ RotateRight(w[i - 15], 18) ^ (w[i - 15] >> 3);
      const uint32_t s1 = RotateRight(w[i - 2], 17) ^ RotateRight(w[i - 2], 19) ^ (w[i - 2] >> 10);
      w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
    for (size_t i = 0; i < 64; ++i) {
      const uint32_t t1 = h + (RotateRight(e, 6) ^ RotateRight(e, 11) ^ RotateRight(e, 25)) +
                          ((e & f) ^ (~e & g)) + kSha256Rounds[i] + w[i];
      const uint32_t t2 = (RotateRight(a, 2) ^ RotateRight(a, 13) ^ RotateRight(a, 22)) +
                          ((a & b) ^ (a & c) ^ (b & c));
      h = g;
      g = f;
      f = e;
      e = d + t1;
      d = c;
      c = b;
      b = a;
      a = t1 + t2;
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
    state[5] += f;
    state[6] += g;
    state[7] += h;
  }
}

template <class Core>
void BlockHash<Core>::Update(std::span<const uint8_t> bytes) {
  if (bytes.empty()) return;
  totalBytes_ += bytes.size();
  size_t at = 0;
  if (pendingBytes_ > 0) {
    const size_t take = std::min(bytes.size(), kBlockBytes - pendingBytes_);
    std::memcpy(pending_.data() + pendingBytes_, bytes.data(), take);
    pendingBytes_ += take;
    at = take;
    if (pendingBytes_ < kBlockBytes) return;
    core_.Compress(pending_.data(), 1);
    pendingBytes_ = 0;
  }
  const size_t whole = (bytes.size() - at) / kBlockBytes;
  core_.Compress(bytes.data() + at, whole);
  at += whole * kBlockBytes;
  std::memcpy(pending_.data(), bytes.data() + at, bytes.size() - at);
  pendingBytes_ = bytes.size() - at;
}

template <class Core>
typename BlockHash<Core>::Digest BlockHash<Core>::Finish() {
  // A one bit, zeros up to the last 8 bytes of a block, the length in bits.
  constexpr size_t kLengthAt = kBlockBytes - 8;
  const uint64_t bits = totalBytes_ * 8;
  std::array<uint8_t, 2 * kBlockBytes> tail{};
  std::memcpy(tail.data(), pending_.data(), pendingBytes_);
  tail[pendingBytes_] = 0x80;
  const size_t blocks = pendingBytes_ < kLengthAt ? 1 : 2;
  uint8_t* length = tail.data() + blocks * kBlockBytes - 8;
  for (size_t i = 0; i < 8; ++i) {
    const size_t shift = Core::kBigEndian ? 56 - 8 * i : 8 * i;
    length[i] = static_cast<uint8_t>(bits >> shift);
  }
  core_.Compress(tail.data(), blocks);
  Digest digest{};
  for (size_t i = 0; i < digest.size(); ++i) {
    const size_t shift = Core::kBigEndian ? 24 - 8 * (i % 4) : 8 * (i % 4);
    digest[i] = static_cast<uint8_t>(core_.state[i / 4] >> shift);
  }
  return digest;
}

template class BlockHash<Md5Core>;
template class BlockHash<Sha1Core>;
template class BlockHash<Sha256Core>;

std::string HexOf(std::span<const uint8_t> digest) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(2 * digest.size());
  for (uint8_t byte : digest) {
    text += kDigits[byte >> 4];
    text += kDigits[byte & 15];
  }
  return text;
}

std::string Sha256Hex(std::span<const uint8_t> bytes) {
  Sha256 hash;
  hash.Update(bytes);
  return HexOf(hash.Finish());
}

}  // namespace mirrox::host
