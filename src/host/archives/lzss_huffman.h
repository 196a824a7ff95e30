#pragma once
// The LZSS coder with adaptive Huffman coding that TeleDisk's advanced
// compression uses (the LZHUF scheme): a 4096-byte window preset to blanks,
// matches of 3 to 60 bytes, literals and match lengths coded by one adaptive
// Huffman tree, a match's distance as a 6-bit high part from a fixed code and
// 6 plain low bits, every code most significant bit first.

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace mirrox::host::lzss_huffman {

constexpr size_t kWindowBytes = 4096;
constexpr size_t kLongestMatch = 60;
constexpr size_t kShortestMatch = 3;
constexpr uint8_t kWindowFill = ' ';
// Where the first byte lands in the window: the longest match's room at its end.
constexpr size_t kWindowStart = kWindowBytes - kLongestMatch;
// The 256 byte values and one symbol for each match length.
constexpr uint16_t kSymbols = 256 + kLongestMatch - kShortestMatch + 1;

// The tree both sides keep: each symbol coded changes the code of the next.
class Tree {
 public:
  Tree();
  static constexpr uint16_t kNodes = 2 * kSymbols - 1;
  // The node that every code starts from.
  static constexpr uint16_t kRoot = kNodes - 1;
  // The node under `node` on the side of `bit`.
  uint16_t Child(uint16_t node, bool bit) const { return static_cast<uint16_t>(son_[node] + bit); }
  bool IsLeaf(uint16_t node) const { return son_[node] >= kNodes; }
  uint16_t SymbolOf(uint16_t leaf) const { return static_cast<uint16_t>(son_[leaf] - kNodes); }
  // `symbol`'s code from the root down, before `Update`.
  std::vector<bool> CodeOf(uint16_t symbol) const;
  // Counts `symbol` once more and reorders the tree by the counts.
  void Update(uint16_t symbol);

 private:
  void Rebuild();

  // Node counts in rising order, with a stop above the root.
  std::array<uint16_t, kNodes + 1> freq_{};
  // The parent of each node, then of each symbol's leaf.
  std::array<uint16_t, kNodes + kSymbols> parent_{};
  // A node's first child (the second is next to it), or kNodes + symbol for a leaf.
  std::array<uint16_t, kNodes> son_{};
};

// The fixed code of a distance's high six bits: `bits` long, left-aligned in `code`.
struct HighCode {
  uint8_t bits;
  uint8_t code;
};
HighCode CodeOfHigh(uint8_t high);

// The stream expanded; it ends where the packed bytes end, or once more than
// `most_bytes` have come out.
std::vector<uint8_t> Expand(std::span<const uint8_t> packed, size_t most_bytes);

}  // namespace mirrox::host::lzss_huffman
