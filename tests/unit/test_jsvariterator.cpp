// The generic iterator over arrays, objects, strings and array buffers; the data walkers; the
// option-object reader.
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "jspin.h"
#include "jsvar.h"
#include "jsvarconv.h"
#include "jsvariterator.h"
#include "pool_check.h"

namespace {

// Adds nothing to PoolTest; it gives the tests below one suite name, and their data comes from the
// free functions that follow.
class Iterators : public PoolTest {};

// Hands back what f wrote to standard output. gtest allows one stdout capture at a time, so calls
// to this must not nest.
template <typename F> std::string printed(F f) {
  testing::internal::CaptureStdout();
  f();
  return testing::internal::GetCapturedStdout();
}

// Picks the cell kind by a round trip through JsVarInt: 5 survives it and becomes an integer cell,
// while -2.9 casts to -2, differs and becomes a float. The cast needs a value within JsVarInt's
// range. The caller owns the returned lock.
JsVar *num(double v) {
  return v == static_cast<JsVarInt>(v) ? jsvNewFromInteger(static_cast<JsVarInt>(v))
                                       : jsvNewFromFloat(v);
}
JsVar *str(const char *s) { return jsvNewFromString(s); }

// An array of the given values (their locks are consumed).
JsVar *arr(std::initializer_list<JsVar *> values) {
  JsVar *a = jsvNewWithFlags(JSV_ARRAY);
  for (JsVar *v : values) jsvArrayPushAndUnLock(a, v);
  return a;
}

// An object with the given properties, in order (the values' locks are consumed).
JsVar *obj(std::initializer_list<std::pair<const char *, JsVar *>> props) {
  // Properties go in one by one in list order, which the order checks on walks and on option
  // reading depend on. A null value may be given for a key, as the "gone" option does.
  JsVar *o = jsvNewWithFlags(JSV_OBJECT);
  for (const auto &p : props) jsvObjectSetChildAndUnLock(o, p.first, p.second);
  return o;
}

// Each value enters as a float cell and the view's type does the conversion, so 300 put into a
// clamped byte view reads back as 255. The set takes no ownership of the cell, so the holder
// releases it on each pass. The caller owns the returned view.
JsVar *typed(JsvArrayBufferViewType type, std::initializer_list<double> values) {
  JsVar *view = jsvNewTypedArray(type, static_cast<JsVarInt>(values.size()));
  JsVarInt i = 0;
  for (double v : values) {
    JsvLocked cell(jsvNewFromFloat(v));
    jsvArrayBufferSet(view, i++, cell.get());
  }
  return view;
}

// "key=value" for each element, keys and values in their string forms.
std::string walk(JsVar *value) {
  std::string out;
  for (JsvGenericIter it(value); it.has(); it.next()) {
    // The iterator hands out key and value locked, so both need a holder that lets go before the
    // next step.
    JsvLocked key(it.key());
    JsvLocked v(it.value());
    char k[32], s[32];
    jsvGetString(key.get(), k, sizeof k);
    jsvGetString(v.get(), s, sizeof s);
    // The separator depends on what is already written, so a walk without elements gives exactly
    // "".
    out += std::string(out.empty() ? "" : " ") + k + "=" + s;
  }
  return out;
}

// An array with holes yields only its elements, each with an integer key, and its other keys.
TEST_F(Iterators, ArraysYieldTheirElementsWithIntegerKeys) {
  JsvLocked a(jsvNewWithFlags(JSV_ARRAY));
  // The integer cell itself is turned into the name. Once the name is linked into the array, the
  // holder drops the name's lock and the caller's lock on the value is given back by hand.
  auto add = [&](JsVarInt index, JsVar *value) {
    JsvLocked name(jsvMakeIntoVariableName(jsvNewFromInteger(index), value));
    jsvAddName(a.get(), name.get());
    jsvUnLock(value);
  };
  // "foo" goes in first and 4 before 0, so the order seen in the walk can't come from the order of
  // these calls.
  jsvObjectSetChildAndUnLock(a.get(), "foo", str("x"));
  add(4, num(-7));
  add(0, num(5));
  EXPECT_EQ(walk(a.get()), "0=5 4=-7 foo=x") << "indices are kept in order before other keys";

  // A fresh iterator stands on index 0; one step takes it to index 4, with nothing reported for 1
  // to 3.
  JsvGenericIter it(a.get());
  JsvLocked key(it.key());
  EXPECT_TRUE(jsvIsIntegerKeyName(key.get()));
  EXPECT_EQ(jsvIteratorGetIntegerValue(it.get()), 5);
  it.next();
  EXPECT_EQ(jsvIteratorGetIntegerValue(it.get()), -7) << "an inline value";
  EXPECT_EQ(jsvIteratorGetFloatValue(it.get()), -7.0);
  // A float takes the place of the small integer under key 4. The walk afterwards uses its own
  // iterator, so it shows that the change reached the array and left the key alone.
  JsvLocked replaced(num(2.5));
  jsvIteratorSetValue(it.get(), replaced.get());
  EXPECT_EQ(walk(a.get()), "0=5 4=2.5 foo=x");
}

TEST_F(Iterators, ObjectsYieldNamesInOrderInternalKeysIncluded) {
  // The hex escape ends at h, which is no hex digit, so this key is the byte 0xFF followed by
  // "hid". With its terminator it fits the 8-byte buffer below.
  JsvLocked o(obj({{"a", num(1)}, {"\xFFhid", num(2)}, {"b", str("two")}}));
  JsvGenericIter it(o.get());
  std::vector<std::string> keys;
  for (; it.has(); it.next()) {
    JsvLocked key(it.key());
    EXPECT_TRUE(jsvIsName(key.get()));
    char k[8];
    jsvGetString(key.get(), k, sizeof k);
    keys.push_back(k);
    // Replaces the string "two" by a number while the iterator stands on it; the lookup after the
    // loop reads the object afresh.
    if (keys.back() == "b") {
      JsvLocked value(num(3));
      jsvIteratorSetValue(it.get(), value.get());
    }
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"a", "\xFFhid", "b"}));
  EXPECT_EQ(jsvGetIntegerAndUnLock(jsvObjectGetChild(o.get(), "b", 0)), 3);

  JsvLocked empty(jsvNewWithFlags(JSV_OBJECT));
  EXPECT_EQ(walk(empty.get()), "");
  // Values without children are accepted too: has() is false from the start, for a number as well
  // as for a null pointer.
  JsvLocked number(num(4));
  EXPECT_EQ(walk(number.get()), "") << "nothing to iterate in a number";
  EXPECT_EQ(walk(nullptr), "");
}

