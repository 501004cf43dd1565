// Strings in cells: chains, flat and native strings, the string iterator, appending, comparison,
// numeric tests and line/column arithmetic.
#include <string>
#include <vector>

#include "jsvarconv.h"
#include "jsvariterator.h"
#include "pool_check.h"

namespace {

using Strings = PoolTest;

// Every character of a string, read through the iterator.
std::string text(JsVar *v) {
  // The loop asks has() rather than testing the character, so zero bytes inside a string are kept.
  // A null or non-string value gives an empty result.
  std::string out;
  for (JsvStringIter it(v, 0); it.has(); it.next()) out += it.ch();
  return out;
}

// The per-cell character counts along a chain.
std::vector<size_t> cellCounts(JsVar *v) {
  // Follows the raw lastChild links without taking locks, so the caller must keep the first cell
  // locked. A link of 0 ends the chain.
  std::vector<size_t> counts;
  for (JsVar *c = v; c; c = c->lastChild ? _jsvGetAddressOf(c->lastChild) : nullptr)
    counts.push_back(jsvGetCharactersInVar(c));
  return counts;
}

std::string pattern(size_t n) {
  std::string s;
  // The letters repeat every 26 characters, which no cell size used here (16, 20 or 28) divides,
  // so a cell that is dropped, repeated or swapped with its neighbour changes the text.
  for (size_t i = 0; i < n; i++) s += static_cast<char>('a' + i % 26);
  return s;
}

// The size is passed explicitly so that zero bytes survive. The result comes back locked and
// belongs to the caller, who normally hands it to a JsvLocked.
JsVar *str(const std::string &s) { return jsvNewFromStringBuf(s.data(), s.size()); }

// Expected chain layout: 16 characters in the first cell, then 20 per extension, all full but the
// last.
std::vector<size_t> chainLayout(size_t len, size_t first = 16) {
  // The first cell is listed even for length 0, giving {0}: an empty string still occupies one
  // cell.
  std::vector<size_t> counts{len < first ? len : first};
  // The step subtracts the count that was just pushed. For 57 characters the first cell takes 16
  // and leaves 41, then the loop pushes 20, 20 and 1.
  for (len -= counts[0]; len; len -= counts.back()) counts.push_back(len < 20 ? len : 20);
  return counts;
}

TEST_F(Strings, ChainsFillEachCellToCapacity) {
  // The lengths sit on both sides of each point where a chain gains a cell: 16 and 17, 36 and 37,
  // 56 and 57. At 37, for example, the layout is 16, 20, 1.
  for (size_t len : {0, 1, 4, 5, 16, 17, 20, 21, 36, 37, 56, 57, 100}) {
    SCOPED_TRACE(len);
    std::string s = pattern(len);
    JsvLocked fromText(str(s));
    EXPECT_EQ(cellCounts(fromText.get()), chainLayout(len));
    EXPECT_EQ(jsvGetStringLength(fromText.get()), len);
    EXPECT_EQ(text(fromText.get()), s);
    // The chain costs exactly one pool cell per layout entry, with no separate header.
    EXPECT_EQ(jsvCountJsVarsUsed(fromText.get()), chainLayout(len).size());

    JsvLocked zeros(jsvNewStringOfLength(len));
    EXPECT_EQ(cellCounts(zeros.get()), chainLayout(len));
    EXPECT_EQ(text(zeros.get()), std::string(len, '\0'));

    // Growing by single characters must end in the same layout as creation in one go, so a new
    // cell may be added only once the last one is full.
    JsvLocked appended(jsvNewFromEmptyString());
    for (char c : s) jsvAppendCharacter(appended.get(), c);
    EXPECT_EQ(cellCounts(appended.get()), chainLayout(len));
    EXPECT_EQ(text(appended.get()), s);
  }
}

TEST_F(Strings, ZeroBytesAreCharacters) {
  const char buf[] = {'a', 0, 'b', 0};
  JsvLocked s(jsvNewFromStringBuf(buf, 4));
  EXPECT_EQ(jsvGetStringLength(s.get()), 4u);
  EXPECT_EQ(text(s.get()), std::string(buf, 4));
  // The search has to pass the zero byte at index 1 to find 'b' at index 2.
  EXPECT_EQ(jsvGetStringIndexOf(s.get(), 'b'), 2);
}

TEST_F(Strings, IteratorStartsAtEveryIndexAndPastTheEnd) {
  // 57 characters occupy cells of 16, 20, 20 and 1, so the starts below cover every position in
  // every cell, the single character in the last one, and four positions past the end.
  std::string s = pattern(57);
  JsvLocked chain(str(s));
  for (uint32_t start = 0; start <= 60; start++) {
    SCOPED_TRACE(start);
    JsvStringIter it(chain.get(), start);
    // The index keeps the requested start even past the end: starting at 60 reports 60, not 57.
    EXPECT_EQ(it.index(), start);
    EXPECT_EQ(it.has(), start < 57);
    EXPECT_EQ(it.ch(), start < 57 ? s[start] : 0);
    std::string rest;
    for (; it.has(); it.next()) {
      EXPECT_EQ(it.index(), start + rest.size());
      rest += it.ch();
    }
    EXPECT_EQ(rest, start < 57 ? s.substr(start) : "");
    EXPECT_EQ(it->var, nullptr) << "past the end the iterator holds no cell";
    // The iterator must let go of its cell before the count is taken, so that the one remaining
    // lock is the one held by chain.
    it.reset();
    EXPECT_EQ(jsvGetLocks(chain.get()), 1u) << "the iterator's locks are all returned";
  }
}

TEST_F(Strings, IteratorOnMissingAndNonStringValues) {
  JsvLocked num(jsvNewWithFlags(JSV_INTEGER));
  for (JsVar *v : {static_cast<JsVar *>(nullptr), num.get()}) {
    JsvStringIter it(v, 3);
    EXPECT_FALSE(it.has());
    EXPECT_EQ(it.ch(), 0);
    // The character read at the end is 0, which could also be real data; this call returns -1
    // there, so the two can be told apart.
    EXPECT_EQ(jsvStringIteratorGetCharOrMinusOne(it.get()), -1);
    EXPECT_EQ(it.index(), 3u);
    // Advancing an iterator that has nothing to read must be harmless.
    it.next();
  }
  EXPECT_EQ(jsvGetLocks(num.get()), 1u);
}

TEST_F(Strings, CloneHoldsItsOwnLockAndUnlockedWalkHoldsNone) {
  JsvLocked s(str(pattern(40)));
  {
    // Index 18 lies in the second cell (indexes 16 to 35), which s itself does not lock. The count
    // of 2 below therefore comes from the two iterators alone.
    JsvStringIter a(s.get(), 18);
    JsvStringIter b = a.clone();
    EXPECT_EQ(jsvGetLocks(a->var), 2u);
    // Releasing the first iterator must leave the clone's cell locked and its position unchanged.
    a.reset();
    EXPECT_EQ(b.ch(), pattern(40)[18]);
  }

  // The lexer's way: a plain record that drops its lock, the string kept locked, walked without
  // locks.
  JsvStringIterator a;
  jsvStringIteratorNew(&a, s.get(), 0);
  // From here a.var is a bare pointer, valid only because the lock on s keeps the whole chain
  // alive.
  jsvUnLock(a.var);
  std::string walked;
  for (; jsvStringIteratorHasChar(&a); jsvStringIteratorNextUnlocked(&a))
    walked += jsvStringIteratorGetChar(&a);
  EXPECT_EQ(walked, pattern(40));
  // Had the unlocked walk released or taken a lock on the first cell, the count would no longer be
  // 1.
  EXPECT_EQ(jsvGetLocks(s.get()), 1u);
}

TEST_F(Strings, GotoEndAndAppendThroughTheIterator) {
  for (size_t len : {0, 3, 16, 17, 36}) {
    SCOPED_TRACE(len);
    JsvLocked s(str(pattern(len)));
    JsvStringIter it(s.get(), 0);
    jsvStringIteratorGotoEnd(it.get());
    // The end position is the last character, not one past it: 17 characters give index 16. An
    // empty string gives 0.
    EXPECT_EQ(it.index(), len ? len - 1 : 0);
    // These 25 characters are more than one cell holds, so at least one new cell is linked
    // whatever the starting length. From 36, where the last cell is already full, they need two:
    // 20 and 5.
    for (char c : std::string("0123456789012345678901234")) jsvStringIteratorAppend(it.get(), c);
    it.reset();
    EXPECT_EQ(text(s.get()), pattern(len) + "0123456789012345678901234");
    EXPECT_EQ(cellCounts(s.get()), chainLayout(len + 25));
  }
}

TEST_F(Strings, AppendsKeepTheirPlaceAcrossStrings) {
  // Interleaved appends to two strings, appends through a separate iterator, and a string freed
  // and replaced at the same cell: the remembered end must never be used for the wrong string.
  JsvLocked a(jsvNewFromEmptyString()), b(jsvNewFromEmptyString());
  std::string ea, eb;
  for (int i = 0; i < 300; i++) {
    char c = static_cast<char>('A' + i % 26);
    jsvAppendCharacter(a.get(), c);
    ea += c;
    // Every seventh round switches to b, so the next append to a follows one to another string.
    if (i % 7 == 0) {
      jsvAppendString(b.get(), "xyz");
      eb += "xyz";
    }
    // These 36 characters go in behind the back of jsvAppendCharacter and add at least one cell,
    // so an end remembered for a is out of date by the next round.
    if (i % 50 == 0) {
      JsvStringIter it(a.get(), 0);
      jsvStringIteratorGotoEnd(it.get());
      for (char d : std::string("0123456789abcdefghijklmnopqrstuvwxyz"))
        jsvStringIteratorAppend(it.get(), d);
      ea += "0123456789abcdefghijklmnopqrstuvwxyz";
    }
  }
  EXPECT_EQ(text(a.get()), ea);
  EXPECT_EQ(text(b.get()), eb);

  // The reference is noted while b is still alive, to prove below that c occupies the same cell.
  JsVarRef ref = jsvGetRef(b.get());
  b.reset();
  JsvLocked c(jsvNewFromEmptyString());
  // Asserted rather than expected, because if c lay in another cell the append below would not
  // exercise a stale remembered end.
  ASSERT_EQ(jsvGetRef(c.get()), ref) << "the freed cell is reused at once";
  jsvAppendString(c.get(), "fresh");
  EXPECT_EQ(text(c.get()), "fresh");
}

TEST_F(Strings, AppendingToALongStringDoesNotWalkIt) {
  // s += "x" + i appends to fresh temporaries between the appends to s, and the event loop
  // collects garbage now and then: neither may send the next append back to s's first cell.
  JsvLocked s(jsvNewFromEmptyString());
  std::string expected;
  // The step counter keeps running across strings, so only its growth during the loop is measured.
  uint64_t before = jsvStringIteratorGotoEndSteps();
  constexpr int APPENDS = 2000;
  for (int i = 0; i < APPENDS; i++) {
    // The vector is destroyed at the end of each round, so the temporaries' cells return to the
    // pool and can be taken again in the next one.
    std::vector<JsvLocked> temporaries;
    for (int t = 0; t < 6; t++) {
      temporaries.emplace_back(jsvNewFromString("abc")); // one cell: appending walks nothing
      jsvAppendString(temporaries.back().get(), "defgh");
    }
    // At 23 characters each piece exceeds a cell's 20, so s gains at least one cell per append.
    JsvLocked piece(jsvNewFromString("0123456789abcdefghijklm"));
    jsvAppendStringVarComplete(s.get(), piece.get());
    expected += "0123456789abcdefghijklm";
    if (i % 100 == 0) jsvGarbageCollect();
  }
  // The limit below allows two steps per append, 4000 in all. Walking from the first cell each
  // time would average over 1000 steps, about 2.3 million in total.
  uint64_t steps = jsvStringIteratorGotoEndSteps() - before;
  // A walk from the start would cost about as many steps as s has cells (2300 at the end).
  EXPECT_LT(steps, 2u * APPENDS) << "cells walked for " << APPENDS << " appends";
  EXPECT_EQ(text(s.get()), expected);
}

TEST_F(Strings, AppendingFromEveryStringForm) {
  std::string long_ = pattern(70);
  JsvLocked chain(str(long_));
  JsvLocked flat(jsvAsFlatString(chain.get()));
  std::string outside = "native text outside the pool";
  // The cell only points at the bytes of outside, so that string must stay alive and unmodified as
  // long as native is read.
  JsvLocked native(jsvNewNativeString(outside.data(), outside.size()));
  JsvLocked s(jsvNewFromString("<"));
  for (JsVar *from : {chain.get(), flat.get(), native.get()})
    jsvAppendStringVarComplete(s.get(), from);
  // Only 5 of the 100 characters asked for exist after index 65, so the count is cut to what is
  // there.
  jsvAppendStringVar(s.get(), flat.get(), 65, 100);
  EXPECT_EQ(text(s.get()), "<" + long_ + long_ + outside + long_.substr(65));
}

TEST_F(Strings, AppendingStringsAndRanges) {
  JsvLocked s(jsvNewFromString("0123456789"));
  JsvLocked src(str(pattern(45)));
  // The range 14 to 23 crosses the source's cell boundary at 16, while the target grows from 10 to
  // 20 characters and crosses its own.
  jsvAppendStringVar(s.get(), src.get(), 14, 10);
  EXPECT_EQ(text(s.get()), "0123456789" + pattern(45).substr(14, 10));
  jsvAppendStringVar(s.get(), src.get(), 40, 100);
  // A start beyond the source's 45 characters adds nothing.
  jsvAppendStringVar(s.get(), src.get(), 99, 100);
  EXPECT_EQ(text(s.get()), "0123456789" + pattern(45).substr(14, 10) + pattern(45).substr(40));
  std::string before = text(s.get());
  // The copy has to stop at the length s had at the start; otherwise it would keep reading the
  // characters it has just added.
  jsvAppendStringVarComplete(s.get(), s.get());
  EXPECT_EQ(text(s.get()), before + before) << "appending a string to itself doubles it once";

  // The last argument is a count, not an end index: this takes indexes 3 to 32.
  JsvLocked part(jsvNewFromStringVar(src.get(), 3, 30));
  EXPECT_EQ(text(part.get()), pattern(45).substr(3, 30));
  JsvLocked printed(jsvVarPrintf("%d-%s", 42, "x"));
  EXPECT_EQ(text(printed.get()), "42-x");
  jsvAppendPrintf(printed.get(), "[%d]", 7);
  EXPECT_EQ(text(printed.get()), "42-x[7]");
}

TEST_F(Strings, AppendingToFixedFormsOrNonStringsDoesNothing) {
  JsvLocked flat(jsvNewFlatStringOfLength(5));
  // A writable array rather than a literal, so that a stray write through the native string would
  // show up in the comparison at the end.
  char outside[] = "native";
  JsvLocked native(jsvNewNativeString(outside, 6));
  JsvLocked num(jsvNewWithFlags(JSV_INTEGER));
  for (JsVar *v : {flat.get(), native.get(), num.get(), static_cast<JsVar *>(nullptr)}) {
    size_t len = jsvGetStringLength(v);
    jsvAppendString(v, "more");
    jsvAppendPrintf(v, "%d", 1);
    EXPECT_EQ(jsvGetStringLength(v), len);
  }
  // No extension cell may be linked to a flat string, whose characters lie in the cells straight
  // after its header.
  EXPECT_EQ(flat->lastChild, 0u);
  EXPECT_STREQ(outside, "native");
}

TEST_F(Strings, FlatStringsUseContiguousCells) {
  for (size_t len : {0, 1, 27, 28, 29, 56, 100, 28 * 5}) {
    SCOPED_TRACE(len);
    JsVarRef before = jsvGetMemoryUsage();
    JsvLocked flat(jsvNewFlatStringOfLength(len));
    ASSERT_TRUE(flat);
    // Rounds up to whole 28-byte cells: 28 characters need 1, 29 need 2, and 0 need none.
    size_t blocks = (len + 27) / 28;
    EXPECT_EQ(jsvGetFlatStringBlocks(flat.get()), blocks);
    // The header cell comes on top of the data cells, so even an empty flat string uses one.
    EXPECT_EQ(jsvGetMemoryUsage() - before, 1 + blocks);
    EXPECT_EQ(jsvGetStringLength(flat.get()), len);
    std::string s = pattern(len);
    jsvSetString(flat.get(), s.data(), s.size());
    EXPECT_EQ(text(flat.get()), s);
    char *data = jsvGetFlatStringPointer(flat.get());
    // The data starts one cell, 28 bytes, after the header. That fixed distance is what lets the
    // header be found again from the data pointer.
    EXPECT_EQ(data, reinterpret_cast<char *>(flat.get()) + 28);
    EXPECT_EQ(jsvGetFlatStringFromPointer(data), flat.get());
    size_t dataLen = 0;
    EXPECT_EQ(jsvGetDataPointer(flat.get(), &dataLen), data);
    EXPECT_EQ(dataLen, len);
    EXPECT_EQ(poolCheck(), "");
  }
  JsvLocked plain(jsvNewFromString("x"));
  EXPECT_EQ(jsvGetFlatStringPointer(plain.get()), nullptr);
}

TEST_F(Strings, FlatStringSkipsFragmentsAndNeverSpansBlocks) {
  // Every other cell of the first block in use: no run of two free cells there.
  std::vector<JsVar *> all, held;
  for (int i = 0; i < 4096; i++) all.push_back(jsvNewWithFlags(JSV_INTEGER));
  for (size_t i = 0; i < all.size(); i++) {
    // Odd positions are freed and even ones kept, leaving 2048 free cells with a used one between
    // each pair.
    if (i % 2) jsvUnLock(all[i]);
    else held.push_back(all[i]);
  }
  JsVarRef freeCells = jsvGetMemoryTotal() - jsvGetMemoryUsage();
  // 28 characters need a header and one data cell side by side, so this fails although half the
  // block is free.
  EXPECT_EQ(jsvNewFlatStringOfLength(28), nullptr) << "no two adjacent free cells";
  EXPECT_EQ(poolCheck(), "") << "a failed request leaves every free cell on the free list";
  EXPECT_EQ(jsvGetMemoryTotal() - jsvGetMemoryUsage(), freeCells);

  // The data alone would fill all 4096 cells of a block, and the header makes it 4097.
  EXPECT_EQ(jsvNewFlatStringOfLength(4096 * 28), nullptr) << "more than a block can never fit";
  jsvSetMemoryTotal(2 * 4096);
  JsvLocked flat(jsvNewFlatStringOfLength(10 * 28));
  ASSERT_TRUE(flat);
  // References start at 1, so the first block ends at 4096 and the second begins at 4097.
  EXPECT_EQ(jsvGetRef(flat.get()), 4097u) << "the first run long enough is in the second block";
  EXPECT_EQ(poolCheck(), "");
  jsvUnLockMany(static_cast<unsigned>(held.size()), held.data());
}

TEST_F(Strings, AsFlatStringCopiesWithoutWritingPastTheData) {
  // Cells 1-3 free, cell 4 in use: a 56-character flat string fills 1-3 exactly.
  std::vector<JsVar *> cells;
  // These take cells 1 to 4, which pushes the chain created next beyond them. Every byte of the
  // value is nonzero, so a stray zero written after the string's data would be seen in cell 4.
  for (int i = 0; i < 4; i++) cells.push_back(jsvNewFromInteger(0x01020304));
  JsvLocked chain(str(pattern(56)));
  for (int i = 0; i < 3; i++) jsvUnLock(cells[i]);
  // A header and two data cells (56 / 28) make three, the exact size of the gap just freed.
  JsvLocked flat(jsvAsFlatString(chain.get()));
  ASSERT_TRUE(jsvIsFlatString(flat.get()));
  EXPECT_EQ(jsvGetRef(flat.get()), 1u);
  EXPECT_EQ(text(flat.get()), pattern(56));
  EXPECT_EQ(cells[3]->varData, 0x01020304u) << "the neighbouring cell is untouched";
  // A string that is already flat is returned as it is with one more lock, which the temporary
  // JsvLocked gives back.
  EXPECT_EQ(JsvLocked(jsvAsFlatString(flat.get())).get(), flat.get());
  JsvLocked num(jsvNewFromInteger(-12));
  JsvLocked numText(jsvAsFlatString(num.get()));
  EXPECT_EQ(text(numText.get()), "-12");
  jsvUnLock(cells[3]);
}

TEST_F(Strings, NativeStringsReadOutsideBytes) {
  std::string outside = "bytes outside the pool, more than one cell's worth";
  JsvLocked native(jsvNewNativeString(outside.data(), outside.size()));
  EXPECT_TRUE(jsvIsNativeString(native.get()));
  EXPECT_EQ(jsvGetNativeStringPointer(native.get()), outside.data());
  EXPECT_EQ(jsvGetStringLength(native.get()), outside.size());
  EXPECT_EQ(text(native.get()), outside);
  EXPECT_TRUE(jsvIsStringEqual(native.get(), outside.c_str()));
  size_t len = 0;
  EXPECT_EQ(jsvGetDataPointer(native.get(), &len), outside.data());
  EXPECT_EQ(len, outside.size());
  jsvSetString(native.get(), "XX", 2);
  EXPECT_EQ(outside[0], 'b') << "the store never writes through a native string";
}

TEST_F(Strings, DataPointerOfViewsAndChains) {
  JsvLocked flat(jsvNewFlatStringOfLength(40));
  JsvLocked view(jsvNewWithFlags(JSV_ARRAYBUFFER));
  // The view is assembled by hand: its cell data holds the offset in the first two bytes and the
  // length in the next two, and firstChild names the string it looks into.
  uint16_t offset = 8, length = 4;
  std::memcpy(jsvCharData(view.get()), &offset, 2);
  std::memcpy(jsvCharData(view.get()) + 2, &length, 2);
  // The view's link counts as a reference to flat, so jsvRef has to record it.
  view->firstChild = jsvGetRef(jsvRef(flat.get()));
  size_t len = 0;
  EXPECT_EQ(jsvGetDataPointer(view.get(), &len), jsvGetFlatStringPointer(flat.get()) + 8);
  EXPECT_EQ(len, 4u) << "a view's length counts elements";
  JsvLocked chain(jsvNewFromString("abc"));
  // A chain's characters are spread over separate cells, so there is no single pointer to give,
  // even when the text fits in one.
  EXPECT_EQ(jsvGetDataPointer(chain.get(), &len), nullptr);
  EXPECT_EQ(jsvGetDataPointer(nullptr, &len), nullptr);
}

TEST_F(Strings, ReadingCharactersIntoBuffers) {
  JsvLocked s(str(pattern(30)));
  char buf[32];
  // The filler makes every byte that a call leaves alone recognisable.
  std::memset(buf, '#', sizeof buf);
  EXPECT_EQ(jsvGetStringChars(s.get(), 0, buf, 10), 10u);
  EXPECT_EQ(std::string(buf, 11), pattern(10) + "#") << "no terminator when more remain";
  // Exactly 10 characters remain, so the request is met in full and again no terminator is
  // written.
  EXPECT_EQ(jsvGetStringChars(s.get(), 20, buf, 10), 10u);
  EXPECT_EQ(std::string(buf, 11), pattern(30).substr(20) + "#") << "nothing past the 10 bytes";
  // Only 5 characters are left, so a zero follows them at buf[5], which the string comparison
  // below relies on.
  EXPECT_EQ(jsvGetStringChars(s.get(), 25, buf, 10), 5u);
  EXPECT_STREQ(buf, pattern(30).substr(25).c_str());
  EXPECT_EQ(jsvGetStringChars(s.get(), 40, buf, 10), 0u);
  EXPECT_EQ(buf[0], 0);

  // 36 characters are offered to a string of 30; the last six are dropped.
  jsvSetString(s.get(), "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789", 36);
  EXPECT_EQ(text(s.get()), "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123") << "never grows";

  EXPECT_EQ(jsvGetCharInString(s.get(), 17), 'R');
  EXPECT_EQ(jsvGetCharInString(s.get(), 30), 0);
  EXPECT_EQ(jsvGetCharInString(nullptr, 0), 0);
  EXPECT_EQ(jsvGetStringIndexOf(s.get(), '0'), 26);
  // '9' was at position 35 of the source, among the characters that were cut off.
  EXPECT_EQ(jsvGetStringIndexOf(s.get(), '9'), -1);
  EXPECT_EQ(jsvGetStringIndexOf(nullptr, 'a'), -1);
}

TEST_F(Strings, EmptinessAndLengthOfEveryKind) {
  JsvLocked empty(jsvNewFromEmptyString()), one(jsvNewFromString("x"));
  JsvLocked num(jsvNewWithFlags(JSV_INTEGER)), flat(jsvNewFlatStringOfLength(0));
  EXPECT_TRUE(jsvIsEmptyString(nullptr));
  EXPECT_TRUE(jsvIsEmptyString(empty.get()));
  // A value that is not a string counts as empty here, yet it does not equal "" in
  // jsvIsStringEqual.
  EXPECT_TRUE(jsvIsEmptyString(num.get()));
  EXPECT_TRUE(jsvIsEmptyString(flat.get()));
  EXPECT_FALSE(jsvIsEmptyString(one.get()));
  EXPECT_EQ(jsvGetStringLength(nullptr), 0u);
  EXPECT_EQ(jsvGetStringLength(num.get()), 0u);
}

TEST_F(Strings, EqualityAndPrefixes) {
  struct Case {
    const char *s, *with;
    bool equal, startsWith;
  } cases[] = {
      {"abc", "abc", true, true},    {"abc", "ab", false, true},
      {"abc", "abcd", false, false}, {"", "", true, true},
      {"", "a", false, false},       {"abc", "", false, true},
      {"abd", "abc", false, false},  {"0123456789abcdefghij", "0123456789abcdefghij", true, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.s) + " / " + c.with);
    JsvLocked v(jsvNewFromString(c.s));
    EXPECT_EQ(jsvIsStringEqual(v.get(), c.with), c.equal);
    EXPECT_EQ(jsvIsStringEqualOrStartsWith(v.get(), c.with, true), c.startsWith);
  }
  JsvLocked num(jsvNewWithFlags(JSV_INTEGER));
  EXPECT_FALSE(jsvIsStringEqual(num.get(), ""));
  EXPECT_FALSE(jsvIsStringEqual(nullptr, ""));
  // The call consumes the lock on the new string, so it must not also be wrapped in a JsvLocked.
  EXPECT_TRUE(jsvIsStringEqualAndUnLock(jsvNewFromString("q"), "q"));
}

