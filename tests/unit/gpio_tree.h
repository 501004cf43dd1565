// A throw-away GPIO directory laid out like the sysfs one: "export", "unexport" and, for every
// pin, "gpioN/direction" and "gpioN/value". QUORVANE_GPIO_ROOT points at it while it lives, so
// a jshInit made meanwhile drives these files instead of the board's.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "jspin.h"

class GpioTree {
public:
  GpioTree() {
    char tmpl[] = "/tmp/quorvane-gpio-XXXXXX";
    root_ = mkdtemp(tmpl);
    write("export", "");
    write("unexport", "");
    for (unsigned p = 0; p < JSH_PIN_COUNT; p++) {
      std::filesystem::create_directory(root_ + "/gpio" + std::to_string(p));
      write(pinFile(p, "direction"), "in");
      write(pinFile(p, "value"), "0");
    }
    setenv("QUORVANE_GPIO_ROOT", root_.c_str(), 1);
  }
  ~GpioTree() {
    unsetenv("QUORVANE_GPIO_ROOT");
    std::filesystem::remove_all(root_);
  }
  GpioTree(const GpioTree &) = delete;
  GpioTree &operator=(const GpioTree &) = delete;

  static std::string pinFile(unsigned pin, const char *name) {
    return "gpio" + std::to_string(pin) + "/" + name;
  }
  std::string read(const std::string &rel) const {
    std::ifstream in(root_ + "/" + rel);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  // Rewrites the file in place (same inode), as the kernel changes a value file.
  void write(const std::string &rel, const std::string &text) const {
    std::ofstream(root_ + "/" + rel, std::ios::trunc) << text;
  }
  const std::string &root() const { return root_; }

private:
  std::string root_;
};
