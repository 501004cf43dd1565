// The call bridge: argument conversion for every type code, `this`, argument arrays, results, and
// the two ways of calling (exact type and by argument class), which must agree.
#include <cmath>
#include <string>

#include "jsnative.h"
#include "jsvarconv.h"
#include "pool_check.h"

namespace {

// The examples every implementation of the bridge must get right.
JsVarFloat nPi() { return 3.141592; }
// Each helper puts its arguments in separate decimal places, so a swapped or lost one shows in the
// result: 1234 gives 12345.
JsVarInt nTimesTenPlusFive(JsVarInt a) { return a * 10 + 5; }
// With 56, 34.0 and 12 the sum is 56 + 3400 + 120000 = 123456. The double sits between two
// integers, so a bridge that assigned parameters by position alone would misplace one.
JsVarInt nMix(JsVarInt a, JsVarFloat x, JsVarInt b) {
  return a + static_cast<JsVarInt>(x * 100) + b * 10000;
}
// Doubles and integer-class values interleaved behind `this`: each must reach its own parameter.
JsVarFloat nInterleaved(JsVar *self, JsVarFloat a, JsVarInt b, JsVarFloat c, Pin d) {
  // A present `this` adds 100000, so 1, 2, 3 and 4 behind an object give 101234, while a lost
  // `this` would give 1234.
  return (self ? 100000.0 : 0.0) + a * 1000 + b * 100 + c * 10 + d;
}
JsVarFloat nFourDoubles(JsVarFloat a, JsVarFloat b, JsVarFloat c, JsVarFloat d) {
  return a * 1000 + b * 100 + c * 10 + d;
}

// Records what arrived, as text, so one table can check every conversion.
std::string seen;
void nSeeBool(bool b) { seen = b ? "true" : "false"; }
void nSeeInt(JsVarInt i) { seen = std::to_string(i); }
void nSeePin(Pin p) { seen = std::to_string(p); }
void nSeeDouble(JsVarFloat d) { seen = std::isnan(d) ? "NaN" : std::to_string(d); }
// Reports the lock count during the call, which shows whether the bridge added a lock of its own
// to the argument.
void nSeeCell(JsVar *v) {
  seen = v ? std::to_string(jsvGetType(v)) + " locks " + std::to_string(jsvGetLocks(v)) : "none";
}
JsVar *nArgs(JsVar *first, JsVar *rest) {
  seen = std::to_string(jsvGetInteger(first)) + " + " + std::to_string(jsvGetArrayLength(rest));
  // The extra lock is what lets the array outlive the call, since the bridge gives up its own lock
  // on it afterwards.
  return jsvLockAgainSafe(rest);
}
bool nBool(JsVarInt i) { return i != 0; }
Pin nPin(JsVarInt i) { return static_cast<Pin>(i); }
JsVar *nThis(JsVar *self) { return jsvLockAgainSafe(self); }

// The cast drops the real signature, so the specification word passed beside the pointer must
// describe it exactly; the compiler can no longer check the two against each other.
template <class F> JsNativeFunction entry(F *fn) { return reinterpret_cast<JsNativeFunction>(fn); }

using Bridge = PoolTest;

// Calls through jsnCallFunction with the given integer/float/string arguments.
JsVar *call(JsNativeFunction fn, uint16_t spec, std::initializer_list<JsVar *> args,
            JsVar *self = nullptr) {
  // Room for four arguments, the most a caller may list. A null in the list still counts towards
  // n.
  JsVar *argv[4] = {};
  size_t n = 0;
  for (JsVar *a : args) argv[n++] = a;
  JsVar *r = jsnCallFunction(fn, spec, self, argv, n);
  // The helper consumes the locks of the listed arguments but not that of `self`, and the caller
  // owns the result.
  for (size_t i = 0; i < n; i++) jsvUnLock(argv[i]);
  return r;
}

TEST_F(Bridge, NumbersReachTheirParametersByBothWaysOfCalling) {
  JsvLocked pi(call(entry(&nPi), 0x0006, {}));
  ASSERT_TRUE(jsvIsFloat(pi.get()));
  EXPECT_EQ(jsvGetFloat(pi.get()), 3.141592);
  JsvLocked a(call(entry(&nTimesTenPlusFive), 0x0024, {jsvNewFromInteger(1234)}));
  EXPECT_TRUE(jsvIsSimpleInt(a.get()) && jsvGetInteger(a.get()) == 12345);
  // Read in groups of three bits from the low end, 0x09a4 is 4, 4, 6, 4: an integer result, then
  // integer, double and integer parameters. Bit 15, as in 0xdd36 below, adds `this` in front.
  JsvLocked m(call(entry(&nMix), 0x09a4,
                   {jsvNewFromInteger(56), jsvNewFromFloat(34), jsvNewFromInteger(12)}));
  EXPECT_EQ(jsvGetInteger(m.get()), 123456);
  JsvLocked self(jsvNewWithFlags(JSV_OBJECT));
  JsvLocked in(
      call(entry(&nInterleaved), 0xdd36,
           {jsvNewFromFloat(1), jsvNewFromInteger(2), jsvNewFromFloat(3), jsvNewFromInteger(4)},
           self.get()));
  EXPECT_EQ(jsvGetFloat(in.get()), 101234.0);
  // Integer cells are passed for double parameters, so they must be converted before the call and
  // not handed over as integer words.
  JsvLocked four(call(
      entry(&nFourDoubles), 0x6db6,
      {jsvNewFromInteger(1), jsvNewFromInteger(2), jsvNewFromInteger(3), jsvNewFromInteger(4)}));
  EXPECT_EQ(jsvGetFloat(four.get()), 1234.0);

  // The exact caller the generated tables use for their words gives the same results.
  JsnSlot slots[5] = {};
  JsnResult r = {};
  // Each slot is filled through the member that suits its parameter: `number` for doubles, `word`
  // for everything else.
  slots[0].word = 56, slots[1].number = 34, slots[2].word = 12;
  jsnCallExact<0x09a4>(entry(&nMix), slots, &r);
  EXPECT_EQ(r.word, 123456);
  // `this` takes the first slot, which moves the declared arguments up by one.
  slots[0].word = reinterpret_cast<intptr_t>(self.get());
  slots[1].number = 1, slots[2].word = 2, slots[3].number = 3, slots[4].word = 4;
  jsnCallExact<0xdd36>(entry(&nInterleaved), slots, &r);
  EXPECT_EQ(r.number, 101234.0);
}

TEST_F(Bridge, ArgumentsAreConvertedByTheirTypeCode) {
  struct Case {
    JsNativeFunction fn;
    uint16_t spec;
    JsVar *arg; // consumed; null for a missing argument
    const char *expect;
  } cases[] = {
      {entry(&nSeeBool), 0x0018, jsvNewFromString(""), "false"},
      {entry(&nSeeBool), 0x0018, jsvNewFromString("0"), "true"},
      {entry(&nSeeBool), 0x0018, jsvNewWithFlags(JSV_ARRAY), "true"},
      {entry(&nSeeBool), 0x0018, nullptr, "false"},
      {entry(&nSeeInt), 0x0020, jsvNewFromString("42"), "42"},
      {entry(&nSeeInt), 0x0020, jsvNewFromFloat(-7.9), "-7"},
      {entry(&nSeeInt), 0x0020, jsvNewFromBool(true), "1"},
      {entry(&nSeeInt), 0x0020, nullptr, "0"},
      {entry(&nSeePin), 0x0028, jsvNewFromString("D7"), "7"},
      {entry(&nSeePin), 0x0028, jsvNewFromInteger(0x1FF), "255"},
      {entry(&nSeePin), 0x0028, jsvNewFromInteger(0x103), "3"},
      {entry(&nSeePin), 0x0028, nullptr, "255"},
      {entry(&nSeeDouble), 0x0030, jsvNewFromString("1.5"), "1.500000"},
      {entry(&nSeeDouble), 0x0030, jsvNewFromInteger(3), "3.000000"},
      {entry(&nSeeDouble), 0x0030, nullptr, "NaN"},
      {entry(&nSeeCell), 0x0008, jsvNewFromInteger(3), "8 locks 1"},
      {entry(&nSeeCell), 0x0008, nullptr, "none"},
  };
  for (const Case &c : cases) {
    seen = "not called";
    JsVar *argv[1] = {c.arg};
    // The low three bits of every word in the table are 0, a function without a result, so the
    // bridge must return null. A null cell is passed as a count of zero, not as a null entry.
    EXPECT_EQ(jsnCallFunction(c.fn, c.spec, nullptr, argv, c.arg ? 1 : 0), nullptr);
    EXPECT_EQ(seen, c.expect) << "spec 0x" << std::hex << c.spec;
    jsvUnLock(c.arg);
  }
}

TEST_F(Bridge, ArgumentArraysTakeTheRestAndAreReleased) {
  // 0x0089 has a result code of 1 and argument codes 1 and 2; code 2 gathers whatever is left into
  // an array.
  JsvLocked none(call(entry(&nArgs), 0x0089, {}));
  EXPECT_EQ(seen, "0 + 0") << "an empty array when nothing is given";
  ASSERT_TRUE(jsvIsArray(none.get()));
  JsvLocked rest(
      call(entry(&nArgs), 0x0089,
           {jsvNewFromInteger(9), jsvNewFromInteger(1), nullptr, jsvNewFromString("x")}));
  EXPECT_EQ(seen, "9 + 3") << "missing arguments are undefined elements";
  // The string is still at index 2, so the null before it kept its place at index 1 and was not
  // dropped.
  JsvLocked last(jsvGetArrayItem(rest.get(), 2));
  EXPECT_TRUE(jsvIsString(last.get()));
  // These locals hold locks of their own and must let go before the pool can be seen to be empty.
  none.reset();
  rest.reset();
  last.reset();
  EXPECT_EQ(jsvGetMemoryUsage(), 0u) << "the bridge keeps no lock on the array";
}

TEST_F(Bridge, ResultsAndThis) {
  JsvLocked t(call(entry(&nBool), 0x0023, {jsvNewFromInteger(5)}));
  EXPECT_TRUE(jsvIsBoolean(t.get()) && jsvGetBool(t.get()));
  JsvLocked f(call(entry(&nBool), 0x0023, {jsvNewFromInteger(0)}));
  EXPECT_TRUE(jsvIsBoolean(f.get()) && !jsvGetBool(f.get()));
  JsvLocked p(call(entry(&nPin), 0x0025, {jsvNewFromInteger(0x1FE)}));
  EXPECT_TRUE(jsvIsPin(p.get()) && jsvGetInteger(p.get()) == 0xFE) << "the low 8 bits";

  JsvLocked self(jsvNewWithFlags(JSV_OBJECT));
  // The word declares no argument besides `this`, so the integer given here is surplus and must
  // not disturb the call.
  JsvLocked same(call(entry(&nThis), 0x8001, {jsvNewFromInteger(1)}, self.get()));
  EXPECT_EQ(same.get(), self.get());
  EXPECT_EQ(jsvGetLocks(self.get()), 2u) << "the callee's lock is handed to the caller";
  // Without an object the callee receives a null `this` and hands it back.
  JsvLocked missing(call(entry(&nThis), 0x8001, {}));
  EXPECT_EQ(missing.get(), nullptr);
}

TEST(BridgeSpec, WordsAndTheTypesTheyGive) {
  static_assert(std::is_same_v<JsnFunction<0x8021>, JsVar *(JsVar *, JsVarInt)>);
  static_assert(std::is_same_v<JsnFunction<0x09a4>, JsVarInt(JsVarInt, JsVarFloat, JsVarInt)>);
  static_assert(std::is_same_v<JsnFunction<0xF001>, JsVar *(JsVar *)>);
  static_assert(std::is_same_v<JsnFunction<0x7006>, JsVarFloat()>);
  static_assert(std::is_same_v<JsnFunction<0x0029>, JsVar *(Pin)>);
  // Among the refused words, 0x0201 has an argument after two empty places, 0x0091 has two
  // argument arrays, 0x7009 combines the immediate marking with an argument, and 0x0007 and 0x0038
  // use code 7 for a result and an argument.
  const std::pair<uint16_t, bool> words[] = {
      {0x0000, true},  {0x0049, true},  {0x8021, true},  {0x7006, true},  {0xF001, true},
      {0x0011, true},  {0x0089, true},  {0x6db6, true},  {0x0007, false}, {0x0201, false},
      {0x0091, false}, {0x7009, false}, {0x0038, false},
  };
  for (auto [spec, valid] : words) EXPECT_EQ(jsnIsValidSpec(spec), valid) << std::hex << spec;
  EXPECT_TRUE(jsnIsImmediate(0x7004) && jsnIsImmediate(0xF001));
  EXPECT_FALSE(jsnIsImmediate(0x7201) || jsnIsImmediate(0x3000));
  // A double starts at an even word; the next one-word argument fills the gap.
  EXPECT_EQ(jsnArgumentWords(0x09a4), 4u);
  // `this` takes word 0 and the four doubles start at word 2, so word 1 stays empty: 2 + 4 * 2 =
  // 10.
  EXPECT_EQ(jsnArgumentWords(0xEDB6), 10u);
}

} // namespace