// Removing the current child through the iterator keeps the walk going; a removed name whose
// only holder was the list is freed.
TEST_F(Iterators, RemovingTheCurrentChildKeepsTheWalkGoing) {
  JsvLocked o(obj({{"a", num(1)}, {"b", num(2)}, {"c", num(3)}}));
  std::string seen;
  // The loop header has no step because each pass moves on exactly once in the body, either by
  // removing or by next().
  for (JsvObjectIter it(o.get()); it.has();) {
    JsvLocked value(it.value());
    seen += std::to_string(jsvGetInteger(value.get()));
    // After two passes seen is "12", so the current child is b. Removal already lands on c; a
    // next() on top of it would skip c, and seen would end as "12".
    if (seen.size() == 2) jsvObjectIteratorRemoveAndGotoNext(it.get(), o.get());
    else it.next();
  }
  EXPECT_EQ(seen, "123");
  EXPECT_EQ(walk(o.get()), "a=1 c=3");
}

TEST_F(Iterators, StringsYieldCharacters) {
  // 40 characters: across a plain cell and two extension cells.
  std::string text = "0123456789abcdefghijklmnopqrstuvwxyz\xFF"
                     "ABC";
  // The literal above is split after \xFF because A, B and C are hex digits and would be read as
  // part of the escape. That puts byte 0xFF at index 36 and "ABC" at 37 to 39.
  JsvLocked s(str(text.c_str()));
  size_t i = 0;
  for (JsvGenericIter it(s.get()); it.has(); it.next(), i++) {
    JsvLocked key(it.key());
    EXPECT_TRUE(jsvIsIntegerKeyName(key.get()));
    EXPECT_EQ(jsvGetInteger(key.get()), JsVarInt(i));
    JsvLocked ch(it.value());
    EXPECT_EQ(jsvGetStringLength(ch.get()), 1u);
    EXPECT_EQ(jsvGetCharInString(ch.get(), 0), text[i]);
    // Characters read as 0 to 255. Without the cast the byte at index 36 would compare as -1 where
    // plain char is signed.
    EXPECT_EQ(jsvIteratorGetIntegerValue(it.get()), static_cast<unsigned char>(text[i]));
    // The write follows the checks for this index, so they still see the 'h' from text.
    if (i == 17) {
      JsvLocked up(str("Q"));
      jsvIteratorSetValue(it.get(), up.get());
    }
    // A number is stored as a character code: 0x161 cut to eight bits is 0x61, which is 'a', and
    // it replaces the 'B' at index 38.
    if (i == 38) {
      JsvLocked code(num(0x161)); // the low byte
      jsvIteratorSetValue(it.get(), code.get());
    }
  }
  EXPECT_EQ(i, text.size());
  EXPECT_EQ(jsvGetCharInString(s.get(), 17), 'Q');
  EXPECT_EQ(jsvGetCharInString(s.get(), 38), 'a');
  EXPECT_EQ(jsvGetStringLength(s.get()), text.size());
}

