// SHA-256 against the FIPS 180-4 examples, however the bytes are cut into pieces.

#include "host/report/sha256.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace mirrox::host {
namespace {

// A view, not a copy: the string must outlive its use.
std::span<const uint8_t> Bytes(const std::string& text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

TEST(Sha256Test, TheStandardsExamplesInEveryCutting) {
  struct Case {
    std::string message;
    const char* digest;
  };
  // The lengths matter for the padding: 56 bytes leave too little room for it in the first 64-byte
  // block, and 64 bytes fill a block exactly, so both need a second block.
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmn"
       "opqrsmnopqrstnopqrstu",
       "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
      {std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
      {std::string(64, 'x'), "7ce100971f64e7001e8fe5a51973ecdfe1ced42befe7ee8d5fd6219506b5393c"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message.substr(0, 20) + " (" + std::to_string(c.message.size()) + " bytes)");
    EXPECT_EQ(Sha256Hex(Bytes(c.message)), c.digest);
    // Pieces just under, at and just over the 64-byte block, and one of several blocks, test the
    // bytes carried between updates.
    for (size_t piece : {1u, 7u, 63u, 64u, 65u, 512u}) {
      Sha256 hash;
      for (size_t at = 0; at < c.message.size(); at += piece) {
        // The substring is a temporary that dies after this statement, so Update has to take in
        // its bytes before it returns.
        hash.Update(Bytes(c.message.substr(at, piece)));
      }
      EXPECT_EQ(HexOf(hash.Finish()), c.digest) << "in pieces of " << piece;
    }
  }
}

}  // namespace
}  // namespace mirrox::host
