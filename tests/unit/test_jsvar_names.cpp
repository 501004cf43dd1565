// Names, child lists, lookup, insertion and removal, arrays, the root and internal keys.
#include <cstring>
#include <string>
#include <vector>

#include "jsvarconv.h"
#include "jsvariterator.h"
#include "jsvindex.h"
#include "pool_check.h"

namespace {

using Names = PoolTest;

// Walks the characters through the string iterator from position 0, so it reads plain strings and
// string names alike, including text that continues in extension cells. It borrows v and releases
// nothing; a temporary JsvLocked passed by .get() lives until the end of the full expression.
std::string text(JsVar *v) {
  std::string out;
  for (JsvStringIter it(v, 0); it.has(); it.next()) out += it.ch();
  return out;
}

// The letters repeat with period 26, so a shorter pattern is a prefix of a longer one: pattern(29)
// is pattern(30) without its last character. The lookup tests rely on this for near misses.
std::string pattern(size_t n) {
  std::string s;
  for (size_t i = 0; i < n; i++) s += static_cast<char>('a' + i % 26);
  return s;
}

// The keys of a container's children in list order: integers as digits, strings as themselves.
std::string keys(JsVar *parent) {
  // Follows references without taking locks, so the list must not change during the walk.
  // Reference 0 ends it, and an empty list gives an empty string.
  std::string out;
  for (JsVarRef r = parent->firstChild; r; r = _jsvGetAddressOf(r)->nextSibling) {
    JsVar *name = _jsvGetAddressOf(r);
    // The comma depends on the text collected so far, not on the position: an empty key at the end
    // leaves a trailing comma, while one at the front leaves no trace.
    if (!out.empty()) out += ",";
    // The integer key 1 and the string key "1" both print as 1, so a test that must tell them
    // apart has to look at the name itself.
    out += jsvIsIntegerKeyName(name) ? std::to_string(jsvGetNameIndex(name)) : text(name);
  }
  return out;
}

// The new integer cell is itself turned into the name, so the caller receives one locked cell and
// must release it. A null value makes a name without a value.
JsVar *intName(JsVarInt index, JsVar *value) {
  return jsvMakeIntoVariableName(jsvNewFromInteger(index), value);
}

// Both locks end with the function, so afterwards the name lives through its place in the array's
// list alone. jsvAddName picks that place by index and raises the array's length where needed.
void addIndexed(JsVar *arr, JsVarInt index, JsVarInt value) {
  JsvLocked v(jsvNewFromInteger(value));
  JsvLocked name(intName(index, v.get()));
  jsvAddName(arr, name.get());
}

// Gives missing both when no element has the index and when the element's name has no value. Tests
// using the default must therefore not store -999.
JsVarInt itemAt(JsVar *arr, JsVarInt index, JsVarInt missing = -999) {
  JsvLocked v(jsvGetArrayItem(arr, index));
  return v ? jsvGetInteger(v.get()) : missing;
}

// The lengths sit on both sides of the cell limits: a name cell holds 4 characters and an
// extension 20, so 4 to 5 adds the first extension and 24 to 25 the second.
TEST_F(Names, StringBecomesNameKeepingFourCharactersInTheCell) {
  for (size_t len : {0, 3, 4, 5, 10, 16, 17, 24, 25, 36, 40}) {
    SCOPED_TRACE(len);
    std::string s = pattern(len);
    JsVar *name = jsvMakeIntoVariableName(jsvNewFromStringBuf(s.data(), s.size()), nullptr);
    JsvLocked hold(name);
    EXPECT_TRUE(jsvIsName(name));
    // The type itself records how many characters lie in the name cell: length 3 gives
    // JSV_NAME_STRING_0 + 3, while 10 and 40 both give + 4.
    EXPECT_EQ(jsvGetType(name), JSV_NAME_STRING_0 + (len < 4 ? len : 4));
    EXPECT_EQ(text(name), s);
    EXPECT_EQ(jsvGetStringLength(name), len);
    // Adding 19 before dividing by 20 rounds up. Length 10 gives 25 / 20 = 1 extension, so 2
    // cells; 24 gives 39 / 20 = 1, still 2 cells; 25 gives 40 / 20 = 2, so 3 cells.
    size_t cells = 1 + (len > 4 ? (len - 4 + 19) / 20 : 0);
    // The count covers the whole pool, so nothing but this name may be alive here. hold releases
    // it at the end of the pass, before the next length is tried.
    EXPECT_EQ(jsvGetMemoryUsage(), cells) << "the old extensions are freed, the new ones full";
    // A fresh name belongs to no list, so both sibling links must be 0, and with a null value
    // there is nothing for firstChild to refer to.
    EXPECT_EQ(name->nextSibling, 0u);
    EXPECT_EQ(name->prevSibling, 0u);
    EXPECT_EQ(name->firstChild, 0u);
  }
  // Of the ten characters, "abcd" stays in the name cell and "efghij" moves to the extension
  // reached through lastChild, hence the 6 below.
  JsvLocked ten(jsvMakeIntoVariableName(jsvNewFromString("abcdefghij"), nullptr));
  ASSERT_NE(ten->lastChild, 0u);
  EXPECT_EQ(jsvGetCharactersInVar(_jsvGetAddressOf(ten->lastChild)), 6u);
}

// A child added by its key text is made as a name at once: the same cells as a reshaped string.
TEST_F(Names, NewChildByTextHasTheShapeOfAReshapedString) {
  // Lists the character count of each cell, going from the name to its extensions through
  // lastChild. A 25-character key gives 4, 20, 1, so two names with equal text but different
  // packing would still compare unequal.
  auto shape = [](JsVar *name) {
    std::vector<size_t> counts;
    for (JsVarRef r = jsvGetRef(name); r; r = _jsvGetAddressOf(r)->lastChild)
      counts.push_back(jsvGetCharactersInVar(_jsvGetAddressOf(r)));
    return counts;
  };
  JsvLocked obj(jsvNewWithFlags(JSV_OBJECT));
  for (size_t len : {0, 1, 4, 5, 24, 25, 44, 45}) {
    SCOPED_TRACE(len);
    std::string s = pattern(len);
    JsvLocked reshaped(jsvMakeIntoVariableName(jsvNewFromString(s.c_str()), nullptr));
    // With true as the last argument a missing key is created; the later call with false may only
    // find, so getting the same cell back shows that no second child was made.
    JsvLocked child(jsvFindChildFromString(obj.get(), s.c_str(), true));
    ASSERT_TRUE(child);
    EXPECT_EQ(jsvGetType(child.get()), jsvGetType(reshaped.get()));
    EXPECT_EQ(text(child.get()), s);
    EXPECT_EQ(shape(child.get()), shape(reshaped.get()));
    JsvLocked again(jsvFindChildFromString(obj.get(), s.c_str(), false));
    EXPECT_EQ(again.get(), child.get()) << "found by the same text";
  }
  EXPECT_EQ(poolCheck(), "");
}

TEST_F(Names, IntegersInlineEverythingElseByReference) {
  JsvLocked obj(jsvNewWithFlags(JSV_OBJECT));
  JsvLocked sname(jsvFindChildFromString(obj.get(), "key", true));
  JsvLocked iname(intName(7, nullptr));
  // Runs the same sequence of values over a string name and an integer name. The pointers are
  // borrowed from sname and iname, which stay locked throughout.
  for (JsVar *name : {sname.get(), iname.get()}) {
    bool isString = jsvIsString(name);
    // Taken while the object and both names exist, so any difference later comes from the value
    // the name holds.
    JsVarRef before = jsvGetMemoryUsage();
    {
      // The inner scopes drop the test's own lock on the value before memory is counted; otherwise
      // its cell would still be in use and hide what the name keeps alive.
      JsvLocked minus5(jsvNewFromInteger(-5));
      jsvSetValueOfName(name, minus5.get());
    }
    // Storing an integer changes the name's type, not just its contents. The + 3 is the length of
    // "key", which the type must go on recording.
    EXPECT_EQ(jsvGetType(name), isString ? JSV_NAME_STRING_INT_0 + 3 : JSV_NAME_INT_INT);
    EXPECT_EQ(jsvGetMemoryUsage(), before) << "an inline value uses no cell";
    EXPECT_EQ(jsvGetInteger(JsvLocked(jsvSkipName(name)).get()), -5);
    {
      JsvLocked five(jsvNewFromInteger(5));
      jsvSetValueOfName(name, five.get());
      // The number was copied into the name, so the source cell gained no reference even though it
      // is still locked here.
      EXPECT_EQ(five->refs, 0u);
    }
    EXPECT_EQ(jsvGetType(name), isString ? JSV_NAME_STRING_INT_0 + 3 : JSV_NAME_INT_INT);
    EXPECT_EQ(jsvGetInteger(JsvLocked(jsvSkipName(name)).get()), 5);
    EXPECT_EQ(jsvGetMemoryUsage(), before);
    {
      JsvLocked half(jsvNewFromFloat(5.5));
      jsvSetValueOfName(name, half.get());
      // A float is not kept inline: the name refers to its cell, which accounts for the one extra
      // cell counted after the lock is gone.
      EXPECT_EQ(half->refs, 1u);
    }
    // The type has to switch back from the inline form, because firstChild now means a cell
    // reference again and no longer a number.
    EXPECT_EQ(jsvGetType(name), isString ? JSV_NAME_STRING_0 + 3 : JSV_NAME_INT);
    EXPECT_EQ(jsvGetMemoryUsage(), before + 1);
    {
      JsvLocked yes(jsvNewFromBool(true));
      jsvSetValueOfName(name, yes.get());
    }
    EXPECT_EQ(jsvGetMemoryUsage(), before + 1) << "the replaced value 5.5 was freed";
    JsvLocked value(jsvSkipName(name));
    EXPECT_TRUE(jsvIsBoolean(value.get()));
    jsvSetValueOfName(name, nullptr);
    EXPECT_FALSE(jsvIsVariableDefined(name));
  }
  JsvLocked boolName(jsvNewWithFlags(JSV_NAME_INT_BOOL));
  // For this type firstChild is the value itself and not a reference to cell 1. Skipping the name
  // turns it into a boolean cell.
  boolName->firstChild = 1;
  JsvLocked b(jsvSkipName(boolName.get()));
  EXPECT_TRUE(jsvIsBoolean(b.get()) && jsvGetBool(b.get()));
}

// Names holding null, false or true share one cell for each value; each name still changes alone.
TEST_F(Names, NullAndBooleansShareACellPerValue) {
  // Four names are given true, each from a boolean cell of its own that is unlocked right after,
  // and two integer names are given null in two different ways: at creation and by a later set.
  JsvLocked obj(jsvNewWithFlags(JSV_OBJECT));
  const char *keys[] = {"a", "b", "longer", "d"};
  for (const char *key : keys) {
    JsvLocked yes(jsvNewFromBool(true));
    jsvObjectSetChild(obj.get(), key, yes.get());
  }
  JsvLocked nothing(jsvNewWithFlags(JSV_NULL));
  JsvLocked element(intName(0, nothing.get()));
  JsvLocked other(intName(1, nullptr));
  {
    JsvLocked alsoNothing(jsvNewWithFlags(JSV_NULL));
    jsvSetValueOfName(other.get(), alsoNothing.get());
  }
  EXPECT_EQ(element->firstChild, other->firstChild) << "one null cell";
  JsvLocked a(jsvFindChildFromString(obj.get(), "a", false));
  JsvLocked longer(jsvFindChildFromString(obj.get(), "longer", false));
  EXPECT_EQ(a->firstChild, longer->firstChild) << "one true cell";
  // One reference for each of the four names. Locks are counted apart from references, so the
  // temporary locks on the booleans leave no mark here.
  EXPECT_EQ(_jsvGetAddressOf(a->firstChild)->refs, 4u);
  {
    JsvLocked no(jsvNewFromBool(false));
    // Must move only this name to another cell. Writing false into the shared cell would change
    // "b", "longer" and "d" as well; the count falling from 4 to 3 below shows the reference was
    // given up.
    jsvSetValueOfName(a.get(), no.get());
  }
  EXPECT_FALSE(jsvGetBool(JsvLocked(jsvSkipName(a.get())).get()));
  EXPECT_TRUE(jsvGetBool(JsvLocked(jsvSkipName(longer.get())).get())) << "the others keep true";
  EXPECT_EQ(_jsvGetAddressOf(longer->firstChild)->refs, 3u);
  EXPECT_EQ(poolCheck(), "");
}

// A flat string's data may reuse the cell that last held a shared value, and its bytes may look
// like that value: they are never taken for it.
TEST_F(Names, FlatStringDataOverAFreedSharedValueIsNotShared) {
  JsVarRef was = 0;
  {
    JsvLocked pad(jsvNewWithFlags(JSV_OBJECT)); // where the flat string's header will go
    JsvLocked yes(jsvNewFromBool(true));
    JsvLocked name(jsvMakeIntoVariableName(jsvNewFromString("k"), yes.get()));
    // Remembers the number of the shared cell, which is freed with everything else when the scope
    // ends.
    was = name->firstChild;
  }
  ASSERT_EQ(jsvGetMemoryUsage(), 0u);
  // Asks for exactly 20 cells' worth of data. With its header in pad's old cell, the data takes
  // the 20 cells after it, and the assertion below checks that the remembered cell is among them.
  JsvLocked flat(jsvNewFlatStringOfLength(20 * JSVAR_SIZE));
  JsVarRef header = jsvGetRef(flat.get());
  ASSERT_TRUE(was > header && was <= header + 20) << "the data covers the freed cell";
  // Writes through the data as if it were a cell: a true boolean with three references, which is
  // just what a live shared value would look like to a check of the contents alone.
  JsVar *forged = _jsvGetAddressOf(was);
  forged->flags = JSV_BOOLEAN;
  forged->varData = 1;
  forged->refs = 3;
  JsvLocked yes(jsvNewFromBool(true));
  JsvLocked name(jsvMakeIntoVariableName(jsvNewFromString("k"), yes.get()));
  // The name refers to the cell of the real boolean. Had the forged one been taken, its reference
  // count would have been changed inside the string's data.
  EXPECT_EQ(name->firstChild, jsvGetRef(yes.get()));
  // Clears the forged cell along with the rest of the data, exactly the 20 cells asked for above,
  // while the string is still locked.
  std::memset(jsvGetFlatStringPointer(flat.get()), 0, 20 * JSVAR_SIZE);
}

// Builds outer -> inner -> 4.5, so the three functions give different results: jsvSkipName goes on
// to the value, jsvSkipOneName takes a single step, and jsvSkipToLastName stops at the last cell
// that is still a name.
TEST_F(Names, SkippingFollowsChainsAndReportsUndeclaredNames) {
  JsvLocked value(jsvNewFromFloat(4.5));
  JsvLocked inner(jsvMakeIntoVariableName(jsvNewFromString("inner"), value.get()));
  JsvLocked outer(jsvMakeIntoVariableName(jsvNewFromString("outer"), inner.get()));
  EXPECT_EQ(JsvLocked(jsvSkipName(outer.get())).get(), value.get());
  EXPECT_EQ(JsvLocked(jsvSkipOneName(outer.get())).get(), inner.get());
  EXPECT_EQ(JsvLocked(jsvSkipToLastName(outer.get())).get(), inner.get());
  EXPECT_EQ(JsvLocked(jsvSkipName(value.get())).get(), value.get())
      << "non-names skip to themselves";

  // The report about an undefined name goes to standard output. The capture has to be ended before
  // the next one starts, as gtest allows one at a time.
  testing::internal::CaptureStdout();
  JsvLocked loose(jsvMakeIntoVariableName(jsvNewFromString("nowhere"), nullptr));
  EXPECT_EQ(jsvSkipName(loose.get()), nullptr);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("\"nowhere\" is not defined"),
            std::string::npos);

