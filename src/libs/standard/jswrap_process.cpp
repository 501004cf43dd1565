// process: constants of this build and board, and the pool's use. The export table of
// process.env.EXPORTS (addresses of interpreter functions for native code) is the utility
// object's; this module only places it. Lock contract: results locked.
#include "jswrap_process.h"

#include "jsdevices.h"
#include "jshardware.h"
#include "jsparse.h"
#include "jsvarconv.h"
#include "jswrap_quorvane.h"
#include "jswrapper.h"
#include "quorvane_revision.h"

namespace {

constexpr JsVarInt UNKNOWN_SIZE = -1024; // FLASH and RAM: no fixed sizes on this host

// process.env.EXPORTS: the utility object's export table.
[[nodiscard]] JsVar *processEnvExports() { return jswrap_quorvane_newExports(); }

// The text getSerial() gives, through the built-in itself (it lives in a higher layer).
[[nodiscard]] JsVar *serialText() {
  JsvLocked getSerial(jspNewBuiltin("getSerial"));
  if (!jsvIsFunction(getSerial.get())) return jsvNewFromEmptyString();
  return jspCallFunction(getSerial.get(), nullptr, 0, nullptr);
}

void setText(JsVar *obj, const char *name, const char *text) {
  jsvObjectSetChildAndUnLock(obj, name, jsvNewFromString(text));
}

} // namespace

JSW_NAMESPACE(process);

JSW_STATIC(process, "version", jswrap_process_version, 0x7001);
JsVar *jswrap_process_version() { return jsvNewFromString(JSH_VERSION); }

JSW_STATIC(process, "env", jswrap_process_env, 0x7001);
JsVar *jswrap_process_env() {
  JsvLocked env(jsvNewWithFlags(JSV_OBJECT));
  if (!env) return nullptr;
  setText(env.get(), "VERSION", JSH_VERSION);
  setText(env.get(), "BUILD_DATE", __DATE__);
  setText(env.get(), "BUILD_TIME", __TIME__);
  setText(env.get(), "GIT_COMMIT", QUORVANE_GIT_COMMIT);
  setText(env.get(), "BOARD", JSH_BOARD_NAME);
  setText(env.get(), "CHIP", JSH_BOARD_NAME);
  setText(env.get(), "CHIP_FAMILY", JSH_CHIP_FAMILY);
  jsvObjectSetChildAndUnLock(env.get(), "FLASH", jsvNewFromInteger(UNKNOWN_SIZE));
  jsvObjectSetChildAndUnLock(env.get(), "RAM", jsvNewFromInteger(UNKNOWN_SIZE));
  jsvObjectSetChildAndUnLock(env.get(), "SERIAL", serialText());
  setText(env.get(), "CONSOLE", jshGetDeviceString(jshGetConsoleDevice()));
  jsvObjectSetChildAndUnLock(env.get(), "EXPORTS", processEnvExports());
  return env.release();
}

JSW_STATIC(process, "memory", jswrap_process_memory, 0x0001);
JsVar *jswrap_process_memory() {
  jsvGarbageCollect();
  JsVarInt history = 0;
  if (execInfo.hiddenRoot) {
    JsvLocked h(jsvObjectGetChild(execInfo.hiddenRoot, "history", 0));
    history = static_cast<JsVarInt>(jsvCountJsVarsUsed(h.get()));
  }
  auto used = static_cast<JsVarInt>(jsvGetMemoryUsage());
  auto total = static_cast<JsVarInt>(jsvGetMemoryTotal());
  JsvLocked info(jsvNewWithFlags(JSV_OBJECT));
  if (!info) return nullptr;
  jsvObjectSetChildAndUnLock(info.get(), "free", jsvNewFromInteger(total - used + history));
  jsvObjectSetChildAndUnLock(info.get(), "usage", jsvNewFromInteger(used - history));
  jsvObjectSetChildAndUnLock(info.get(), "total", jsvNewFromInteger(total));
  jsvObjectSetChildAndUnLock(info.get(), "history", jsvNewFromInteger(history));
  return info.release();
}
