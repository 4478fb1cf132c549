// The offscreen driver: no host window. The picture exists only in the
// framebuffer (screenshots compose it); input comes from the automation
// channel.
#include "platform/display/driver.h"

namespace display {

namespace {

class Offscreen final : public Driver {
 public:
  bool waitsForEvents() const override { return false; }
  void waitEvents(int) override {}
  void wake() override {}
  void present() override {}
  void stateChanged() override {}
  void textInput(bool) override {}
  void screenSaver(bool) override {}
};

}  // namespace

std::unique_ptr<Driver> MakeOffscreenDriver() { return std::make_unique<Offscreen>(); }

}  // namespace display