TEST_F(Iterators, ArrayBuffersYieldElements) {
  JsvLocked view(typed(ARRAYBUFFERVIEW_INT16, {1, -2, 3}));
  EXPECT_EQ(walk(view.get()), "0=1 1=-2 2=3");
  JsvLocked floats(typed(ARRAYBUFFERVIEW_FLOAT32, {1.5, -2.75}));
  JsvGenericIter it(floats.get());
  JsvLocked key(it.key());
  EXPECT_TRUE(jsvIsIntegerKeyName(key.get()));
  EXPECT_EQ(jsvIteratorGetFloatValue(it.get()), 1.5);
  // The integer read drops the fraction toward zero: 1.5 gives 1, and further down -2.75 gives -2.
  EXPECT_EQ(jsvIteratorGetIntegerValue(it.get()), 1);
  JsvLocked v(num(8));
  jsvIteratorSetValue(it.get(), v.get());
  EXPECT_EQ(jsvIteratorGetFloatValue(it.get()), 8.0) << "set leaves the iterator on the element";
  it.next();
  EXPECT_EQ(jsvIteratorGetIntegerValue(it.get()), -2);
  it.next();
  EXPECT_FALSE(it.has());
  // Past the last element key() gives null instead of a stale index.
  EXPECT_EQ(JsvLocked(it.key()).get(), nullptr);
  EXPECT_EQ(walk(floats.get()), "0=8 1=-2.75");
}

// A clone moves on its own and holds its own lock, for every kind.
TEST_F(Iterators, ClonesAreIndependent) {
  JsvLocked a(arr({num(1), num(2), num(3)}));
  JsvLocked s(str("xyz"));
  JsvLocked view(typed(ARRAYBUFFERVIEW_UINT8, {7, 8, 9}));
  for (JsVar *value : {a.get(), s.get(), view.get()}) {
    JsvGenericIter it(value);
    it.next();
    {
      // The original stands on the second of three elements. Two steps carry the copy from index 1
      // to 3, past the end, and the inner scope destroys it before the original is used again, so
      // a shared position or a shared lock would show below.
      JsvGenericIter copy = it.clone();
      copy.next();
      copy.next();
      EXPECT_FALSE(copy.has());
    }
    ASSERT_TRUE(it.has());
    JsvLocked second(it.value());
    // The second element by kind: 2 in the array, "y" in the string, 8 in the view.
    JsvLocked expected(jsvIsString(value) ? str("y") : num(jsvIsArray(value) ? 2 : 8));
    EXPECT_TRUE(jsvIsBasicVarEqual(second.get(), expected.get())) << jsvGetType(value);
  }
}

// The owner gives back every lock it takes: at the end of its scope, when moved from (the lock
// goes with the record), when assigned over (the old record is freed first), on reset (once), and
// for a record it adopted.
TEST_F(Iterators, OwnersGiveBackEveryLock) {
  JsvLocked s(str("abc"));
  // Starts at 1, the lock held by s itself; whatever is above that belongs to iterators.
  auto locks = [&] { return jsvGetLocks(s.get()); };
  {
    JsvStringIter a(s.get(), 0);
    EXPECT_EQ(locks(), 2u);
    JsvStringIter b(std::move(a));
    EXPECT_EQ(locks(), 2u);
    EXPECT_FALSE(a.has()); // NOLINT(bugprone-use-after-move): moved-from owners are empty
    JsvStringIter c = b.clone();
    EXPECT_EQ(locks(), 3u);
    // The lock c took when cloned is released and b's moves in, so the count goes from 3 to 2.
    c = std::move(b);
    EXPECT_EQ(locks(), 2u);
    EXPECT_EQ(c.ch(), 'a');
    // Resetting twice must release once. A second release would take the lock that s holds, and
    // the count would be 0 instead of 1.
    c.reset();
    c.reset();
    EXPECT_EQ(locks(), 1u);
    // The bare record takes its own lock when it is set up at index 1. Adopting it adds none, so
    // the count is 2 and not 3, and d's destructor gives that lock back.
    JsvStringIterator r;
    jsvStringIteratorNew(&r, s.get(), 1);
    JsvStringIter d = JsvStringIter::adopt(r);
    EXPECT_EQ(d.ch(), 'b');
    EXPECT_EQ(locks(), 2u);
  }
  EXPECT_EQ(locks(), 1u);
}

