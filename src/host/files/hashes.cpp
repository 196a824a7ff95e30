#include "host/files/hashes.h"

#include <algorithm>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>
#endif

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

// The portable cores: one step function per round, unrolled.
template <size_t kRound>
// Each round's function of b, c and d, with what needs no b added first:
// b is the one the step before has just made.
uint32_t Md5Function(uint32_t b, uint32_t c, uint32_t d, uint32_t sum) {
  if constexpr (kRound == 0) return sum + (d ^ (b & (c ^ d)));
  if constexpr (kRound == 1) return sum + (c & ~d) + (b & d);  // the two terms share no bit
  if constexpr (kRound == 2) return sum + (b ^ (c ^ d));
  return sum + (c ^ (b | ~d));
}
constexpr size_t Md5Word(size_t round, size_t step) {
  constexpr size_t kStart[] = {0, 1, 5, 0};
  constexpr size_t kStride[] = {1, 5, 3, 7};
  return (kStart[round] + kStride[round] * step) % 16;
}

template <size_t kRound>
void Md5Round(std::array<uint32_t, 4>& v, const std::array<uint32_t, 16>& m) {
  uint32_t a = v[0], b = v[1], c = v[2], d = v[3];
#pragma GCC unroll 16
  for (size_t i = 0; i < 16; ++i) {
    const uint32_t sum =
        Md5Function<kRound>(b, c, d, a + kMd5Sines[kRound * 16 + i] + m[Md5Word(kRound, i)]);
    a = d;
    d = c;
    c = b;
    b += RotateLeft(sum, kMd5Shifts[kRound * 4 + i % 4]);
  }
  v = {a, b, c, d};
}

template <size_t kRound>
uint32_t Sha1Function(uint32_t b, uint32_t c, uint32_t d) {
  if constexpr (kRound == 0) return d ^ (b & (c ^ d));
  if constexpr (kRound == 2) return (b & c) | (d & (b | c));
  return b ^ c ^ d;
}
constexpr std::array<uint32_t, 4> kSha1Constants = {0x5a827999, 0x6ed9eba1, 0x8f1bbcdc, 0xca62c1d6};

// Twenty steps, the message words made as they are needed in a ring of 16.
template <size_t kRound>
void Sha1Round(std::array<uint32_t, 5>& v, std::array<uint32_t, 16>& w) {
  uint32_t a = v[0], b = v[1], c = v[2], d = v[3], e = v[4];
#pragma GCC unroll 20
  for (size_t step = kRound * 20; step < kRound * 20 + 20; ++step) {
    if (step >= 16) {
      w[step % 16] = RotateLeft(
          w[(step - 3) % 16] ^ w[(step - 8) % 16] ^ w[(step - 14) % 16] ^ w[step % 16], 1);
    }
    const uint32_t t = RotateLeft(a, 5) + Sha1Function<kRound>(b, c, d) + e +
                       kSha1Constants[kRound] + w[step % 16];
    e = d;
    d = c;
    c = RotateLeft(b, 30);
    b = a;
    a = t;
  }
  v = {a, b, c, d, e};
}

// Each block as 16 words in the hash's byte order, through the rounds, and
// added into the state.
template <bool kBigEndian, size_t kWords, class Rounds>
void EachBlock(std::array<uint32_t, kWords>& state, const uint8_t* blocks, size_t count,
               Rounds rounds) {
  for (size_t n = 0; n < count; ++n) {
    std::array<uint32_t, 16> w{};
    for (size_t i = 0; i < w.size(); ++i) {
      const uint8_t* at = blocks + n * kBlock + 4 * i;
      w[i] = kBigEndian ? BigEndianWord(at) : LittleEndianWord(at);
    }
    std::array<uint32_t, kWords> v = state;
    rounds(v, w);
    for (size_t i = 0; i < kWords; ++i) state[i] += v[i];
  }
}