TEST_F(Strings, CompareStringOrdersBytesAndEnds) {
  struct Case {
    const char *a, *b;
    size_t startA, startB;
    // When set, a first string that runs out before any difference compares as equal to the longer
    // one.
    bool equalAtEnd;
    // The end of a string counts as -1, below every byte: "ab" against "abc" gives -1 - 99 = -100.
    // Two strings that are both at their end give 0, even if one start lies beyond it.
    int sign; // expected result sign, or the exact value when `exact`
    bool exact;
  } cases[] = {
      {"abc", "abd", 0, 0, false, -1, false},
      {"ab", "abc", 0, 0, false, -1 - 99, true},
      {"ab", "abc", 0, 0, true, 0, true},
      {"", "x", 0, 0, true, 0, true},
      {"", "", 0, 0, false, 0, true},
      {"xabc", "abc", 1, 0, false, 0, true},
      {"abc", "abc", 5, 3, false, 0, true},
      {"\xC8", "a", 0, 0, false, 200 - 97, true}, // bytes compare unsigned
      {"0123456789abcdefghijX", "0123456789abcdefghijY", 0, 0, false, -1, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.a) + " / " + c.b);
    JsvLocked a(jsvNewFromString(c.a)), b(jsvNewFromString(c.b));
    int r = jsvCompareString(a.get(), b.get(), c.startA, c.startB, c.equalAtEnd);
    if (c.exact) EXPECT_EQ(r, c.sign);
    else EXPECT_EQ(r < 0 ? -1 : r > 0 ? 1 : 0, c.sign);
  }
}

