#pragma once
// Bytes from a terminal to BIOS key words: escape sequences (terminfo's first,
// then the common CSI and SS3 forms), control characters, UTF-8 characters
// that code page 865 has.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/keyboard.h"

namespace mirrox::host {

struct KeySequence {
  std::string bytes;
  platform::KeyWord key;
};

// The sequences terminfo gives for the keys of a PC keyboard; `lookup` is a
// capability's string, empty where the terminal has none. The Linux console
// numbers its shifted function keys on from F11; other terminals from F13.
std::vector<KeySequence> TerminfoKeys(const std::function<std::string(const char*)>& lookup,
                                      bool linux_console);

struct DecodedKey {
  size_t length = 0;                     // bytes taken; 0: a sequence still arriving
  std::optional<platform::KeyWord> key;  // none for bytes that make no key
};

class KeyDecoder {
 public:
  static constexpr size_t kLongestSequence = 32;

  explicit KeyDecoder(std::vector<KeySequence> terminfo = {});

  // The first key of `bytes`. `complete`: no more bytes are on their way (the
  // sequence timeout has passed), so a lone ESC is the Escape key.
  DecodedKey First(std::string_view bytes, bool complete) const;

 private:
  DecodedKey Escape(std::string_view bytes, bool complete) const;
  std::optional<DecodedKey> FromTerminfo(std::string_view bytes, bool complete) const;

  std::vector<KeySequence> terminfo_;
};

}  // namespace mirrox::host
