// The JavaScript back end. Each call looks its function up again, so a script may replace it at
// any time; a call made while an exception is pending does nothing. Colours reach the functions
// as non-negative numbers, also at 32 bpp. Lock contract as in lcd_js.h.
#include "lcd_js.h"

#include "jsparse.h"
#include "jsvarconv.h"

namespace {

constexpr const char *SET_PIXEL = "iSetPixel";
constexpr const char *FILL_RECT = "iFillRect";

[[nodiscard]] JsVar *newColor(uint32_t color) { return jsvNewFromLongInteger(int64_t{color}); }

// The object's function `name`, locked; none when it has no function of that name.
[[nodiscard]] JsVar *callback(JsGraphics *gfx, const char *name) {
  JsVar *fn = jsvObjectGetChild(gfx->graphicsVar, name, 0);
  if (jsvIsFunction(fn)) return fn;
  jsvUnLock(fn);
  return nullptr;
}

// Calls fn with `this` the Graphics object and the argument cells, which it consumes.
void callAndUnLock(JsGraphics *gfx, JsVar *fn, JsVar **args, int count) {
  if (!graphicsShouldStop()) jsvUnLock(jspCallFunction(fn, gfx->graphicsVar, count, args));
  jsvUnLockMany(static_cast<unsigned>(count), args);
}

} // namespace

void lcdInit_JS(JsGraphics *gfx, JsVar *setPixel, JsVar *fillRect) {
  jsvObjectSetChild(gfx->graphicsVar, SET_PIXEL, setPixel);
  if (fillRect) jsvObjectSetChild(gfx->graphicsVar, FILL_RECT, fillRect);
}

void lcdSetCallbacks_JS(JsGraphics *gfx) {
  gfx->setPixel = lcdSetPixel_JS;
  gfx->fillRect = lcdFillRect_JS;
}

void lcdSetPixel_JS(JsGraphics *gfx, int x, int y, uint32_t color) {
  JsvLocked fn(callback(gfx, SET_PIXEL));
  if (!fn) return;
  JsVar *args[3] = {jsvNewFromInteger(x), jsvNewFromInteger(y), newColor(color)};
  callAndUnLock(gfx, fn.get(), args, 3);
}

void lcdFillRect_JS(JsGraphics *gfx, int x1, int y1, int x2, int y2, uint32_t color) {
  JsvLocked fn(callback(gfx, FILL_RECT));
  if (!fn) {
    graphicsFallbackFillRect(gfx, x1, y1, x2, y2, color);
    return;
  }
  JsVar *args[5] = {jsvNewFromInteger(x1), jsvNewFromInteger(y1), jsvNewFromInteger(x2),
                    jsvNewFromInteger(y2), newColor(color)};
  callAndUnLock(gfx, fn.get(), args, 5);
}
