#include "shared/screen.h"

#include "shared/screen_texts.h"

namespace mirrox {

void Write(platform::Machine& pc, const std::string& text) {
  pc.console.Write(text);
}

void WriteLn(platform::Machine& pc, const std::string& text) {
  pc.console.Write(text);
  pc.console.WriteLn();
}

void FatalError(platform::Machine& pc, const std::string& message) {
  if (!message.empty()) WriteLn(pc, "\r\n" + PromptLine(Prompt::kError) + message + "\a");
  pc.runtime.Halt(platform::kExitFailed, platform::ExitCause::kFatalError, message);
}

void FatalErrorOnSide(platform::Machine& pc, uint8_t track, uint8_t head,
                      const std::string& message) {
  if (track != 0 || head != 0) WriteLn(pc);
  FatalError(pc, message);
}

}  // namespace mirrox
