// Array built-ins: construction, searching, slicing and splicing around holes, fill and reverse
// over sparse arrays and typed arrays, and sort over inputs that break a naive quicksort (sorted,
// reversed, all equal, few distinct values, 100,000 elements), with comparators that count,
// throw or change the array being sorted.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "exec_fixture.h"
#include "jsparse.h"
#include "jsvarconv.h"
#include "jswrap_array.h"
#include "jswrap_json.h"
#include "pool_check.h"

namespace {

// Serialises into a fresh string cell. A hole comes out as undefined here, so tests that must tell
// the two apart use layout instead.
std::string json(JsVar *v) {
  JsvLocked str(jsvNewFromEmptyString());
  jsfGetJSON(v, str.get(), JSONF_NONE);
  return textOf(str.get());
}

// The keys and values of an array, holes visible: "0:1 2:3 /4" for [1,,3,] with length 4.
std::string layout(JsVar *arr) {
  std::string s;
  // Follows the sibling links instead of counting indices, so just the stored elements appear.
  // Nothing is locked during the walk; the array must not change meanwhile.
  for (JsVarRef r = arr->firstChild; r; r = _jsvGetAddressOf(r)->nextSibling) {
    JsVar *name = _jsvGetAddressOf(r);
    // An element whose value is undefined still prints its index, as in "1:undefined", whereas a
    // hole prints nothing.
    JsvLocked value(jsvIsVariableDefined(name) ? jsvSkipName(name) : nullptr);
    s += std::to_string(jsvGetNameIndex(name)) + ":" + textOf(value.get()) + " ";
  }
  // The length is read separately from the elements, which is how trailing holes show: "0:1 /2"
  // has one element and a hole after it.
  return s + "/" + std::to_string(jsvGetArrayLength(arr));
}

class Array : public ExecutorTest {
protected:
  // The constructor receives its arguments as one array value, so an argument list is written as
  // an array literal and evaluated.
  [[nodiscard]] JsVar *args(const char *code) { return eval(code); }
};

// ---- construction and reading -------------------------------------------------------------------

TEST_F(Array, Constructor) {
  // A lone number is a length and creates no elements, so [3] gives "/3". Two numbers, or a single
  // value of another kind such as true, become elements.
  struct Case {
    const char *args, *want;
  } cases[] = {{"[3]", "/3"},       {"[0]", "/0"}, {"[1,2]", "0:1 1:2 /2"},
               {"['a']", "0:a /1"}, {"[]", "/0"},  {"[true]", "0:true /1"}};
  for (const Case &c : cases) {
    JsvLocked a(args(c.args));
    JsvLocked arr(jswrap_array_constructor(a.get()));
    EXPECT_EQ(layout(arr.get()), c.want) << c.args;
  }
  // A lone number that can't be a length raises instead of becoming an element: a fraction, a
  // negative, one too large and NaN.
  for (const char *bad : {"[2.5]", "[-1]", "[1e10]", "[NaN]"}) {
    JsvLocked a(args(bad));
    EXPECT_EQ(raised([&] { jsvUnLock(jswrap_array_constructor(a.get())); }), "Invalid array length")
        << bad;
  }
  JsvLocked arr(eval("[]")), obj(eval("({})"));
  EXPECT_TRUE(jswrap_array_isArray(arr.get()));
  EXPECT_FALSE(jswrap_array_isArray(obj.get()));
}

TEST_F(Array, IndexOfAndLastIndexOf) {
  // The from column is used by lastIndexOf alone. With length 3, -1 starts at index 2 and -2 at
  // index 1, where the search backwards meets the 1 at index 0; -4 lies before the start and finds
  // nothing, and 10 is cut to the end. The number 2 doesn't match the text '2', and NaN doesn't
  // match itself.
  struct Case {
    const char *array, *value, *from;
    int first, last;
  } cases[] = {
      {"[1,2,1]", "1", "undefined", 0, 2},   {"[1,2]", "'2'", "undefined", -1, -1},
      {"[1,2,1]", "1", "1", 0, 0},           {"[1,2,1]", "1", "-1", 0, 2},
      {"[1,2,1]", "1", "-2", 0, 0},          {"[1,2,1]", "1", "-4", 0, -1},
      {"[1,2,1]", "1", "10", 0, 2},          {"[]", "1", "undefined", -1, -1},
      {"[NaN]", "NaN", "undefined", -1, -1}, {"[null,undefined]", "undefined", "undefined", 1, 1},
      {"'abcb'", "'b'", "undefined", 1, 3},
  };
  for (const Case &c : cases) {
    JsvLocked arr(eval(c.array)), value(eval(c.value)), from(eval(c.from));
    JsvLocked first(jswrap_array_indexOf(arr.get(), value.get(), nullptr));
    JsvLocked last(jswrap_array_lastIndexOf(arr.get(), value.get(), from.get()));
    EXPECT_EQ(jsvGetInteger(first.get()), c.first) << c.array << ".indexOf(" << c.value << ")";
    EXPECT_EQ(jsvGetInteger(last.get()), c.last)
        << c.array << ".lastIndexOf(" << c.value << ", " << c.from << ")";
  }
  // An object is searched below its length, as an array-like.
  JsvLocked obj(eval("({a:2, 1:2, 0:1, length:2})")), two(eval("2")), keyed(eval("({b:2})"));
  EXPECT_EQ(textOf(JsvLocked(jswrap_array_indexOf(obj.get(), two.get(), nullptr)).get()), "1");
  EXPECT_EQ(textOf(JsvLocked(jswrap_array_indexOf(keyed.get(), two.get(), nullptr)).get()), "-1");
  // Elements 1 and 3 are set to 2, so the searches from either end must give different answers.
  JsvLocked typed(jsvNewTypedArray(ARRAYBUFFERVIEW_INT16, 4));
  jsvArrayBufferSet(typed.get(), 1, two.get());
  jsvArrayBufferSet(typed.get(), 3, two.get());
  EXPECT_EQ(jsvGetInteger(JsvLocked(jswrap_array_indexOf(typed.get(), two.get(), nullptr)).get()),
            1);
  EXPECT_EQ(
      jsvGetInteger(JsvLocked(jswrap_array_lastIndexOf(typed.get(), two.get(), nullptr)).get()), 3);
}

TEST_F(Array, Join) {
  // An undefined separator means a comma, while 0 is a real separator and is turned into text,
  // giving "102". null and undefined elements add no text but keep their separators.
  struct Case {
    const char *array, *separator, *want;
  } cases[] = {{"[1,null,undefined,'x']", "undefined", "1,,,x"},
               {"[1,2]", "'--'", "1--2"},
               {"[1,2]", "0", "102"},
               {"[]", "','", ""},
               {"'abc'", "'.'", "a.b.c"}};
  for (const Case &c : cases) {
    JsvLocked arr(eval(c.array)), sep(eval(c.separator));
    EXPECT_EQ(textOf(JsvLocked(jswrap_array_join(arr.get(), sep.get())).get()), c.want) << c.array;
  }
  // A number can't be joined; the call gives back no value.
  JsvLocked num(eval("5"));
  EXPECT_FALSE(JsvLocked(jswrap_array_join(num.get(), nullptr)));
}

TEST_F(Array, Slice) {
  // Negative positions count from the end: -2 in a length of 3 starts at index 1, and an end of -1
  // stops before index 2. Out-of-range positions are clamped, so -9 to 9 covers the whole array,
  // and an end of 2.7 counts as 2. Start equal to end gives an empty array.
  struct Case {
    const char *array;
    JsVarInt start;
    const char *end, *want;
  } cases[] = {
      {"[1,2,3]", -2, "undefined", "[2,3]"},
      {"[1,2,3]", 0, "-1", "[1,2]"},
      {"[1,2,3]", 1, "1", "[]"},
      {"[1,2,3]", 5, "undefined", "[]"},
      {"[1,2,3]", -9, "9", "[1,2,3]"},
      {"'abc'", 1, "undefined", "[\"b\",\"c\"]"},
      {"[1,2,,4]", 1, "3", "[2,undefined]"}, // a hole stays one: length 2
      {"[1,2,3]", 1, "2.7", "[2]"},
  };
  for (const Case &c : cases) {
    JsvLocked arr(eval(c.array)), end(eval(c.end)), start(jsvNewFromInteger(c.start));
    JsvLocked s(jswrap_array_slice(arr.get(), start.get(), end.get()));
    EXPECT_EQ(json(s.get()), c.want) << c.array << ".slice(" << c.start << ", " << c.end << ")";
  }
}

TEST_F(Array, ConcatKeepsHoles) {
  // The second array is the argument list, and arrays in it are opened one level deep. 3 lands at
  // index 2; [4,,5] takes indices 3 to 5 with the hole kept at 4; 'x' follows at 6. [[6]] adds its
  // inner array [6] at 7, whose text is "6".
  JsvLocked arr(eval("[1,2]")), rest(eval("[3,[4,,5],'x',[[6]]]"));
  JsvLocked joined(jswrap_array_concat(arr.get(), rest.get()));
  EXPECT_EQ(layout(joined.get()), "0:1 1:2 2:3 3:4 5:5 6:x 7:6 /8");
  // A string receiver goes in whole as one element, not split into characters.
  JsvLocked str(eval("'ab'")), one(eval("[1]"));
  EXPECT_EQ(json(JsvLocked(jswrap_array_concat(str.get(), one.get())).get()), "[\"ab\",1]");
}

// ---- changing -----------------------------------------------------------------------------------

TEST_F(Array, PushPopShiftUnshift) {
  // The steps build on each other: pushing gives [1,2,undefined,3], and unshifting puts a and b in
  // front for a length of 6. The shift then takes a, and two pops take 3 and the stored undefined,
  // leaving b, 1, 2.
  JsvLocked arr(eval("[1]")), more(eval("[2,undefined,3]")), front(eval("['a','b']"));
  EXPECT_EQ(textOf(JsvLocked(jswrap_array_push(arr.get(), more.get())).get()), "4");
  EXPECT_EQ(layout(arr.get()), "0:1 1:2 2:undefined 3:3 /4");
  EXPECT_EQ(jswrap_array_unshift(arr.get(), front.get()), 6);
  EXPECT_EQ(textOf(JsvLocked(jswrap_array_shift(arr.get())).get()), "a");
  EXPECT_EQ(textOf(JsvLocked(jswrap_array_pop(arr.get())).get()), "3");
  EXPECT_EQ(textOf(JsvLocked(jswrap_array_pop(arr.get())).get()), "undefined");
  EXPECT_EQ(layout(arr.get()), "0:b 1:1 2:2 /3");
  JsvLocked empty(eval("[]")), obj(eval("({})"));
  EXPECT_FALSE(JsvLocked(jswrap_array_shift(empty.get())));
  EXPECT_FALSE(JsvLocked(jswrap_array_pop(empty.get())));
  EXPECT_EQ(layout(empty.get()), "/0");
  // Neither call treats a plain object as an array; both answer -1 instead of a new length.
  EXPECT_EQ(textOf(JsvLocked(jswrap_array_push(obj.get(), more.get())).get()), "-1");
  EXPECT_EQ(jswrap_array_unshift(obj.get(), more.get()), -1);
  // A hole at the end is popped as undefined and still shortens the array.
  JsvLocked holey(eval("[1,,]"));
  // The length is set by hand so that index 2 is a missing last element. The pop has no value to
  // return but must still bring the length from 3 to 2.
  jsvSetArrayLength(holey.get(), 3);
  EXPECT_FALSE(JsvLocked(jswrap_array_pop(holey.get())));
  EXPECT_EQ(layout(holey.get()), "0:1 /2");
}

TEST_F(Array, Splice) {
  // A start of -1 in a length of 3 means index 2, and a start past the end is cut to the length.
  // An undefined count removes up to the end, a negative count removes nothing and 2.9 counts as
  // 2.
  struct Case {
    const char *array;
    JsVarInt start;
    const char *count, *items, *removed, *after;
  } cases[] = {
      {"[1,2,3]", 1, "1", "['a','b']", "[2]", "0:1 1:a 2:b 3:3 /4"},
      {"[1,2,3]", -1, "undefined", "[]", "[3]", "0:1 1:2 /2"},
      {"[1,2,3]", 1, "-1", "[]", "[]", "0:1 1:2 2:3 /3"},
      {"[1,2,3]", 0, "2.9", "[]", "[1,2]", "0:3 /1"},
      {"[1,2,3]", 3, "0", "[4]", "[]", "0:1 1:2 2:3 3:4 /4"},
      {"[1,2,3]", 9, "1", "[4]", "[]", "0:1 1:2 2:3 3:4 /4"},
      {"[1,2,3]", 0, "10", "['x']", "[1,2,3]", "0:x /1"},
      // Holes keep their places relative to the elements around them.
      {"[1,,3,,5]", 1, "1", "['a','b']", "[]", "0:1 1:a 2:b 3:3 5:5 /6"},
      {"[1,,3,,5]", 2, "2", "[]", "[3]", "0:1 2:5 /3"},
  };
  // In the first row with holes one slot, itself a hole, gives way to two items, so later elements
  // move up by one: 3 goes from index 2 to 3 and 5 from 4 to 5. In the second, two slots go and
  // none come, so 5 moves from 4 to 2 while the hole at 1 stays.
  for (const Case &c : cases) {
    JsvLocked arr(eval(c.array)), count(eval(c.count)), items(eval(c.items));
    JsvLocked removed(jswrap_array_splice(arr.get(), c.start, count.get(), items.get()));
    EXPECT_EQ(json(removed.get()), c.removed) << c.array << " splice " << c.start << " " << c.count;
    EXPECT_EQ(layout(arr.get()), c.after) << c.array << " splice " << c.start << " " << c.count;
  }
  JsvLocked obj(eval("({})")), none(eval("[]"));
  EXPECT_FALSE(JsvLocked(jswrap_array_splice(obj.get(), 0, nullptr, none.get())));
}

TEST_F(Array, Fill) {
  // The end is exclusive, so -1 in a length of 4 stops before index 3, and an end past the length
  // doesn't grow the array. Holes inside the range become real elements; those outside stay holes,
  // like index 2 in the [1,,,4] row.
  struct Case {
    const char *array;
    JsVarInt start;
    const char *end, *after;
  } cases[] = {
      {"[1,2,3]", 0, "undefined", "0:0 1:0 2:0 /3"},
      {"[1,2,3,4]", 1, "-1", "0:1 1:0 2:0 3:4 /4"},
      {"[1,,,4,,]", 1, "undefined", "0:1 1:0 2:0 3:0 4:0 /5"},
      {"[1,,,4]", 0, "2", "0:0 1:0 3:4 /4"},
      {"[1,2]", 0, "9", "0:0 1:0 /2"},
      {"[1,2]", -5, "undefined", "0:1 1:2 /2"},
  };
  for (const Case &c : cases) {
    JsvLocked arr(eval(c.array)), end(eval(c.end)), zero(eval("0"));
    JsvLocked result(jswrap_array_fill(arr.get(), zero.get(), c.start, end.get()));
    EXPECT_EQ(layout(arr.get()), c.after)
        << c.array << ".fill(0, " << c.start << ", " << c.end << ")";
    // A start of -5 still lies before the array after adding the length 2. That case gives back no
    // value and leaves the elements alone.
    EXPECT_EQ(result.get(), c.start == -5 ? nullptr : arr.get());
  }
  // An array made from a length has no elements at all, so the fill has to create all three.
  JsvLocked three(eval("[3]")), seven(eval("7"));
  JsvLocked sized(jswrap_array_constructor(three.get()));
  jsvUnLock(jswrap_array_fill(sized.get(), seven.get(), 0, nullptr));
  EXPECT_EQ(layout(sized.get()), "0:7 1:7 2:7 /3");
  JsvLocked typed(jsvNewTypedArray(ARRAYBUFFERVIEW_UINT8, 4));
  jsvUnLock(jswrap_array_fill(typed.get(), seven.get(), 1, nullptr));
  EXPECT_EQ(json(typed.get()), "new Uint8Array([0,7,7,7])");
}

TEST_F(Array, Reverse) {
  // An element at index i moves to length - 1 - i, and holes move the same way. In [1,,3,4] the 3
  // goes from index 2 to 1, and the hole from 1 to 2. [,2] keeps its length of 2 although its one
  // element now stands at index 0.
  struct Case {
    const char *array, *after;
  } cases[] = {{"[1,2,3]", "0:3 1:2 2:1 /3"},
               {"[1,2,3,4]", "0:4 1:3 2:2 3:1 /4"},
               {"[1,,3,4]", "0:4 1:3 3:1 /4"},
               {"[,2]", "0:2 /2"},
               {"[]", "/0"},
               {"[1]", "0:1 /1"}};
  for (const Case &c : cases) {
    JsvLocked arr(eval(c.array));
    JsvLocked result(jswrap_array_reverse(arr.get()));
    EXPECT_EQ(result.get(), arr.get());
    EXPECT_EQ(layout(arr.get()), c.after) << c.array;
  }
  // Five elements, so the middle one has no partner to swap with and must stay in place.
  JsvLocked typed(jsvNewTypedArray(ARRAYBUFFERVIEW_INT8, 5));
  for (JsVarInt i = 0; i < 5; i++)
    jsvArrayBufferSet(typed.get(), i, JsvLocked(jsvNewFromInteger(i)).get());
  jsvUnLock(jswrap_array_reverse(typed.get()));
  EXPECT_EQ(json(typed.get()), "new Int8Array([4,3,2,1,0])");
  // An object gives no value back, while a string comes back unchanged instead of reversed.
  JsvLocked obj(eval("({0:1, 1:2})")), str(eval("'abc'"));
  EXPECT_FALSE(JsvLocked(jswrap_array_reverse(obj.get())));
  EXPECT_EQ(textOf(JsvLocked(jswrap_array_reverse(str.get())).get()), "abc");
}

// ---- sort ---------------------------------------------------------------------------------------

TEST_F(Array, SortWithoutComparatorIsTextOrderWithUndefinedLast) {
  // Values are compared by their text, so 10 comes before 9 and null falls between false and true.
  // In the last row the second character decides much of the order: "1.5", "10", "1e+21" and "1e3"
  // sort by '.', '0' and 'e', and the last two by '+' before '3'.
  struct Case {
    const char *array, *after;
  } cases[] = {
      {"[3,1,2]", "[1,2,3]"},
      {"[10,9,1]", "[1,10,9]"},
      {"[undefined,'b',undefined,'a']", "[\"a\",\"b\",undefined,undefined]"},
      {"['b',,'a']", "[\"a\",\"b\",undefined]"}, // the hole goes last
      {"[2,1,2,1,2,1,2,1,2,1]", "[1,1,1,1,1,2,2,2,2,2]"},
      {"[true,false,null]", "[false,null,true]"},
      {"[10,'9',1.5,-1,'1e3',1e21,0.5]", "[-1,0.5,1.5,10,1e+21,\"1e3\",\"9\"]"},
  };
  for (const Case &c : cases) {
    JsvLocked arr(eval(c.array));
    JsvLocked result(jswrap_array_sort(arr.get(), nullptr));
    EXPECT_EQ(result.get(), arr.get());
    EXPECT_EQ(json(arr.get()), c.after) << c.array;
  }
  // The JSON above shows the hole as undefined. The layout shows that index 2 really has no
  // element after the sort, while the length is still 3.
  JsvLocked holey(eval("['b',,'a']"));
  jsvUnLock(jswrap_array_sort(holey.get(), nullptr));
  EXPECT_EQ(layout(holey.get()), "0:a 1:b /3");
}

TEST_F(Array, SortTypedArraysAndObjects) {
  JsvLocked typed(jsvNewTypedArray(ARRAYBUFFERVIEW_INT16, 4));
  // Numbers in a typed array follow text order too, which puts 20 before 3.
  int values[] = {3, -1, 20, 2};
  for (JsVarInt i = 0; i < 4; i++)
    jsvArrayBufferSet(typed.get(), i, JsvLocked(jsvNewFromInteger(values[i])).get());
  jsvUnLock(jswrap_array_sort(typed.get(), nullptr));
  EXPECT_EQ(json(typed.get()), "new Int16Array([-1,2,20,3])");
  // Sorting an object leaves its keys in place and hands the sorted values out to them in key
  // order, so x gets 'a'.
  JsvLocked obj(eval("({x:'c', y:'a', z:'b'})"));
  JsvLocked proto(eval("({})"));
  jsvObjectSetChild(obj.get(), "__proto__", proto.get());
  jsvUnLock(jswrap_array_sort(obj.get(), nullptr));
  JsvLocked link(jsvObjectGetChild(obj.get(), "__proto__", 0));
  EXPECT_EQ(link.get(), proto.get()); // internal names take no part
  // Taken off again so that the JSON check compares x, y and z alone.
  jsvRemoveNamedChild(obj.get(), "__proto__");
  EXPECT_EQ(json(obj.get()), "{\"x\":\"a\",\"y\":\"b\",\"z\":\"c\"}");
  JsvLocked str(eval("'cba'")), num(eval("5"));
  EXPECT_EQ(textOf(JsvLocked(jswrap_array_sort(str.get(), nullptr)).get()), "cba");
  EXPECT_EQ(raised([&] { jsvUnLock(jswrap_array_sort(obj.get(), num.get())); }),
            "Expecting compare function, got Number");
}

TEST_F(Array, InterruptionStopsSortAndFill) {
  JsvLocked arr(eval("[3,1,2]")), sized(eval("[1]")), zero(eval("0"));
  // One element in a length of 1000: a fill that ran to its end would leave 1000 children, so the
  // count of 1 below shows that it stopped.
  jsvSetArrayLength(sized.get(), 1000);
  jspSetInterrupted(true);
  jsvUnLock(jswrap_array_sort(arr.get(), nullptr));
  jsvUnLock(jswrap_array_fill(sized.get(), zero.get(), 0, nullptr));
  // The flag was set by hand, so it is cleared by hand, before the results are serialised.
  jspSetInterrupted(false);
  EXPECT_EQ(json(arr.get()), "[3,1,2]");
  EXPECT_EQ(jsvGetChildren(sized.get()), 1u);
}

// Texts "k000000" ... in the orders that defeat a quicksort with a fixed pivot: sorted, reversed,
// rotated by one, all equal, a few distinct values, and random.
std::vector<std::string> sortInput(const char *kind, int n) {
  std::vector<std::string> out;
  // The fixed seed gives the same "few" and "random" inputs on each run, so a failure can be
  // repeated.
  std::mt19937 random(12345);
  char buf[16];
  for (int i = 0; i < n; i++) {
    int k = 0;
    if (!std::strcmp(kind, "sorted")) k = i;
    else if (!std::strcmp(kind, "rotated")) k = (i + 1) % n;
    else if (!std::strcmp(kind, "reversed")) k = n - i;
    else if (!std::strcmp(kind, "equal")) k = 7;
    else if (!std::strcmp(kind, "few")) k = static_cast<int>(random() % 3);
    else k = static_cast<int>(random() % 1000000);
    // Padding to six digits makes text order agree with number order: "k000009" comes before
    // "k000010", which would be reversed without the zeros. The values stay below 1,000,000, so
    // six digits are enough for the sizes used here.
    std::snprintf(buf, sizeof buf, "k%06d", k);
    out.push_back(buf);
  }
  return out;
}

TEST_F(Array, SortOfLargeArraysInEveryOrder) {
  for (const char *kind : {"sorted", "reversed", "rotated", "equal", "few", "random"}) {
    // The sorted case at the size that exhausts the native stack if recursion follows the input.
    const int n = std::strcmp(kind, "sorted") ? 20000 : 100000;
    std::vector<std::string> input = sortInput(kind, n);
    JsvLocked arr(jsvNewWithFlags(JSV_ARRAY));
    for (const std::string &s : input)
      jsvArrayPushAndUnLock(arr.get(), jsvNewFromString(s.c_str()));
    jsvUnLock(jswrap_array_sort(arr.get(), nullptr));
    // The standard library's sort of the same texts serves as the expected order.
    std::sort(input.begin(), input.end());
    // Mismatches are counted, so a broken sort reports one number per kind rather than thousands
    // of failures.
    int wrong = 0;
    JsVarInt i = 0;
    // Following the links checks everything in one pass, without an index lookup for each element.
    for (JsVarRef r = arr->firstChild; r; r = _jsvGetAddressOf(r)->nextSibling, i++) {
      JsvLocked v(jsvSkipName(_jsvGetAddressOf(r)));
      // The bound is tested first so that extra elements count as wrong instead of reading past
      // the end of input. Missing elements show in the final value of i.
      if (i >= n || textOf(v.get()) != input[static_cast<size_t>(i)]) wrong++;
    }
    EXPECT_EQ(wrong, 0) << kind;
    EXPECT_EQ(i, n) << kind;
  }
}

// ---- callbacks through native functions ---------------------------------------------------------
// Test callbacks are native function cells; the state they share lives here for one test.
struct CallbackLog {
  // Raised before it is compared with throwAt, so calls are numbered from 1 and a throwAt of -1
  // matches none.
  int calls = 0;
  int throwAt = -1;        // raise on this call
  // Borrowed without a lock: the test must keep the array alive while this is set, and clear it
  // before letting go.
  JsVar *mutate = nullptr; // an array each call pops from and pushes to
};
// A single instance for all callbacks, as their parameters are script values with no room for a
// pointer to test state.
CallbackLog callbackLog;

// compare(a, b): the sign of a - b, counted.
JsVar *countingCompare(JsVar *a, JsVar *b) {
  callbackLog.calls++;
  if (callbackLog.calls == callbackLog.throwAt) jsExceptionHere(JSET_ERROR, "compare failed");
  // Pop and push keep the length the same but swap the last element for the call number. Each
  // seventh call also empties the array, so the sort can find its elements replaced or gone
  // between two comparisons.
  if (callbackLog.mutate) {
    JsvLocked popped(jsvArrayPop(callbackLog.mutate));
    jsvArrayPushAndUnLock(callbackLog.mutate, jsvNewFromInteger(callbackLog.calls));
    if (callbackLog.calls % 7 == 0) jsvRemoveAllChildren(callbackLog.mutate);
  }
  // The difference is returned as a float, so close values keep their order: 0.25 - 0.3 is about
  // -0.05, which would become 0 as an integer.
  return jsvNewFromFloat(jsvGetFloat(a) - jsvGetFloat(b));
}

// callback(value, index, array): records "index=value" and returns value * 2 for odd values.
JsVar *recordingCallback(JsVar *value, JsVar *index, JsVar *) {
  callbackLog.calls++;
  if (callbackLog.calls == callbackLog.throwAt) jsExceptionHere(JSET_ERROR, "callback failed");
  JsVarInt v = jsvGetInteger(value);
  (void)index;
  // An odd value gives its double, which counts as true; an even one gives null, which is
  // undefined to the script. That lets filter keep 1 and 3 out of 1, 2, 3, 4.
  return v & 1 ? jsvNewFromInteger(v * 2) : nullptr;
}

// reduce's callback(acc, value, index, array): "acc,value@index".
JsVar *joiningReducer(JsVar *acc, JsVar *value, JsVar *index) {
  callbackLog.calls++;
  // The text returned becomes acc in the following call, so the result spells out the visits:
  // "a,b@1" grows to "a,b@1,c@2".
  return jsvVarPrintf("%v,%v@%v", acc, value, index);
}

class ArrayCallbacks : public Array {
protected:
  // The log is global and outlives a test, so it is replaced here; otherwise counts, throwAt or an
  // array pointer from an earlier test would carry over.
  void SetUp() override {
    Array::SetUp();
    callbackLog = CallbackLog();
  }
  // Callers cast away the C++ signature of fn, so nothing checks that spec agrees with it. A
  // callback with other parameters needs its own value.
  [[nodiscard]] JsVar *native(JsNativeFunction fn, uint16_t spec) {
    return jsvNewNativeFunction(fn, spec);
  }
  [[nodiscard]] JsVar *comparator() {
    return native(reinterpret_cast<JsNativeFunction>(&countingCompare), 0x0049);
  }
  [[nodiscard]] JsVar *numbers(const std::vector<double> &values) {
    // Whole numbers are stored as float cells too, so the comparisons in these tests work on one
    // kind.
    JsVar *arr = jsvNewWithFlags(JSV_ARRAY);
    for (double d : values) jsvArrayPushAndUnLock(arr, jsvNewFromFloat(d));
    return arr;
  }
};

TEST_F(ArrayCallbacks, CompareFunctionSignAndCount) {
  JsvLocked cmp(comparator());
  // These differ by less than 1, so a comparator result cut to an integer would make them all look
  // equal.
  JsvLocked fractions(numbers({0.3, 0.1, 0.2, -0.5, 0.25}));
  jsvUnLock(jswrap_array_sort(fractions.get(), cmp.get()));
  EXPECT_EQ(json(fractions.get()), "[-0.5,0.1,0.2,0.25,0.3]");
  // Random input: comparisons stay within a small multiple of n log2 n.
  std::mt19937 random(7);
  std::vector<double> values;
  for (int i = 0; i < 20000; i++) values.push_back(static_cast<double>(random() % 100000));
  JsvLocked arr(numbers(values));
  // The sort of the fractions has already been counted, so the counter restarts before the bound
  // is measured.
  callbackLog.calls = 0;
  jsvUnLock(jswrap_array_sort(arr.get(), cmp.get()));
  // log2 of 20000 is about 14.3, rounded up to 15, so the limit is 600,000 calls. Comparing each
  // pair would take about 200 million.
  EXPECT_LT(callbackLog.calls, 2 * 20000 * 15);
  std::sort(values.begin(), values.end());
  // Checks a sample, every 997th index, against the standard library's order.
  for (JsVarInt i = 0; i < 20000; i += 997)
    EXPECT_EQ(jsvGetFloatAndUnLock(jsvGetArrayItem(arr.get(), i)), values[static_cast<size_t>(i)]);
  // Sorted input of 100,000: the same bound, and no native stack exhausted.
  std::vector<double> sorted;
  for (int i = 0; i < 100000; i++) sorted.push_back(i);
  JsvLocked big(numbers(sorted));
  callbackLog.calls = 0;
  jsvUnLock(jswrap_array_sort(big.get(), cmp.get()));
  // log2 of 100,000 is about 16.6, rounded up to 17, so the limit is 3,400,000 calls.
  EXPECT_LT(callbackLog.calls, 2 * 100000 * 17);
  EXPECT_EQ(jsvGetFloatAndUnLock(jsvGetArrayItem(big.get(), 99999)), 99999);
}

TEST_F(ArrayCallbacks, ThrowingCompareStopsTheSort) {
  JsvLocked cmp(comparator());
  std::vector<double> values;
  // 7919 and 500 share no factor, so i * 7919 % 500 takes each value from 0 to 499 exactly once,
  // in scrambled order. That makes a lost or doubled value visible after the sort is cut short.
  for (int i = 0; i < 500; i++) values.push_back((i * 7919) % 500);
  JsvLocked arr(numbers(values));
  callbackLog.throwAt = 100;
  EXPECT_EQ(raised([&] { jsvUnLock(jswrap_array_sort(arr.get(), cmp.get())); }), "compare failed");
  EXPECT_EQ(callbackLog.calls, 100); // nothing called after the exception
  // Every value is still there exactly once.
  std::vector<double> after;
  for (JsVarInt i = 0; i < 500; i++)
    after.push_back(jsvGetFloatAndUnLock(jsvGetArrayItem(arr.get(), i)));
  // An interrupted sort leaves no particular order, so both lists are sorted and only their
  // contents are compared.
  std::sort(after.begin(), after.end());
  std::sort(values.begin(), values.end());
  EXPECT_EQ(after, values);
}

TEST_F(ArrayCallbacks, CompareThatChangesTheArrayEndsSafely) {
  JsvLocked cmp(comparator());
  // A short and a longer array, both in descending order. Just the returned array is checked; what
  // it contains afterwards depends on when the callback changed it.
  for (int n : {10, 300}) {
    std::vector<double> values;
    for (int i = 0; i < n; i++) values.push_back(n - i);
    JsvLocked arr(numbers(values));
    callbackLog.mutate = arr.get();
    JsvLocked result(jswrap_array_sort(arr.get(), cmp.get()));
    EXPECT_EQ(result.get(), arr.get());
    // Cleared before arr goes out of scope at the end of the pass, as the log holds no lock on it.
    callbackLog.mutate = nullptr;
  }
}

TEST_F(ArrayCallbacks, CallbackMethods) {
  JsvLocked cb(native(reinterpret_cast<JsNativeFunction>(&recordingCallback), 0x0249));
  JsvLocked arr(eval("[1,2,,3,4]")), obj(eval("({})"));
  // From 1, 2, hole, 3, 4 the callback makes 2, undefined, nothing, 6, undefined.
  JsvLocked mapped(jswrap_array_map(arr.get(), cb.get(), nullptr));
  // Undefined results are elements too; the hole stays a hole and the length is the array's.
  EXPECT_EQ(layout(mapped.get()), "0:2 1:undefined 3:6 4:undefined /5");
  EXPECT_EQ(callbackLog.calls, 4); // the hole is skipped
  // The kept values move together, to indices 0 and 1. The object passed last is the this value,
  // which may be left out, as in the map call.
  JsvLocked filtered(jswrap_array_filter(arr.get(), cb.get(), obj.get()));
  EXPECT_EQ(json(filtered.get()), "[1,3]");
  struct Case {
    const char *array;
    bool some, every;
  } cases[] = {
      {"[2,4]", false, true}, {"[2,3]", true, true}, {"[]", false, true}, {"[3]", true, true}};
  for (const Case &c : cases) {
    JsvLocked a(eval(c.array));
    EXPECT_EQ(jsvGetBoolAndUnLock(jswrap_array_some(a.get(), cb.get(), nullptr)), c.some)
        << c.array;
    EXPECT_EQ(jsvGetBoolAndUnLock(jswrap_array_every(a.get(), cb.get(), nullptr)), c.every)
        << c.array;
  }
  // An exception stops the callbacks that would follow it.
  callbackLog = CallbackLog();
  // The fresh log matters: earlier calls in this test have moved the counter past 2, so the throw
  // would not happen without it. The elements 3 and 4 are then not visited.
  callbackLog.throwAt = 2;
  EXPECT_EQ(raised([&] { jswrap_array_forEach(arr.get(), cb.get(), nullptr); }), "callback failed");
  EXPECT_EQ(callbackLog.calls, 2);
}

TEST_F(ArrayCallbacks, CallbackArgumentErrors) {
  JsvLocked cb(native(reinterpret_cast<JsNativeFunction>(&recordingCallback), 0x0249));
  JsvLocked arr(eval("[1]")), num(eval("5"));
  // The calls run while the table is being built and raised stores their messages; the loop at the
  // end just compares. Each row has a single bad argument, the number 5, as receiver, as function
  // or as this value.
  struct Case {
    std::string got;
    const char *want;
  } cases[] = {
      {raised([&] { jswrap_array_forEach(num.get(), cb.get(), nullptr); }),
       "Array.forEach can only be called on something iterable"},
      {raised([&] { jsvUnLock(jswrap_array_map(arr.get(), num.get(), nullptr)); }),
       "Array.map's first argument should be a function"},
      {raised([&] { jsvUnLock(jswrap_array_filter(arr.get(), cb.get(), num.get())); }),
       "Array.filter's second argument should be undefined, or an object"},
      {raised([&] { jsvUnLock(jswrap_array_reduce(arr.get(), num.get(), nullptr)); }),
       "Array.reduce's first argument should be a function"},
  };
  for (const Case &c : cases) EXPECT_EQ(c.got, c.want);
}

TEST_F(ArrayCallbacks, ReduceAndReduceRight) {
  JsvLocked cb(native(reinterpret_cast<JsNativeFunction>(&joiningReducer), 0x0249));
  // Without an initial value the first element visited becomes acc and the callback starts at the
  // next one, so 'a' has no @0 of its own. With 'i' each element is visited. The hole at index 1
  // is passed over, and a lone 5 is returned without a call.
  struct Case {
    const char *array, *initial, *reduce, *reduceRight;
  } cases[] = {
      {"['a','b','c']", "undefined", "a,b@1,c@2", "c,b@1,a@0"},
      {"['a','b']", "'i'", "i,a@0,b@1", "i,b@1,a@0"},
      {"['a',,'c']", "undefined", "a,c@2", "c,a@0"},
      {"[5]", "undefined", "5", "5"},
      {"'xy'", "undefined", "x,y@1", "y,x@0"},
  };
  for (const Case &c : cases) {
    JsvLocked arr(eval(c.array)), initial(eval(c.initial));
    EXPECT_EQ(textOf(JsvLocked(jswrap_array_reduce(arr.get(), cb.get(), initial.get())).get()),
              c.reduce)
        << c.array;
    EXPECT_EQ(textOf(JsvLocked(jswrap_array_reduceRight(arr.get(), cb.get(), initial.get())).get()),
              c.reduceRight)
        << c.array;
  }
  JsvLocked empty(eval("[]")), leadingUndefined(eval("[undefined, 1]"));
  // The table rows have used the counter; from here on it has to show that an empty array raises
  // before the callback runs.
  callbackLog.calls = 0;
  EXPECT_EQ(raised([&] { jsvUnLock(jswrap_array_reduce(empty.get(), cb.get(), nullptr)); }),
            "Array.reduce without initial value required non-empty array");
  EXPECT_EQ(raised([&] { jsvUnLock(jswrap_array_reduceRight(empty.get(), cb.get(), nullptr)); }),
            "Array.reduceRight without initial value required non-empty array");
  EXPECT_EQ(callbackLog.calls, 0);
  // A leading undefined is an element: it is the initial value.
  EXPECT_EQ(
      raised([&] { jsvUnLock(jswrap_array_reduce(leadingUndefined.get(), cb.get(), nullptr)); }),
      "");
  // One call, with undefined as acc and 1 as value. Had the undefined been taken for a missing
  // element, 1 would have become the initial value and the count would be 0.
  EXPECT_EQ(callbackLog.calls, 1);
}

} // namespace