void Md5Portable(std::array<uint32_t, 4>& state, const uint8_t* blocks, size_t count) {
  EachBlock<false>(state, blocks, count, [](auto& v, const auto& m) {
    Md5Round<0>(v, m);
    Md5Round<1>(v, m);
    Md5Round<2>(v, m);
    Md5Round<3>(v, m);
  });
}

void Sha1Portable(std::array<uint32_t, 5>& state, const uint8_t* blocks, size_t count) {
  EachBlock<true>(state, blocks, count, [](auto& v, auto& w) {
    Sha1Round<0>(v, w);
    Sha1Round<1>(v, w);
    Sha1Round<2>(v, w);
    Sha1Round<3>(v, w);
  });
}

void Sha256Portable(std::array<uint32_t, 8>& state, const uint8_t* blocks, size_t count) {
  EachBlock<true>(state, blocks, count, [](auto& v, const auto& m) {
    std::array<uint32_t, 64> w{};
    std::copy(m.begin(), m.end(), w.begin());
    for (size_t i = 16; i < 64; ++i) {
      const uint32_t s0 = RotateRight(w[i - 15], 7) ^ RotateRight(w[i - 15], 18) ^ (w[i - 15] >> 3);
      const uint32_t s1 = RotateRight(w[i - 2], 17) ^ RotateRight(w[i - 2], 19) ^ (w[i - 2] >> 10);
      w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    uint32_t a = v[0], b = v[1], c = v[2], d = v[3], e = v[4], f = v[5], g = v[6], h = v[7];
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
    v = {a, b, c, d, e, f, g, h};
  });
}

#if defined(__x86_64__) || defined(__i386__)
// The processor's SHA extensions, where it has them (with SSSE3 and SSE4.1,
// which they come with), take SHA-1 and SHA-256 four rounds an instruction.
constexpr unsigned kSsse3 = 1u << 9;  // leaf 1, ECX
constexpr unsigned kSse41 = 1u << 19;
constexpr unsigned kSha = 1u << 29;  // leaf 7, EBX

bool HasShaExtensions() {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0 ||
      (ecx & (kSsse3 | kSse41)) != (kSsse3 | kSse41)) {
    return false;
  }
  return __get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) != 0 && (ebx & kSha) != 0;
}

const bool kShaExtensions = HasShaExtensions();
bool use_extensions = kShaExtensions;

__attribute__((target("sha,sse4.1"))) void Sha1Extensions(std::array<uint32_t, 5>& state,
                                                          const uint8_t* blocks, size_t count) {
  // A in the highest lane; the words of a block reversed to match.
  const __m128i reverse = _mm_set_epi64x(0x0001020304050607LL, 0x08090a0b0c0d0e0fLL);
  __m128i abcd =
      _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state.data())), 0x1B);
  __m128i e = _mm_set_epi32(static_cast<int>(state[4]), 0, 0, 0);
  for (size_t n = 0; n < count; ++n) {
    const auto* block = reinterpret_cast<const __m128i*>(blocks + n * kBlock);
    const __m128i abcd_before = abcd;
    const __m128i e_before = e;
    __m128i w[4] = {};  // the last four groups of four words
    __m128i previous = abcd;
    for (size_t group = 0; group < 20; ++group) {
      __m128i& words = w[group % 4];
      if (group < 4) {
        words = _mm_shuffle_epi8(_mm_loadu_si128(block + group), reverse);
      } else {
        words = _mm_sha1msg2_epu32(
            _mm_xor_si128(_mm_sha1msg1_epu32(words, w[(group + 1) % 4]), w[(group + 2) % 4]),
            w[(group + 3) % 4]);
      }
      const __m128i e_words =
          group == 0 ? _mm_add_epi32(e, words) : _mm_sha1nexte_epu32(previous, words);
      previous = abcd;
      switch (group / 5) {
        case 0:
          abcd = _mm_sha1rnds4_epu32(abcd, e_words, 0);
          break;
        case 1:
          abcd = _mm_sha1rnds4_epu32(abcd, e_words, 1);
          break;
        case 2:
          abcd = _mm_sha1rnds4_epu32(abcd, e_words, 2);
          break;
        default:
          abcd = _mm_sha1rnds4_epu32(abcd, e_words, 3);
          break;
      }
    }
    e = _mm_sha1nexte_epu32(previous, e_before);
    abcd = _mm_add_epi32(abcd, abcd_before);
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state.data()), _mm_shuffle_epi32(abcd, 0x1B));
  state[4] = static_cast<uint32_t>(_mm_extract_epi32(e, 3));
}