TEST_F(Strings, NumericTests) {
  struct Case {
    const char *s;
    // Both integer tests accept leading white space, a sign and leading zeros, but not trailing
    // spaces, an exponent or a sign alone. intWithPoint also allows one point, even by itself. The
    // strict form refuses white space and needless leading zeros. None requires the value to fit
    // 32 bits.
    bool intNoPoint, intWithPoint, strict;
  } cases[] = {
      {"0", true, true, true},          {"10", true, true, true},
      {"01", true, true, false},        {"", false, false, false},
      {"1e3", false, false, false},     {" -12", true, true, false},
      {"12 ", false, false, false},     {"1.5", false, true, false},
      {".", false, true, false},        {"1.2.3", false, false, false},
      {"+", false, false, false},       {"\xA0\t+7", true, true, false},
      {"-", false, false, false},       {"00", true, true, false},
      {"4294967296", true, true, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.s);
    JsvLocked v(jsvNewFromString(c.s));
    EXPECT_EQ(jsvIsStringNumericInt(v.get(), false), c.intNoPoint);
    EXPECT_EQ(jsvIsStringNumericInt(v.get(), true), c.intWithPoint);
    EXPECT_EQ(jsvIsStringNumericStrict(v.get()), c.strict);
  }
  EXPECT_FALSE(jsvIsStringNumericInt(nullptr, true));
  EXPECT_FALSE(jsvIsStringNumericStrict(nullptr));
}

