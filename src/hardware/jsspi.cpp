#include "jsspi.h"

#include "jshardware.h"

namespace {
void sysfsSet(Pin pin, bool value) { jshPinSetValue(pin, value); }
bool sysfsGet(Pin pin) { return jshPinGetValue(pin); }

void setIfUsed(const JsspiPinOps *ops, Pin pin, bool value) {
  if (pin != NO_PIN) ops->set(pin, value);
}
} // namespace

const JsspiPinOps jsspiSysfsPins = {sysfsSet, sysfsGet};

bool jsspiIsFastCase(const JshSPIInfo *info) {
  return info->pinMOSI != NO_PIN && info->pinSCK != NO_PIN && info->pinMISO == NO_PIN &&
         info->spiMode == 0 && info->spiMSB;
}

int jsspiFastSoftwareFunc(int data, const JshSPIInfo *info, const JsspiPinOps *ops) {
  for (int bit = 7; bit >= 0; bit--) {
    ops->set(info->pinMOSI, (data >> bit) & 1);
    ops->set(info->pinSCK, true);
    ops->set(info->pinSCK, false);
  }
  return 255;
}

// Phase 0 samples on the leading clock edge (data set up before it), phase 1 on the trailing
// one; polarity is the level the clock idles at.
int jsspiSoftwareFunc(int data, const JshSPIInfo *info, const JsspiPinOps *ops) {
  if (data < 0) return -1;
  bool phase = info->spiMode & 1, polarity = (info->spiMode >> 1) & 1;
  int result = 0;
  for (int i = 0; i < 8; i++) {
    int bit = info->spiMSB ? 7 - i : i;
    bool out = (data >> bit) & 1, in = false;
    if (phase) {
      setIfUsed(ops, info->pinSCK, !polarity);
      setIfUsed(ops, info->pinMOSI, out);
      setIfUsed(ops, info->pinSCK, polarity);
      if (info->pinMISO != NO_PIN) in = ops->get(info->pinMISO);
    } else {
      setIfUsed(ops, info->pinMOSI, out);
      setIfUsed(ops, info->pinSCK, !polarity);
      if (info->pinMISO != NO_PIN) in = ops->get(info->pinMISO);
      setIfUsed(ops, info->pinSCK, polarity);
    }
    result = (result << 1) | in;
  }
  // Bits arrive in the order they were sent; LSB-first data is put back in place.
  if (!info->spiMSB) {
    int reversed = 0;
    for (int i = 0; i < 8; i++) reversed |= ((result >> i) & 1) << (7 - i);
    result = reversed;
  }
  return result;
}
