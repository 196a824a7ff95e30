#include "host/archives/lzss_huffman.h"

#include <algorithm>

namespace mirrox::host::lzss_huffman {

namespace {

// The counts are halved when the root's reaches this.
constexpr uint16_t kMostCounted = 0x8000;

// How many high parts have a code of 3, 4, ... 8 bits; the codes are given
// in that order, each the next free one of its length.
constexpr std::array<uint8_t, 6> kHighCodesOfLength = {1, 3, 8, 12, 24, 16};
constexpr uint8_t kShortestHighCode = 3;
constexpr uint8_t kLowBits = 6;

// Reads bits most significant first; a read past the end fails.
class BitReader {
 public:
  explicit BitReader(std::span<const uint8_t> bytes) : bytes_(bytes) {}
  bool Bit(bool& bit) {
    if (at_ >= bytes_.size() * 8) return false;
    bit = (bytes_[at_ / 8] >> (7 - at_ % 8) & 1) != 0;
    ++at_;
    return true;
  }
  bool Bits(int count, unsigned& value) {
    value = 0;
    for (int i = 0; i < count; ++i) {
      bool bit = false;
      if (!Bit(bit)) return false;
      value = value << 1 | unsigned{bit};
    }
    return true;
  }

 private:
  std::span<const uint8_t> bytes_;
  size_t at_ = 0;
};

struct HighCodes {
  std::array<HighCode, 64> ofHigh{};
  // The high part and code length of every first byte of a code.
  std::array<HighCode, 256> ofFirstByte{};
};

constexpr HighCodes MakeHighCodes() {
  HighCodes codes;
  unsigned next = 0, high = 0;
  for (size_t length = 0; length < kHighCodesOfLength.size(); ++length) {
    const auto bits = static_cast<uint8_t>(kShortestHighCode + length);
    const unsigned span = 256u >> bits;
    for (unsigned i = 0; i < kHighCodesOfLength[length]; ++i, ++high) {
      codes.ofHigh[high] = {bits, static_cast<uint8_t>(next)};
      for (unsigned b = next; b < next + span; ++b) {
        codes.ofFirstByte[b] = {bits, static_cast<uint8_t>(high)};
      }
      next += span;
    }
  }
  return codes;
}

constexpr HighCodes kHighCodes = MakeHighCodes();
static_assert(kHighCodes.ofFirstByte[255].code == 63, "the high codes fill a byte");

bool DecodeSymbol(const Tree& tree, BitReader& in, uint16_t& symbol) {
  uint16_t node = Tree::kRoot;
  while (!tree.IsLeaf(node)) {
    bool bit = false;
    if (!in.Bit(bit)) return false;
    node = tree.Child(node, bit);
  }
  symbol = tree.SymbolOf(node);
  return true;
}

bool DecodeDistance(BitReader& in, unsigned& distance) {
  unsigned first = 0;
  if (!in.Bits(8, first)) return false;
  const HighCode high = kHighCodes.ofFirstByte[first];
  // The first byte held the code and the top of the low bits; the rest follow.
  unsigned rest = 0;
  const int more = high.bits - (8 - kLowBits);
  if (!in.Bits(more, rest)) return false;
  const unsigned low = (first << more | rest) & ((1u << kLowBits) - 1);
  distance = unsigned{high.code} << kLowBits | low;
  return true;
}

}  // namespace

Tree::Tree() {
  for (uint16_t i = 0; i < kSymbols; ++i) {
    freq_[i] = 1;
    son_[i] = static_cast<uint16_t>(i + kNodes);
    parent_[i + kNodes] = i;
  }
  for (uint16_t i = 0, j = kSymbols; j <= kRoot; i = static_cast<uint16_t>(i + 2), ++j) {
    freq_[j] = static_cast<uint16_t>(freq_[i] + freq_[i + 1]);
    son_[j] = i;
    parent_[i] = parent_[i + 1] = j;
  }
  freq_[kNodes] = 0xFFFF;
  parent_[kRoot] = 0;
}

std::vector<bool> Tree::CodeOf(uint16_t symbol) const {
  std::vector<bool> code;
  // A node's second child stands at an odd place.
  for (uint16_t node = parent_[symbol + kNodes]; node != kRoot; node = parent_[node]) {
    code.push_back((node & 1) != 0);
  }
  std::reverse(code.begin(), code.end());
  return code;
}

void Tree::Rebuild() {
  // The leaves, in order, with their counts halved.
  uint16_t j = 0;
  for (uint16_t i = 0; i < kNodes; ++i) {
    if (son_[i] >= kNodes) {
      freq_[j] = static_cast<uint16_t>((freq_[i] + 1) / 2);
      son_[j] = son_[i];
      ++j;
    }
  }
  // Each pair joined under a node put where its count keeps the order.
  for (uint16_t i = 0, node = kSymbols; node < kNodes; i = static_cast<uint16_t>(i + 2), ++node) {
    const auto count = static_cast<uint16_t>(freq_[i] + freq_[i + 1]);
    uint16_t at = node;
    while (at > 0 && count < freq_[at - 1]) --at;
    std::copy_backward(freq_.begin() + at, freq_.begin() + node, freq_.begin() + node + 1);
    std::copy_backward(son_.begin() + at, son_.begin() + node, son_.begin() + node + 1);
    freq_[at] = count;
    son_[at] = i;
  }
  for (uint16_t i = 0; i < kNodes; ++i) {
    const uint16_t k = son_[i];
    if (k >= kNodes) {
      parent_[k] = i;
    } else {
      parent_[k] = parent_[k + 1] = i;
    }
  }
}

void Tree::Update(uint16_t symbol) {
  if (freq_[kRoot] == kMostCounted) Rebuild();
  uint16_t node = parent_[symbol + kNodes];
  do {
    const uint16_t count = ++freq_[node];
    // Past every node of a lower count, swap with the last of them.
    if (count > freq_[node + 1]) {
      uint16_t last = static_cast<uint16_t>(node + 1);
      while (count > freq_[last + 1]) ++last;
      freq_[node] = freq_[last];
      freq_[last] = count;
      const uint16_t moved = son_[node];
      parent_[moved] = last;
      if (moved < kNodes) parent_[moved + 1] = last;
      const uint16_t other = son_[last];
      son_[last] = moved;
      parent_[other] = node;
      if (other < kNodes) parent_[other + 1] = node;
      son_[node] = other;
      node = last;
    }
    node = parent_[node];
  } while (node != 0);
}

HighCode CodeOfHigh(uint8_t high) {
  return kHighCodes.ofHigh[high & 63];
}

std::vector<uint8_t> Expand(std::span<const uint8_t> packed, size_t most_bytes) {
  std::vector<uint8_t> out;
  std::array<uint8_t, kWindowBytes> window;
  window.fill(kWindowFill);
  size_t at = kWindowStart;
  auto put = [&](uint8_t byte) {
    out.push_back(byte);
    window[at] = byte;
    at = (at + 1) % kWindowBytes;
  };
  Tree tree;
  BitReader in(packed);
  uint16_t symbol = 0;
  while (out.size() <= most_bytes && DecodeSymbol(tree, in, symbol)) {
    tree.Update(symbol);
    if (symbol < 256) {
      put(static_cast<uint8_t>(symbol));
      continue;
    }
    unsigned distance = 0;
    if (!DecodeDistance(in, distance)) break;
    const size_t from = (at + kWindowBytes - distance - 1) % kWindowBytes;
    const size_t length = symbol - 256 + kShortestMatch;
    for (size_t k = 0; k < length; ++k) put(window[(from + k) % kWindowBytes]);
  }
  return out;
}

}  // namespace mirrox::host::lzss_huffman