TEST_F(Strings, LinesAndColumns) {
  JsvLocked v(jsvNewFromString("ab\ncd"));
  EXPECT_EQ(jsvGetLinesInString(v.get()), 2u);
  EXPECT_EQ(jsvGetCharsOnLine(v.get(), 1), 2u);
  EXPECT_EQ(jsvGetCharsOnLine(v.get(), 2), 2u);
  EXPECT_EQ(jsvGetCharsOnLine(v.get(), 3), 0u);
  EXPECT_EQ(jsvGetIndexFromLineAndCol(v.get(), 1, 5), 2u) << "past a line's end: its newline";
  EXPECT_EQ(jsvGetIndexFromLineAndCol(v.get(), 2, 2), 4u);
  EXPECT_EQ(jsvGetIndexFromLineAndCol(v.get(), 1, 1), 0u);
  EXPECT_EQ(jsvGetIndexFromLineAndCol(v.get(), 3, 1), 5u) << "past the text: its length";
  struct Pos {
    // The reverse mapping: an index beyond the text is held at its end, so 50 gives the same
    // position as 5.
    size_t idx, line, col;
  } positions[] = {{0, 1, 1}, {2, 1, 3}, {3, 2, 1}, {4, 2, 2}, {5, 2, 3}, {50, 2, 3}};
  for (const Pos &p : positions) {
    size_t line = 0, col = 0;
    jsvGetLineAndCol(v.get(), p.idx, &line, &col);
    EXPECT_EQ(line, p.line) << p.idx;
    EXPECT_EQ(col, p.col) << p.idx;
  }
  // A line that crosses cell boundaries.
  JsvLocked long_(str(pattern(30) + "\n" + pattern(25)));
  EXPECT_EQ(jsvGetCharsOnLine(long_.get(), 1), 30u);
  EXPECT_EQ(jsvGetCharsOnLine(long_.get(), 2), 25u);
  EXPECT_EQ(jsvGetIndexFromLineAndCol(long_.get(), 2, 21), 51u);
}

