#include "host/archives/rescue_map.h"

#include <cinttypes>
#include <cstdio>
#include <optional>

namespace mirrox::host::rescue_map {

namespace {

constexpr uint64_t kSectorBytes = 512;
constexpr std::string_view kStatuses = "?*/-+";
// The carriage return counts as a blank, so lines ending in CR LF read the same.
constexpr std::string_view kBlank = " \t\r";

// The words of a line, split at blanks.
std::vector<std::string_view> Words(std::string_view line) {
  std::vector<std::string_view> words;
  size_t at = 0;
  while ((at = line.find_first_not_of(kBlank, at)) != std::string_view::npos) {
    const size_t end = line.find_first_of(kBlank, at);
    // For the last word `end` is npos; the next search then starts past the line and ends the
    // loop.
    words.push_back(line.substr(at, end == std::string_view::npos ? end : end - at));
    at = end;
  }
  return words;
}

// A number as ddrescue writes it: 0x and hexadecimal digits, or decimal.
std::optional<uint64_t> Number(std::string_view word) {
  int base = 10;
  if (word.size() > 2 && word[0] == '0' && (word[1] == 'x' || word[1] == 'X')) {
    base = 16;
    word.remove_prefix(2);
  }
  // Sixteen digits fit in 64 bits in either base, so the sum below cannot overflow. Leading zeros
  // count towards the sixteen.
  if (word.empty() || word.size() > 16) return std::nullopt;
  uint64_t value = 0;
  for (char c : word) {
    int digit = -1;
    if (c >= '0' && c <= '9') digit = c - '0';
    if (base == 16 && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    if (base == 16 && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    if (digit < 0 || digit >= base) return std::nullopt;
    value = value * static_cast<uint64_t>(base) + static_cast<uint64_t>(digit);
  }
  return value;
}

bool Status(std::string_view word) {
  return word.size() == 1 && kStatuses.find(word[0]) != std::string_view::npos;
}

std::string Hex(uint64_t value) {
  char text[24];
  // Pads to at least eight digits and grows to sixteen; with the prefix and the final zero that is
  // 19 characters at most.
  std::snprintf(text, sizeof text, "0x%08" PRIX64, value);
  return text;
}

}  // namespace

Result<Unfinished> Parse(std::string_view text, uint64_t image_bytes) {
  Unfinished unfinished;
  bool status_line = false;
  uint64_t next = 0;
  size_t number = 0;
  auto fail = [&](const std::string& what) {
    return Failure{"line " + std::to_string(number) + ": " + what};
  };
  for (size_t start = 0; start < text.size();) {
    const size_t end = std::min(text.find('\n', start), text.size());
    const std::string_view line = text.substr(start, end - start);
    start = end + 1;
    ++number;
    const std::vector<std::string_view> words = Words(line);
    if (words.empty() || words[0][0] == '#') continue;
    if (!status_line) {
      if (words.size() < 2 || words.size() > 3 || !Number(words[0]) || words[1].size() != 1) {
        return fail("expected the status line: position, status and pass");
      }
      status_line = true;
      continue;
    }
    const auto pos = words.size() == 3 ? Number(words[0]) : std::nullopt;
    const auto size = words.size() == 3 ? Number(words[1]) : std::nullopt;
    if (!pos || !size || !Status(words[2])) {
      return fail("expected a block: position, size and one of " + std::string(kStatuses));
    }
    if (*pos != next) return fail("the block does not begin where the one before ends");
    if (*size == 0 || *size > image_bytes - *pos) {
      return fail("the block does not lie within the image of " + std::to_string(image_bytes) +
                  " bytes");
    }
    if (words[2][0] != '+') {
      for (uint64_t s = *pos / kSectorBytes; s * kSectorBytes < *pos + *size; ++s) {
        unfinished.sectors.insert(static_cast<uint32_t>(s));
        if (words[2][0] == '?') unfinished.notTried.insert(static_cast<uint32_t>(s));
      }
    }
    next = *pos + *size;
  }
  if (!status_line) return fail("no status line");
  if (next != image_bytes) {
    ++number;
    return fail("the blocks end at byte " + std::to_string(next) + ", the image at " +
                std::to_string(image_bytes));
  }
  return unfinished;
}

std::string Serialise(uint64_t image_bytes, const std::set<uint32_t>& bad,
                      std::string_view written_by) {
  std::string text = "# Mapfile. Created by " + std::string(written_by) + "\n";
  text += "# current_pos  current_status  current_pass\n";
  text += Hex(0) + "     +               1\n";
  text += "#      pos        size  status\n";
  uint64_t at = 0;
  while (at < image_bytes) {
    // `at` is at a sector boundary on every pass, so one lookup decides the state of the whole
    // run. For 1536 bytes with sector 1 bad this gives three blocks of 200h bytes: +, - and +.
    const bool lost = bad.count(static_cast<uint32_t>(at / kSectorBytes)) != 0;
    uint64_t end = at;
    while (end < image_bytes &&
           (bad.count(static_cast<uint32_t>(end / kSectorBytes)) != 0) == lost) {
      end += kSectorBytes;
    }
    // The last sector may be partial: in an image of 1300 bytes the run stops at 1536 and is cut
    // back to 1300, as Parse wants the blocks to end exactly there.
    end = std::min(end, image_bytes);
    text += Hex(at) + "  " + Hex(end - at) + "  " + (lost ? "-" : "+") + "\n";
    at = end;
  }
  return text;
}

}  // namespace mirrox::host::rescue_map
