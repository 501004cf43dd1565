// The cell pool: allocation, locks and references, freeing, collection, growth and its ceiling.
#include <unistd.h>

#include <cstring>
#include <vector>

#include "jsparse.h"
#include "pool_check.h"

namespace {

// Links a string name holding `value` into `parent`'s child list by hand, as the name functions
// do, so the pool can be tested on its own: the parent holds the name, the name holds the value.
JsVar *addChildByHand(JsVar *parent, JsVar *value) {
  JsVar *name = jsvNewWithFlags(JSV_NAME_STRING_0 + 1);
  jsvCharData(name)[0] = 'k';
  if (value) name->firstChild = jsvGetRef(jsvRef(value));
  JsVarRef nameRef = jsvGetRef(jsvRef(name));
  if (parent->lastChild) {
    _jsvGetAddressOf(parent->lastChild)->nextSibling = nameRef;
    name->prevSibling = parent->lastChild;
  } else {
    parent->firstChild = nameRef;
  }
  parent->lastChild = nameRef;
  return name;
}

using Pool = PoolTest;

TEST_F(Pool, NewPoolIsOneBlockOfFreeCellsInOrder) {
  EXPECT_EQ(jsvGetMemoryTotal(), 4096u);
  EXPECT_EQ(jsvGetMemoryUsage(), 0u);
  JsVarRef expect = 1;
  for (JsVarRef r = jsVarFirstEmpty; r; r = jsvFreeListNext(r)) ASSERT_EQ(r, expect++);
  EXPECT_EQ(expect, 4097u);
  JsVar *v = jsvNewWithFlags(JSV_OBJECT);
  EXPECT_EQ(jsvGetRef(v), 1u);
  EXPECT_EQ(jsvGetLocks(v), 1u);
  EXPECT_EQ(jsvGetType(v), JSV_OBJECT);
  jsvUnLock(v);
}

TEST_F(Pool, RefsAndAddressesRoundTrip) {
  EXPECT_EQ(jsvGetRef(nullptr), 0u);
  JsVar outside{};
  EXPECT_EQ(jsvGetRef(&outside), 0u);
  jsvSetMemoryTotal(3 * 4096);
  for (JsVarRef r = 1; r <= jsvGetMemoryTotal(); r++) ASSERT_EQ(jsvGetRef(_jsvGetAddressOf(r)), r);
  // Taking turns between blocks, at their edges, with addresses outside the pool in between.
  for (JsVarRef r : {1u, 4097u, 4096u, 8193u, 4097u, 12288u, 1u, 8192u, 4096u, 12288u}) {
    ASSERT_EQ(jsvGetRef(_jsvGetAddressOf(r)), r);
    ASSERT_EQ(jsvGetRef(&outside), 0u);
    ASSERT_EQ(jsvGetRef(nullptr), 0u);
  }
}

// Growing the pool while free cells are listed keeps them listed behind the new ones.
TEST_F(Pool, GrowingKeepsTheFreeCellsAlreadyListed) {
  std::vector<JsVar *> held;
  for (int i = 0; i < 100; i++) held.push_back(jsvNewWithFlags(JSV_INTEGER));
  for (int i = 0; i < 100; i += 2) jsvUnLock(held[static_cast<size_t>(i)]);
  jsvSetMemoryTotal(jsvGetMemoryTotal() + 4096);
  JsVarRef listed = 0;
  for (JsVarRef r = jsVarFirstEmpty; r; r = jsvFreeListNext(r)) listed++;
  EXPECT_EQ(listed, jsvGetMemoryTotal() - jsvGetMemoryUsage());
  for (int i = 1; i < 100; i += 2) jsvUnLock(held[static_cast<size_t>(i)]);
}

// Resident memory of this process in KB, from /proc/self/statm.
long residentKb() {
  long pages = 0, resident = 0;
  FILE *f = std::fopen("/proc/self/statm", "r");
  if (!f) return -1;
  int got = std::fscanf(f, "%ld %ld", &pages, &resident);
  std::fclose(f);
  return got == 2 ? resident * (sysconf(_SC_PAGESIZE) / 1024) : -1;
}

// Growing, collecting, soft reset and looking for a flat string list the new cells without
// writing them: only the pages of cells handed out become resident.
TEST_F(Pool, NewCellsTakeNoMemoryUntilUsed) {
  long before = residentKb();
  ASSERT_GT(before, 0);
  jsvSetMemoryTotal(jsvGetMemoryTotal() + 64 * JSVAR_BLOCK_CELLS); // 7 MB more
  ASSERT_EQ(jsvGetMemoryTotal(), 65 * JSVAR_BLOCK_CELLS);
  std::vector<JsVar *> held;
  for (int i = 0; i < 1000; i++) held.push_back(jsvNewWithFlags(JSV_INTEGER));
  jsvGarbageCollect(); // a sweep lists every free cell again
  EXPECT_EQ(jsvNewFlatStringOfLength(64 * 1024 * 1024), nullptr) << "larger than a block";
  JsVar *flat = jsvNewFlatStringOfLength(1000);
  ASSERT_NE(flat, nullptr);
  jsvSoftKill();
  jsvSoftInit();
  EXPECT_LT(residentKb() - before, 1024);
  EXPECT_EQ(poolCheck(), "");
  jsvUnLock(flat);
  jsvUnLockMany(static_cast<unsigned>(held.size()), held.data());
}

TEST_F(Pool, UnlockFreesOnlyUnreferencedCells) {
  JsVar *a = jsvNewWithFlags(JSV_INTEGER);
  JsVarRef ra = jsvGetRef(a);
  jsvUnLock(a);
  EXPECT_EQ(jsvGetType(_jsvGetAddressOf(ra)), JSV_UNUSED);
  EXPECT_EQ(jsVarFirstEmpty, ra);

  JsVar *b = jsvNewWithFlags(JSV_INTEGER);
  jsvRef(b);
  jsvUnLock(b);
  EXPECT_EQ(jsvGetType(b), JSV_INTEGER) << "a referenced cell survives its last unlock";
  jsvUnRefRef(jsvGetRef(b));
  EXPECT_EQ(jsvGetType(b), JSV_UNUSED) << "dropping the last ref of an unlocked cell frees it";
}

TEST_F(Pool, LockAgainAndUnlockMany) {
  JsVar *v = jsvNewWithFlags(JSV_OBJECT);
  JsVar *held[3] = {jsvLockAgain(v), jsvLock(jsvGetRef(v)), jsvLockAgainSafe(v)};
  EXPECT_EQ(jsvGetLocks(v), 4u);
  EXPECT_EQ(jsvLockAgainSafe(nullptr), nullptr);
  jsvUnLockMany(3, held);
  EXPECT_EQ(jsvGetLocks(v), 1u);
  { JsvLocked handle(v); }
  EXPECT_EQ(jsvGetMemoryUsage(), 0u) << "the handle's destructor unlocked and freed the cell";
}

TEST_F(Pool, FreeingAContainerReleasesChildrenAndValues) {
  JsVar *obj = jsvNewWithFlags(JSV_OBJECT);
  JsVar *value = jsvNewWithFlags(JSV_INTEGER);
  jsvUnLock(addChildByHand(obj, value));
  jsvUnLock(addChildByHand(obj, nullptr));
  jsvUnLock(value);
  EXPECT_EQ(jsvGetMemoryUsage(), 4u);
  EXPECT_EQ(poolCheck(), "");
  jsvUnLock(obj);
  EXPECT_EQ(jsvGetMemoryUsage(), 0u);
}

TEST_F(Pool, CyclesSurviveUnlockAndAreCollectedOnce) {
  JsVar *a = jsvNewWithFlags(JSV_OBJECT);
  JsVar *b = jsvNewWithFlags(JSV_OBJECT);
  jsvUnLock(addChildByHand(a, b));
  jsvUnLock(addChildByHand(b, a));
  jsvUnLock2(a, b);
  EXPECT_EQ(jsvGetMemoryUsage(), 4u);
  EXPECT_TRUE(jsvGarbageCollect());
  EXPECT_EQ(jsvGetMemoryUsage(), 0u);
  EXPECT_FALSE(jsvGarbageCollect());
}

TEST_F(Pool, CollectorKeepsLockedGraphsAndItsStrings) {
  JsVar *root = jsvNewWithFlags(JSV_OBJECT);
  JsVar *str = jsvNewWithFlags(JSV_STRING_0 + 16);
  JsVar *ext = jsvNewWithFlags(JSV_STRING_EXT_0 + 3);
  str->lastChild = jsvGetRef(ext);
  jsvUnLock(ext);
  jsvUnLock(addChildByHand(root, str));
  jsvUnLock(str);
  EXPECT_FALSE(jsvGarbageCollect());
  EXPECT_EQ(jsvGetMemoryUsage(), 4u);
  jsvUnLock(root);
  EXPECT_EQ(jsvGetMemoryUsage(), 0u) << "freeing the string frees its extension chain";
}

TEST_F(Pool, UnreachableNameReleasesItsReachableValue) {
  JsVar *value = jsvNewWithFlags(JSV_OBJECT);
  JsVar *name = jsvNewWithFlags(JSV_NAME_STRING_0 + 1);
  name->firstChild = jsvGetRef(jsvRef(value));
  // The name keeps itself alive through a cycle-like self reference nobody locks.
  jsvRef(name);
  jsvUnLock(name);
  EXPECT_EQ(value->refs, 1u);
  EXPECT_TRUE(jsvGarbageCollect());
  EXPECT_EQ(value->refs, 0u);
  EXPECT_EQ(jsvGetType(value), JSV_OBJECT);
  jsvUnLock(value);
}

TEST_F(Pool, NewChildHoldsItsParentThroughACollection) {
  JsVar *parent = jsvNewWithFlags(JSV_OBJECT);
  JsVar *key = jsvNewFromString("k");
  JsVar *name = jsvCreateNewChild(parent, key, nullptr);
  jsvUnLock2(key, parent);
  EXPECT_FALSE(jsvGarbageCollect()) << "the locked new child keeps its future parent";
  EXPECT_EQ(jsvGetType(parent), JSV_OBJECT);
  EXPECT_EQ(poolCheck(), "");
  // Unreachable now (kept only by a ref nobody holds): collecting it gives the parent's refs back.
  jsvRef(name);
  jsvUnLock(name);
  parent = jsvLockAgain(parent);
  EXPECT_TRUE(jsvGarbageCollect());
  EXPECT_EQ(parent->refs, 0u);
  jsvUnLock(parent);
}

TEST_F(Pool, FlatStringCellsAreCountedAndReturned) {
  JsVar *flat = jsvNewFlatStringOfLength(100);
  ASSERT_NE(flat, nullptr);
  EXPECT_EQ(jsvGetMemoryUsage(), 5u);
  char *data = jsvGetFlatStringPointer(flat);
  for (int i = 0; i < 100; i++) ASSERT_EQ(data[i], 0);
  std::memset(data, 0xFF, 100); // data cells may hold anything, scans must skip them
  EXPECT_EQ(poolCheck(), "");
  EXPECT_FALSE(jsvGarbageCollect());
  jsvUnLock(flat);
  EXPECT_EQ(jsvGetMemoryUsage(), 0u);
  EXPECT_EQ(jsVarFirstEmpty, 1u) << "the header is freed last";
  EXPECT_EQ(jsvFreeListNext(1), 2u) << "data cells go back lowest first";
}

TEST_F(Pool, FlatStringNeedsAdjacentCellsInOneBlock) {
  // Fill the pool with every other cell in use, so no two free cells are adjacent.
  std::vector<JsVar *> cells;
  for (int i = 0; i < 4096; i++) cells.push_back(jsvNewWithFlags(JSV_INTEGER));
  for (size_t i = 0; i < cells.size(); i += 2) jsvUnLock(cells[i]);
  EXPECT_EQ(jsvNewFlatStringOfLength(1), nullptr);
  EXPECT_EQ(poolCheck(), "") << "a failed search leaves every free cell on the free list";
  for (size_t i = 1; i < cells.size(); i += 2) jsvUnLock(cells[i]);
  JsVar *big = jsvNewFlatStringOfLength(4095 * 28);
  ASSERT_NE(big, nullptr) << "the whole block is one run";
  jsvUnLock(big);
  EXPECT_EQ(jsvNewFlatStringOfLength(4096 * 28), nullptr) << "a run never crosses blocks";
}

TEST_F(Pool, MallocAndFree) {
  auto *p = static_cast<unsigned char *>(jsvMalloc(60));
  ASSERT_NE(p, nullptr);
  for (int i = 0; i < 60; i++) ASSERT_EQ(p[i], 0);
  EXPECT_EQ(jsvGetMemoryUsage(), 4u);
  jsvFree(p);
  jsvFree(nullptr);
  EXPECT_EQ(jsvGetMemoryUsage(), 0u);
}

TEST_F(Pool, GrowsByDoublingWhenEverythingIsReachable) {
  std::vector<JsVar *> cells;
  for (int i = 0; i < 4096; i++) cells.push_back(jsvNewWithFlags(JSV_INTEGER));
  EXPECT_FALSE(jsErrorFlags & JSERR_LOW_MEMORY);
  cells.push_back(jsvNewWithFlags(JSV_INTEGER));
  EXPECT_EQ(jsvGetRef(cells.back()), 4097u);
  EXPECT_EQ(jsvGetMemoryTotal(), 8192u);
  EXPECT_TRUE(jsErrorFlags & JSERR_LOW_MEMORY);
  jsvUnLockMany(static_cast<unsigned>(cells.size()), cells.data());
}

TEST_F(Pool, CollectsBeforeGrowing) {
  std::vector<JsVar *> cells;
  for (int i = 0; i < 4096; i += 2) {
    JsVar *a = jsvNewWithFlags(JSV_OBJECT), *b = jsvNewWithFlags(JSV_OBJECT);
    cells.push_back(a);
    cells.push_back(b);
  }
  // Make half of them unreachable garbage (a referenced but unlocked self-loop of refs).
  for (size_t i = 0; i < cells.size(); i += 2) {
    jsvRef(cells[i]);
    jsvUnLock(cells[i]);
  }
  JsVar *extra = jsvNewWithFlags(JSV_INTEGER);
  EXPECT_EQ(jsvGetMemoryTotal(), 4096u) << "garbage was collected instead of growing";
  jsvUnLock(extra);
  for (size_t i = 1; i < cells.size(); i += 2) jsvUnLock(cells[i]);
}

// After a collection that found the pool nearly all in use, the next exhaustion grows the pool
// without collecting, and the one after that collects again, so garbage cannot grow it for ever.
TEST_F(Pool, GrowsOnceBeforeCollectingAgainAfterAFullPool) {
  std::vector<JsVar *> live;
  for (int i = 0; i < 4097; i++) live.push_back(jsvNewWithFlags(JSV_INTEGER)); // collects, grows
  ASSERT_EQ(jsvGetMemoryTotal(), 8192u);
  auto fillWithGarbage = [](JsVarRef total) {
    // Referenced but unlocked cells: garbage only a collection finds.
    while (jsvGetMemoryUsage() < total) {
      JsVar *g = jsvNewWithFlags(JSV_OBJECT);
      jsvRef(g);
      jsvUnLock(g);
    }
  };
  fillWithGarbage(8192);
  live.push_back(jsvNewWithFlags(JSV_INTEGER));
  EXPECT_EQ(jsvGetMemoryTotal(), 16384u) << "collected right after a collection that found nothing";
  fillWithGarbage(16384);
  live.push_back(jsvNewWithFlags(JSV_INTEGER));
  EXPECT_EQ(jsvGetMemoryTotal(), 16384u) << "grew instead of collecting the garbage";
  jsvUnLockMany(static_cast<unsigned>(live.size()), live.data());
}

TEST_F(Pool, CeilingMakesAllocationFailCleanly) {
  jsvSetMemoryLimit(8192);
  std::vector<JsVar *> cells;
  while (JsVar *v = jsvNewWithFlags(JSV_INTEGER)) cells.push_back(v);
  EXPECT_EQ(cells.size(), 8192u);
  EXPECT_EQ(jsvGetMemoryTotal(), 8192u);
  EXPECT_TRUE(jsErrorFlags & JSERR_MEMORY);
  EXPECT_TRUE(jsErrorFlags & JSERR_LOW_MEMORY);
  EXPECT_EQ(jsvNewFlatStringOfLength(10), nullptr);
  EXPECT_EQ(jsvMalloc(10), nullptr);
  EXPECT_EQ(poolCheck(), "");
  jsvUnLockMany(static_cast<unsigned>(cells.size()), cells.data());
  jsvSetMemoryLimit(0);
}

// Each failed allocation after the first used to run a full collection (and ask the console for
// memory) again; the console's hook is only asked once the collection has failed, so its calls
// count the collections that found nothing.
int freeMoreMemoryCalls = 0;
bool countFreeMoreMemory() {
  freeMoreMemoryCalls++;
  return false;
}

TEST_F(Pool, AnExhaustedPoolRefusesAtOnceUntilTheBackOffEnds) {
  jsvSetMemoryLimit(JSVAR_BLOCK_CELLS);
  jsvPoolHooks = {countFreeMoreMemory};
  freeMoreMemoryCalls = 0;
  uint32_t episodes = jsvGetAllocationFailures();
  std::vector<JsVar *> cells;
  while (JsVar *v = jsvNewWithFlags(JSV_INTEGER)) cells.push_back(v);
  for (int i = 0; i < 100; i++) EXPECT_EQ(jsvNewWithFlags(JSV_INTEGER), nullptr);
  EXPECT_EQ(freeMoreMemoryCalls, 1) << "one collection for the whole episode";
  EXPECT_EQ(jsvGetAllocationFailures(), episodes + 1);

  // A freed cell is handed out again; the next refusal still comes without a collection.
  jsvUnLock(cells.back());
  cells.back() = jsvNewWithFlags(JSV_INTEGER);
  ASSERT_NE(cells.back(), nullptr);
  // Garbage made meanwhile waits for the back-off to end: a cycle of two objects.
  JsVar *a = cells[0], *b = cells[1];
  jsvRef(a);
  jsvRef(b);
  jsvUnLock(a);
  jsvUnLock(b);
  EXPECT_EQ(jsvNewWithFlags(JSV_INTEGER), nullptr);
  EXPECT_EQ(freeMoreMemoryCalls, 1);

  jsvEndAllocationBackOff();
  JsVar *fromGarbage = jsvNewWithFlags(JSV_INTEGER);
  EXPECT_NE(fromGarbage, nullptr) << "the next pass collects again";
  EXPECT_EQ(jsvGetAllocationFailures(), episodes + 1);
  jsvUnLock(fromGarbage);
  jsvUnLockMany(static_cast<unsigned>(cells.size() - 2), cells.data() + 2);
  jsvPoolHooks = {};
  jsvSetMemoryLimit(0);
}

TEST(MemorySize, ParsesBytesWithASuffixAndRefusesTheRest) {
  struct Case {
    const char *text;
    bool ok;
    unsigned long long bytes;
  } cases[] = {
      {"4096", true, 4096},
      {"4k", true, 4096},
      {"4K", true, 4096},
      {"3M", true, 3ULL << 20},
      {"2g", true, 2ULL << 30},
      {"abc", false, 0},
      {"", false, 0},
      {"0", false, 0},
      {"4MB", false, 0},
      {"4 M", false, 0},
      {"-1", false, 0},
      {"M", false, 0},
      {"18446744073709551616", false, 0},
      {"17179869184G", false, 0},
  };
  for (const Case &c : cases) {
    unsigned long long bytes = 0;
    EXPECT_EQ(jsvParseMemorySize(c.text, &bytes), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(bytes, c.bytes) << c.text;
    }
  }
}

TEST_F(Pool, MemoryTestCapLimitsTheCellsUsed) {
  jsvKill();
  jsvSetMaxVarsUsed(20);
  jsvInit();
  EXPECT_EQ(jsvGetMemoryTotal(), 20u);
  std::vector<JsVar *> cells;
  while (JsVar *v = jsvNewWithFlags(JSV_INTEGER)) cells.push_back(v);
  EXPECT_EQ(cells.size(), 20u);
  jsvUnLockMany(static_cast<unsigned>(cells.size()), cells.data());
  jsvSetMaxVarsUsed(0);
}

TEST_F(Pool, SoftKillZeroesFreeCellsAndSoftInitRelinksThem) {
  JsVar *keep = jsvNewWithFlags(JSV_INTEGER);
  keep->varData = 42;
  JsVar *gone = jsvNewWithFlags(JSV_INTEGER);
  gone->varData = 7;
  JsVarRef goneRef = jsvGetRef(gone);
  jsvUnLock(gone);
  jsvSoftKill();
  EXPECT_EQ(jsVarFirstEmpty, 0u);
  EXPECT_TRUE(jsvIsMemoryFull());
  const char *bytes = jsvCharData(_jsvGetAddressOf(goneRef));
  for (size_t i = 0; i < JSVAR_SIZE; i++) ASSERT_EQ(bytes[i], 0);
  EXPECT_EQ(keep->varData, 42u);
  jsvSoftInit();
  EXPECT_EQ(jsVarFirstEmpty, goneRef);
  EXPECT_EQ(poolCheck(), "");
  EXPECT_TRUE(jsvMoreFreeVariablesThan(4094));
  EXPECT_FALSE(jsvMoreFreeVariablesThan(4095));
  EXPECT_FALSE(jsvMoreFreeVariablesThan(0));
  jsvUnLock(keep);
}

TEST_F(Pool, DeepChainsFreeAndCollectWithoutDeepRecursion) {
  // A linked list of 200,000 objects: each holds the next through a name. (Collecting before
  // every allocation makes building it quadratic, so the stress build uses a shorter one that
  // still overflows the marker's fixed stack.)
#ifdef QUORVANE_GCSTRESS
  constexpr int length = 3000;
#else
  constexpr int length = 200000;
#endif
  JsVar *head = jsvNewWithFlags(JSV_OBJECT);
  JsVar *cur = jsvLockAgain(head);
  for (int i = 0; i < length; i++) {
    JsVar *next = jsvNewWithFlags(JSV_OBJECT);
    jsvUnLock(addChildByHand(cur, next));
    jsvUnLock(cur);
    cur = next;
  }
  jsvUnLock(cur);
  // A visit mark set by a writer or counter that allocates survives a collection.
  JsVar *middle = _jsvGetAddressOf(jsvGetRef(head) + 2 * (length / 2));
  middle->flags |= JSV_RECURSION_MARK;
  EXPECT_FALSE(jsvGarbageCollect()) << "everything is reachable from the locked head";
  EXPECT_TRUE(middle->flags & JSV_RECURSION_MARK);
  middle->flags &= static_cast<JsVarFlags>(~JSV_RECURSION_MARK);
  EXPECT_EQ(jsvGetMemoryUsage(), 2u * length + 1);
  jsvUnLock(head);
  EXPECT_EQ(jsvGetMemoryUsage(), 0u);
}

TEST_F(Pool, CountsEachReachableCellOnce) {
  JsVar *a = jsvNewWithFlags(JSV_OBJECT);
  JsVar *b = jsvNewWithFlags(JSV_OBJECT);
  jsvUnLock(addChildByHand(a, b));
  jsvUnLock(addChildByHand(b, a));
  jsvUnLock(addChildByHand(a, b));
  EXPECT_EQ(jsvCountJsVarsUsed(a), 5u);
  EXPECT_EQ(jsvCountJsVarsUsed(a), 5u) << "marks are cleared after counting";
  jsvUnLock2(a, b);
}

void someNative() {}

TEST_F(Pool, NativeFunctionsStoreOffsetsThatRoundTrip) {
  JsVar *fn = jsvNewNativeFunction(someNative, 0x1234);
  EXPECT_TRUE(jsvIsNativeFunction(fn));
  EXPECT_EQ(jsvGetNativeArgSpec(fn), 0x1234);
  EXPECT_EQ(jsvGetNativeFunctionPtr(fn), someNative);
  jsvUnLock(fn);
}

using PoolDeath = PoolTest;

TEST_F(Pool, LocksBeyondFifteenAreCountedOffTheCell) {
  JsVar *v = jsvNewWithFlags(JSV_OBJECT);
  for (int i = 1; i < 100; i++) (void)jsvLockAgain(v);
  EXPECT_EQ(jsvGetLocks(v), 15u);
  for (int i = 1; i < 100; i++) jsvUnLock(v);
  EXPECT_EQ(jsvGetLocks(v), 1u) << "the side table empties before the cell's own count drops";
  EXPECT_EQ(jsvGetType(v), JSV_OBJECT);
  jsvUnLock(v);
  EXPECT_EQ(jsvGetMemoryUsage(), 0u);
}

TEST_F(Pool, ManyCellsOverFifteenLocksReleaseInAnyOrder) {
  std::vector<JsVar *> cells;
  auto extraLocks = [](JsVar *v) { return 19 + static_cast<int>(jsvGetRef(v) % 7); };
  for (int i = 0; i < 250; i++) cells.push_back(jsvNewWithFlags(JSV_OBJECT));
  for (JsVar *v : cells)
    for (int i = 0; i < extraLocks(v); i++) (void)jsvLockAgain(v);
  // Release in a scrambled order so that removals from the side table meet every probe pattern.
  for (size_t step = 0; step < cells.size(); step++) {
    JsVar *v = cells[(step * 97) % cells.size()];
    for (int i = 0; i < extraLocks(v); i++) jsvUnLock(v);
    ASSERT_EQ(jsvGetLocks(v), 1u);
    ASSERT_FALSE(jsvUnLockOverflow(v)) << "no locks of this cell are left in the side table";
  }
  for (JsVar *v : cells) jsvUnLock(v);
  EXPECT_EQ(jsvGetMemoryUsage(), 0u);
}

TEST_F(PoolDeath, UnlockBelowZeroIsCaught) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  JsVar *v = jsvNewWithFlags(JSV_OBJECT);
  v->flags &= static_cast<JsVarFlags>(~JSV_LOCK_MASK);
  EXPECT_DEATH(jsvUnLock(v), "unlock of an unlocked cell");
  v->flags |= JSV_LOCK_ONE;
  jsvUnLock(v);
}

} // namespace