TEST_F(Strings, TrimRightAndCommonPrefix) {
  struct Case {
    // Spaces are removed before each newline and at the end of the text; the newlines themselves
    // and spaces that lead a line stay. The last case has its run of spaces begin in the second
    // cell.
    std::string in, out;
  } cases[] = {
      {"a  \nb  ", "a\nb"},
      {"a b", "a b"},
      {"   ", ""},
      {" \n ", "\n"},
      {pattern(20) + "    " + "\n" + " x", pattern(20) + "\n x"},
  };
  for (const Case &c : cases) {
    JsvLocked in(str(c.in));
    JsvLocked out(jsvStringTrimRight(in.get()));
    EXPECT_EQ(text(out.get()), c.out) << c.in;
  }
  struct Prefix {
    // The common part ends at the shorter string, or at a zero byte even where both strings carry
    // on identically, as in the last case.
    std::string a, b, common;
  } prefixes[] = {
      {"hello", "help", "hel"},
      {pattern(40), pattern(30), pattern(30)},
      {"", "abc", ""},
      {std::string("ab\0cd", 5), std::string("ab\0cd", 5), "ab"},
  };
  for (const Prefix &p : prefixes) {
    JsvLocked a(str(p.a)), b(str(p.b));
    JsvLocked common(jsvGetCommonCharacters(a.get(), b.get()));
    EXPECT_EQ(text(common.get()), p.common);
  }
}

