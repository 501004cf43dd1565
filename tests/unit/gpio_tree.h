// A throw-away GPIO directory laid out like the sysfs one: "export", "unexport" and, for every
// pin, "gpioN/direction" and "gpioN/value". QUORVANE_GPIO_ROOT points at it while it lives, so
// a jshInit made meanwhile drives these files instead of the board's. With a base, the pins are
// numbered from it as current kernels do, and a pin controller chip ("gpiochipN" with "base",
// "label" and "ngpio") says so; addChip lists other chips beside it.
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
  explicit GpioTree(unsigned base = 0) {
    char tmpl[] = "/tmp/quorvane-gpio-XXXXXX";
    root_ = mkdtemp(tmpl);
    write("export", "");
    write("unexport", "");
    if (base) addChip(base, "pinctrl-bcm2711", 58);
    for (unsigned p = 0; p < JSH_PIN_COUNT; p++) {
      std::filesystem::create_directory(root_ + "/gpio" + std::to_string(base + p));
      write(pinFile(base + p, "direction"), "in");
      write(pinFile(base + p, "value"), "0");
    }
    setenv("QUORVANE_GPIO_ROOT", root_.c_str(), 1);
  }
  void addChip(unsigned base, const std::string &label, unsigned lines) const {
    std::string chip = "gpiochip" + std::to_string(base);
    std::filesystem::create_directory(root_ + "/" + chip);
    write(chip + "/base", std::to_string(base) + "\n");
    write(chip + "/label", label + "\n");
    write(chip + "/ngpio", std::to_string(lines) + "\n");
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
