// MD5, SHA-1 and SHA-256 against the examples of their standards (RFC 1321,
// FIPS 180-4), however the bytes are cut into pieces.

#include "host/files/hashes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace mirrox::host {
namespace {

std::span<const uint8_t> Bytes(const std::string& text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

struct Case {
  std::string message;
  const char* md5;
  const char* sha1;
  const char* sha256;
};

const std::vector<Case>& Cases() {
  static const std::vector<Case> cases = {
      {"", "d41d8cd98f00b204e9800998ecf8427e", "da39a3ee5e6b4b0d3255bfef95601890afd80709",
       "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"a", "0cc175b9c0f1b6a831c399e269772661", "86f7e437faa5a7fce15d1ddcb9eaeaea377667b8",
       "ca978112ca1bbdcafac231b39a23dc4da786eff8147c4e72b9807785afee48bb"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72", "a9993e364706816aba3e25717850c26c9cd0d89d",
       "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0",
       "c12252ceda8be8994d5fa0290a47231c1d16aae3",
       "f7846f55cf23e14eebeab5b4e1550cad5b509e3348fbc4efa3a1413d393cb650"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b",
       "32d10c7b8cf96570ca04ce37f2a19d84240d3a89",
       "71c480df93d6ae2f1efad1447c66c9525e316218cf51fc8d9ed832f2daf18b73"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f", "761c457bf73b14d27e9e9265c46f4b4dda11f940",
       "db4bfcbd4da0cd85a60c3c37d3fbd8805c77f15fc6b1fdfe614ee0a7c8fdb4c0"},
      {"1234567890123456789012345678901234567890123456789012345678901234567890123456789"
       "0",
       "57edf4a22be3c955ac49da2e2107b67a", "50abf5706a150990a08b2c5ea40fa0e585554732",
       "f371bc4a311f2b009eef952dd83ca80e2b60026c8e935592d0f9c308453c813e"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "8215ef0796a20bcaaae116d3876c664a", "84983e441c3bd26ebaae4aa1f95129e5e54670f1",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmn"
       "opqrsmnopqrstnopqrstu",
       "03dd8807a93175fb062dfb55dc7d359c", "a49b2446a02c645bf419f995b67091253a04a259",
       "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
      {std::string(1000000, 'a'), "7707d6ae4e027c70eea2a935c2296f21",
       "34aa973cd4c4daa4f61eeb2bdbad27316534016f",
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
      {std::string(64, 'x'), "c1bb4f81d892b2d57947682aeb252456",
       "bb2fa3ee7afb9f54c6dfb5d021f14b1ffe40c163",
       "7ce100971f64e7001e8fe5a51973ecdfe1ced42befe7ee8d5fd6219506b5393c"},
  };
  return cases;
}

template <class Hash>
std::string InPieces(const std::string& message, size_t piece) {
  Hash hash;
  for (size_t at = 0; at < message.size(); at += piece) {
    hash.Update(Bytes(message.substr(at, piece)));
  }
  return HexOf(hash.Finish());
}

TEST(HashesTest, TheStandardsExamplesInEveryCutting) {
  for (const bool extensions : {true, false}) {
    const bool used = UseShaExtensions(extensions);
    SCOPED_TRACE(used ? "with the processor's SHA extensions" : "portable");
    for (const Case& c : Cases()) {
      SCOPED_TRACE(c.message.substr(0, 20) + " (" + std::to_string(c.message.size()) + " bytes)");
      EXPECT_EQ(Sha256Hex(Bytes(c.message)), c.sha256);
      for (size_t piece : {1u, 7u, 55u, 56u, 63u, 64u, 65u, 512u, 1000000u}) {
        SCOPED_TRACE("in pieces of " + std::to_string(piece));
        EXPECT_EQ(InPieces<Md5>(c.message, piece), c.md5);
        EXPECT_EQ(InPieces<Sha1>(c.message, piece), c.sha1);
        EXPECT_EQ(InPieces<Sha256>(c.message, piece), c.sha256);
      }
    }
  }
  UseShaExtensions(true);
}

}  // namespace
}  // namespace mirrox::host
