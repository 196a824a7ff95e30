#pragma once
// The screen as plain text, for output that is not a terminal: CR LF becomes
// LF, a lone CR stays, BEL and direct screen writes are left out.

#include <cstdio>
#include <string_view>

#include "platform/console.h"

namespace mirrox::host {

class PlainConsole : public platform::ScreenObserver {
 public:
  explicit PlainConsole(std::FILE* out);
  ~PlainConsole() override;
  PlainConsole(const PlainConsole&) = delete;
  PlainConsole& operator=(const PlainConsole&) = delete;

  void Written(std::string_view text) override;
  void Redrawn(int) override {}
  void Flushed() override;

 private:
  std::FILE* out_;
  bool terminal_;            // a person watches: every piece shows at once
  bool pending_cr_ = false;  // a CR whose meaning the next byte decides
};

}  // namespace mirrox::host