// ---- walkers ------------------------------------------------------------------------------------

void collect(int value, void *user) { static_cast<std::vector<int> *>(user)->push_back(value); }

// The vector travels through the callback's untyped user pointer, and collect casts it back.
// Values delivered before a failure stay in the result, so tests can see how far a walk got; ok is
// optional.
std::vector<int> produced(JsVar *data, bool *ok = nullptr) {
  std::vector<int> out;
  bool result = jsvIterateCallback(data, collect, &out);
  if (ok) *ok = result;
  return out;
}

TEST_F(Iterators, WalkersProduceTheIntegersOfNestedData) {
  // Each row owns a locked value. For {data: "ab", count: 3} the two characters are walked three
  // times, giving 97, 98, 97, 98, 97, 98; the order of the two keys makes no difference. Fractions
  // are cut toward zero, so -2.9 gives -2.
  const struct {
    JsVar *data;
    std::vector<int> values;
  } cases[] = {
      {num(65), {65}},
      {num(-2.9), {-2}},
      {jsvNewFromBool(true), {1}},
      {str("abc"), {97, 98, 99}},
      {str("\xFF"), {255}},
      {arr({num(1), arr({num(2), num(3)})}), {1, 2, 3}},
      {obj({{"data", str("ab")}, {"count", num(3)}}), {97, 98, 97, 98, 97, 98}},
      {obj({{"data", num(-5)}, {"count", num(3)}}), {-5, -5, -5}},
      {obj({{"count", num(0)}, {"data", arr({num(1)})}}), {}},
      {typed(ARRAYBUFFERVIEW_FLOAT32, {1.9, -2.5}), {1, -2}},
      {typed(ARRAYBUFFERVIEW_INT16, {-300, 300}), {-300, 300}},
      {typed(ARRAYBUFFERVIEW_UINT8_CLAMPED, {300, 4}), {255, 4}},
      {typed(ARRAYBUFFERVIEW_PLAIN_ARRAYBUFFER, {0, 255}), {0, 255}},
      {arr({num(1), str("ab"), obj({{"data", arr({num(7)})}, {"count", num(2)}}),
            typed(ARRAYBUFFERVIEW_UINT8, {3})}),
       {1, 97, 98, 7, 7, 3}},
  };
  for (const auto &c : cases) {
    // Takes over the row's lock. Leaving the loop early would keep the later rows locked.
    JsvLocked data(c.data);
    char text[40];
    jsvGetString(data.get(), text, sizeof text);
    SCOPED_TRACE(text);
    bool ok = false;
    EXPECT_EQ(produced(data.get(), &ok), c.values);
    EXPECT_TRUE(ok);
    // Counts the integers the walk delivers, not the children: 6 for "ab" repeated three times.
    EXPECT_EQ(jsvIterateCallbackCount(data.get()), c.values.size());
  }
}

// A Uint8Array whose bytes reach past its string walks 0 for them, as element reads do.
TEST_F(Iterators, ByteViewWalksItsOwnBytes) {
  JsvLocked s(str("abcdef"));
  JsvLocked buffer(jsvNewArrayBufferFromString(s.get(), 0));
  // Offset 4 and length 4 cover bytes 4 to 7 of a six-byte string, so two bytes exist and two lie
  // past its end; the count still follows the view's length.
  JsvLocked view(jsvNewArrayBufferView(buffer.get(), ARRAYBUFFERVIEW_UINT8, 4, 4));
  EXPECT_EQ(produced(view.get()), (std::vector<int>{'e', 'f', 0, 0}));
  EXPECT_EQ(jsvIterateCallbackCount(view.get()), 4u);
}

