// Test helpers for code that drives devices: standard input taken off the terminal (so the input
// thread never reads the keyboard of whoever runs the tests), a pseudo-terminal pair to stand
// for a serial line, and a fixture with the hardware layer, the executor and a fake GPIO tree.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "exec_fixture.h"
#include "gpio_tree.h"
#include "jshardware.h"
#include "jstimer.h"

inline void quietStandardInput() {
  int devnull = open("/dev/null", O_RDONLY);
  dup2(devnull, STDIN_FILENO);
  close(devnull);
}

// The slave's name is what a program opens as its device; the test talks through the master.
struct Pty {
  int master = -1, slave = -1;
  std::string name;
  Pty() {
    char buf[128];
    if (openpty(&master, &slave, buf, nullptr, nullptr) == 0) name = buf;
  }
  ~Pty() {
    if (master >= 0) close(master);
    if (slave >= 0) close(slave);
  }
  Pty(const Pty &) = delete;
  Pty &operator=(const Pty &) = delete;
  // Up to n bytes from the line, waiting at most `limit` for them.
  std::string readMaster(size_t n,
                         std::chrono::milliseconds limit = std::chrono::milliseconds(3000)) const {
    std::string got;
    auto end = std::chrono::steady_clock::now() + limit;
    while (got.size() < n && std::chrono::steady_clock::now() < end) {
      struct pollfd p {
        master, POLLIN, 0
      };
      if (poll(&p, 1, 10) <= 0) continue;
      char buf[256];
      ssize_t r = read(master, buf, sizeof buf);
      if (r > 0) got.append(buf, static_cast<size_t>(r));
    }
    return got;
  }
};

// The hardware layer over a fake GPIO tree with an executor on top; timed tasks are dropped
// before the pool's own checks, which then find no cell left.
class DeviceTest : public ExecutorTest {
protected:
  GpioTree tree;
  void SetUp() override {
    quietStandardInput();
    jshInit();
    ExecutorTest::SetUp();
  }
  void TearDown() override {
    jstReset();
    ExecutorTest::TearDown();
    jshKill();
  }
};