  // Inside an object, or waiting to be added to one, a name without value is just undefined.
  JsvLocked obj(jsvNewWithFlags(JSV_OBJECT));
  // member already sits in the object's list while pending merely remembers the object as its
  // future parent. Both count as having a home, so neither may print the report that loose gave.
  JsvLocked member(jsvFindChildFromString(obj.get(), "member", true));
  JsvLocked key(jsvNewFromString("pending"));
  JsvLocked pending(jsvCreateNewChild(obj.get(), key.get(), nullptr));
  testing::internal::CaptureStdout();
  EXPECT_EQ(jsvSkipName(member.get()), nullptr);
  EXPECT_EQ(jsvSkipName(pending.get()), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST_F(Names, NewChildHoldsItsParentUntilFreed) {
  JsvLocked obj(jsvNewWithFlags(JSV_OBJECT));
  JsvLocked value(jsvNewFromInteger(3));
  {
    // This key is locked but has no references, which lets it be reshaped directly. key and child
    // then hold two separate locks on one cell, and both are released at the end of the scope.
    JsvLocked key(jsvNewFromString("later"));
    JsvLocked child(jsvCreateNewChild(obj.get(), key.get(), value.get()));
    EXPECT_EQ(child.get(), key.get()) << "an unreferenced key becomes the name in place";
    EXPECT_TRUE(jsvIsNewChild(child.get()));
    // The pending child keeps its parent alive by two references, although the parent's own list
    // is still empty. Both must be returned if the child is freed without being added.
    EXPECT_EQ(obj->refs, 2u);
    EXPECT_EQ(jsvGetChildren(obj.get()), 0u);
    jsvRemoveChild(obj.get(), child.get()); // not in the list: must not touch the parent
    EXPECT_EQ(obj->firstChild, 0u);
  }
  EXPECT_EQ(obj->refs, 0u) << "freeing the new child returned both refs";
  EXPECT_EQ(value->refs, 0u);

  // A key that is referenced elsewhere is copied.
  JsvLocked other(jsvNewWithFlags(JSV_OBJECT));
  // This name has a reference from other's list. Reshaping it in place would overwrite the links
  // of that list, which is why a separate cell is expected and other must still have its one
  // child.
  JsvLocked held(jsvFindChildFromString(other.get(), "shared", true));
  JsvLocked copy(jsvCreateNewChild(obj.get(), held.get(), nullptr));
  EXPECT_NE(copy.get(), held.get());
  EXPECT_EQ(text(copy.get()), "shared");
  EXPECT_EQ(jsvGetChildren(other.get()), 1u);
}

TEST_F(Names, ArrayIndicesKeepOrderAndLength) {
  JsvLocked arr(jsvNewWithFlags(JSV_ARRAY));
  addIndexed(arr.get(), 5, 50);
  // The length is the highest index plus one, 5 + 1 = 6, not the number of elements; adding index
  // 2 afterwards leaves it at 6.
  EXPECT_EQ(jsvGetArrayLength(arr.get()), 6);
  addIndexed(arr.get(), 2, 20);
  EXPECT_EQ(keys(arr.get()), "2,5");
  EXPECT_EQ(jsvGetArrayLength(arr.get()), 6);
  JsvLocked s(jsvNewFromInteger(1));
  // jsvAddNamedChild returns the new name locked. The test has no use for it, so the lock is given
  // back at once and the array keeps the name.
  jsvUnLock(jsvAddNamedChild(arr.get(), s.get(), "prop"));
  addIndexed(arr.get(), 3, 30);
  addIndexed(arr.get(), 0, 0);
  addIndexed(arr.get(), 9, 90);
  EXPECT_EQ(keys(arr.get()), "0,2,3,5,9,prop") << "an index goes after the last smaller index";
  EXPECT_EQ(jsvGetArrayLength(arr.get()), 10);
  for (JsVarInt i : {0, 2, 3, 5, 9}) EXPECT_EQ(itemAt(arr.get(), i), i * 10) << i;
  // Covers holes between indices, the first index past the end, and a negative index; none may
  // fall back to a neighbouring element.
  for (JsVarInt i : {1, 4, 6, 8, 10, -1}) EXPECT_EQ(itemAt(arr.get(), i), -999) << i;
  EXPECT_EQ(jsvGetLength(arr.get()), 10);

  JsVar *items[7];
  // Fills the buffer in list order and ignores the indices: the children are 0,2,3,5,9,prop, so
  // items[3] is the value at index 5 and items[5] the value of "prop". Slots beyond the sixth
  // child become null.
  jsvGetArrayItems(arr.get(), 7, items);
  EXPECT_EQ(jsvGetInteger(items[3]), 50);
  EXPECT_EQ(jsvGetInteger(items[5]), 1);
  EXPECT_EQ(items[6], nullptr);
  // The array was filled with locked values, so they have to be released by hand; the null slot is
  // passed along with them.
  jsvUnLockMany(7, items);
}

TEST_F(Names, FindByStringComparesWholeKeys) {
  JsvLocked obj(jsvNewWithFlags(JSV_OBJECT));
  // "abcd", "abcde" and "abcdX" agree in the four characters of the name cell, so telling them
  // apart needs the extension and the full length. The empty key and the single byte 0xFF cover
  // the other extremes.
  std::vector<std::string> names = {"ab", "abc", "abcd", "abcde", "abcdX", pattern(30), "", "\xFF"};
  for (const std::string &n : names) {
    // Each value is the key's own text, so the check through jsvSkipName below reveals a lookup
    // that returned the wrong child.
    JsvLocked v(jsvNewFromStringBuf(n.data(), n.size()));
    jsvUnLock(jsvAddNamedChild(obj.get(), v.get(), n.c_str()));
  }
  // An integer name whose index has the same bytes as the packed key "ab".
  JsvLocked sneaky(intName(0x6261, nullptr));
  // Stored little-endian, 0x6261 is the bytes 0x61, 0x62, that is 'a', 'b'. Comparing bytes
  // without also checking the kind of name would confuse the two.
  jsvAddName(obj.get(), sneaky.get());
  for (const std::string &n : names) {
    JsvLocked name(jsvFindChildFromString(obj.get(), n.c_str(), false));
    ASSERT_TRUE(name) << n;
    EXPECT_EQ(text(name.get()), n);
    EXPECT_EQ(text(JsvLocked(jsvSkipName(name.get())).get()), n);
  }
  // "a" is a prefix of several keys and pattern(29) is one character short of a stored one; a
  // comparison that stopped at the shorter text would find both.
  EXPECT_FALSE(JsvLocked(jsvFindChildFromString(obj.get(), "a", false)));
  EXPECT_FALSE(JsvLocked(jsvFindChildFromString(obj.get(), pattern(29).c_str(), false)));
  // Without a parent there is nowhere to create the child, so the result is null even though
  // creation was asked for.
  EXPECT_FALSE(JsvLocked(jsvFindChildFromString(nullptr, "ab", true)));
  unsigned count = jsvGetChildren(obj.get());
  JsvLocked made(jsvFindChildFromString(obj.get(), "fresh", true));
  EXPECT_EQ(jsvGetChildren(obj.get()), count + 1);
  EXPECT_TRUE(jsvIsVariableDefined(obj.get()));
  // A child created by lookup starts without a value, so it exists in the list and yet counts as
  // undefined.
  EXPECT_FALSE(jsvIsVariableDefined(made.get()));
}

TEST_F(Names, FindByKeyCellKeepsIntegersAndStringsApart) {
  JsvLocked obj(jsvNewWithFlags(JSV_OBJECT));
  JsvLocked one(jsvNewFromInteger(1));
  jsvUnLock(jsvAddNamedChild(obj.get(), one.get(), "1"));
  JsvLocked intKey(jsvNewFromInteger(1));
  // The string "1" is already present, but an integer key must not match it. That leaves room for
  // both in one object.
  EXPECT_FALSE(JsvLocked(jsvFindChildFromVar(obj.get(), intKey.get(), false)));
  JsvLocked strKey(jsvNewFromString("1"));
  EXPECT_TRUE(JsvLocked(jsvFindChildFromVar(obj.get(), strKey.get(), false)));

  JsvLocked added(jsvFindChildFromVar(obj.get(), intKey.get(), true));
  EXPECT_EQ(added.get(), intKey.get()) << "an unreferenced key is made into the name in place";
  EXPECT_TRUE(jsvIsIntegerKeyName(added.get()));
  JsvLocked floatKey(jsvNewFromFloat(1.0));
  EXPECT_EQ(JsvLocked(jsvFindChildFromVar(obj.get(), floatKey.get(), false)).get(), added.get())
      << "numeric keys compare by integer value";

  // Being in obj's list gives this name a reference, unlike intKey above, so adding it to other
  // has to copy it and leave obj's list as it was.
  JsvLocked twoName(intName(2, nullptr));
  jsvAddName(obj.get(), twoName.get());
  JsvLocked other(jsvNewWithFlags(JSV_OBJECT));
  JsvLocked copied(jsvFindChildFromVar(other.get(), twoName.get(), true));
  EXPECT_NE(copied.get(), twoName.get()) << "a key with refs is copied";
  EXPECT_EQ(keys(other.get()), "2");
  // The first two entries are the string "1" and the integer 1, which this helper prints alike.
  EXPECT_EQ(keys(obj.get()), "1,1,2");
}

TEST_F(Names, ArrayLookupByIndexBeforeAtAndPastTheEnd) {
  JsvLocked arr(jsvNewArray(nullptr, 0));
  for (int i = 0; i < 10; i++) jsvArrayPushAndUnLock(arr.get(), jsvNewFromInteger(i * 10));
  // Looks up by key cell, not through jsvGetArrayItem as itemAt does. A missing name passes
  // through jsvSkipName as null and ends up as -1, which no stored value (0 to 90) can equal.
  auto valueAt = [&](int index) {
    JsvLocked key(jsvNewFromInteger(index));
    JsvLocked name(jsvFindChildFromVar(arr.get(), key.get(), false));
    JsvLocked value(jsvSkipName(name.get()));
    return value ? jsvGetInteger(value.get()) : -1;
  };
  EXPECT_EQ(valueAt(0), 0);
  EXPECT_EQ(valueAt(5), 50);
  EXPECT_EQ(valueAt(9), 90);
  EXPECT_EQ(valueAt(10), -1);
  // A string key after the indices must not hide them.
  jsvUnLock(jsvAddNamedChild(arr.get(), nullptr, "x"));
  EXPECT_EQ(valueAt(9), 90);
  EXPECT_EQ(valueAt(10), -1);
}

// Lists long enough to get a lookup index answer exactly as short ones, through every change the
// list functions make and after the container is freed and its cell reused.
TEST_F(Names, LongListsAnswerLikeShortOnes) {
  // The first size stays below the index threshold and the second is well above it; the same
  // checks run for both. The size must be at least 5, as k3 and k4 are used below.
  for (unsigned n : {5u, JSV_INDEX_MIN_CHILDREN * 4}) {
    SCOPED_TRACE(n);
    JsVarRef objRef;
    {
      JsvLocked obj(jsvNewWithFlags(JSV_OBJECT));
      // Kept as a plain reference number so that the index can be asked about after the object
      // itself is gone.
      objRef = jsvGetRef(obj.get());
      for (unsigned i = 0; i < n; i++)
        jsvUnLock(jsvAddNamedChild(obj.get(), nullptr, ("k" + std::to_string(i)).c_str()));
      JsvLocked longKey(jsvFindChildFromString(obj.get(), pattern(60).c_str(), true));
      for (unsigned i = 0; i < n; i++)
        EXPECT_TRUE(
            JsvLocked(jsvFindChildFromString(obj.get(), ("k" + std::to_string(i)).c_str(), false)));
      // "k" begins all the numbered keys but is not one of them, so neither the walk nor the index
      // may accept it.
      EXPECT_FALSE(JsvLocked(jsvFindChildFromString(obj.get(), "k", false)));
      JsvLocked asVar(jsvNewFromString(pattern(60).c_str()));
      EXPECT_EQ(JsvLocked(jsvFindChildFromVar(obj.get(), asVar.get(), false)).get(), longKey.get());
      // Removes a key and then adds it again, looking it up after both steps. An index that missed
      // the removal would still find k3; one that missed the addition would deny it.
      jsvRemoveNamedChild(obj.get(), "k3");
      EXPECT_FALSE(JsvLocked(jsvFindChildFromString(obj.get(), "k3", false)));
      EXPECT_TRUE(JsvLocked(jsvFindChildFromString(obj.get(), "k4", false)));
      jsvUnLock(jsvFindChildFromString(obj.get(), "k3", true));
      EXPECT_TRUE(JsvLocked(jsvFindChildFromString(obj.get(), "k3", false)));
      EXPECT_EQ(jsvIndexHas(objRef), n > JSV_INDEX_MIN_CHILDREN);
    }
    EXPECT_FALSE(jsvIndexHas(objRef)) << "an index outlived its container";
    // The freed object's cell comes back from the free list: none of its keys may answer there.
    std::vector<JsvLocked> fresh;
    // Allocates objects until one lands in the freed cell. The limit of 4 * n + 8 ends the loop if
    // that never happens, and the assertion below then fails. The objects are kept locked so that
    // their cells are not handed out twice.
    while (fresh.size() < 4 * n + 8 && (fresh.empty() || jsvGetRef(fresh.back().get()) != objRef))
      fresh.emplace_back(jsvNewWithFlags(JSV_OBJECT));
    JsVar *again = fresh.back().get();
    ASSERT_EQ(jsvGetRef(again), objRef);
    jsvUnLock(jsvAddNamedChild(again, nullptr, "k1"));
    // k2 was a key of the earlier object in this cell, so a stale index would still answer for it.
    EXPECT_FALSE(JsvLocked(jsvFindChildFromString(again, "k2", false)));
    EXPECT_TRUE(JsvLocked(jsvFindChildFromString(again, "k1", false)));
    // Frees the reused object too, so again must not be used from here on.
    fresh.clear();

    JsvLocked arr(jsvNewArray(nullptr, 0));
    for (unsigned i = 0; i < n; i++) jsvArrayPushAndUnLock(arr.get(), jsvNewFromInteger(i));
    EXPECT_EQ(itemAt(arr.get(), n - 1), static_cast<JsVarInt>(n - 1));
    EXPECT_EQ(itemAt(arr.get(), 2), 2);
    // Renumbered in place as splice does: the index must not answer for the old keys.
    JsvLocked second(jsvFindArrayElement(arr.get(), 1));
    // Takes out index 1. With n = 5 the keys are now 0,2,3,4 and the loop below turns them into
    // 0,1,2,3, while the values stay 0,2,3,4.
    jsvRemoveChild(arr.get(), second.get());
    for (JsVarRef r = arr->firstChild; r; r = _jsvGetAddressOf(r)->nextSibling) {
      JsVar *name = _jsvGetAddressOf(r);
      // Changes the key inside a linked name without any list function being called, so an index
      // has no other notice of it than jsvSetInteger.
      if (jsvGetNameIndex(name) > 1) jsvSetInteger(name, jsvGetNameIndex(name) - 1);
    }
    EXPECT_EQ(itemAt(arr.get(), 1), 2);
    // For n = 5: index 3 now holds 4 and index 4 holds nothing, though the array's length is still
    // 5.
    EXPECT_EQ(itemAt(arr.get(), n - 2), static_cast<JsVarInt>(n - 1));
    EXPECT_EQ(itemAt(arr.get(), n - 1), -999);
    jsvUnLock(jsvArrayPop(arr.get())); // the length was still n: nothing to pop at n - 1
    // The first pop only lowered the length from n to n - 1. This one finds the element at n - 2
    // and removes it, so n - 3 becomes the last index in use.
    JsvLocked popped(jsvArrayPop(arr.get()));
    EXPECT_EQ(itemAt(arr.get(), n - 2), -999);
    EXPECT_EQ(itemAt(arr.get(), n - 3), static_cast<JsVarInt>(n - 2));
    // Inserted before the first element with the same key: found first, as a walk finds it.
    JsvLocked first(jsvFindArrayElement(arr.get(), 0));
    // The new name also gets index 0 and nothing is renumbered, so two children share the key. The
    // new one stands first and has no value, which is why itemAt then gives -999 and not the old
    // element's 0.
    jsvArrayInsertBefore(arr.get(), first.get(), nullptr);
    EXPECT_EQ(itemAt(arr.get(), 0), -999);
  }
}

TEST_F(Names, IndexesGoWithCollectedCyclesAndPoolRestarts) {
  JsVarRef ref;
  {
    JsvLocked obj(jsvNewWithFlags(JSV_OBJECT));
    ref = jsvGetRef(obj.get());
    for (unsigned i = 0; i < JSV_INDEX_MIN_CHILDREN * 2; i++)
      jsvObjectSetChild(obj.get(), ("k" + std::to_string(i)).c_str(), obj.get()); // a cycle
    // A search that fails has to go through the whole list, which is what gets the index built for
    // the check that follows.
    EXPECT_FALSE(JsvLocked(jsvFindChildFromString(obj.get(), "none", false)));
    EXPECT_TRUE(jsvIndexHas(ref));
  }
  jsvGarbageCollect();
  EXPECT_FALSE(jsvIndexHas(ref));

  JsvLocked kept(jsvNewWithFlags(JSV_OBJECT));
  for (unsigned i = 0; i < JSV_INDEX_MIN_CHILDREN * 2; i++)
    jsvUnLock(jsvAddNamedChild(kept.get(), nullptr, ("k" + std::to_string(i)).c_str()));
  EXPECT_FALSE(JsvLocked(jsvFindChildFromString(kept.get(), "none", false)));
  EXPECT_TRUE(jsvIndexHas(jsvGetRef(kept.get())));
  // A load replaces the pool between these two: nothing built before may survive them.
  jsvSoftKill();
  // The object is still locked and its children survive the restart; the index alone is gone. A
  // lookup must then work from the list again.
  jsvSoftInit();
  EXPECT_FALSE(jsvIndexHas(jsvGetRef(kept.get())));
  // The key k40 exists only while JSV_INDEX_MIN_CHILDREN * 2 is above 40, so lowering that
  // constant to 20 or less would make this line fail.
  EXPECT_TRUE(JsvLocked(jsvFindChildFromString(kept.get(), "k40", false)));
}

TEST_F(Names, RemovingChildrenRelinksNeighbours) {
  JsvLocked obj(jsvNewWithFlags(JSV_OBJECT));
  for (const char *k : {"a", "b", "c", "d"}) jsvUnLock(jsvAddNamedChild(obj.get(), nullptr, k));
  // The order of removal covers the four positions: a middle child, the last, the first, and
  // finally the sole remaining one.
  struct Step {
    const char *remove, *left;
  } steps[] = {{"b", "a,c,d"}, {"d", "a,c"}, {"a", "c"}, {"c", ""}};
  for (const Step &st : steps) {
    JsvLocked name(jsvFindChildFromString(obj.get(), st.remove, false));
    ASSERT_TRUE(name);
    jsvRemoveChild(obj.get(), name.get());
    // Leaving the list takes away the reference, but the lock in name still holds the cell, so it
    // can be inspected safely until the end of the pass.
    EXPECT_EQ(name->refs, 0u);
    EXPECT_EQ(jsvGetType(name.get()), JSV_NAME_STRING_0 + 1) << "not freed while held";
    EXPECT_EQ(keys(obj.get()), st.left);
    EXPECT_FALSE(jsvIsChild(obj.get(), name.get()));
    // After any removal the outer links at both ends must be 0. A stale link there would lead a
    // later walk or append to the removed cell.
    if (obj->lastChild) {
      EXPECT_EQ(_jsvGetAddressOf(obj->lastChild)->nextSibling, 0u);
    }
    if (obj->firstChild) {
      EXPECT_EQ(_jsvGetAddressOf(obj->firstChild)->prevSibling, 0u);
    }
  }
  EXPECT_EQ(obj->lastChild, 0u);

  for (const char *k : {"x", "y", "z"}) jsvUnLock(jsvAddNamedChild(obj.get(), nullptr, k));
  jsvRemoveNamedChild(obj.get(), "y");
  // Removing a key that is not there is allowed and leaves the list as it is.
  jsvRemoveNamedChild(obj.get(), "missing");
  EXPECT_EQ(keys(obj.get()), "x,z");
  jsvRemoveAllChildren(obj.get());
  EXPECT_EQ(jsvGetChildren(obj.get()), 0u);
  // One cell is left, the object itself: the names were held by the list alone and are freed as
  // they are removed.
  EXPECT_EQ(jsvGetMemoryUsage(), 1u);
}

// A cache that depends on a few child lists learns of every change to them, and of none other.
TEST_F(Names, WatchedListsReportAddsAndRemovals) {
  JsvLocked watched(jsvNewWithFlags(JSV_OBJECT)), other(jsvNewWithFlags(JSV_OBJECT));
  JsvLocked fn(jsvNewWithFlags(JSV_FUNCTION));
  ASSERT_TRUE(jsvWatchList(watched.get()));
  ASSERT_TRUE(jsvWatchList(fn.get()));
  // A single counter serves all watched lists. A cache compares its saved number with the current
  // one, so the test takes a new snapshot whenever a change was expected.
  uint32_t version = jsvWatchedListVersion;
  jsvObjectSetChildAndUnLock(other.get(), "a", jsvNewFromInteger(1));
  EXPECT_EQ(jsvWatchedListVersion, version) << "an unwatched list";
  // Setting a child leaves the caller's lock on the value, so a takes over the lock of the new
  // integer.
  JsvLocked a(jsvObjectSetChild(watched.get(), "a", jsvNewFromInteger(2)));
  EXPECT_NE(jsvWatchedListVersion, version) << "added to a watched list";
  // The change forgot every watched list: the next one counts only once watched again.
  version = jsvWatchedListVersion;
  jsvObjectSetChildAndUnLock(fn.get(), "b", jsvNewFromInteger(3));
  EXPECT_EQ(jsvWatchedListVersion, version);
  // Needed because the change to watched dropped fn from the watched lists too. The same goes for
  // watching watched again after the removal below.
  ASSERT_TRUE(jsvWatchList(fn.get()));
  jsvRemoveNamedChild(fn.get(), "b");
  EXPECT_NE(jsvWatchedListVersion, version) << "removed from a watched list";
  ASSERT_TRUE(jsvWatchList(watched.get()));
  version = jsvWatchedListVersion;
  // The key "a" exists, so its name stays in place and only the value changes. Anything cached
  // about values has to be checked by other means than the version.
  jsvObjectSetChildAndUnLock(watched.get(), "a", jsvNewFromInteger(4));
  EXPECT_EQ(jsvWatchedListVersion, version) << "a value replaced is no change to the list";

  jsvForgetWatchedLists();
  std::vector<JsvLocked> many;
  for (unsigned i = 0; i < JSV_WATCHED_LISTS; i++) {
    // The vector keeps the containers locked. One freed during the loop would count as a change
    // and empty the table being filled.
    many.emplace_back(jsvNewWithFlags(JSV_OBJECT));
    EXPECT_TRUE(jsvWatchList(many.back().get()));
  }
  EXPECT_TRUE(jsvWatchList(many.front().get())) << "already watched";
  // All JSV_WATCHED_LISTS places are taken. The false result tells the caller that changes to this
  // list will go unreported, so nothing may be cached on the strength of it.
  EXPECT_FALSE(jsvWatchList(watched.get())) << "no room";
  version = jsvWatchedListVersion;
  jsvForgetWatchedLists();
  // Forgetting the lists also moves the version, so a cache built while they were watched cannot
  // pass as current afterwards.
  EXPECT_NE(jsvWatchedListVersion, version);
  EXPECT_TRUE(jsvWatchList(watched.get()));
}

// A watched container that is freed (by its last unlock or by the collector) counts as a change:
// its cell may come back as another container.
TEST_F(Names, WatchedListsReportFreedContainers) {
  // Held as a raw pointer because the test itself drops the last lock; after jsvUnLock it must not
  // be read.
  JsVar *empty = jsvNewWithFlags(JSV_OBJECT);
  ASSERT_TRUE(jsvWatchList(empty));
  EXPECT_TRUE(jsvIsListWatched(empty));
  uint32_t version = jsvWatchedListVersion;
  jsvUnLock(empty);
  EXPECT_NE(jsvWatchedListVersion, version) << "freed by its last unlock";

  JsvLocked loop(jsvNewWithFlags(JSV_OBJECT));
  jsvObjectSetChild(loop.get(), "self", loop.get());
  ASSERT_TRUE(jsvWatchList(loop.get()));
  version = jsvWatchedListVersion;
  // Drops the only lock, but the child "self" still refers to the object. No change is reported
  // until the cell is really freed.
  loop.reset();
  EXPECT_EQ(jsvWatchedListVersion, version) << "still held by its own child";
  EXPECT_TRUE(jsvGarbageCollect());
  EXPECT_NE(jsvWatchedListVersion, version) << "freed by the collector";
}

TEST_F(Names, ObjectChildShortcuts) {
  JsvLocked obj(jsvNewWithFlags(JSV_OBJECT));
  // The last argument is the type to create if the child is missing; 0 asks for a plain lookup.
  EXPECT_EQ(jsvObjectGetChild(obj.get(), "missing", 0), nullptr);
  EXPECT_EQ(jsvGetChildren(obj.get()), 0u) << "no create type: nothing added";
  JsvLocked made(jsvObjectGetChild(obj.get(), "list", JSV_ARRAY));
  EXPECT_TRUE(jsvIsArray(made.get()));
  EXPECT_EQ(JsvLocked(jsvObjectGetChild(obj.get(), "list", JSV_ARRAY)).get(), made.get());
  EXPECT_EQ(jsvObjectGetChild(nullptr, "list", JSV_ARRAY), nullptr);

  jsvObjectSetChildAndUnLock(obj.get(), "n", jsvNewFromInteger(1));
  // Setting an existing key replaces its value in the same name, so the key list below shows "n"
  // once.
  jsvObjectSetChildAndUnLock(obj.get(), "n", jsvNewFromInteger(2));
  EXPECT_EQ(keys(obj.get()), "list,n");
  EXPECT_EQ(jsvGetInteger(JsvLocked(jsvObjectGetChild(obj.get(), "n", 0)).get()), 2);
  // A null value keeps the name in the list and takes its value away, so the object's length is
  // still 2.
  JsvLocked renamed(jsvSetNamedChild(obj.get(), nullptr, "n"));
  EXPECT_FALSE(jsvIsVariableDefined(renamed.get()));
  EXPECT_EQ(jsvGetLength(obj.get()), 2);
  JsvLocked first(jsvGetFirstName(obj.get()));
  EXPECT_EQ(text(first.get()), "list");
}

TEST_F(Names, PushPopShiftAndInsert) {
  JsvLocked arr(jsvNewWithFlags(JSV_ARRAY));
  for (JsVarInt i = 0; i < 3; i++)
    EXPECT_EQ(jsvArrayPushAndUnLock(arr.get(), jsvNewFromInteger(i * 10)), i + 1);
  // The popped name has left the array and lives on through this lock, so its index can still be
  // read.
  JsvLocked popped(jsvArrayPop(arr.get()));
  ASSERT_TRUE(jsvIsName(popped.get())) << "pop returns the name";
  EXPECT_EQ(jsvGetNameIndex(popped.get()), 2);
  EXPECT_EQ(jsvGetArrayLength(arr.get()), 2);

  // Removes the first child without moving the others down: the element at 1 keeps its index, and
  // the length stays 2 although one child is left.
  JsvLocked first(jsvArrayPopFirst(arr.get()));
  EXPECT_EQ(jsvGetNameIndex(first.get()), 0);
  EXPECT_EQ(keys(arr.get()), "1");
  EXPECT_EQ(jsvGetArrayLength(arr.get()), 2) << "shift leaves length and indices alone";

  JsvLocked one(jsvFindChildFromVar(arr.get(), JsvLocked(jsvNewFromInteger(1)).get(), false));
  jsvArrayInsertBefore(arr.get(), one.get(), JsvLocked(jsvNewFromInteger(5)).get());
  EXPECT_EQ(keys(arr.get()), "0,1") << "the new first element takes index 0";
  // The predecessor has index 0, so the new element gets 0 + 1 = 1, the same index as the element
  // it was put before.
  jsvArrayInsertBefore(arr.get(), one.get(), JsvLocked(jsvNewFromInteger(6)).get());
  EXPECT_EQ(keys(arr.get()), "0,1,1") << "after a predecessor: its index + 1; no renumbering";
  // With no element to insert before, the new one goes to the end and takes the last child's index
  // plus one, 1 + 1 = 2.
  jsvArrayInsertBefore(arr.get(), nullptr, JsvLocked(jsvNewFromInteger(7)).get());
  EXPECT_EQ(keys(arr.get()), "0,1,1,2");
  EXPECT_EQ(jsvArrayAddToEnd(arr.get(), nullptr, 100), 4) << "index 3, after the last child";
  EXPECT_EQ(keys(arr.get()), "0,1,1,2,3");
  JsvLocked empty(jsvNewWithFlags(JSV_ARRAY));
  // The third argument is the index to start from and matters only for an empty array: here the
  // element gets 100 and the new length 101 is returned, while arr above ignored it and used 3.
  EXPECT_EQ(jsvArrayAddToEnd(empty.get(), nullptr, 100), 101);
  EXPECT_EQ(keys(empty.get()), "100");
  EXPECT_EQ(jsvArrayPop(JsvLocked(jsvNewWithFlags(JSV_ARRAY)).get()), nullptr);
}

TEST_F(Names, PopOverAHoleShortensWithoutResult) {
  JsvLocked arr(jsvNewWithFlags(JSV_ARRAY));
  addIndexed(arr.get(), 0, 0);
  addIndexed(arr.get(), 1, 1);
  // Length 3 with elements at 0 and 1 leaves index 2 as a hole. The first pop looks there, finds
  // no name and still lowers the length to 2; the second pop gets the element at 1.
  jsvSetArrayLength(arr.get(), 3);
  EXPECT_EQ(jsvArrayPop(arr.get()), nullptr);
  EXPECT_EQ(jsvGetArrayLength(arr.get()), 2);
  JsvLocked last(jsvArrayPop(arr.get()));
  EXPECT_EQ(jsvGetNameIndex(last.get()), 1);
}

TEST_F(Names, NewArrayIndexOfAndUnique) {
  // The array takes references of its own, so the three locks stay with the test and are released
  // at its end.
  JsVar *values[3] = {jsvNewFromInteger(1), jsvNewFromString("1"), jsvNewFromFloat(2.0)};
  JsvLocked arr(jsvNewArray(values, 3));
  EXPECT_EQ(jsvGetArrayLength(arr.get()), 3);
  JsvLocked two(jsvNewFromInteger(2));
  // With true the search compares cells, not values: the integer 2 is a different cell from the
  // stored 2.0. values[1] below is the stored cell itself and is found.
  EXPECT_FALSE(JsvLocked(jsvGetArrayIndexOf(arr.get(), two.get(), true)));
  JsvLocked found(jsvGetArrayIndexOf(arr.get(), two.get(), false));
  ASSERT_TRUE(found) << "2 === 2.0";
  EXPECT_EQ(jsvGetNameIndex(found.get()), 2);
  JsvLocked same(jsvGetArrayIndexOf(arr.get(), values[1], true));
  EXPECT_EQ(jsvGetNameIndex(same.get()), 1);

  // Uniqueness goes by value: 2 equals the stored 2.0, and the second "1" equals the first
  // although it is another cell. Only the 3 is new, taking the length from 3 to 4.
  jsvArrayAddUnique(arr.get(), two.get());
  JsvLocked strOne(jsvNewFromString("1"));
  jsvArrayAddUnique(arr.get(), strOne.get());
  EXPECT_EQ(jsvGetArrayLength(arr.get()), 3);
  JsvLocked three(jsvNewFromInteger(3));
  jsvArrayAddUnique(arr.get(), three.get());
  EXPECT_EQ(jsvGetArrayLength(arr.get()), 4);
  jsvUnLockMany(3, values);
}

TEST_F(Names, LengthOfEveryKind) {
  JsvLocked str(jsvNewFromString(pattern(25).c_str()));
  JsvLocked num(jsvNewFromInteger(9));
  JsvLocked fn(jsvNewWithFlags(JSV_FUNCTION));
  jsvUnLock(jsvAddNamedChild(fn.get(), nullptr, "x"));
  JsvLocked view(jsvNewWithFlags(JSV_ARRAYBUFFER));
  uint16_t len = 12;
  // The view's length is a 16-bit number at byte 2 of the cell's data; memcpy writes it without
  // assuming alignment.
  std::memcpy(jsvCharData(view.get()) + 2, &len, 2);
  EXPECT_EQ(jsvGetLength(str.get()), 25);
  EXPECT_EQ(jsvGetLength(num.get()), 1);
  // Null counts as length 1 like any value that is not a container, whereas jsvGetArrayLength
  // gives 0 for it.
  EXPECT_EQ(jsvGetLength(nullptr), 1);
  EXPECT_EQ(jsvGetLength(fn.get()), 1);
  EXPECT_EQ(jsvGetLength(view.get()), 12);
  EXPECT_EQ(jsvGetArrayLength(nullptr), 0);
}

TEST_F(Names, RootHiddenRootAndInternalKeys) {
  // The root comes back locked and also holds one reference that no parent accounts for, so
  // dropping the lock alone would not free it.
  JsVar *root = jsvFindOrCreateRoot();
  EXPECT_TRUE(jsvIsRoot(root));
  EXPECT_EQ(root->refs, 1u);
  JsvLocked filler(jsvNewFlatStringOfLength(200)); // the scan must step over flat data
  JsVar *again = jsvFindOrCreateRoot();
  EXPECT_EQ(again, root);
  jsvUnLock(again);

  JsvLocked hidden(jsvObjectGetChild(root, "\xFF", JSV_OBJECT));
  EXPECT_TRUE(jsvIsObject(hidden.get()));
  jsvObjectSetChildAndUnLock(hidden.get(), "timers", jsvNewWithFlags(JSV_ARRAY));
  jsvObjectSetChildAndUnLock(root, "visible", jsvNewFromInteger(1));
  jsvObjectSetChildAndUnLock(root, "__proto__", jsvNewWithFlags(JSV_OBJECT));
  std::vector<std::string> shown;
  JsvIsInternalChecker skip = jsvGetInternalFunctionCheckerFor(root);
  ASSERT_EQ(skip, &jsvIsInternalObjectKey);
  // Filters the root's children as a listing would: "\xFF" and "__proto__" are dropped and
  // "visible" is left.
  for (JsVarRef r = root->firstChild; r; r = _jsvGetAddressOf(r)->nextSibling)
    if (!skip(_jsvGetAddressOf(r))) shown.push_back(text(_jsvGetAddressOf(r)));
  EXPECT_EQ(shown, std::vector<std::string>{"visible"});
  EXPECT_FALSE(jsvIsInternalObjectKey(hidden.get())) << "values are not keys";

  JsvLocked fn(jsvNewWithFlags(JSV_FUNCTION));
  JsvLocked param(jsvNewFromString("a"));
  jsvMakeFunctionParameter(param.get());
  jsvAddName(fn.get(), param.get());
  // The literal is split because a hex escape takes in all hex digits that follow: in "\xFFcod"
  // the c would become part of the escape.
  jsvUnLock(jsvAddNamedChild(fn.get(), nullptr,
                             "\xFF"
                             "cod"));
  jsvUnLock(jsvAddNamedChild(fn.get(), nullptr, "constructor"));
  EXPECT_EQ(jsvGetInternalFunctionCheckerFor(fn.get()), &jsvIsInternalFunctionKey);
  EXPECT_TRUE(jsvIsInternalFunctionKey(param.get()));
  JsvLocked code(jsvFindChildFromString(fn.get(),
                                        "\xFF"
                                        "cod",
                                        false));
  JsvLocked ctor(jsvFindChildFromString(fn.get(), "constructor", false));
  EXPECT_TRUE(jsvIsInternalFunctionKey(code.get()));
  // The two checkers disagree on this key: "constructor" is shown for a function but hidden for an
  // object, so the checker has to be chosen by the container. Arrays get none at all.
  EXPECT_FALSE(jsvIsInternalFunctionKey(ctor.get()));
  EXPECT_TRUE(jsvIsInternalObjectKey(ctor.get()));
  EXPECT_EQ(jsvGetInternalFunctionCheckerFor(JsvLocked(jsvNewWithFlags(JSV_ARRAY)).get()), nullptr);

  // Drop the root's own reference so the whole tree can go.
  jsvUnRef(root);
  jsvUnLock(root);
}

TEST_F(Names, FunctionArgumentsAreTheParameterValues) {
  JsvLocked scope(jsvNewWithFlags(JSV_FUNCTION));
  // Builds the children p = 1, local = 2, p = 3, where the first and last are marked as
  // parameters. Adding by name does not look for an existing key, so the two "p" stay separate.
  for (JsVarInt i = 0; i < 3; i++) {
    JsvLocked v(jsvNewFromInteger(i + 1));
    JsvLocked name(jsvAddNamedChild(scope.get(), v.get(), i == 1 ? "local" : "p"));
    if (i != 1) jsvMakeFunctionParameter(name.get());
  }
  // Despite its name the function returns an array, locked for the caller: the values of the
  // parameters in order, here 1 and 3, with "local" left out.
  JsvLocked args(jsvGetFunctionArgumentLength(scope.get()));
  EXPECT_EQ(jsvGetArrayLength(args.get()), 2);
  EXPECT_EQ(itemAt(args.get(), 0), 1);
  EXPECT_EQ(itemAt(args.get(), 1), 3);
}

TEST_F(Names, ParametersGoAtTheEndOfAScopeHoldingTheirValues) {
  JsvLocked fn(jsvNewWithFlags(JSV_FUNCTION)), scope(jsvNewWithFlags(JSV_FUNCTION));
  const std::string longName = pattern(20);
  // One name fits in a single cell and the other has 20 characters, 4 in the name and 16 in an
  // extension, so copying a parameter's name has to include the extension.
  for (const char *formal : {"p", longName.c_str()}) {
    JsvLocked name(jsvAddNamedChild(fn.get(), nullptr, formal));
    jsvMakeFunctionParameter(name.get());
  }
  JsvLocked obj(jsvNewWithFlags(JSV_OBJECT)), seven(jsvNewFromInteger(7));
  ASSERT_TRUE(jsvWatchList(scope.get()));
  uint32_t version = jsvWatchedListVersion;
  // Borrowed pointers to "p" and the long name; fn's list keeps them alive, and its own names must
  // stay usable after being copied into scope.
  JsVar *p = _jsvGetAddressOf(fn->firstChild), *q = _jsvGetAddressOf(fn->lastChild);
  ASSERT_TRUE(jsvAddParameter(scope.get(), p, seven.get()));
  EXPECT_NE(jsvWatchedListVersion, version) << "a watched scope's list changed";
  ASSERT_TRUE(jsvAddParameter(scope.get(), q, obj.get()));
  // Without a formal name the parameter gets an empty key, which shows up as the trailing comma in
  // the expected list.
  ASSERT_TRUE(jsvAddParameter(scope.get(), nullptr, nullptr));
  EXPECT_EQ(keys(scope.get()), "p," + longName + ",");
  EXPECT_EQ(obj->refs, 1u);
  for (JsVarRef r = scope->firstChild; r; r = _jsvGetAddressOf(r)->nextSibling)
    EXPECT_TRUE(jsvIsFunctionParameter(_jsvGetAddressOf(r)));
  EXPECT_EQ(
      jsvGetIntegerAndUnLock(jsvSkipNameAndUnLock(jsvFindChildFromString(scope.get(), "p", false))),
      7);
  EXPECT_EQ(
      JsvLocked(jsvSkipNameAndUnLock(jsvFindChildFromString(scope.get(), longName.c_str(), false)))
          .get(),
      obj.get());
  // A scope long enough to be indexed finds a parameter added after the index was built.
  for (unsigned i = 0; i < JSV_INDEX_MIN_CHILDREN * 2; i++)
    jsvUnLock(jsvAddNamedChild(scope.get(), nullptr, ("v" + std::to_string(i)).c_str()));
  jsvUnLock(jsvFindChildFromString(scope.get(), "absent", false)); // a long walk builds it
  ASSERT_TRUE(jsvIndexHas(jsvGetRef(scope.get())));
  JsvLocked late(jsvAddNamedChild(fn.get(), nullptr, "late"));
  ASSERT_TRUE(jsvAddParameter(scope.get(), late.get(), seven.get()));
  // Compares with the last child to show both that the parameter was appended and that the lookup
  // did not answer from an index that lacks it.
  EXPECT_EQ(jsvGetRef(JsvLocked(jsvFindChildFromString(scope.get(), "late", false)).get()),
            scope->lastChild);
}

TEST_F(Names, PathToAValue) {
  JsvLocked root(jsvNewWithFlags(JSV_OBJECT));
  JsvLocked a(jsvObjectGetChild(root.get(), "a", JSV_OBJECT));
  JsvLocked b(jsvObjectGetChild(a.get(), "b", JSV_OBJECT));
  JsvLocked f(jsvObjectGetChild(b.get(), "f", JSV_FUNCTION));
  JsvLocked list(jsvObjectGetChild(root.get(), "list", JSV_ARRAY));
  for (int i = 0; i < 3; i++) jsvArrayPushAndUnLock(list.get(), jsvNewWithFlags(JSV_OBJECT));
  JsvLocked third(jsvGetArrayItem(list.get(), 2));

  // Members are joined with dots, while an array element is written with its index quoted in
  // brackets, as the next check shows.
  EXPECT_EQ(text(JsvLocked(jsvGetPathTo(root.get(), f.get(), 4, nullptr)).get()), "a.b.f");
  EXPECT_EQ(text(JsvLocked(jsvGetPathTo(root.get(), third.get(), 4, nullptr)).get()),
            "list[\"2\"]");
  // The function lies three steps below the root, so a depth of 2 ends the search before it is
  // reached; a depth of 0 allows no step at all.
  EXPECT_EQ(jsvGetPathTo(root.get(), f.get(), 2, nullptr), nullptr) << "too deep";
  EXPECT_EQ(jsvGetPathTo(root.get(), f.get(), 4, b.get()), nullptr)
      << "found only under ignoreParent";
  EXPECT_EQ(jsvGetPathTo(root.get(), f.get(), 0, nullptr), nullptr);
}

TEST_F(Names, CompareInteger) {
  JsvLocked three(jsvNewFromInteger(3)), five(jsvNewFromInteger(5)), s(jsvNewFromString("5"));
  // Two integers give their difference, 3 - 5 = -2. An integer sorts before anything else (-1, or
  // 1 the other way round), and two non-integers compare as 0.
  EXPECT_EQ(jsvCompareInteger(three.get(), five.get()), -2);
  EXPECT_EQ(jsvCompareInteger(five.get(), s.get()), -1);
  EXPECT_EQ(jsvCompareInteger(s.get(), three.get()), 1);
  EXPECT_EQ(jsvCompareInteger(s.get(), nullptr), 0);
  JsvLocked big(jsvNewFromInteger(INT32_MAX)), small(jsvNewFromInteger(INT32_MIN));
  // The true difference is 4294967295, which would wrap to -1 in 32 bits and reverse the order, so
  // just the sign is checked.
  EXPECT_GT(jsvCompareInteger(big.get(), small.get()), 0) << "no overflow";
}

TEST_F(Names, ArrayBufferElementNames) {
  JsvLocked flat(jsvNewFlatStringOfLength(8));
  // Little-endian 16-bit elements: FE FF is 0xFFFE = -2, 02 00 is 2, 00 00 is 0, and 80 BF is
  // 0xBF80 = 49024, which as a signed value is 49024 - 65536 = -16512.
  const uint8_t bytes[8] = {0xFE, 0xFF, 2, 0, 0, 0, 0x80, 0xBF};
  std::memcpy(jsvGetFlatStringPointer(flat.get()), bytes, 8);
  JsvLocked view(jsvNewWithFlags(JSV_ARRAYBUFFER));
  uint16_t length = 4;
  std::memcpy(jsvCharData(view.get()) + 2, &length, 2);
  jsvCharData(view.get())[4] = 0x12; // Int16Array
  // jsvRef adds the reference that the view gives back when it is freed. Storing the number
  // without it would leave the count one short. The name below refers to the view in the same way.
  view->firstChild = jsvGetRef(jsvRef(flat.get()));
  struct Case {
    JsVarInt index;
    JsVarInt value;
  } cases[] = {{0, -2}, {1, 2}, {2, 0}, {3, -16512}};
  for (const Case &c : cases) {
    JsvLocked name(jsvNewWithFlags(JSV_ARRAYBUFFERNAME));
    // The element name holds the index in varData and the view in firstChild; skipping it reads
    // the element out of the buffer into an integer.
    name->varData = static_cast<uint32_t>(c.index);
    name->firstChild = jsvGetRef(jsvRef(view.get()));
    JsvLocked value(jsvSkipName(name.get()));
    EXPECT_EQ(jsvGetInteger(value.get()), c.value) << c.index;
    EXPECT_TRUE(jsvIsVariableDefined(name.get()));
  }
}

TEST_F(Names, MissingArgumentsGiveEmptyResults) {
  JsvLocked value(jsvNewFromFloat(1.5));
  jsvAddName(nullptr, value.get());
  EXPECT_EQ(value->refs, 0u);
  EXPECT_EQ(jsvAddNamedChild(nullptr, value.get(), "x"), nullptr);
  EXPECT_EQ(jsvFindChildFromVar(nullptr, value.get(), true), nullptr);
  EXPECT_EQ(jsvSetNamedChild(nullptr, value.get(), "x"), nullptr);
  // The value is returned even though nothing was stored, so a caller that goes on using or
  // unlocking the result works the same without a parent.
  EXPECT_EQ(jsvObjectSetChild(nullptr, "x", value.get()), value.get());
  EXPECT_EQ(jsvSkipName(nullptr), nullptr);
  EXPECT_EQ(jsvSkipOneName(nullptr), nullptr);
  EXPECT_EQ(jsvSkipToLastName(nullptr), nullptr);
  EXPECT_EQ(jsvMakeIntoVariableName(nullptr, value.get()), nullptr);
  EXPECT_EQ(jsvSetValueOfName(nullptr, value.get()), nullptr);
  jsvMakeFunctionParameter(nullptr);
  jsvRemoveChild(nullptr, value.get());
  jsvRemoveNamedChild(nullptr, "x");
  jsvRemoveAllChildren(nullptr);
  EXPECT_FALSE(jsvIsChild(nullptr, value.get()));
  EXPECT_EQ(jsvGetChildren(nullptr), 0u);
  EXPECT_EQ(jsvGetFirstName(nullptr), nullptr);
  EXPECT_EQ(jsvArrayPush(nullptr, value.get()), 0);
  EXPECT_EQ(jsvArrayAddToEnd(nullptr, value.get(), 0), 0);
  jsvArrayAddUnique(nullptr, value.get());
  EXPECT_EQ(jsvArrayPop(nullptr), nullptr);
  EXPECT_EQ(jsvArrayPopFirst(nullptr), nullptr);
  JsvLocked name(intName(0, nullptr));
  jsvArrayInsertBefore(nullptr, name.get(), value.get());
  EXPECT_EQ(jsvGetArrayItem(nullptr, 0), nullptr);
  EXPECT_EQ(jsvGetArrayIndexOf(nullptr, value.get(), false), nullptr);
  // The slots start out non-null so that the check shows they were overwritten. The entries are
  // borrowed pointers, not locks, and need no release.
  JsVar *out[2] = {value.get(), value.get()};
  jsvGetArrayItems(nullptr, 2, out);
  EXPECT_EQ(out[0], nullptr);
  EXPECT_EQ(jsvGetPathTo(nullptr, value.get(), 4, nullptr), nullptr);
  // Here the result is an empty array, not null, so the caller still has an array to release.
  JsvLocked args(jsvGetFunctionArgumentLength(nullptr));
  EXPECT_EQ(jsvGetArrayLength(args.get()), 0);
  JsvLocked key(jsvNewFromString("k"));
  // Without a parent the key still becomes a name holding the value, by reference since 1.5 is a
  // float, but it is not marked as waiting for a parent.
  JsvLocked orphan(jsvCreateNewChild(nullptr, key.get(), value.get()));
  EXPECT_FALSE(jsvIsNewChild(orphan.get()));
  EXPECT_EQ(value->refs, 1u);
}

// ---- running out of cells -----------------------------------------------------------------------

TEST_F(Names, PushWithoutCellsWarnsAndReturnsZero) {
  // A limit makes it possible to fill the pool. It stays in force until it is set back to 0 at the
  // end.
  jsvSetMemoryLimit(4096);
  JsvLocked arr(jsvNewWithFlags(JSV_ARRAY));
  JsvLocked value(jsvNewFromInteger(1));
  // Holds the locks on the cells that use up the pool. The array and the value are made first,
  // since nothing more can be allocated once the loop ends.
  std::vector<JsVar *> filler;
  while (jsvGetMemoryUsage() < jsvGetMemoryTotal()) filler.push_back(jsvNewWithFlags(JSV_INTEGER));
  testing::internal::CaptureStdout();
  // A successful push returns the new length, which is at least 1, so 0 clearly means failure.
  EXPECT_EQ(jsvArrayPush(arr.get(), value.get()), 0);
  EXPECT_EQ(jsvArrayAddToEnd(arr.get(), value.get(), 0), 0);
  JsVar *values[1] = {value.get()};
  EXPECT_EQ(jsvNewArray(values, 1), nullptr);
  EXPECT_EQ(jsvFindChildFromString(arr.get(), "x", true), nullptr);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("WARNING: Out of memory while appending to array"), std::string::npos);
  // The failed calls must leave no trace: the length is unchanged and no reference to the value is
  // left behind.
  EXPECT_EQ(jsvGetArrayLength(arr.get()), 0);
  EXPECT_EQ(value->refs, 0u);
  // Gives the cells back before the limit is lifted.
  jsvUnLockMany(static_cast<unsigned>(filler.size()), filler.data());
  jsvSetMemoryLimit(0);
}

} // namespace