TEST_F(Iterators, WalkersIntoBytes) {
  // Bytes keep the low eight bits: 256 becomes 0 and -1 becomes 255. The 9s left in the buffer
  // show where writing stopped.
  JsvLocked data(arr({num(256), num(-1)}));
  unsigned char buf[4] = {9, 9, 9, 9};
  EXPECT_EQ(jsvIterateCallbackToBytes(data.get(), buf, sizeof buf), 2u);
  EXPECT_EQ(buf[0], 0);
  EXPECT_EQ(buf[1], 255);
  EXPECT_EQ(buf[2], 9);
  JsvLocked longer(str("abcdef"));
  // One byte larger than the length passed in, so the 7 at the end would reveal an overrun.
  unsigned char small[5] = {0, 0, 0, 0, 7};
  // The result can exceed the buffer, here 6 against 4, so a caller has to compare the two before
  // using the result as a filled length.
  EXPECT_EQ(jsvIterateCallbackToBytes(longer.get(), small, 4), 6u) << "counts what did not fit";
  EXPECT_EQ(std::string(reinterpret_cast<char *>(small), 4), "abcd");
  EXPECT_EQ(small[4], 7) << "nothing written past the length";
}

TEST_F(Iterators, WalkersReportUnusableData) {
  bool ok = true;
  std::vector<int> out;
  std::string text = printed([&] { out = produced(nullptr, &ok); });
  EXPECT_FALSE(ok);
  EXPECT_TRUE(out.empty());
  EXPECT_NE(text.find("WARNING: Expecting a number or something iterable, got undefined"),
            std::string::npos)
      << text;

  // The middle element is a JSV_NULL cell, not a null pointer, which is why the warning says null
  // here and undefined above.
  JsvLocked partial(arr({num(1), jsvNewWithFlags(JSV_NULL), num(2)}));
  text = printed([&] { out = produced(partial.get(), &ok); });
  EXPECT_FALSE(ok);
  EXPECT_EQ(out, std::vector<int>{1}) << "the walk stops at the first failure";
  EXPECT_NE(text.find("got null"), std::string::npos) << text;
  size_t count = 0;
  text = printed([&] { count = jsvIterateCallbackCount(partial.get()); });
  EXPECT_EQ(count, 1u);
  EXPECT_NE(text.find("got null"), std::string::npos) << "the count sees the same warning";

  // The first round delivers 4 and fails on the null. The two remaining rounds must not start, or
  // 4 would appear again.
  JsvLocked repeatedFailure(
      obj({{"data", arr({num(4), jsvNewWithFlags(JSV_NULL)})}, {"count", num(3)}}));
  printed([&] {
    out = produced(repeatedFailure.get(), &ok);
    count = jsvIterateCallbackCount(repeatedFailure.get());
  });
  EXPECT_EQ(out, std::vector<int>{4});
  EXPECT_EQ(count, 1u);

  // Two ways to miss the form: no count at all, and a count that is a string. Both warn and
  // deliver nothing yet still return true, so the return value alone doesn't tell a caller that
  // data was skipped.
  JsvLocked malformed(obj({{"data", num(1)}}));
  JsvLocked stringCount(obj({{"data", num(1)}, {"count", str("2")}}));
  for (JsVar *o : {malformed.get(), stringCount.get()}) {
    text = printed([&] { out = produced(o, &ok); });
    EXPECT_TRUE(ok) << "the walk goes on";
    EXPECT_TRUE(out.empty());
    EXPECT_NE(
        text.find(
            "WARNING: If specifying an object, it must be of the form {data : ..., count : N}"),
        std::string::npos)
        << text;
  }
}

// Data that contains itself ends with a warning instead of recursing without end.
TEST_F(Iterators, SelfContainingDataEnds) {
  // Becomes [1, a, a]: two self-references side by side, each of which would start another endless
  // descent.
  JsvLocked a(arr({num(1)}));
  jsvArrayPush(a.get(), a.get());
  jsvArrayPush(a.get(), a.get());
  JsvLocked o(obj({{"count", num(2)}}));
  jsvObjectSetChild(o.get(), "data", o.get());
  for (JsVar *data : {a.get(), o.get()}) {
    bool ok = true;
    std::string text = printed([&] {
      produced(data, &ok);
      jsvIterateCallbackCount(data);
    });
    EXPECT_FALSE(ok);
    EXPECT_NE(text.find("contains itself"), std::string::npos) << text;
  }
  // The same array twice is not a cycle.
  JsvLocked inner(arr({num(5)}));
  // The second visit to inner starts after the first has ended. Only an array met again inside
  // itself counts as a cycle.
  JsvLocked twice(arr({}));
  jsvArrayPush(twice.get(), inner.get());
  jsvArrayPush(twice.get(), inner.get());
  EXPECT_EQ(produced(twice.get()), (std::vector<int>{5, 5}));
  // Cuts the self-references while the holders still have their locks; a value that is its own
  // child would otherwise keep a holder after they let go.
  jsvRemoveAllChildren(a.get());
  jsvRemoveAllChildren(o.get());
}

