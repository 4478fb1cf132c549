// Internal to the presentation: what each driver does.
#pragma once

#include <memory>
#include <string>

#include "platform/display/display.h"

namespace display {

class Driver {
 public:
  virtual ~Driver() = default;
  virtual bool waitsForEvents() const = 0;
  virtual void waitEvents(int timeoutMs) = 0;
  virtual void wake() = 0;
  virtual void present() = 0;
  // The device picture's state changed (task bar, power): show it anew.
  virtual void stateChanged() = 0;
  virtual void textInput(bool on) = 0;
  virtual void screenSaver(bool inhibit) = 0;
};

std::unique_ptr<Driver> MakeOffscreenDriver();
// Null with the reason in `error` when SDL cannot show a window.
std::unique_ptr<Driver> MakeSdlDriver(const Events& events, int scale, std::string& error);

// Composes `area` of the picture into rows of `pitch` words.
void ComposeArea(const RECT& area, uint32_t* dst, size_t pitch);
// The host title when SetHostTitle changed it since the last call.
bool TakeHostTitle(std::string& title);

}  // namespace display