namespace {
// Each type test against the codes it must accept, over every code 0-65.
struct TypeRange {
  const char *name;
  bool (*test)(const JsVar *);
  std::vector<int> codes;
};

std::vector<int> span(int lo, int hi) {
  std::vector<int> v;
  for (int i = lo; i <= hi; i++) v.push_back(i);
  return v;
}
std::vector<int> join(std::vector<int> a, const std::vector<int> &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(CellTypes, TestsAcceptExactlyTheirCodes) {
  const TypeRange ranges[] = {
      {"root", jsvIsRoot, {1}},
      {"object", jsvIsObject, {1, 5}},
      {"function", jsvIsFunction, {6, 7}},
      {"int", jsvIsInt, {8, 11, 13, 14, 15}},
      {"boolean", jsvIsBoolean, {10, 15}},
      {"numeric", jsvIsNumeric, span(8, 15)},
      {"integerish", jsvIsIntegerish, {2, 8, 10, 11, 13, 14, 15}},
      {"name", jsvIsName, span(12, 25)},
      {"nameWithValue", jsvIsNameWithValue, span(14, 20)},
      {"nameInt", jsvIsNameInt, join({14}, span(16, 20))},
      {"string", jsvIsString, span(16, 44)},
      {"basicString", jsvIsBasicString, span(26, 42)},
      {"stringExt", jsvIsStringExt, span(45, 65)},
      {"characterData", jsvHasCharacterData, span(16, 65)},
      {"basic", jsvIsBasic, span(8, 44)},
      {"children", jsvHasChildren, {1, 3, 5, 6, 7}},
      {"singleChild", jsvHasSingleChild, join({4, 12, 13}, span(21, 25))},
      {"iterable", jsvIsIterable, join({1, 3, 4, 5, 6, 7}, span(16, 44))},
      {"refUsedForData", jsvIsRefUsedForData, join({4, 9, 12}, span(26, 65))},
  };
  for (const auto &range : ranges) {
    EXPECT_FALSE(range.test(nullptr)) << range.name << " of undefined";
    for (int code = 0; code <= 65; code++) {
      JsVar cell{};
      cell.flags = static_cast<JsVarFlags>(code);
      bool want = false;
      for (int c : range.codes) want |= c == code;
      EXPECT_EQ(range.test(&cell), want) << range.name << " of code " << code;
    }
  }
  JsVar native{};
  native.flags = JSV_FUNCTION | JSV_NATIVE;
  EXPECT_TRUE(jsvIsNativeFunction(&native));
  EXPECT_TRUE(jsvIsRefUsedForData(&native));
  native.flags = (JSV_NAME_STRING_0 + 1) | JSV_NATIVE;
  EXPECT_TRUE(jsvIsFunctionParameter(&native));
  EXPECT_FALSE(jsvIsNativeFunction(&native));
}
// The assertion handler traces the root scope of a pool that may be what is damaged: the trace
// stops at links outside the pool or to free cells, at lists and chains that loop, at flat strings
// that claim more than their block, and reads no native string's bytes. Under the sanitizers any
// read outside the pool ends the child with their report instead of "EXITING.".
void damagePoolAndFail() {
  dup2(STDERR_FILENO, STDOUT_FILENO); // the trace goes to standard output
  alarm(20);                          // a trace that loops ends the child otherwise
  JsVar *root = jsvNewWithFlags(JSV_ROOT);
  root->refs = 1;
  execInfo.root = root;
  JsVar *text = jsvNewFromString("a string long enough for two extension cells");
  JsVar *flat = jsvNewFlatStringOfLength(10);
  JsVar *native = jsvNewNativeString(reinterpret_cast<char *>(16), 100);
  JsVar *a = addChildByHand(root, text);
  JsVar *b = addChildByHand(root, flat);
  addChildByHand(root, native);
  JsVar *d = addChildByHand(root, nullptr);
  _jsvGetAddressOf(text->lastChild)->lastChild = text->lastChild; // a chain that loops
  flat->varData = 0x7FFFFFFF;                                     // far past its block
  d->firstChild = jsvGetMemoryTotal() + 50;                       // past the pool
  d->nextSibling = jsvGetRef(b);                                  // a list that loops
  a->prevSibling = 0;
  jsAssertFail("here.cpp", 7, "damaged");
}

TEST_F(Pool, AssertionTraceOfADamagedPoolStaysInsideIt) {
  EXPECT_EXIT(damagePoolAndFail(), testing::ExitedWithCode(1),
              "ASSERT\\(damaged\\) FAILED AT here.cpp:7.*"
              "<2147483647 characters, past its block>.*<100 bytes outside the pool>.*"
              "<bad link #4146>.*EXITING");
}
} // namespace