TEST_F(Strings, MissingArgumentsGiveEmptyResults) {
  JsvLocked fromNothing(jsvNewFromStringVar(nullptr, 0, 10));
  EXPECT_EQ(text(fromNothing.get()), "");
  EXPECT_EQ(text(JsvLocked(jsvGetCommonCharacters(nullptr, nullptr)).get()), "");
  EXPECT_EQ(text(JsvLocked(jsvStringTrimRight(nullptr)).get()), "");
  char buf[4] = {'#', '#', '#', '#'};
  EXPECT_EQ(jsvGetStringChars(nullptr, 0, buf, 3), 0u);
  EXPECT_EQ(buf[0], 0);
  // There is no result to check: this and the append below only have to return without touching
  // anything.
  jsvSetString(nullptr, "x", 1);
  jsvAppendStringVar(fromNothing.get(), nullptr, 0, 5);
  EXPECT_EQ(jsvCompareString(nullptr, nullptr, 0, 0, false), 0);
  EXPECT_EQ(jsvGetLinesInString(nullptr), 1u);
  EXPECT_EQ(jsvGetCharsOnLine(nullptr, 1), 0u);
  EXPECT_EQ(jsvGetIndexFromLineAndCol(nullptr, 2, 2), 0u);
  size_t line = 0, col = 0;
  jsvGetLineAndCol(nullptr, 5, &line, &col);
  EXPECT_EQ(line, 1u);
  EXPECT_EQ(col, 1u);
  // With no address to read from, the requested length of 10 is dropped to 0, so nothing later
  // reads through the null pointer.
  JsvLocked native(jsvNewNativeString(nullptr, 10));
  EXPECT_EQ(jsvGetStringLength(native.get()), 0u);
}