__attribute__((target("sha,sse4.1"))) void Sha256Extensions(std::array<uint32_t, 8>& state,
                                                            const uint8_t* blocks, size_t count) {
  // Each word's bytes turned; the state as the instructions take it, ABEF and CDGH.
  const __m128i turn = _mm_set_epi64x(0x0c0d0e0f08090a0bLL, 0x0405060700010203LL);
  const __m128i dcba =
      _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state.data())), 0xB1);
  const __m128i efgh =
      _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state.data() + 4)), 0x1B);
  __m128i abef = _mm_alignr_epi8(dcba, efgh, 8);
  __m128i cdgh = _mm_blend_epi16(efgh, dcba, 0xF0);
  for (size_t n = 0; n < count; ++n) {
    const auto* block = reinterpret_cast<const __m128i*>(blocks + n * kBlock);
    const __m128i abef_before = abef;
    const __m128i cdgh_before = cdgh;
    __m128i w[4] = {};
    for (size_t group = 0; group < 16; ++group) {
      __m128i& words = w[group % 4];
      if (group < 4) {
        words = _mm_shuffle_epi8(_mm_loadu_si128(block + group), turn);
      } else {
        const __m128i next =
            _mm_add_epi32(_mm_sha256msg1_epu32(words, w[(group + 1) % 4]),
                          _mm_alignr_epi8(w[(group + 3) % 4], w[(group + 2) % 4], 4));
        words = _mm_sha256msg2_epu32(next, w[(group + 3) % 4]);
      }
      const __m128i keyed = _mm_add_epi32(
          words, _mm_loadu_si128(reinterpret_cast<const __m128i*>(&kSha256Rounds[4 * group])));
      cdgh = _mm_sha256rnds2_epu32(cdgh, abef, keyed);
      abef = _mm_sha256rnds2_epu32(abef, cdgh, _mm_shuffle_epi32(keyed, 0x0E));
    }
    abef = _mm_add_epi32(abef, abef_before);
    cdgh = _mm_add_epi32(cdgh, cdgh_before);
  }
  const __m128i feba = _mm_shuffle_epi32(abef, 0x1B);
  const __m128i dchg = _mm_shuffle_epi32(cdgh, 0xB1);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state.data()), _mm_blend_epi16(feba, dchg, 0xF0));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state.data() + 4), _mm_alignr_epi8(dchg, feba, 8));
}
#endif

}  // namespace

void Md5Core::Compress(const uint8_t* blocks, size_t count) {
  Md5Portable(state, blocks, count);
}

void Sha1Core::Compress(const uint8_t* blocks, size_t count) {
#if defined(__x86_64__) || defined(__i386__)
  if (use_extensions) return Sha1Extensions(state, blocks, count);
#endif
  Sha1Portable(state, blocks, count);
}

void Sha256Core::Compress(const uint8_t* blocks, size_t count) {
#if defined(__x86_64__) || defined(__i386__)
  if (use_extensions) return Sha256Extensions(state, blocks, count);
#endif
  Sha256Portable(state, blocks, count);
}

bool UseShaExtensions(bool use) {
#if defined(__x86_64__) || defined(__i386__)
  use_extensions = use && kShaExtensions;
  return use_extensions;
#else
  return use && false;
#endif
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