// ---- options ------------------------------------------------------------------------------------

TEST_F(Iterators, ConfigObjectStoresEachKind) {
  JsVarInt speed = 1;
  JsVarFloat ratio = 0;
  bool on = false;
  Pin pin = 255;
  // The marker value 1 is never dereferenced; it is there so that storing null becomes visible.
  JsVar *callback = nullptr, *missing = reinterpret_cast<JsVar *>(1);
  JsVarInt untouched = 77;
  // Each row gives a key, the kind to convert to and where to store it, so the pointer must fit
  // the kind. A null pointer accepts the key and stores nothing, and a key the object lacks leaves
  // its variable as it was.
  const jsvConfigObject configs[] = {
      {"speed", JSV_INTEGER, &speed},    {"ratio", JSV_FLOAT, &ratio},
      {"on", JSV_BOOLEAN, &on},          {"pin", JSV_PIN, &pin},
      {"cb", JSV_FUNCTION, &callback},   {"gone", JSV_OBJECT, &missing},
      {"ignored", JSV_INTEGER, nullptr}, {"absent", JSV_INTEGER, &untouched},
  };
  // Building the object consumes this lock. The pointer stays good for the later comparison
  // because o holds the function.
  JsVar *fn = jsvNewWithFlags(JSV_FUNCTION);
  JsvLocked o(obj({{"speed", num(9600)},
                   {"ratio", num(0.5)},
                   {"on", str("yes")},
                   {"pin", num(4)},
                   {"cb", fn},
                   {"gone", nullptr},
                   {"ignored", str("anything")}}));
  // The prototype link isn't listed in configs, yet reading must succeed without output. The call
  // returns the name locked, hence the unlock around it.
  jsvUnLock(jsvSetNamedChild(o.get(), JsvLocked(jsvNewWithFlags(JSV_OBJECT)).get(), "__proto__"));
  std::string text;
  bool ok = false;
  text = printed([&] { ok = jsvReadConfigObject(o.get(), configs, 8); });
  EXPECT_TRUE(ok) << text;
  EXPECT_EQ(text, "");
  EXPECT_EQ(speed, 9600);
  EXPECT_EQ(ratio, 0.5);
  EXPECT_TRUE(on);
  EXPECT_EQ(pin, 4);
  EXPECT_EQ(callback, fn) << "the cell itself, locked for the caller";
  EXPECT_EQ(missing, nullptr) << "an undefined value stores none";
  EXPECT_EQ(untouched, 77);
  // Reading stored the function with a lock of its own, which the caller has to give back.
  jsvUnLock(callback);

  EXPECT_TRUE(jsvReadConfigObject(nullptr, configs, 8));
}

TEST_F(Iterators, ConfigObjectRejectsUnknownOptionsAndNonObjects) {
  JsVarInt speed = 0, other = 0;
  const jsvConfigObject configs[] = {{"speed", JSV_INTEGER, &speed},
                                     {"other", JSV_INTEGER, &other}};
  // Reading follows the object's order: speed is stored, "bogus" ends it, and other keeps its 0.
  JsvLocked o(obj({{"speed", num(9600)}, {"bogus", num(1)}, {"other", num(3)}}));
  bool ok = true;
  std::string text = printed([&] { ok = jsvReadConfigObject(o.get(), configs, 2); });
  EXPECT_FALSE(ok);
  EXPECT_EQ(speed, 9600) << "options before the unknown one are stored";
  EXPECT_EQ(other, 0) << "options after it are not read";
  EXPECT_NE(text.find("Error: Unknown option \"bogus\""), std::string::npos) << text;

  JsvLocked spe(obj({{"spee", num(1)}}));
  printed([&] { ok = jsvReadConfigObject(spe.get(), configs, 2); });
  EXPECT_FALSE(ok) << "keys match whole names only";

  JsvLocked number(num(5));
  JsvLocked array(arr({}));
  // An array is refused as well, although it can be iterated.
  for (JsVar *bad : {number.get(), array.get()}) {
    text = printed([&] { ok = jsvReadConfigObject(bad, configs, 2); });
    EXPECT_FALSE(ok);
    EXPECT_NE(text.find("Error: Expecting an Object, or undefined"), std::string::npos) << text;
  }
}

} // namespace