// ---- running out of cells -----------------------------------------------------------------------

class StringsOutOfMemory : public PoolTest {
protected:
  // Holds raw locked cells. A test that unlocks one must also remove it from here, or TearDown
  // would unlock it a second time.
  std::vector<JsVar *> filler;
  void SetUp() override {
    PoolTest::SetUp();
    jsvSetMemoryLimit(4096); // the pool cannot grow past its first block
  }
  // Use up every free cell but `keep`.
  void fill(size_t keep) {
    // Each new integer takes one cell, so the free count falls by one per round. This ends only
    // because the limit keeps the pool from growing.
    while (jsvGetMemoryTotal() - jsvGetMemoryUsage() > keep)
      filler.push_back(jsvNewWithFlags(JSV_INTEGER));
  }
  void TearDown() override {
    jsvUnLockMany(static_cast<unsigned>(filler.size()), filler.data());
    // The limit is set by a global call, so it is put back to 0 rather than left for the tests
    // that follow.
    jsvSetMemoryLimit(0);
    PoolTest::TearDown();
  }
};

TEST_F(StringsOutOfMemory, CreationWarnsAndTruncates) {
  fill(0);
  testing::internal::CaptureStdout();
  EXPECT_EQ(jsvNewFromString("abc"), nullptr);
  EXPECT_EQ(jsvNewStringOfLength(3), nullptr);
  EXPECT_EQ(jsvVarPrintf("%d", 1), nullptr);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("WARNING: Unable to create string as not enough memory"), std::string::npos);
  // Two cells are freed and then dropped from filler, leaving exactly two for the next string.
  jsvUnLock(filler.back());
  jsvUnLock(filler[filler.size() - 2]);
  filler.resize(filler.size() - 2);

  testing::internal::CaptureStdout();
  // 50 characters would need three cells (16, 20 and 14), so the last 14 are lost.
  JsvLocked truncated(str(pattern(50)));
  out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(truncated);
  EXPECT_EQ(text(truncated.get()), pattern(36)) << "two cells: 16 + 20 characters";
  EXPECT_NE(out.find("WARNING: Truncating string as not enough memory"), std::string::npos);
}

TEST_F(StringsOutOfMemory, AppendStopsSilentlyAndKeepsWhatWasBuilt) {
  // Created before the pool is filled, as its first cell must exist already; it has room for 6
  // more characters.
  JsvLocked s(jsvNewFromString("0123456789"));
  fill(1);
  testing::internal::CaptureStdout();
  // Six characters fill the first cell and 20 go into the one free cell, so 26 of the 40 are
  // stored.
  jsvAppendString(s.get(), pattern(40).c_str());
  EXPECT_EQ(text(s.get()), "0123456789" + pattern(26)) << "16 + 20 characters fit";
  jsvAppendString(s.get(), "more");
  EXPECT_EQ(jsvGetStringLength(s.get()), 36u);
  // Unlike creation, an append that runs out of cells prints no warning; the shorter length is the
  // only sign.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  // Even one character needs a header and a data cell, and none is free now. The failed request
  // must also leave the pool consistent.
  EXPECT_EQ(jsvNewFlatStringOfLength(1), nullptr);
  EXPECT_EQ(poolCheck(), "");
}

} // namespace
