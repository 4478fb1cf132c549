// A device root in a fresh scratch folder for each test of the file calls.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "platform/kernel/files.h"
#include "tests/support/support.h"

class DeviceRootTest : public ::testing::Test {
 protected:
  void SetUp() override {
    scratch_ = testsupport::scratchDir();
    root_ = scratch_ + "/root";
    ASSERT_EQ(testsupport::run("mkdir -p " + testsupport::shellQuote(root_)), 0);
    setenv("QMTARVO_ROOT", root_.c_str(), 1);
    ReloadDeviceRoot();
  }
  void TearDown() override {
    unsetenv("QMTARVO_ROOT");
    ReloadDeviceRoot();
  }
  // Host path of a name inside the root.
  std::string Host(const std::string& relative) const { return root_ + "/" + relative; }

  std::string scratch_;
  std::string root_;
};
