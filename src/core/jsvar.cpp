#include "jsvar.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "jskeys.h"
#include "jslex.h"
#include "jsvarconv.h"
#include "jsvariterator.h"
#include "jsvindex.h"
#include "jswrapper.h"

// ================================================================================================
// Pool globals
// ================================================================================================
JsVar **jsVarBlocks = nullptr;
unsigned jsVarBlockCount = 0;
JsVarRef jsVarsSize = 0;
JsVarRef jsVarFirstEmpty = 0;
uint32_t jsvRootListVersion = 0;
uint32_t jsvNameUnlinkVersion = 0;
uint32_t jsvAllocationFailures = 0; // times the pool ran out (a back-off counts once)
uint32_t jsvWatchedListVersion = 0;
uint64_t jsv_detail::watchedListBits = 0;
namespace {
const JsVar *watchedLists[JSV_WATCHED_LISTS];
unsigned watchedListCount = 0;
} // namespace

void jsvForgetWatchedLists() {
  jsv_detail::watchedListBits = 0;
  watchedListCount = 0;
  jsvWatchedListVersion++;
}

bool jsvIsListWatched(const JsVar *container) {
  for (unsigned i = 0; i < watchedListCount; i++)
    if (watchedLists[i] == container) return true;
  return false;
}

bool jsvWatchList(const JsVar *container) {
  if (jsvIsListWatched(container)) return true;
  if (watchedListCount == JSV_WATCHED_LISTS) return false;
  watchedLists[watchedListCount++] = container;
  jsv_detail::watchedListBits |= jsv_detail::watchedListBit(container);
  return true;
}

void jsv_detail::watchedListChanged(const JsVar *parent) {
  for (unsigned i = 0; i < watchedListCount; i++)
    if (watchedLists[i] == parent) {
      jsvForgetWatchedLists();
      return;
    }
}
JsvPoolHooks jsvPoolHooks{};

namespace {
bool freeMoreMemory() { return jsvPoolHooks.freeMoreMemory && jsvPoolHooks.freeMoreMemory(); }
bool collectGarbage(); // jsvGarbageCollect without ending the allocation back-off
} // namespace

namespace {
struct LockOverflowEntry {
  JsVarRef ref;
  uint32_t extra; // locks beyond the 15 the cell itself counts
};
constexpr unsigned LOCK_OVERFLOW_SLOTS = 256;
LockOverflowEntry lockOverflow[LOCK_OVERFLOW_SLOTS];
} // namespace

namespace {
// Where the last appends to a few chain strings ended (see the strings section). Kept by address:
// blocks never move. An entry is forgotten when its string is freed, and all of them whenever the
// pool is rebuilt. Several strings, because building the text to append (`s += "x" + i`) appends
// to temporary strings too.
struct AppendEnd {
  JsVar *str;
  JsVar *cell;
  uint32_t cellIndex; // index in the string of the remembered cell's first character
};
constexpr unsigned APPEND_ENDS = 4;
AppendEnd appendEnds[APPEND_ENDS];

// The entry to give up for a new string: a free one, else the one nearest its string's start,
// whose walk is the cheapest to do again. Long strings being built keep their entries however
// many short temporaries are appended to in between.
AppendEnd *cheapestAppendEnd() {
  AppendEnd *best = &appendEnds[0];
  for (AppendEnd &e : appendEnds) {
    if (!e.str) return &e;
    if (e.cellIndex < best->cellIndex) best = &e;
  }
  return best;
}

AppendEnd *findAppendEnd(const JsVar *str) {
  for (AppendEnd &e : appendEnds)
    if (e.str == str) return &e;
  return nullptr;
}
inline void forgetAppendEnd() {
  for (AppendEnd &e : appendEnds) e = AppendEnd{};
}
inline void forgetAppendEndOf(const JsVar *str) {
  if (AppendEnd *e = findAppendEnd(str)) *e = AppendEnd{};
}
// After a sweep: the strings it freed are free cells now (nothing was allocated since).
void forgetFreedAppendEnds() {
  for (AppendEnd &e : appendEnds)
    if (e.str && jsvGetType(e.str) == JSV_UNUSED) e = AppendEnd{};
}

// Once an allocation found the pool exhausted (a collection freed nothing, the console had nothing
// to give back and the pool could not grow), the allocations after it fail at once: a program that
// runs out of memory usually asks again straight away, and a full collection per request made the
// way to the error take minutes. Cells freed meanwhile are still handed out. The back-off ends
// when the pool grows, when a collection is asked for from outside (the idle loop, save) and at
// jsvEndAllocationBackOff, which the event loop calls at the start of every pass.
// Names holding null, false or true share one cell for each: no value cell a name holds is ever
// changed in place (names share value cells anyway, `b = a` links a's value), so any such cell
// still held by a name will do. The slots only remember where one was last seen; they are
// forgotten whenever cells may hold raw bytes that could pass for one (flat string data, a
// loaded image).
JsVarRef sharedConstants[3];
inline void forgetSharedConstants() {
  sharedConstants[0] = sharedConstants[1] = sharedConstants[2] = 0;
}

bool allocationBackOff = false;
bool lastCollectionFreedLittle = false; // under an eighth of the pool

#ifdef QUORVANE_GCSTRESS
constexpr bool GC_STRESS_DEFAULT = true;
#else
constexpr bool GC_STRESS_DEFAULT = false;
#endif
// A full collection before every allocation, so that a cell used without a lock is reclaimed at
// once, where the bug is: the GC-stress build's default, QUORVANE_GCSTRESS=1 or 0 in any build.
bool gcStress = GC_STRESS_DEFAULT;

void readGcStressSetting() {
  const char *env = std::getenv("QUORVANE_GCSTRESS");
  gcStress = env && *env ? std::strcmp(env, "0") != 0 : GC_STRESS_DEFAULT;
}

JsVarRef jsVarsLimit = 0;   // growth ceiling in cells (0 = not read yet)
JsVarRef jsVarsMaxUsed = 0; // memory-test cap set by jsvSetMaxVarsUsed (0 = none)

JsVarRef defaultMemoryLimit() {
  unsigned long long bytes = 0;
  if (const char *env = std::getenv(JSV_MEMORY_LIMIT_ENV)) {
    if (!jsvParseMemorySize(env, &bytes)) bytes = 0; // the host refuses to start with it
  }
  if (!bytes) {
    long pages = sysconf(_SC_PHYS_PAGES), pageSize = sysconf(_SC_PAGESIZE);
    bytes = (pages > 0 && pageSize > 0) ? static_cast<unsigned long long>(pages) * pageSize / 2
                                        : (1ULL << 30);
  }
  unsigned long long cells = bytes / JSVAR_SIZE;
  if (cells < JSVAR_BLOCK_CELLS) cells = JSVAR_BLOCK_CELLS; // never below one block
  if (cells > 0xFFFF0000ULL) cells = 0xFFFF0000ULL;
  return static_cast<JsVarRef>(cells);
}

inline unsigned flatStringDataCells(const JsVar *v) {
  return static_cast<unsigned>((v->varData + JSVAR_SIZE - 1) / JSVAR_SIZE);
}

// The last cell of block b, for deciding whether two references are adjacent in memory.
inline bool sameBlock(JsVarRef a, JsVarRef b) {
  return (a - 1) / JSVAR_BLOCK_CELLS == (b - 1) / JSVAR_BLOCK_CELLS;
}

// Builds the free list in the order cells are appended; `finish` ends it. In between, the last
// cell's link is not yet written, so nothing may allocate.
struct FreeListTail {
  JsVar *last = nullptr;
  JsVarRef lastRef = 0;
  void append(JsVarRef r, JsVar *v) {
    if (last) jsvSetFreeListNext(last, lastRef, r);
    else jsVarFirstEmpty = r;
    last = v;
    lastRef = r;
  }
  void finish() {
    if (last) jsvSetFreeListNext(last, lastRef, 0);
  }
};

void pushFree(JsVar *v, JsVarRef ref) {
  v->flags = JSV_UNUSED;
  jsvSetFreeListNext(v, ref, jsVarFirstEmpty);
  jsVarFirstEmpty = ref;
}
void pushFree(JsVar *v) { pushFree(v, jsvGetRef(v)); }

// Rebuild the free list in ascending order from every free cell, skipping flat string data.
void rebuildFreeList() {
  jsVarFirstEmpty = 0;
  FreeListTail tail;
  for (JsVarRef r = 1; r <= jsVarsSize; r++) {
    JsVar *v = _jsvGetAddressOf(r);
    if (jsvGetType(v) == JSV_UNUSED) tail.append(r, v);
    else if (jsvIsFlatString(v)) r += flatStringDataCells(v);
  }
  tail.finish();
}

bool isAllZero(const JsVar *v) {
  const char *bytes = jsvCharData(v);
  for (size_t i = 0; i < JSVAR_SIZE; i++)
    if (bytes[i]) return false;
  return true;
}
} // namespace

bool jsvParseMemorySize(const char *text, unsigned long long *bytes) {
  unsigned long long n = 0;
  const char *p = text;
  for (; *p >= '0' && *p <= '9'; p++) {
    if (n > (~0ULL - 9) / 10) return false;
    n = n * 10 + static_cast<unsigned>(*p - '0');
  }
  if (p == text) return false;
  unsigned shift = 0;
  switch (*p) {
  case 'k':
  case 'K': shift = 10; break;
  case 'm':
  case 'M': shift = 20; break;
  case 'g':
  case 'G': shift = 30; break;
  case 0: break;
  default: return false;
  }
  if (shift && *++p) return false;
  if (n == 0 || n > (~0ULL >> shift)) return false;
  *bytes = n << shift;
  return true;
}

JsVarRef jsvGetMemoryLimit() {
  if (!jsVarsLimit) jsVarsLimit = defaultMemoryLimit();
  return jsVarsLimit;
}
void jsvSetMemoryLimit(JsVarRef cells) { jsVarsLimit = cells; }

// ================================================================================================
// Addresses and references
// ================================================================================================
namespace {
// Block indices sorted by address, so an address is found by binary search in a large pool.
unsigned *blocksByAddress = nullptr;

// Blocks come from anonymous mappings, several blocks to a mapping: their pages are zero and take
// no memory until a cell on them is first written. (The C heap may hand back reused memory, which
// calloc then clears, touching every page.)
struct BlockMapping {
  void *base;
  size_t bytes;
};
BlockMapping *blockMappings = nullptr;
unsigned blockMappingCount = 0;
constexpr size_t BLOCK_BYTES = size_t{JSVAR_BLOCK_CELLS} * JSVAR_SIZE;

// Maps `count` new blocks in one piece and adds them to the table (which has room); false when the
// host refuses.
bool mapBlocks(unsigned count) {
  auto *table = static_cast<BlockMapping *>(
      std::realloc(blockMappings, (blockMappingCount + 1) * sizeof(BlockMapping)));
  if (!table) return false;
  blockMappings = table;
  size_t bytes = count * BLOCK_BYTES;
  void *base = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (base == MAP_FAILED) return false;
  blockMappings[blockMappingCount++] = BlockMapping{base, bytes};
  for (unsigned i = 0; i < count; i++)
    jsVarBlocks[jsVarBlockCount++] =
        reinterpret_cast<JsVar *>(static_cast<char *>(base) + i * BLOCK_BYTES);
  return true;
}

void unmapBlocks() {
  for (unsigned m = 0; m < blockMappingCount; m++)
    munmap(blockMappings[m].base, blockMappings[m].bytes);
  std::free(blockMappings);
  blockMappings = nullptr;
  blockMappingCount = 0;
}

inline uintptr_t blockStart(unsigned b) { return reinterpret_cast<uintptr_t>(jsVarBlocks[b]); }

// Compare as integers: relational operators on pointers into different blocks are unspecified.
inline bool inBlock(uintptr_t p, unsigned b) {
  return p >= blockStart(b) && p < blockStart(b) + JSVAR_BLOCK_CELLS * JSVAR_SIZE;
}

// Called after the table grew; the order array already has room for every block.
void sortBlocksByAddress() {
  unsigned *order = blocksByAddress;
  for (unsigned i = 0; i < jsVarBlockCount; i++) {
    unsigned b = i, j = i;
    for (; j > 0 && blockStart(order[j - 1]) > blockStart(b); j--) order[j] = order[j - 1];
    order[j] = b;
  }
}

unsigned findBlock(uintptr_t p) {
  unsigned lo = 0, hi = jsVarBlockCount;
  while (lo < hi) { // the last block starting at or below p
    unsigned mid = (lo + hi) / 2;
    if (blockStart(blocksByAddress[mid]) <= p) lo = mid + 1;
    else hi = mid;
  }
  if (lo && inBlock(p, blocksByAddress[lo - 1])) return blocksByAddress[lo - 1];
  return jsVarBlockCount;
}
} // namespace

uintptr_t jsv_detail::hotBlockStart = jsv_detail::NO_HOT_BLOCK;
uintptr_t jsv_detail::otherBlockStart = jsv_detail::NO_HOT_BLOCK;
JsVarRef jsv_detail::hotBlockFirstRef = 0, jsv_detail::otherBlockFirstRef = 0;

// Neither of the two blocks the inline lookup knows: the block is searched for and becomes the
// first of them.
JsVarRef jsv_detail::getRefSlow(const JsVar *v) {
  if (!v) return 0;
  unsigned b = findBlock(reinterpret_cast<uintptr_t>(v));
  if (b == jsVarBlockCount) return 0;
  otherBlockStart = hotBlockStart;
  otherBlockFirstRef = hotBlockFirstRef;
  hotBlockStart = blockStart(b);
  hotBlockFirstRef = static_cast<JsVarRef>(b * JSVAR_BLOCK_CELLS + 1);
  return static_cast<JsVarRef>(b * JSVAR_BLOCK_CELLS + (v - jsVarBlocks[b]) + 1);
}

// ================================================================================================
// Pool life cycle
// ================================================================================================
void jsvInit() {
  forgetAppendEnd();
  forgetSharedConstants();
  readGcStressSetting();
  jsvIndexDropAll();
  jsvRootListVersion++;
  jsvNameUnlinkVersion++;
  jsvForgetWatchedLists();
  jslTokenStreamsForgetAll();
  jsvGetMemoryLimit();
  // A memory-test cap below one block still allocates the whole block but uses only its start.
  JsVarRef cap = jsVarsMaxUsed;
  jsVarsMaxUsed = 0;
  jsvSetMemoryTotal(JSVAR_BLOCK_CELLS);
  jsVarsMaxUsed = cap;
  if (cap && cap < jsVarsSize) {
    jsVarsSize = cap;
    jsvSetFreeListNext(_jsvGetAddressOf(cap), cap, 0);
  }
}

void jsvKill() {
  std::memset(lockOverflow, 0, sizeof lockOverflow);
  forgetAppendEnd();
  jsvIndexDropAll();
  jsvRootListVersion++;
  jsvNameUnlinkVersion++;
  jsvForgetWatchedLists();
  jslTokenStreamsForgetAll();
  unmapBlocks();
  std::free(jsVarBlocks);
  jsVarBlocks = nullptr;
  std::free(blocksByAddress);
  blocksByAddress = nullptr;
  jsv_detail::hotBlockStart = jsv_detail::otherBlockStart = jsv_detail::NO_HOT_BLOCK;
  jsVarBlockCount = 0;
  jsVarsSize = 0;
  jsVarFirstEmpty = 0;
  allocationBackOff = false;
  lastCollectionFreedLittle = false;
}

void jsvSoftInit() {
  forgetAppendEnd();
  forgetSharedConstants();
  // The pool may have been replaced (load): indexes and token streams are rebuilt on demand.
  jsvIndexDropAll();
  jsvRootListVersion++;
  jsvNameUnlinkVersion++;
  jsvForgetWatchedLists();
  jslTokenStreamsForgetAll();
  rebuildFreeList();
}

void jsvSoftKill() {
  forgetAppendEnd();
  jsvIndexDropAll();
  jsvRootListVersion++;
  jsvNameUnlinkVersion++;
  jsvForgetWatchedLists();
  jslTokenStreamsForgetAll();
  jsVarFirstEmpty = 0;
  for (JsVarRef r = 1; r <= jsVarsSize; r++) {
    JsVar *v = _jsvGetAddressOf(r);
    if (jsvGetType(v) == JSV_UNUSED) {
      if (!isAllZero(v)) std::memset(v, 0, JSVAR_SIZE); // pages never used stay untouched
    } else if (jsvIsFlatString(v)) {
      r += flatStringDataCells(v);
    }
  }
}

void jsvSetMemoryTotal(JsVarRef n) {
  if (n <= jsVarsSize) return;
  JsVarRef cap = jsVarsMaxUsed;
  if (!cap) cap = jsvGetMemoryLimit() < JSVAR_BLOCK_CELLS ? JSVAR_BLOCK_CELLS : jsvGetMemoryLimit();
  if (n > cap) n = cap;
  if (n <= jsVarsSize) return;
  unsigned blocksWanted = (n + JSVAR_BLOCK_CELLS - 1) / JSVAR_BLOCK_CELLS;
  if (blocksWanted > jsVarBlockCount) {
    auto **table = static_cast<JsVar **>(std::realloc(jsVarBlocks, blocksWanted * sizeof(JsVar *)));
    if (!table) return;
    jsVarBlocks = table;
    auto *order =
        static_cast<unsigned *>(std::realloc(blocksByAddress, blocksWanted * sizeof(unsigned)));
    if (!order) return;
    blocksByAddress = order;
    // All of it in one mapping, else block by block as far as the host allows.
    if (!mapBlocks(blocksWanted - jsVarBlockCount))
      while (jsVarBlockCount < blocksWanted && mapBlocks(1)) {}
  }
  sortBlocksByAddress();
  JsVarRef oldSize = jsVarsSize;
  JsVarRef allocated = jsVarBlockCount * JSVAR_BLOCK_CELLS;
  jsVarsSize = allocated < n ? allocated : n;
  if (jsVarsSize <= oldSize) {
    jsVarsSize = oldSize;
    return;
  }
  allocationBackOff = false;
  // The new cells go ahead of any free cells already listed, which stay on the list behind them.
  // Cells of a new block are zero, a list in order already: only the last one's link is written.
  for (JsVarRef r = oldSize + 1; r <= jsVarsSize; r++) {
    JsVar *v = _jsvGetAddressOf(r);
    if (v->flags != JSV_UNUSED) v->flags = JSV_UNUSED; // cells beyond a lowered memory-test cap
    jsvSetFreeListNext(v, r, r < jsVarsSize ? r + 1 : jsVarFirstEmpty);
  }
  jsVarFirstEmpty = oldSize + 1;
}

JsVarRef jsvGetMemoryTotal() { return jsVarsSize; }

void jsvSetMaxVarsUsed(JsVarRef n) {
  jsVarsMaxUsed = n;
  if (!jsVarBlockCount) return; // applied by the next jsvInit
  JsVarRef allocated = jsVarBlockCount * JSVAR_BLOCK_CELLS;
  jsVarsSize = (n && n < allocated) ? n : allocated;
  rebuildFreeList();
}

JsVarRef jsvGetMemoryUsage() {
  JsVarRef used = 0;
  for (JsVarRef r = 1; r <= jsVarsSize; r++) {
    JsVar *v = _jsvGetAddressOf(r);
    if (jsvGetType(v) == JSV_UNUSED) continue;
    used++;
    if (jsvIsFlatString(v)) {
      unsigned data = flatStringDataCells(v);
      used += data;
      r += data;
    }
  }
  return used;
}

bool jsvIsMemoryFull() { return jsVarFirstEmpty == 0; }

bool jsvMoreFreeVariablesThan(unsigned n) {
  if (!n) return false;
  unsigned count = 0;
  for (JsVarRef r = jsVarFirstEmpty; r; r = jsvFreeListNext(r))
    if (++count > n) return true;
  return false;
}

// ================================================================================================
// Allocation and release
// ================================================================================================
namespace {
JsVar *allocationFailed() {
  jsErrorFlagsSet(JSERR_MEMORY);
  return nullptr;
}

bool growPool() {
  JsVarRef before = jsVarsSize;
  jsvSetMemoryTotal(jsVarsSize * 2);
  return jsVarsSize != before;
}

// Collect, give back console history, grow; false when none of it made a free cell. When the last
// collection found nearly everything in use, the pool grows once before it is collected again: a
// program building a large value pays a collection at every other doubling instead of at each,
// and garbage can at most double the pool before it is collected.
bool refillFreeList() {
  while (!jsVarFirstEmpty) {
    jsErrorFlagsSet(JSERR_LOW_MEMORY);
    bool growFirst = lastCollectionFreedLittle;
    lastCollectionFreedLittle = false;
    if (growFirst && growPool()) continue;
    if (collectGarbage()) continue;
    if (freeMoreMemory()) continue;
    if (!growPool()) return false;
  }
  return true;
}
} // namespace

void jsvEndAllocationBackOff() { allocationBackOff = false; }

JsVar *jsvNewWithFlags(JsVarFlags flags) {
  if (gcStress)
    collectGarbage(); // an unlocked cell still in use is reclaimed now, where the bug is
  if (!jsVarFirstEmpty) {
    if (allocationBackOff) return allocationFailed();
    if (!refillFreeList()) {
      allocationBackOff = true;
      jsvAllocationFailures++;
      return allocationFailed();
    }
  }
  JsVar *v = _jsvGetAddressOf(jsVarFirstEmpty);
  jsVarFirstEmpty = jsvFreeListNext(jsVarFirstEmpty);
  std::memset(v, 0, JSVAR_SIZE);
  v->flags = static_cast<JsVarFlags>(flags | JSV_LOCK_ONE);
  return v;
}

namespace {
// Cells whose last link went while a parent was being freed wait here instead of being freed
// recursively, so a long chain of objects is freed in constant native stack. A waiting cell has
// no refs and no locks, so its `refs` field carries the link to the next waiting cell.
JsVarRef pendingFree = 0;
bool freeing = false;

void freeStringData(JsVar *v) {
  JsVarRef ext = v->lastChild;
  while (ext) {
    JsVar *e = _jsvGetAddressOf(ext);
    ext = e->lastChild;
    pushFree(e);
  }
  if (jsvIsFlatString(v)) {
    JsVarRef header = jsvGetRef(v);
    for (JsVarRef r = header + flatStringDataCells(v); r > header; r--)
      pushFree(_jsvGetAddressOf(r));
  }
}

void dropRef(JsVarRef ref) {
  JsVar *t = _jsvGetAddressOf(ref);
  JS_ASSERT(t->refs > 0);
  t->refs--;
  if (!t->refs && !jsvGetLocks(t) && jsvGetType(t) != JSV_UNUSED && !jsvIsStringExt(t)) {
    t->refs = pendingFree;
    pendingFree = ref;
  }
}

void freeOne(JsVar *v) {
  JsVarRef ref = jsvGetRef(v);
  if (jsvHasCharacterData(v)) forgetAppendEndOf(v);
  if (jsvHasSingleChild(v) && v->firstChild) dropRef(v->firstChild);
  if (jsvHasCharacterData(v)) {
    if (jslTokenStreamHas(ref)) jslTokenStreamForget(ref);
    freeStringData(v);
  }
  if (jsvHasChildren(v)) {
    if (jsvIsRoot(v)) jsvRootListVersion++;
    jsvNoteListChange(v); // a watched container that goes is a change of its list
    if (jsvIndexAny()) jsvIndexDrop(ref);
    JsVarRef child = v->firstChild;
    while (child) {
      JsVar *c = _jsvGetAddressOf(child);
      JsVarRef next = c->nextSibling;
      c->prevSibling = 0;
      c->nextSibling = 0;
      dropRef(child);
      child = next;
    }
  } else if (jsvIsName(v) && v->nextSibling) {
    JsVarRef parent = v->nextSibling, prev = v->prevSibling;
    dropRef(parent);
    if (prev) dropRef(prev);
  }
  pushFree(v, ref);
}
} // namespace

void jsvFreePtr(JsVar *v) {
  freeOne(v);
  if (freeing) return; // the outer call drains the queue
  freeing = true;
  while (pendingFree) {
    JsVar *p = _jsvGetAddressOf(pendingFree);
    pendingFree = p->refs;
    p->refs = 0;
    freeOne(p);
  }
  freeing = false;
}

JsVar *jsvNewFlatStringOfLength(size_t n) {
  // More than a block's worth can never be contiguous (and would overflow the count below).
  if (n > (JSVAR_BLOCK_CELLS - 1) * JSVAR_SIZE) return nullptr;
  JsVarRef needed = static_cast<JsVarRef>((n + JSVAR_SIZE - 1) / JSVAR_SIZE + 1);
  forgetSharedConstants(); // its data cells may hold anything
  JsVar *flat = nullptr;
  FreeListTail tail;
  JsVarRef runStart = 0, runLength = 0;
  jsVarFirstEmpty = 0;
  auto flushRun = [&] {
    for (JsVarRef i = 0; i < runLength; i++)
      tail.append(runStart + i, _jsvGetAddressOf(runStart + i));
    runLength = 0;
  };
  for (JsVarRef r = 1; r <= jsVarsSize; r++) {
    JsVar *v = _jsvGetAddressOf(r);
    if (jsvGetType(v) != JSV_UNUSED) {
      if (jsvIsFlatString(v)) r += flatStringDataCells(v);
      if (flat) continue;
      flushRun();
      continue;
    }
    if (flat) {
      tail.append(r, v);
      continue;
    }
    if (runLength && !sameBlock(runStart, r)) flushRun();
    if (!runLength) runStart = r;
    if (++runLength == needed) {
      JsVar *header = _jsvGetAddressOf(runStart);
      std::memset(header, 0, needed * JSVAR_SIZE);
      header->flags = JSV_FLAT_STRING | JSV_LOCK_ONE;
      header->varData = static_cast<uint32_t>(n);
      flat = header;
      runLength = 0;
    }
  }
  flushRun();
  tail.finish();
  return flat;
}

void *jsvMalloc(size_t size) {
  JsVar *flat = jsvNewFlatStringOfLength(size);
  if (!flat) {
    jsErrorFlagsSet(JSERR_LOW_MEMORY);
    while (freeMoreMemory()) {}
    jsvGarbageCollect();
    flat = jsvNewFlatStringOfLength(size);
    if (!flat) return nullptr;
  }
  char *data = jsvCharData(flat) + JSVAR_SIZE;
  std::memset(data, 0, size);
  return data;
}

void jsvFree(void *ptr) {
  if (!ptr) return;
  jsvUnLock(reinterpret_cast<JsVar *>(static_cast<char *>(ptr) - JSVAR_SIZE));
}

// ================================================================================================
// Locks and references
// ================================================================================================
namespace {
// Open addressing by reference with linear probing; removal shifts later entries of the same run
// back, so a lookup can stop at the first empty slot.
inline unsigned lockSlotOf(JsVarRef ref) { return (ref * 2654435761u) >> 24; }
static_assert(LOCK_OVERFLOW_SLOTS == 256, "lockSlotOf yields 8 bits");
inline unsigned nextLockSlot(unsigned i) { return (i + 1) & (LOCK_OVERFLOW_SLOTS - 1); }

LockOverflowEntry *findLockOverflow(JsVarRef ref) {
  for (unsigned i = lockSlotOf(ref), n = 0; n < LOCK_OVERFLOW_SLOTS; i = nextLockSlot(i), n++) {
    if (lockOverflow[i].ref == ref) return &lockOverflow[i];
    if (!lockOverflow[i].ref) return nullptr;
  }
  return nullptr;
}

void removeLockOverflow(LockOverflowEntry *e) {
  unsigned hole = static_cast<unsigned>(e - lockOverflow);
  lockOverflow[hole] = {0, 0};
  for (unsigned i = nextLockSlot(hole); lockOverflow[i].ref; i = nextLockSlot(i)) {
    unsigned home = lockSlotOf(lockOverflow[i].ref);
    // Move the entry into the hole unless its home lies cyclically in (hole, i].
    bool homeAfterHole = hole <= i ? (home > hole && home <= i) : (home > hole || home <= i);
    if (homeAfterHole) continue;
    lockOverflow[hole] = lockOverflow[i];
    lockOverflow[i] = {0, 0};
    hole = i;
  }
}
} // namespace

void jsvLockOverflow(JsVar *v) {
  JsVarRef ref = jsvGetRef(v);
  if (LockOverflowEntry *e = findLockOverflow(ref)) {
    e->extra++;
    return;
  }
  for (unsigned i = lockSlotOf(ref), n = 0; n < LOCK_OVERFLOW_SLOTS; i = nextLockSlot(i), n++) {
    if (!lockOverflow[i].ref) {
      lockOverflow[i] = {ref, 1};
      return;
    }
  }
  jsvLockFault(v, true);
}

bool jsvUnLockOverflow(JsVar *v) {
  LockOverflowEntry *e = findLockOverflow(jsvGetRef(v));
  if (!e) return false;
  if (!--e->extra) removeLockOverflow(e);
  return true;
}

void jsvLockFault(const JsVar *v, bool overflow) {
  std::fprintf(stderr, "ASSERT FAILED: %s on cell #%u\n",
               overflow ? "too many cells with more than 15 locks" : "unlock of an unlocked cell",
               jsvGetRef(v));
  std::fflush(stdout);
  std::abort();
}

void jsvUnLockFreeIfNeeded(JsVar *v) {
  if (v->refs) return;
  JsVarFlags t = jsvGetType(v);
  // A number, boolean, null or pin links to nothing and holds no characters (the values read out
  // of names that hold them inline are mostly these): it goes straight back to the free list.
  if (t == JSV_NULL || (t >= JSV_INTEGER && t <= JSV_PIN)) return pushFree(v);
  if (t != JSV_UNUSED && !jsvIsStringExt(v)) jsvFreePtr(v);
}

void jsvUnLockMany(unsigned count, JsVar **vars) {
  while (count) jsvUnLock(vars[--count]);
}

void jsvUnRef(JsVar *v) {
  JS_ASSERT(v->refs > 0);
  v->refs--;
}

JsVarRef jsvRefRef(JsVarRef ref) {
  JsVar *v = jsvLock(ref);
  jsvRef(v);
  jsvUnLock(v);
  return ref;
}

JsVarRef jsvUnRefRef(JsVarRef ref) {
  JsVar *v = jsvLock(ref);
  jsvUnRef(v);
  jsvUnLock(v);
  return 0;
}

// ================================================================================================
// Native functions
// ================================================================================================
namespace {
// The fixed point inside the program image that entry-point offsets count from.
[[gnu::noinline]] void jsvNativeBase() { asm volatile(""); }
} // namespace

uint32_t jsvNativeOffsetFromPtr(JsNativeFunction fn) {
  auto diff = reinterpret_cast<intptr_t>(fn) - reinterpret_cast<intptr_t>(&jsvNativeBase);
  JS_ASSERT(diff >= INT32_MIN && diff <= INT32_MAX);
  return static_cast<uint32_t>(static_cast<int32_t>(diff));
}

JsNativeFunction jsvNativePtrFromOffset(uint32_t offset) {
  return reinterpret_cast<JsNativeFunction>(reinterpret_cast<intptr_t>(&jsvNativeBase) +
                                            static_cast<int32_t>(offset));
}

JsVar *jsvNewNativeFunction(JsNativeFunction fn, uint16_t argSpec) {
  JsVar *v = jsvNewWithFlags(JSV_FUNCTION | JSV_NATIVE);
  if (!v) return nullptr;
  v->varData = jsvNativeOffsetFromPtr(fn);
  std::memcpy(jsvCharData(v) + 4, &argSpec, 2);
  return v;
}

namespace {
// The hidden child JSV_FUNCTION_CODE of a function holds code loaded at run time as a flat string.
JsVar *findLoadedCode(const JsVar *function) {
  const char *key = JSV_FUNCTION_CODE;
  for (JsVarRef r = function->firstChild; r;) {
    JsVar *name = _jsvGetAddressOf(r);
    JsVarFlags t = jsvGetType(name);
    bool fourChars = t == JSV_NAME_STRING_0 + 4 || t == JSV_NAME_STRING_INT_0 + 4;
    if (fourChars && !name->lastChild && !std::memcmp(jsvCharData(name), key, 4)) {
      if (t != JSV_NAME_STRING_0 + 4 || !name->firstChild) return nullptr;
      JsVar *value = _jsvGetAddressOf(name->firstChild);
      return jsvIsFlatString(value) ? value : nullptr;
    }
    r = name->nextSibling;
  }
  return nullptr;
}
} // namespace

JsvNativeCodeHooks jsvNativeCodeHooks{};

JsNativeFunction jsvGetNativeFunctionPtr(const JsVar *function) {
  if (JsVar *code = findLoadedCode(function)) {
    if (!jsvNativeCodeHooks.entry) return nullptr;
    return jsvNativeCodeHooks.entry(jsvCharData(code) + JSVAR_SIZE, code->varData,
                                    function->varData);
  }
  return jsvNativePtrFromOffset(function->varData);
}

// ================================================================================================
// Garbage collection
// ================================================================================================
namespace {
// Marking uses a small fixed stack; when it overflows, the cell is tagged with a bit of its own
// (the recursion mark may be in use by a JSON writer or counter that allocated) and found again by
// a rescan of the pool, so arbitrarily deep structures never deepen the native stack and marking
// needs no host memory. The bit is always clear again when the collection ends.
constexpr JsVarFlags JSV_GC_RESCAN = 0x4000;
constexpr unsigned GC_STACK_SIZE = 1024;
JsVarRef gcStack[GC_STACK_SIZE];
unsigned gcStackTop = 0;
bool gcOverflow = false;

inline bool gcMarked(const JsVar *v) { return v->flags & JSV_GC_MARK; }

void gcReach(JsVarRef ref) {
  JsVar *v = _jsvGetAddressOf(ref);
  if (!gcMarked(v)) return;
  v->flags &= static_cast<JsVarFlags>(~JSV_GC_MARK);
  if (gcStackTop < GC_STACK_SIZE) {
    gcStack[gcStackTop++] = ref;
  } else {
    v->flags |= JSV_GC_RESCAN;
    gcOverflow = true;
  }
}

void gcScan(JsVar *v) {
  if (jsvHasCharacterData(v))
    for (JsVarRef e = v->lastChild; e; e = _jsvGetAddressOf(e)->lastChild)
      _jsvGetAddressOf(e)->flags &= static_cast<JsVarFlags>(~JSV_GC_MARK);
  if (jsvHasSingleChild(v)) {
    if (v->firstChild) gcReach(v->firstChild);
  } else if (jsvHasChildren(v)) {
    for (JsVarRef c = v->firstChild; c; c = _jsvGetAddressOf(c)->nextSibling) gcReach(c);
  }
  // A name not yet in its parent's list holds its future parent through both sibling links.
  if (jsvIsNewChild(v)) gcReach(v->nextSibling);
}

void gcDrain() {
  while (gcStackTop) gcScan(_jsvGetAddressOf(gcStack[--gcStackTop]));
}

void gcRescanOverflow() {
  while (gcOverflow) {
    gcOverflow = false;
    for (JsVarRef r = 1; r <= jsVarsSize; r++) {
      JsVar *v = _jsvGetAddressOf(r);
      if (v->flags & JSV_GC_RESCAN) {
        v->flags &= static_cast<JsVarFlags>(~JSV_GC_RESCAN);
        gcScan(v);
        gcDrain();
      } else if (jsvIsFlatString(v)) {
        r += flatStringDataCells(v);
      }
    }
  }
}

void gcMarkAll() {
  for (JsVarRef r = 1; r <= jsVarsSize; r++) {
    JsVar *v = _jsvGetAddressOf(r);
    if (jsvGetType(v) == JSV_UNUSED) continue;
    v->flags |= JSV_GC_MARK;
    if (jsvIsFlatString(v)) r += flatStringDataCells(v);
  }
}

void gcMarkLocked() {
  for (JsVarRef r = 1; r <= jsVarsSize; r++) {
    JsVar *v = _jsvGetAddressOf(r);
    if (gcMarked(v) && jsvGetLocks(v)) {
      gcReach(r);
      gcDrain();
      gcRescanOverflow();
    }
    if (jsvIsFlatString(v)) r += flatStringDataCells(v);
  }
}

// Returns whether anything was freed.
JsVarRef gcSweep() {
  JsVarRef freed = 0;
  FreeListTail tail;
  jsVarFirstEmpty = 0;
  for (JsVarRef r = 1; r <= jsVarsSize; r++) {
    JsVar *v = _jsvGetAddressOf(r);
    if (gcMarked(v)) {
      if (jsvHasSingleChild(v) && v->firstChild) {
        JsVar *target = _jsvGetAddressOf(v->firstChild);
        if (jsvGetType(target) != JSV_UNUSED && !gcMarked(target)) target->refs--;
      }
      if (jsvIsNewChild(v)) {
        JsVar *parent = _jsvGetAddressOf(v->nextSibling);
        if (jsvGetType(parent) != JSV_UNUSED && !gcMarked(parent)) parent->refs -= 2;
      }
      if (jsvIsRoot(v)) jsvRootListVersion++;
      if (jsvHasChildren(v)) jsvNoteListChange(v);
      if (jsvIndexAny() && jsvHasChildren(v)) jsvIndexDrop(r);
      if (jslTokenStreamsAny() && jsvIsString(v)) jslTokenStreamForget(r);
      unsigned data = jsvIsFlatString(v) ? flatStringDataCells(v) : 0;
      v->flags = JSV_UNUSED;
      tail.append(r, v);
      for (unsigned i = 1; i <= data; i++) {
        JsVar *d = _jsvGetAddressOf(r + i);
        d->flags = JSV_UNUSED;
        tail.append(r + i, d);
      }
      r += data;
      freed += 1 + data;
    } else if (jsvGetType(v) == JSV_UNUSED) {
      tail.append(r, v);
    } else if (jsvIsFlatString(v)) {
      r += flatStringDataCells(v);
    }
  }
  tail.finish();
  return freed;
}

bool collectGarbage() {
  if (!jsVarsSize) return false;
  gcMarkAll();
  gcMarkLocked();
  JsVarRef freed = gcSweep();
  forgetFreedAppendEnds();
  lastCollectionFreedLittle = freed < jsVarsSize / 8;
  return freed != 0;
}
} // namespace

bool jsvGarbageCollect() {
  allocationBackOff = false;
  return collectGarbage();
}

// ================================================================================================
// Counting and tracing
// ================================================================================================
namespace {
// Whether a link leads to a cell in use: the trace follows nothing else, so even a damaged pool
// (it runs from the assertion handler) is never read outside its blocks.
bool linkInUse(JsVarRef ref) {
  return ref >= 1 && ref <= jsVarsSize && jsvGetType(_jsvGetAddressOf(ref)) != JSV_UNUSED;
}

// A child list's next link, or 0 at a bad link: one that leaves the cells in use, or whose
// target does not link back (most loops); `steps` bounds any other loop.
JsVarRef nextChild(JsVarRef c, JsVarRef &steps) {
  JsVarRef next = _jsvGetAddressOf(c)->nextSibling;
  bool ok = ++steps < jsVarsSize && linkInUse(next) && _jsvGetAddressOf(next)->prevSibling == c;
  return ok ? next : 0;
}

template <typename Visit> void forEachLink(JsVar *v, Visit visit) {
  if (jsvHasSingleChild(v)) {
    if (linkInUse(v->firstChild)) visit(v->firstChild);
  } else if (jsvHasChildren(v)) {
    JsVarRef steps = 0;
    for (JsVarRef c = linkInUse(v->firstChild) ? v->firstChild : 0; c; c = nextChild(c, steps))
      visit(c);
  }
}

// A string's extension cells in order, stopping at a bad link or after the pool's size.
template <typename Visit> void forEachExtension(JsVar *v, Visit visit) {
  JsVarRef steps = 0;
  for (JsVarRef e = v->lastChild; e && steps < jsVarsSize;
       e = _jsvGetAddressOf(e)->lastChild, steps++) {
    if (!linkInUse(e) || !jsvIsStringExt(_jsvGetAddressOf(e))) return;
    visit(_jsvGetAddressOf(e));
  }
}

// Whether a flat string's characters lie within its block (and the pool).
bool flatStringInPool(JsVar *v) {
  JsVarRef ref = jsvGetRef(v);
  JsVarRef blockEnd = ((ref - 1) / JSVAR_BLOCK_CELLS + 1) * JSVAR_BLOCK_CELLS;
  if (blockEnd > jsVarsSize) blockEnd = jsVarsSize;
  return v->varData <= uint64_t{blockEnd - ref} * JSVAR_SIZE;
}

unsigned countMarking(JsVar *v) {
  if (v->flags & JSV_RECURSION_MARK) return 0;
  v->flags |= JSV_RECURSION_MARK;
  JsvLocked hold(jsvLockAgain(v));
  unsigned count = 1;
  if (jsvIsFlatString(v)) count += flatStringDataCells(v);
  if (jsvHasCharacterData(v)) forEachExtension(v, [&](JsVar *) { count++; });
  forEachLink(v, [&](JsVarRef r) { count += countMarking(_jsvGetAddressOf(r)); });
  return count;
}

void clearRecursionMarks(JsVar *v) {
  if (!(v->flags & JSV_RECURSION_MARK)) return;
  v->flags &= static_cast<JsVarFlags>(~JSV_RECURSION_MARK);
  forEachLink(v, [](JsVarRef r) { clearRecursionMarks(_jsvGetAddressOf(r)); });
}
} // namespace

unsigned jsvCountJsVarsUsed(JsVar *v) {
  if (!v) return 0;
  unsigned count = countMarking(v);
  clearRecursionMarks(v);
  return count;
}

void jsvTraceLockInfo(JsVar *v) {
  jsConsolePrintf("#%d[r%d,l%d] ", static_cast<int>(jsvGetRef(v)), static_cast<int>(v->refs),
                  static_cast<int>(jsvGetLocks(v)));
}

namespace {
// Depth-first: can `target` be reached from `from` in fewer than `depth` links?
bool reachableWithin(JsVar *from, JsVar *target, int depth) {
  if (from == target) return true;
  if (depth <= 0 || (from->flags & JSV_RECURSION_MARK)) return false;
  from->flags |= JSV_RECURSION_MARK;
  bool found = false;
  forEachLink(from, [&](JsVarRef r) {
    if (!found) found = reachableWithin(_jsvGetAddressOf(r), target, depth - 1);
  });
  return found;
}

// Deeper than this, a trace prints "..." (it recurses once per level).
constexpr int TRACE_DEPTH_MAX = 256;
bool tracePoolOnly = false; // see jsvTrace

void printIndent(int indent) {
  for (int i = 0; i < indent; i++) jsConsolePrintChar(' ');
}

// Uint8Array, ArrayBuffer...; a type byte of no class still says what kind of cell it is.
const char *viewClassName(const JsVar *view) {
  const char *name = jswGetBasicObjectName(view);
  return name ? name : "ArrayBufferView";
}

// Prints a string's characters quoted and escaped, walking its cells directly.
void traceQuotedString(JsVar *v) {
  jsConsolePrintChar('"');
  auto put = [](char c) {
    switch (c) {
    case '"': jsConsolePrintString("\\\""); return;
    case '\\': jsConsolePrintString("\\\\"); return;
    case '\n': jsConsolePrintString("\\n"); return;
    case '\r': jsConsolePrintString("\\r"); return;
    case '\t': jsConsolePrintString("\\t"); return;
    default: break;
    }
    auto u = static_cast<unsigned char>(c);
    if (u < 32 || u >= 127)
      jsConsolePrintf("\\x%c%c", "0123456789ABCDEF"[u >> 4], "0123456789ABCDEF"[u & 15]);
    else jsConsolePrintChar(c);
  };
  auto putCell = [&](JsVar *c) {
    JsVarFlags ct = jsvGetType(c);
    unsigned n = ct >= JSV_STRING_EXT_0    ? ct - JSV_STRING_EXT_0
                 : ct >= JSV_STRING_0      ? ct - JSV_STRING_0
                 : ct >= JSV_NAME_STRING_0 ? ct - JSV_NAME_STRING_0
                                           : ct - JSV_NAME_STRING_INT_0;
    for (unsigned i = 0; i < n; i++) put(jsvCharData(c)[i]);
  };
  JsVarFlags t = jsvGetType(v);
  if (t == JSV_FLAT_STRING && !flatStringInPool(v)) {
    jsConsolePrintf("<%d characters, past its block>", static_cast<int>(v->varData));
  } else if (t == JSV_FLAT_STRING) {
    const char *data = jsvCharData(v) + JSVAR_SIZE;
    for (uint32_t i = 0; i < v->varData; i++) put(data[i]);
  } else if (t == JSV_NATIVE_STRING) {
    if (tracePoolOnly) {
      jsConsolePrintf("<%d bytes outside the pool>", static_cast<int>(jsvGetNativeStringLength(v)));
    } else {
      const char *data = jsvGetNativeStringPointer(v);
      for (size_t i = 0; i < jsvGetNativeStringLength(v); i++) put(data[i]);
    }
  } else {
    putCell(v);
    forEachExtension(v, putCell);
  }
  jsConsolePrintChar('"');
}

unsigned stringBlocks(JsVar *v) {
  if (jsvIsFlatString(v)) return 1 + flatStringDataCells(v);
  unsigned n = 1;
  if (!jsvIsNativeString(v)) forEachExtension(v, [&](JsVar *) { n++; });
  return n;
}

void traceValue(JsVar *v, JsVar *base, int indent, int depth);

void traceName(JsVar *v, JsVar *base, int indent, int depth) {
  if (jsvIsNameIntInt(v) || (jsvIsNameWithValue(v) && !jsvIsNameIntBool(v))) {
    jsConsolePrintf("= int %d\n", static_cast<int>(static_cast<int32_t>(v->firstChild)));
  } else if (jsvIsNameIntBool(v)) {
    jsConsolePrintf("= bool %s\n", v->firstChild ? "true" : "false");
  } else if (v->firstChild && !linkInUse(v->firstChild)) {
    jsConsolePrintf(" = <bad link #%d>\n", static_cast<int>(v->firstChild));
  } else if (v->firstChild) {
    jsConsolePrintString("\n");
    traceValue(_jsvGetAddressOf(v->firstChild), base, indent + 2, depth + 1);
  } else {
    jsConsolePrintString("\n");
    printIndent(indent + 2);
    jsConsolePrintString("undefined");
  }
}

void traceValue(JsVar *v, JsVar *base, int indent, int depth) {
  printIndent(indent);
  if (!v) {
    jsConsolePrintString("undefined");
    return;
  }
  if (!jsvGetRef(v)) {
    jsConsolePrintString("<outside the pool>");
    return;
  }
  jsvTraceLockInfo(v);
  bool seenShallower = depth > 0 && reachableWithin(base, v, depth - 1);
  clearRecursionMarks(base);
  if (seenShallower || depth >= TRACE_DEPTH_MAX) {
    jsConsolePrintString("...\n");
    return;
  }
  if (jsvIsName(v)) jsConsolePrintString("Name ");
  const char *close = " ";
  JsVarFlags t = jsvGetType(v);
  if (jsvIsObject(v)) {
    jsConsolePrintString("Object { ");
    close = "}";
  } else if (jsvIsArray(v)) {
    jsConsolePrintf("Array(%d) [ ", static_cast<int>(v->varData));
    close = "]";
  } else if (jsvIsNativeFunction(v)) {
    jsConsolePrintf("NativeFunction 0x%x (%d) { ", v->varData,
                    static_cast<int>(jsvGetNativeArgSpec(v)));
    close = "}";
  } else if (jsvIsFunction(v)) {
    jsConsolePrintString(jsvIsFunctionReturn(v) ? "Function { return " : "Function { ");
    close = "}";
  } else if (t == JSV_PIN) {
    jsConsolePrintf("Pin %d", static_cast<int>(v->varData));
  } else if (jsvIsInt(v)) {
    jsConsolePrintf("Integer %d", static_cast<int>(static_cast<int32_t>(v->varData)));
  } else if (t == JSV_FLOAT) {
    double d;
    std::memcpy(&d, v, sizeof d);
    jsConsolePrintf("Double %f", d);
  } else if (t == JSV_BOOLEAN) {
    jsConsolePrintf("Bool %s", v->varData ? "true" : "false");
  } else if (jsvIsFunctionParameter(v)) {
    jsConsolePrintString("Param ");
    traceQuotedString(v);
    jsConsolePrintString(" ");
  } else if (t == JSV_ARRAYBUFFERNAME) {
    jsConsolePrintf("ArrayBufferName[%d] ", static_cast<int>(v->varData));
  } else if (t == JSV_ARRAYBUFFER) {
    jsConsolePrintf("%s ", viewClassName(v));
  } else if (jsvIsString(v)) {
    jsConsolePrintf("%sString [%d blocks] ", jsvIsFlatString(v) ? "Flat" : "",
                    static_cast<int>(stringBlocks(v)));
    traceQuotedString(v);
  } else {
    jsConsolePrintf("Unknown %d", static_cast<int>(v->flags & ~JSV_LOCK_MASK));
  }

  if (jsvIsName(v)) {
    traceName(v, base, indent, depth);
    return;
  }
  if (jsvHasChildren(v) && v->firstChild) {
    jsConsolePrintString("\n");
    forEachLink(v, [&](JsVarRef c) {
      traceValue(_jsvGetAddressOf(c), base, indent + 2, depth + 1);
      jsConsolePrintString("\n");
    });
    printIndent(indent);
  } else if (t == JSV_ARRAYBUFFER && linkInUse(v->firstChild)) {
    jsConsolePrintString("\n");
    traceValue(_jsvGetAddressOf(v->firstChild), base, indent + 2, depth + 1);
    jsConsolePrintString("\n");
    printIndent(indent);
  }
  jsConsolePrintString(close);
}
} // namespace

void jsvTrace(JsVar *v, int indent, bool poolOnly) {
  tracePoolOnly = poolOnly;
  traceValue(v, v, indent, 0);
  tracePoolOnly = false;
}

void jsvShowAllocated() {
  for (JsVarRef r = 1; r <= jsVarsSize; r++) {
    JsVar *v = _jsvGetAddressOf(r);
    if (jsvGetType(v) == JSV_UNUSED) continue;
    if (!jsvIsStringExt(v)) {
      jsConsolePrintf("USED VAR #%d:", static_cast<int>(r));
      jsvTrace(v, 2);
      jsConsolePrintString("\n");
    }
    if (jsvIsFlatString(v)) r += flatStringDataCells(v);
  }
}

// ---- strings ------------------------------------------------------------------------------------

size_t jsvGetCharactersInVar(const JsVar *v) {
  if (!v) return 0;
  JsVarFlags t = jsvGetType(v);
  if (t == JSV_FLAT_STRING) return v->varData;
  if (t == JSV_NATIVE_STRING) return jsvGetNativeStringLength(v);
  if (t >= JSV_STRING_0 && t <= JSV_STRING_MAX) return t - JSV_STRING_0;
  if (t >= JSV_STRING_EXT_0 && t <= JSV_STRING_EXT_MAX) return t - JSV_STRING_EXT_0;
  if (t >= JSV_NAME_STRING_0 && t <= JSV_NAME_STRING_MAX) return t - JSV_NAME_STRING_0;
  if (t >= JSV_NAME_STRING_INT_0 && t <= JSV_NAME_STRING_INT_MAX) return t - JSV_NAME_STRING_INT_0;
  return 0;
}

namespace {
// The type code that stands for "n characters in this cell" in v's family, or 0 for the fixed
// forms.
JsVarFlags chainTypeBase(const JsVar *v) {
  JsVarFlags t = jsvGetType(v);
  if (t >= JSV_STRING_0 && t <= JSV_STRING_MAX) return JSV_STRING_0;
  if (t >= JSV_STRING_EXT_0 && t <= JSV_STRING_EXT_MAX) return JSV_STRING_EXT_0;
  if (t >= JSV_NAME_STRING_0 && t <= JSV_NAME_STRING_MAX) return JSV_NAME_STRING_0;
  if (t >= JSV_NAME_STRING_INT_0 && t <= JSV_NAME_STRING_INT_MAX) return JSV_NAME_STRING_INT_0;
  return 0;
}
} // namespace

void jsvSetCharactersInVar(JsVar *v, size_t n) {
  JsVarFlags t = jsvGetType(v);
  if (t == JSV_FLAT_STRING) {
    v->varData = static_cast<uint32_t>(n);
    return;
  }
  if (t == JSV_NATIVE_STRING) {
    uint16_t len = static_cast<uint16_t>(n);
    std::memcpy(jsvCharData(v) + 4, &len, 2);
    return;
  }
  JsVarFlags base = chainTypeBase(v);
  JS_ASSERT(base && n <= jsvGetMaxCharactersInVar(v));
  v->flags = static_cast<JsVarFlags>((v->flags & ~JSV_VARTYPEMASK) | (base + n));
}

size_t jsvGetMaxCharactersInVar(const JsVar *v) {
  if (jsvIsStringExt(v)) return JSVAR_DATA_STRING_MAX_LEN;
  if (jsvIsBasicString(v)) return JSVAR_DATA_STRING_LEN;
  if (jsvTypeIn(v, JSV_NAME_STRING_INT_0, JSV_NAME_STRING_MAX)) return JSVAR_DATA_STRING_NAME_LEN;
  if (jsvIsFlatString(v) || jsvIsNativeString(v)) return jsvGetCharactersInVar(v);
  return 0;
}

char *jsvGetCharactersPointer(JsVar *v) {
  if (jsvIsFlatString(v)) return jsvGetFlatStringPointer(v);
  if (jsvIsNativeString(v)) return jsvGetNativeStringPointer(v);
  return jsvHasCharacterData(v) ? jsvCharData(v) : nullptr;
}

// ---- native strings -----------------------------------------------------------------------------

JsVar *jsvNewNativeString(char *ptr, size_t len) {
  if (len > 0xFFFF) len = 0xFFFF;
  if (!ptr) len = 0;
  JsVar *v = jsvNewWithFlags(JSV_NATIVE_STRING);
  if (!v) return nullptr;
  auto addr = reinterpret_cast<uintptr_t>(ptr);
  v->varData = static_cast<uint32_t>(addr);
  v->prevSibling = static_cast<uint32_t>(static_cast<uint64_t>(addr) >> 32);
  jsvSetCharactersInVar(v, len);
  return v;
}

char *jsvGetNativeStringPointer(const JsVar *v) {
  if (!jsvIsNativeString(v)) return nullptr;
  uint64_t addr = (static_cast<uint64_t>(v->prevSibling) << 32) | v->varData;
  return reinterpret_cast<char *>(static_cast<uintptr_t>(addr));
}

// ---- making chain strings -----------------------------------------------------------------------

namespace {

void jsvStoreWarning(const char *message) { jsWarn("%s", message); }

// Appending to the same long string again and again must not walk its chain from the start each
// time (building a string piecewise would be quadratic), so the end of the last append is
// remembered (appendEnds, at the top of this file). Cells of a chain only go away with the
// string, and that forgets the memory, so while the string lives the remembered cell is part of it;
// a later append through another iterator may have linked more cells after it, which the walk
// from there finds.
// A record on the start of the remembered cell, holding a lock on it.
JsvStringIterator rememberedCell(const AppendEnd &end) {
  JsVar *cell = end.cell;
  JS_ASSERT(jsvHasCharacterData(cell));
  JsvStringIterator r{};
  r.var = jsvLockAgain(cell);
  r.ptr = jsvGetCharactersPointer(cell);
  r.charsInVar = static_cast<uint32_t>(jsvGetCharactersInVar(cell));
  r.varIndex = end.cellIndex;
  return r;
}

// An iterator at the end of a chain string, for appending.
JsvStringIter appendEnd(JsVar *str) {
  const AppendEnd *end = findAppendEnd(str);
  JsvStringIter it = end ? JsvStringIter::adopt(rememberedCell(*end)) : JsvStringIter(str, 0);
  jsvStringIteratorGotoEnd(it.get());
  return it;
}

void rememberAppendEnd(JsVar *str, const JsvStringIterator *it) {
  AppendEnd *end = findAppendEnd(str);
  if (!it->var) {
    if (end) *end = AppendEnd{};
    return;
  }
  if (!end) end = cheapestAppendEnd();
  *end = AppendEnd{str, it->var, it->varIndex};
}

bool isAppendable(const JsVar *v) {
  return jsvHasCharacterData(v) && !jsvIsFlatString(v) && !jsvIsNativeString(v) &&
         !jsvIsStringExt(v);
}

// Fill a fresh chain from buf (or with zeros when buf is null), len characters.
JsVar *buildChain(const char *buf, size_t len) {
  JsVar *first = jsvNewWithFlags(JSV_STRING_0);
  if (!first) {
    jsvStoreWarning("Unable to create string as not enough memory");
    return nullptr;
  }
  JsVar *cell = jsvLockAgain(first);
  size_t cap = JSVAR_DATA_STRING_LEN;
  for (;;) {
    size_t n = len < cap ? len : cap;
    if (buf) {
      std::memcpy(jsvCharData(cell), buf, n);
      buf += n;
    }
    jsvSetCharactersInVar(cell, n);
    len -= n;
    if (!len) break;
    JsVar *ext = jsvNewWithFlags(JSV_STRING_EXT_0);
    if (!ext) {
      jsvStoreWarning("Truncating string as not enough memory");
      break;
    }
    cell->lastChild = jsvGetRef(ext);
    jsvUnLock(cell);
    cell = ext;
    cap = JSVAR_DATA_STRING_MAX_LEN;
  }
  jsvUnLock(cell);
  return first;
}

// A string name of len characters from buf, made in its final shape: the first characters in the
// name cell, the rest in extension cells (what reshaping a string into a name gives).
JsVar *buildName(const char *buf, size_t len) {
  size_t own = len < JSVAR_DATA_STRING_NAME_LEN ? len : JSVAR_DATA_STRING_NAME_LEN;
  JsVar *name = jsvNewWithFlags(static_cast<JsVarFlags>(JSV_NAME_STRING_0 + own));
  if (!name) {
    jsvStoreWarning("Unable to create string as not enough memory");
    return nullptr;
  }
  std::memcpy(jsvCharData(name), buf, own);
  buf += own;
  len -= own;
  // Each cell stays locked until the next one is linked to it: an allocation may collect.
  JsVar *cell = name;
  while (len) {
    JsVar *ext = jsvNewWithFlags(JSV_STRING_EXT_0);
    if (!ext) {
      jsvStoreWarning("Truncating string as not enough memory");
      break;
    }
    size_t n = len < JSVAR_DATA_STRING_MAX_LEN ? len : JSVAR_DATA_STRING_MAX_LEN;
    std::memcpy(jsvCharData(ext), buf, n);
    jsvSetCharactersInVar(ext, n);
    buf += n;
    len -= n;
    cell->lastChild = jsvGetRef(ext);
    if (cell != name) jsvUnLock(cell);
    cell = ext;
  }
  if (cell != name) jsvUnLock(cell);
  return name;
}

} // namespace

JsVar *jsvNewFromString(const char *str) { return buildChain(str, std::strlen(str)); }
JsVar *jsvNewFromStringBuf(const char *buf, size_t len) { return buildChain(buf, len); }
JsVar *jsvNewStringOfLength(size_t len) { return buildChain(nullptr, len); }
JsVar *jsvNewFromEmptyString() { return jsvNewWithFlags(JSV_STRING_0); }
JsVar *jsvNewNameFromString(const char *str) { return buildName(str, std::strlen(str)); }

JsVar *jsvNewFromStringVar(JsVar *str, size_t startIdx, size_t maxLength) {
  JsVar *v = jsvNewFromEmptyString();
  if (v) jsvAppendStringVar(v, str, startIdx, maxLength);
  return v;
}

JsVar *jsvVarPrintf(const char *fmt, ...) {
  JsVar *v = jsvNewFromEmptyString();
  if (!v) return nullptr;
  JsvStringIter it(v, 0);
  va_list args;
  va_start(args, fmt);
  vcbprintf(jsvStringIteratorPrintfCallback, it.get(), fmt, args);
  va_end(args);
  return v;
}

JsVar *jsvGetCommonCharacters(JsVar *a, JsVar *b) {
  JsVar *v = jsvNewFromEmptyString();
  if (!v) return nullptr;
  JsvStringIter ia(a, 0), ib(b, 0), out(v, 0);
  for (; ia.has() && ib.has(); ia.next(), ib.next()) {
    char ch = ia.ch();
    if (!ch || ch != ib.ch()) break;
    jsvStringIteratorAppend(out.get(), ch);
  }
  return v;
}

JsVar *jsvStringTrimRight(JsVar *str) {
  JsVar *v = jsvNewFromEmptyString();
  if (!v) return nullptr;
  JsvStringIter in(str, 0), out(v, 0);
  size_t spaces = 0; // spaces seen but not yet written: dropped if a newline or the end follows
  for (; in.has(); in.next()) {
    char ch = in.ch();
    if (ch == ' ') {
      spaces++;
      continue;
    }
    if (ch != '\n')
      for (; spaces; spaces--) jsvStringIteratorAppend(out.get(), ' ');
    spaces = 0;
    jsvStringIteratorAppend(out.get(), ch);
  }
  return v;
}

JsVar *jsvAsFlatString(JsVar *v) {
  if (jsvIsFlatString(v)) return jsvLockAgain(v);
  JsvLocked str(jsvAsString(v));
  if (!str) return nullptr;
  size_t len = jsvGetStringLength(str.get());
  JsVar *flat = jsvNewFlatStringOfLength(len);
  if (!flat) return nullptr;
  char *dst = jsvGetFlatStringPointer(flat); // exactly len bytes: no room for a terminator
  JsvStringIter it(str.get(), 0);
  for (size_t i = 0; i < len && it.has(); i++, it.next()) dst[i] = it.ch();
  return flat;
}

// ---- appending ----------------------------------------------------------------------------------

void jsvAppendStringBuf(JsVar *var, const char *buf, size_t len) {
  if (!isAppendable(var) || !len) return;
  JsvStringIter it = appendEnd(var);
  jsvStringIteratorAppendBuf(it.get(), buf, len);
  rememberAppendEnd(var, it.get());
}

void jsvAppendString(JsVar *var, const char *str) {
  jsvAppendStringBuf(var, str, std::strlen(str));
}
void jsvAppendCharacter(JsVar *var, char ch) { jsvAppendStringBuf(var, &ch, 1); }

void jsvAppendPrintf(JsVar *var, const char *fmt, ...) {
  if (!isAppendable(var)) return;
  JsvStringIter it = appendEnd(var);
  va_list args;
  va_start(args, fmt);
  vcbprintf(jsvStringIteratorPrintfCallback, it.get(), fmt, args);
  va_end(args);
  rememberAppendEnd(var, it.get());
}

void jsvAppendStringVar(JsVar *var, JsVar *str, size_t startIdx, size_t maxLength) {
  if (!isAppendable(var) || !jsvHasCharacterData(str) || !maxLength) return;
  JsvStringIter dst = appendEnd(var);
  // str may be var itself: stop at the length it had before we started appending.
  size_t end = str == var ? dst.get()->varIndex + dst.get()->charsInVar : SIZE_MAX;
  JsvStringIter src(str, static_cast<uint32_t>(startIdx));
  // A cell's worth at a time; the source cell being appended to is only read below `end`.
  for (size_t left = maxLength; left && src.has() && src.index() < end && dst.get()->var;) {
    JsvStringIterator *s = src.get();
    size_t n = std::min<size_t>({s->charsInVar - s->charIdx, end - src.index(), left});
    jsvStringIteratorAppendBuf(dst.get(), s->ptr + s->charIdx, n);
    left -= n;
    s->charIdx += static_cast<uint32_t>(n);
    jsvStringIteratorLoadNextCell(s, true);
  }
  rememberAppendEnd(var, dst.get());
}

void jsvAppendStringVarComplete(JsVar *var, JsVar *str) {
  jsvAppendStringVar(var, str, 0, SIZE_MAX);
}

// ---- reading ------------------------------------------------------------------------------------

size_t jsvGetStringLength(const JsVar *v) {
  if (!jsvHasCharacterData(v)) return 0;
  size_t len = 0;
  for (;;) {
    len += jsvGetCharactersInVar(v);
    if (!v->lastChild || jsvIsFlatString(v) || jsvIsNativeString(v)) return len;
    v = _jsvGetAddressOf(v->lastChild);
  }
}

bool jsvIsEmptyString(const JsVar *v) {
  return !jsvHasCharacterData(v) || jsvGetCharactersInVar(v) == 0;
}

size_t jsvGetStringChars(JsVar *v, size_t startIdx, char *buf, size_t len) {
  JsvStringIter it(v, static_cast<uint32_t>(startIdx));
  size_t n = 0;
  for (; it.has(); it.next()) {
    if (n == len) return len;
    buf[n++] = it.ch();
  }
  if (n < len) buf[n] = 0; // never past the len bytes the caller gave
  return n;
}

void jsvSetString(JsVar *v, const char *buf, size_t len) {
  if (jsvIsNativeString(v)) return; // the store never writes outside the pool
  JsvStringIter it(v, 0);
  for (size_t i = 0; i < len && it.has(); i++, it.next())
    jsvStringIteratorSetChar(it.get(), buf[i]);
}

char jsvGetCharInString(JsVar *v, size_t idx) {
  if (!jsvIsString(v)) return 0;
  // Along the chain without an iterator's locks, stopping where an iterator started at idx
  // would stand (an empty cell reached at offset 0 reads as the end).
  for (;;) {
    size_t n = jsvGetCharactersInVar(v);
    if (idx < n) return jsvGetCharactersPointer(v)[idx];
    if (!idx || !v->lastChild || jsvIsFlatString(v) || jsvIsNativeString(v)) return 0;
    idx -= n;
    v = _jsvGetAddressOf(v->lastChild);
  }
}

int jsvGetStringIndexOf(JsVar *v, char ch) {
  for (JsvStringIter it(v, 0); it.has(); it.next())
    if (it.ch() == ch) return static_cast<int>(it.index());
  return -1;
}

char *jsvGetDataPointer(JsVar *v, size_t *len) {
  if (jsvIsFlatString(v) || jsvIsNativeString(v)) {
    *len = jsvGetCharactersInVar(v);
    return jsvGetCharactersPointer(v);
  }
  if (jsvIsArrayBuffer(v) && v->firstChild) {
    JsVar *backing = _jsvGetAddressOf(v->firstChild);
    size_t backingLen = 0;
    char *data = jsvGetDataPointer(backing, &backingLen);
    if (!data) return nullptr;
    uint16_t offset, length;
    std::memcpy(&offset, jsvCharData(v), 2);
    std::memcpy(&length, jsvCharData(v) + 2, 2);
    // A view reaching past its data gets no pointer: its users fall back to the iterator, which
    // reads 0 there, instead of reading whatever lies beyond.
    size_t size = jsvArrayBufferViewSize(static_cast<uint8_t>(jsvCharData(v)[4]));
    if (size_t{offset} + size_t{length} * (size ? size : 1) > backingLen) return nullptr;
    *len = length;
    return data + offset;
  }
  return nullptr;
}

// ---- comparison ---------------------------------------------------------------------------------

bool jsvIsStringEqualOrStartsWith(JsVar *v, const char *str, bool isStartsWith) {
  if (!jsvHasCharacterData(v)) return false;
  JsvStringIter it(v, 0);
  for (; it.has() && *str && it.ch() == *str; it.next()) str++;
  return (isStartsWith && !*str) || it.ch() == *str;
}

bool jsvIsStringEqualAndUnLock(JsVar *v, const char *str) {
  bool equal = jsvIsStringEqual(v, str);
  jsvUnLock(v);
  return equal;
}

int jsvCompareString(JsVar *a, JsVar *b, size_t startA, size_t startB, bool equalAtEndOfString) {
  JsvStringIter ia(a, static_cast<uint32_t>(startA)), ib(b, static_cast<uint32_t>(startB));
  for (;; ia.next(), ib.next()) {
    int ca = jsvStringIteratorGetCharOrMinusOne(ia.get());
    int cb = jsvStringIteratorGetCharOrMinusOne(ib.get());
    if (ca != cb) return (equalAtEndOfString && (ca < 0 || cb < 0)) ? 0 : ca - cb;
    if (ca < 0) return 0; // both ended together
  }
}

// ---- numeric tests ------------------------------------------------------------------------------

namespace {
bool isNumericWhiteSpace(int ch) { return (ch >= 9 && ch <= 13) || ch == ' ' || ch == 160; }
} // namespace

bool jsvIsStringNumericInt(JsVar *v, bool allowDecimalPoint) {
  JsvStringIter it(v, 0);
  while (isNumericWhiteSpace(jsvStringIteratorGetCharOrMinusOne(it.get()))) it.next();
  int ch = jsvStringIteratorGetCharOrMinusOne(it.get());
  if (ch == '+' || ch == '-') it.next();
  bool ok = it.has();
  bool seenPoint = false;
  for (; ok && it.has(); it.next()) {
    ch = jsvStringIteratorGetCharOrMinusOne(it.get());
    if (ch == '.' && allowDecimalPoint && !seenPoint) seenPoint = true;
    else if (ch < '0' || ch > '9') ok = false;
  }
  return ok;
}

bool jsvIsStringNumericStrict(JsVar *v) {
  JsvStringIter it(v, 0);
  bool ok = it.has();
  bool leadingZero = it.ch() == '0';
  size_t n = 0;
  for (; ok && it.has(); it.next(), n++) {
    char ch = it.ch();
    ok = ch >= '0' && ch <= '9';
  }
  return ok && !(leadingZero && n > 1);
}

// ---- lines and columns --------------------------------------------------------------------------

size_t jsvGetLinesInString(JsVar *v) {
  size_t lines = 1;
  for (JsvStringIter it(v, 0); it.has(); it.next())
    if (it.ch() == '\n') lines++;
  return lines;
}

size_t jsvGetCharsOnLine(JsVar *v, size_t line) {
  size_t currentLine = 1, chars = 0;
  for (JsvStringIter it(v, 0); it.has(); it.next()) {
    if (it.ch() == '\n') {
      if (currentLine == line) break;
      currentLine++;
    } else if (currentLine == line) {
      chars++;
    }
  }
  return chars;
}

void jsvGetLineAndCol(JsVar *v, size_t charIdx, size_t *line, size_t *col) {
  size_t l = 1, c = 1;
  for (JsvStringIter it(v, 0); it.has(); it.next()) {
    if (it.index() == charIdx) break;
    if (it.ch() == '\n') {
      l++;
      c = 1;
    } else {
      c++;
    }
  }
  *line = l;
  *col = c;
}

size_t jsvGetIndexFromLineAndCol(JsVar *v, size_t line, size_t col) {
  size_t l = 1, c = 1;
  for (JsvStringIter it(v, 0); it.has(); it.next()) {
    if ((l == line && c >= col) || l > line) {
      size_t idx = it.index();
      return l > line ? idx - 1 : idx;
    }
    if (it.ch() == '\n') {
      l++;
      c = 1;
    } else {
      c++;
    }
  }
  return jsvGetStringLength(v);
}

// ================================================================================================
// Names, objects and arrays
// ================================================================================================
namespace {

// Integer values are kept inline in the name, which saves a cell per integer property, element
// and variable; every other value gets its cell.
bool isInlineInteger(const JsVar *value) {
  if (!value) return false;
  JsVarFlags t = jsvGetType(value);
  return t == JSV_INTEGER || (t >= JSV_NAME_INT && t <= JSV_NAME_INT_BOOL);
}

bool isStringNameType(JsVarFlags t) {
  return t >= JSV_NAME_STRING_INT_0 && t <= JSV_NAME_STRING_MAX;
}
bool isByRefName(const JsVar *v) {
  return jsvGetType(v) == JSV_NAME_INT || jsvTypeIn(v, JSV_NAME_STRING_0, JSV_NAME_STRING_MAX);
}

void setType(JsVar *v, JsVarFlags type) {
  v->flags = static_cast<JsVarFlags>((v->flags & ~JSV_VARTYPEMASK) | type);
}

// Move characters 4 onward of a plain string (its own and its extensions') into a fresh chain of
// full extension cells, and free the old extensions: a name cell keeps only 4 characters.
void reshapeAsName(JsVar *v) {
  JsVarRef oldExt = v->lastChild;
  size_t len = jsvGetStringLength(v);
  JsvStringIter src(v, JSVAR_DATA_STRING_NAME_LEN);
  // `first` stays locked until the end: the new chain is reachable from nothing else yet, and an
  // allocation may collect garbage.
  JsVar *first = nullptr, *cell = nullptr;
  for (; src.has(); src.next()) {
    if (!cell || jsvGetCharactersInVar(cell) == JSVAR_DATA_STRING_MAX_LEN) {
      JsVar *ext = jsvNewWithFlags(JSV_STRING_EXT_0);
      if (!ext) break; // the name keeps what could be moved
      if (cell) {
        cell->lastChild = jsvGetRef(ext);
        if (cell != first) jsvUnLock(cell);
      } else {
        first = ext;
      }
      cell = ext;
    }
    size_t n = jsvGetCharactersInVar(cell);
    jsvCharData(cell)[n] = src.ch();
    jsvSetCharactersInVar(cell, n + 1);
  }
  src.reset(); // its lock is on a cell of the old chain, freed next
  if (cell != first) jsvUnLock(cell);
  if (oldExt) jsvFreePtr(_jsvGetAddressOf(oldExt)); // frees the whole old extension chain
  forgetAppendEndOf(v);
  size_t own = len < JSVAR_DATA_STRING_NAME_LEN ? len : JSVAR_DATA_STRING_NAME_LEN;
  std::memset(jsvCharData(v) + own, 0, 16 - own); // bytes 4-15 become links again
  v->lastChild = first ? jsvGetRef(first) : 0;
  jsvUnLock(first);
  setType(v, static_cast<JsVarFlags>(JSV_NAME_STRING_0 + own));
}

// The type code of a string name of the same length with or without an inline integer.
JsVarFlags stringNameType(const JsVar *name, bool inlineInt) {
  size_t n = jsvGetCharactersInVar(name);
  return static_cast<JsVarFlags>((inlineInt ? JSV_NAME_STRING_INT_0 : JSV_NAME_STRING_0) + n);
}

int constantSlot(const JsVar *v) {
  JsVarFlags t = v->flags & (JSV_VARTYPEMASK | JSV_NATIVE);
  if (t == JSV_NULL) return 0;
  if (t == JSV_BOOLEAN) return v->varData ? 2 : 1;
  return -1;
}

// Links the shared cell of a null or boolean `value` (in `slot`), or `value` itself, which then
// becomes the shared one; returns the reference linked.
JsVarRef linkSharedConstant(JsVar *value, int slot) {
  JsVarRef r = sharedConstants[slot];
  if (r && r <= jsVarsSize) {
    JsVar *c = _jsvGetAddressOf(r);
    if (c->refs && constantSlot(c) == slot) {
      c->refs++;
      return r;
    }
  }
  r = jsvGetRef(jsvRef(value));
  sharedConstants[slot] = r;
  return r;
}

// Store value in a name that currently holds nothing.
void linkValue(JsVar *name, JsVar *value) {
  if (!value) return;
  JsVarFlags t = jsvGetType(value), nameType = jsvGetType(name);
  if (isInlineInteger(value) && (nameType == JSV_NAME_INT || isStringNameType(nameType))) {
    setType(name,
            nameType == JSV_NAME_INT ? JsVarFlags{JSV_NAME_INT_INT} : stringNameType(name, true));
    name->firstChild = value->varData;
    return;
  }
  if (t == JSV_NULL || t == JSV_BOOLEAN) {
    if (int slot = constantSlot(value); slot >= 0) {
      name->firstChild = linkSharedConstant(value, slot);
      return;
    }
  }
  name->firstChild = jsvGetRef(jsvRef(value));
}

} // namespace

JsVar *jsvMakeIntoVariableName(JsVar *var, JsVar *valueOrZero) {
  if (!var) return nullptr;
  if (jsvIsName(var)) return valueOrZero ? jsvSetValueOfName(var, valueOrZero) : var;
  if (jsvGetType(var) == JSV_INTEGER) setType(var, JSV_NAME_INT);
  else if (jsvIsBasicString(var)) reshapeAsName(var);
  linkValue(var, valueOrZero);
  return var;
}

void jsvMakeFunctionParameter(JsVar *v) {
  if (!v) return;
  if (!jsvIsName(v)) jsvMakeIntoVariableName(v, nullptr);
  v->flags |= JSV_NATIVE;
}

JsVar *jsvSetValueOfName(JsVar *name, JsVar *value) {
  if (!jsvIsName(name) || jsvIsArrayBufferName(name)) return name;
  JsVarFlags t = jsvGetType(name);
  if (jsvIsNameWithValue(name)) {
    setType(name, isStringNameType(t) ? stringNameType(name, false) : JsVarFlags{JSV_NAME_INT});
  } else if (name->firstChild) {
    jsvUnRefRef(name->firstChild);
  }
  name->firstChild = 0;
  linkValue(name, value);
  return name;
}

namespace {

// The value an inline-value name stands for, as a new cell.
JsVar *inlineValue(const JsVar *name) {
  if (jsvIsNameIntBool(name)) return jsvNewFromBool(name->firstChild != 0);
  return jsvNewFromInteger(static_cast<JsVarInt>(name->firstChild));
}

void raiseNotDefined(JsVar *name) {
  jsExceptionHere(JSET_REFERENCEERROR, "%q is not defined", name);
}

// One step of skipping: the direct value of a name (possibly a name itself), locked. *undefinedLink
// is set when a by-reference name has no value.
JsVar *skipStep(JsVar *v, bool *undefinedLink) {
  *undefinedLink = false;
  if (jsvIsArrayBufferName(v)) return jsvArrayBufferGetFromName(v);
  if (jsvIsNameWithValue(v) || jsvIsNameIntBool(v)) return inlineValue(v);
  if (isByRefName(v)) {
    if (!v->firstChild) *undefinedLink = true;
    return jsvLockSafe(v->firstChild);
  }
  return jsvLockAgain(v);
}

bool reportsNotDefined(const JsVar *v) { return !v->refs && !jsvIsNewChild(v); }

} // namespace

JsVar *jsv_detail::skipNameSlow(JsVar *v) {
  if (!jsvIsName(v)) return jsvLockAgain(v);
  bool undefinedLink;
  JsVar *cur = skipStep(v, &undefinedLink);
  if (undefinedLink && reportsNotDefined(v)) raiseNotDefined(v);
  while (jsvIsName(cur)) {
    JsVar *next = skipStep(cur, &undefinedLink);
    jsvUnLock(cur);
    cur = next;
  }
  return cur;
}

JsVar *jsvSkipOneName(JsVar *v) {
  if (!v) return nullptr;
  bool undefinedLink;
  JsVar *next = skipStep(v, &undefinedLink);
  if (undefinedLink && reportsNotDefined(v)) raiseNotDefined(v);
  return next;
}

JsVar *jsvSkipNameAndUnLock(JsVar *v) {
  JsVar *value = jsvSkipName(v);
  jsvUnLock(v);
  return value;
}

JsVar *jsvSkipOneNameAndUnLock(JsVar *v) {
  JsVar *value = jsvSkipOneName(v);
  jsvUnLock(v);
  return value;
}

JsVar *jsvSkipToLastName(JsVar *name) {
  JsVar *cur = jsvLockAgainSafe(name);
  while (cur && isByRefName(cur) && cur->firstChild) {
    JsVar *value = _jsvGetAddressOf(cur->firstChild);
    if (!jsvIsName(value)) break;
    jsvLockAgain(value);
    jsvUnLock(cur);
    cur = value;
  }
  return cur;
}

bool jsvIsVariableDefined(const JsVar *v) {
  return !jsvIsName(v) || jsvIsNameWithValue(v) || jsvIsNameIntBool(v) || v->firstChild != 0;
}

JsVar *jsvCreateNewChild(JsVar *parent, JsVar *index, JsVar *child) {
  JsVar *name = jsvAsName(index);
  if (!name) return nullptr;
  if (child) jsvSetValueOfName(name, child);
  if (!parent) return name; // nothing to remember
  JsVarRef parentRef = jsvGetRef(parent);
  name->nextSibling = jsvRefRef(parentRef);
  name->prevSibling = jsvRefRef(parentRef);
  return name;
}

// ---- internal keys ------------------------------------------------------------------------------

namespace {
bool isStringNameWithText(const JsVar *v) {
  return jsvTypeIn(v, JSV_NAME_STRING_INT_0, JSV_NAME_STRING_MAX) && jsvGetCharactersInVar(v) > 0;
}
} // namespace

bool jsvIsInternalObjectKey(const JsVar *v) {
  if (!isStringNameWithText(v)) return false;
  auto *name = const_cast<JsVar *>(v);
  return jsvCharData(v)[0] == '\xFF' || jsvIsStringEqual(name, "__proto__") ||
         jsvIsStringEqual(name, "constructor");
}

bool jsvIsInternalFunctionKey(const JsVar *v) {
  if (!isStringNameWithText(v)) return false;
  return jsvCharData(v)[0] == '\xFF' || jsvIsFunctionParameter(v);
}

JsvIsInternalChecker jsvGetInternalFunctionCheckerFor(const JsVar *v) {
  if (jsvIsFunction(v)) return jsvIsInternalFunctionKey;
  if (jsvIsObject(v)) return jsvIsInternalObjectKey;
  return nullptr;
}

// ---- child lists --------------------------------------------------------------------------------

namespace {

// Link name (already holding its list ref), whose cell number is ref, after `prev`, or at the
// front when prev is 0.
void linkAfter(JsVar *parent, JsVarRef prev, JsVar *name, JsVarRef ref) {
  JsVarRef next = prev ? _jsvGetAddressOf(prev)->nextSibling : parent->firstChild;
  name->prevSibling = prev;
  name->nextSibling = next;
  if (prev) _jsvGetAddressOf(prev)->nextSibling = ref;
  else parent->firstChild = ref;
  if (next) _jsvGetAddressOf(next)->prevSibling = ref;
  else parent->lastChild = ref;
}

// For an integer key in an array: the last integer-keyed child whose key is <= key, walking back
// from the end over other keys; 0 to insert at the front.
JsVarRef arrayInsertPoint(const JsVar *arr, JsVarInt key) {
  for (JsVarRef r = arr->lastChild; r;) {
    const JsVar *child = _jsvGetAddressOf(r);
    if (jsvIsIntegerKeyName(child) && jsvGetNameIndex(child) <= key) return r;
    r = child->prevSibling;
  }
  return 0;
}

// Pack the first up to 4 characters of a key the way a string name holds them in bytes 0-3.
uint32_t keyPrefixWord(const char *key, size_t len) {
  char bytes[4] = {0, 0, 0, 0};
  for (size_t i = 0; i < 4 && i < len; i++) bytes[i] = key[i];
  uint32_t word;
  std::memcpy(&word, bytes, 4);
  return word;
}

} // namespace

void jsvAddName(JsVar *parent, JsVar *name) {
  if (!jsvHasChildren(parent) || !name) return;
  if (jsvIsRoot(parent)) jsvRootListVersion++;
  jsvRef(name);
  bool indexed = jsvIsArray(parent) && jsvIsIntegerKeyName(name);
  uint32_t index;
  if (jsvIsArray(parent) && jsvGetArrayIndexOfName(name, &index) &&
      index >= jsvGetArrayLengthFull(parent))
    jsvSetArrayLengthFull(parent, index + 1);
  JsVarRef ref = jsvGetRef(name);
  if (!parent->firstChild) {
    name->prevSibling = name->nextSibling = 0;
    parent->firstChild = parent->lastChild = ref;
  } else {
    linkAfter(parent, indexed ? arrayInsertPoint(parent, jsvGetNameIndex(name)) : parent->lastChild,
              name, ref);
  }
  if (jsvIndexAny()) jsvIndexAdded(jsvGetRef(parent), name);
  jsvNoteListChange(parent);
}

bool jsvAddParameter(JsVar *scope, JsVar *formal, JsVar *value) {
  JsVar *param = formal ? jsvCopyNameOnly(formal, false, true)
                        : jsvNewWithFlags(static_cast<JsVarFlags>(JSV_NAME_STRING_0 | JSV_NATIVE));
  if (!param) return false;
  // The copy keeps the formal's parameter mark; an extra argument's empty name is made as a
  // parameter name at once (reshaping an empty string would cost more). A fresh name holds no
  // value yet, and a scope is neither the root nor an array.
  linkValue(param, value);
  jsvRef(param);
  linkAfter(scope, scope->lastChild, param, jsvGetRef(param));
  if (jsvIndexAny()) jsvIndexAdded(jsvGetRef(scope), param);
  jsvNoteListChange(scope);
  jsvUnLock(param);
  return true;
}

JsVar *jsvAddNamedChild(JsVar *parent, JsVar *value, const char *name) {
  if (!jsvHasChildren(parent)) return nullptr;
  JsVar *child = buildName(name, std::strlen(name));
  if (!child) return nullptr;
  jsvMakeIntoVariableName(child, value);
  jsvAddName(parent, child);
  return child;
}

namespace {
inline bool isStringName(const JsVar *v) {
  return jsvTypeIn(v, JSV_NAME_STRING_INT_0, JSV_NAME_STRING_MAX);
}

// A walk along a child list for a string key, resumable: `next` is the child not yet looked at.
struct ChildWalk {
  JsVarRef next;
  unsigned walked;
};

// jsvNameEquals for a string name: its cell and extension cells compared where they lie.
bool stringNameEquals(JsVar *name, const char *key, size_t len) {
  JsVarFlags t = jsvGetType(name);
  size_t at = t >= JSV_NAME_STRING_0 ? t - JSV_NAME_STRING_0 : t - JSV_NAME_STRING_INT_0;
  if (at > len || std::memcmp(jsvCharData(name), key, at) != 0) return false;
  for (JsVarRef r = name->lastChild; r;) {
    JsVar *ext = _jsvGetAddressOf(r);
    JsVarFlags e = jsvGetType(ext);
    if (e < JSV_STRING_EXT_0 || e > JSV_STRING_EXT_MAX) return jsvNameEquals(name, key, len);
    size_t n = e - JSV_STRING_EXT_0;
    if (at + n > len || std::memcmp(jsvCharData(ext), key + at, n) != 0) return false;
    at += n;
    r = ext->lastChild;
  }
  return at == len;
}

// Looks at the children left (Limited: up to `limit` of them); the match, else null.
template <bool Limited>
[[gnu::always_inline]] inline JsVar *walkStringChildren(ChildWalk &w, const char *key, size_t len,
                                                        uint32_t prefix, unsigned limit = 0) {
  JsVarRef r = w.next;
  unsigned walked = w.walked;
  JsVar *found = nullptr;
  if (len <= JSVAR_DATA_STRING_NAME_LEN) {
    // A short key is all in the name cell: its four bytes, its type's length and no extension.
    auto plain = static_cast<JsVarFlags>(JSV_NAME_STRING_0 + len);
    auto withInt = static_cast<JsVarFlags>(JSV_NAME_STRING_INT_0 + len);
    for (; r && (!Limited || walked < limit); walked++) {
      JsVar *child = _jsvGetAddressOf(r);
      if (child->varData == prefix) {
        JsVarFlags t = jsvGetType(child);
        if ((t == plain || t == withInt) &&
            (!child->lastChild || stringNameEquals(child, key, len))) {
          found = child;
          break;
        }
      }
      r = child->nextSibling;
    }
  } else {
    for (; r && (!Limited || walked < limit); walked++) {
      JsVar *child = _jsvGetAddressOf(r);
      if (child->varData == prefix && isStringName(child) && stringNameEquals(child, key, len)) {
        found = child;
        break;
      }
      r = child->nextSibling;
    }
  }
  w.next = r;
  w.walked = walked;
  return found;
}

bool indexAnswers(JsVar *parent, const char *key, size_t len, JsVar **hit) {
  if (!jsvIndexAny()) return false;
  JsVarRef ref = jsvGetRef(parent);
  bool answered = false;
  *hit = jsvIndexHas(ref) ? jsvIndexFindString(ref, key, len, &answered) : nullptr;
  return answered;
}

// The child named by the len characters of key, unlocked; through the index when the container
// has one, else by walking the list (which builds the index when the walk is long). A list that
// is usually short (`shortList`: a function's scope) is walked first, and the index asked only
// once the walk is as long as one that builds it, which spares finding the cell's number.
JsVar *findStringChild(JsVar *parent, const char *key, size_t len, bool shortList = false) {
  JsVar *hit;
  if (!shortList && indexAnswers(parent, key, len, &hit)) return hit;
  uint32_t prefix = keyPrefixWord(key, len);
  ChildWalk w{parent->firstChild, 0};
  if (shortList && jsvIndexAny()) {
    if ((hit = walkStringChildren<true>(w, key, len, prefix, JSV_INDEX_MIN_CHILDREN))) return hit;
    if (!w.next) return nullptr;
    if (indexAnswers(parent, key, len, &hit)) return hit;
  }
  if ((hit = walkStringChildren<false>(w, key, len, prefix))) return hit;
  if (w.walked >= JSV_INDEX_MIN_CHILDREN) jsvIndexBuild(parent);
  return nullptr;
}

// Array elements are kept in index order, so the walk runs from whichever end is nearer and an
// index past the last element is known absent at once.
JsVar *findArrayElementInList(JsVar *arr, JsVarInt index, unsigned *walked) {
  JsVarRef last = arr->lastChild;
  while (last && !jsvIsIntegerKeyName(_jsvGetAddressOf(last))) {
    last = _jsvGetAddressOf(last)->prevSibling;
    ++*walked;
  }
  if (!last || jsvGetNameIndex(_jsvGetAddressOf(last)) < index || index < 0) return nullptr;
  bool fromStart = index <= jsvGetNameIndex(_jsvGetAddressOf(last)) / 2;
  for (JsVarRef r = fromStart ? arr->firstChild : last; r; ++*walked) {
    JsVar *c = _jsvGetAddressOf(r);
    if (jsvIsIntegerKeyName(c)) {
      JsVarInt key = jsvGetNameIndex(c);
      if (key == index) return c;
      if (fromStart ? key > index : key < index) return nullptr;
    }
    r = fromStart ? c->nextSibling : c->prevSibling;
  }
  return nullptr;
}

// A negative key is a plain property, but its name is kept before the elements.
JsVar *findNegativeKey(JsVar *arr, JsVarInt index) {
  for (JsVarRef r = arr->firstChild; r;) {
    JsVar *c = _jsvGetAddressOf(r);
    if (jsvIsIntegerKeyName(c)) {
      if (jsvGetNameIndex(c) == index) return c;
      if (jsvGetNameIndex(c) > index) return nullptr;
    }
    r = c->nextSibling;
  }
  return nullptr;
}

JsVar *findArrayElement(JsVar *arr, JsVarInt index) {
  if (index < 0) return findNegativeKey(arr, index);
  if (jsvIndexAny()) {
    bool answered;
    JsVar *hit = jsvIndexFindInt(jsvGetRef(arr), index, &answered);
    if (answered) return hit;
  }
  unsigned walked = 0;
  JsVar *hit = findArrayElementInList(arr, index, &walked);
  if (walked >= JSV_INDEX_MIN_CHILDREN) jsvIndexBuild(arr);
  return hit;
}

// A string key's characters copied out for the index, when it is short enough to copy.
constexpr size_t INDEX_KEY_MAX = 256;
bool copyShortKey(JsVar *key, char *buf, size_t *len) {
  size_t n = 0;
  bool fits = true;
  jsvForEachStringChunk(key, [&](const char *p, size_t count) {
    if (!fits || n + count > INDEX_KEY_MAX) {
      fits = false;
      return;
    }
    std::memcpy(buf + n, p, count);
    n += count;
  });
  *len = n;
  return fits;
}
} // namespace

JsVar *jsvFindChildFromString(JsVar *parent, const char *name, bool createIfNotFound) {
  if (!jsvHasChildren(parent)) return nullptr;
  JsVar *child = findStringChild(parent, name, std::strlen(name));
  if (child) return jsvLockAgain(child);
  return createIfNotFound ? jsvAddNamedChild(parent, nullptr, name) : nullptr;
}

JsVar *jsvFindChildFromStringLen(JsVar *parent, const char *name, size_t len) {
  if (!jsvHasChildren(parent)) return nullptr;
  JsVar *child = findStringChild(parent, name, len);
  return child ? jsvLockAgain(child) : nullptr;
}

JsVar *jsvFindLocalFromStringLen(JsVar *scope, const char *name, size_t len) {
  if (!jsvHasChildren(scope)) return nullptr;
  JsVar *child = findStringChild(scope, name, len, true);
  return child ? jsvLockAgain(child) : nullptr;
}

JsVar *jsvFindArrayElement(JsVar *arr, JsVarInt index) {
  if (!jsvIsArray(arr)) return nullptr;
  JsVar *child = findArrayElement(arr, index);
  return child ? jsvLockAgain(child) : nullptr;
}

namespace {
bool keysMatch(JsVar *child, JsVar *key) {
  if (child == key) return true;
  if (jsvIsNumeric(child) && jsvIsNumeric(key)) return jsvGetInteger(child) == jsvGetInteger(key);
  if (jsvIsString(child) && jsvIsString(key)) return jsvCompareString(child, key, 0, 0, false) == 0;
  return false;
}
} // namespace

namespace {
// The child for a key value, unlocked: through the index for integer and short string keys, else
// by walking the list.
JsVar *findChildForKey(JsVar *parent, JsVar *key) {
  if (jsvIndexAny()) {
    bool answered = false;
    JsVar *hit = nullptr;
    char buf[INDEX_KEY_MAX];
    size_t len;
    if (jsvIsSimpleInt(key))
      hit = jsvIndexFindInt(jsvGetRef(parent), static_cast<JsVarInt>(key->varData), &answered);
    else if (jsvIsString(key) && copyShortKey(key, buf, &len))
      hit = jsvIndexFindString(jsvGetRef(parent), buf, len, &answered);
    if (answered) return hit;
  }
  // Array indices are kept in ascending order, so a key past the last index (the usual case when
  // an array is filled in order) is known to be missing without walking the whole list.
  bool pastTheEnd = false;
  if (jsvIsArray(parent) && jsvIsSimpleInt(key) && parent->lastChild) {
    JsVar *last = _jsvGetAddressOf(parent->lastChild);
    if (jsvIsIntegerKeyName(last)) {
      JsVarInt lastIndex = jsvGetNameIndex(last), index = static_cast<JsVarInt>(key->varData);
      if (lastIndex == index) return last;
      pastTheEnd = lastIndex < index;
    }
  }
  unsigned walked = 0;
  for (JsVarRef r = pastTheEnd ? 0 : parent->firstChild; r; walked++) {
    JsVar *child = _jsvGetAddressOf(r);
    if (keysMatch(child, key)) return child;
    r = child->nextSibling;
  }
  if (walked >= JSV_INDEX_MIN_CHILDREN) jsvIndexBuild(parent);
  return nullptr;
}
} // namespace

JsVar *jsvFindChildFromVar(JsVar *parent, JsVar *key, bool addIfNotFound) {
  if (!jsvHasChildren(parent) || !key) return nullptr;
  if (JsVar *child = findChildForKey(parent, key)) return jsvLockAgain(child);
  if (!addIfNotFound) return nullptr;
  JsVar *name = key->refs ? jsvCopy(key) : jsvLockAgain(key);
  if (!name) return nullptr;
  jsvMakeIntoVariableName(name, nullptr);
  jsvAddName(parent, name);
  return name;
}

JsVar *jsvSetNamedChild(JsVar *parent, JsVar *value, const char *name) {
  JsVar *child = jsvFindChildFromString(parent, name, true);
  if (child) jsvSetValueOfName(child, value);
  return child;
}

JsVar *jsvObjectGetChild(JsVar *obj, const char *name, JsVarFlags createType) {
  if (!obj) return nullptr;
  JsvLocked childName(jsvFindChildFromString(obj, name, createType != 0));
  JsVar *child = jsvSkipName(childName.get());
  if (!child && createType && childName) {
    child = jsvNewWithFlags(createType);
    jsvSetValueOfName(childName.get(), child);
  }
  return child;
}

JsVar *jsvObjectSetChild(JsVar *obj, const char *name, JsVar *value) {
  jsvUnLock(jsvSetNamedChild(obj, value, name));
  return value;
}

void jsvObjectSetChildAndUnLock(JsVar *obj, const char *name, JsVar *value) {
  jsvUnLock(jsvObjectSetChild(obj, name, value));
}

void jsvRemoveChild(JsVar *parent, JsVar *name) {
  // A new child points at its future parent, not at siblings: it is in no list yet.
  if (!parent || !name || jsvIsNewChild(name)) return;
  JsVarRef ref = jsvGetRef(name);
  bool wasChild = false;
  if (parent->firstChild == ref) {
    parent->firstChild = name->nextSibling;
    wasChild = true;
  }
  if (parent->lastChild == ref) {
    parent->lastChild = name->prevSibling;
    wasChild = true;
  }
  if (name->prevSibling) {
    _jsvGetAddressOf(name->prevSibling)->nextSibling = name->nextSibling;
    wasChild = true;
  }
  if (name->nextSibling) {
    _jsvGetAddressOf(name->nextSibling)->prevSibling = name->prevSibling;
    wasChild = true;
  }
  name->prevSibling = name->nextSibling = 0;
  if (!wasChild) return;
  jsvNameUnlinkVersion++;
  if (jsvIsRoot(parent)) jsvRootListVersion++;
  if (jsvIndexAny()) jsvIndexRemoved(jsvGetRef(parent), name);
  jsvNoteListChange(parent);
  jsvUnRef(name);
}

void jsvRemoveNamedChild(JsVar *parent, const char *name) {
  JsvLocked child(jsvFindChildFromString(parent, name, false));
  if (child) jsvRemoveChild(parent, child.get());
}

void jsvRemoveAllChildren(JsVar *parent) {
  while (jsvHasChildren(parent) && parent->firstChild) {
    JsvLocked child(jsvLock(parent->firstChild));
    jsvRemoveChild(parent, child.get());
  }
}

bool jsvIsChild(const JsVar *parent, const JsVar *name) {
  if (!jsvHasChildren(parent) || !name) return false;
  JsVarRef ref = jsvGetRef(name);
  for (JsVarRef r = parent->firstChild; r; r = _jsvGetAddressOf(r)->nextSibling)
    if (r == ref) return true;
  return false;
}

unsigned jsvGetChildren(const JsVar *parent) {
  if (!jsvHasChildren(parent)) return 0;
  unsigned n = 0;
  for (JsVarRef r = parent->firstChild; r; r = _jsvGetAddressOf(r)->nextSibling) n++;
  return n;
}

JsVar *jsvGetFirstName(JsVar *parent) {
  return jsvHasChildren(parent) ? jsvLockSafe(parent->firstChild) : nullptr;
}

JsVarInt jsvGetLength(const JsVar *v) {
  if (jsvIsArray(v)) return jsvGetArrayLength(v);
  if (jsvIsArrayBuffer(v)) {
    uint16_t length;
    std::memcpy(&length, jsvCharData(v) + 2, 2);
    return length;
  }
  if (jsvIsString(v)) return static_cast<JsVarInt>(jsvGetStringLength(v));
  if (jsvHasChildren(v)) return static_cast<JsVarInt>(jsvGetChildren(v));
  return 1;
}

// ---- arrays -------------------------------------------------------------------------------------

namespace {
void warnArrayOutOfMemory() { jsWarn("Out of memory while appending to array"); }

// A new integer name with key `index` holding value; null (and the warning) when out of cells.
JsVar *newIndexName(JsVarInt index, JsVar *value) {
  JsVar *name = jsvNewFromInteger(index);
  if (!name) {
    warnArrayOutOfMemory();
    return nullptr;
  }
  return jsvMakeIntoVariableName(name, value);
}

// The last child with an integer key, walking back over other keys; null when there is none.
JsVar *lastIndexedChild(const JsVar *arr) {
  for (JsVarRef r = arr->lastChild; r;) {
    JsVar *child = _jsvGetAddressOf(r);
    if (jsvIsIntegerKeyName(child)) return child;
    r = child->prevSibling;
  }
  return nullptr;
}
} // namespace

JsVar *jsvNewArray(JsVar **values, unsigned count) {
  JsVar *arr = jsvNewWithFlags(JSV_ARRAY);
  if (!arr) return nullptr;
  for (unsigned i = 0; i < count; i++) jsvArrayPush(arr, values[i]);
  return arr;
}

uint32_t jsvGetArrayLengthFull(const JsVar *arr) { return jsvIsArray(arr) ? arr->varData : 0; }

JsVarInt jsvGetArrayLength(const JsVar *arr) {
  uint32_t length = jsvGetArrayLengthFull(arr);
  return length > INT32_MAX ? INT32_MAX : static_cast<JsVarInt>(length);
}

void jsvSetArrayLength(JsVar *arr, JsVarInt length) {
  jsvSetArrayLengthFull(arr, length < 0 ? 0 : static_cast<uint32_t>(length));
}

void jsvSetArrayLengthFull(JsVar *arr, uint32_t length) {
  if (jsvIsArray(arr)) arr->varData = length;
}

bool jsvGetArrayIndexOfName(const JsVar *name, uint32_t *index) {
  if (jsvIsIntegerKeyName(name)) {
    JsVarInt key = jsvGetNameIndex(name);
    *index = static_cast<uint32_t>(key);
    return key >= 0;
  }
  // Only string keys past the integer ones can be indices; they start with a digit 2 to 4.
  if (!jsvIsString(name) || jsvGetCharactersInVar(name) == 0) return false;
  char first = jsvCharData(name)[0];
  if (first < '2' || first > '4' || jsvGetStringLength(name) != 10) return false;
  uint64_t n = 0;
  for (JsvStringIter it(const_cast<JsVar *>(name), 0); it.has(); it.next()) {
    char ch = it.ch();
    if (ch < '0' || ch > '9') return false;
    n = n * 10 + static_cast<unsigned>(ch - '0');
  }
  if (n <= INT32_MAX || n >= JSV_ARRAY_LENGTH_MAX) return false;
  *index = static_cast<uint32_t>(n);
  return true;
}

JsVarInt jsvArrayPush(JsVar *arr, JsVar *value) {
  if (!jsvIsArray(arr)) return 0;
  uint32_t index = jsvGetArrayLengthFull(arr);
  if (index == JSV_ARRAY_LENGTH_MAX) {
    jsExceptionHere(JSET_ERROR, "Invalid array length");
    return 0;
  }
  JsvLocked name;
  if (index <= INT32_MAX) {
    name.reset(newIndexName(static_cast<JsVarInt>(index), value));
  } else {
    char key[16];
    std::snprintf(key, sizeof key, "%u", static_cast<unsigned>(index));
    name.reset(jsvNewFromString(key));
    if (name) jsvMakeIntoVariableName(name.get(), value);
  }
  if (!name) return 0;
  jsvAddName(arr, name.get());
  return jsvGetArrayLength(arr);
}

JsVarInt jsvArrayPushAndUnLock(JsVar *arr, JsVar *value) {
  JsVarInt length = jsvArrayPush(arr, value);
  jsvUnLock(value);
  return length;
}

JsVarInt jsvArrayAddToEnd(JsVar *arr, JsVar *value, JsVarInt initialValue) {
  if (!jsvHasChildren(arr)) return 0;
  JsVarInt index = initialValue;
  if (arr->lastChild) index = jsvGetNameIndex(_jsvGetAddressOf(arr->lastChild)) + 1;
  JsvLocked name(newIndexName(index, value));
  if (!name) return 0;
  jsvAddName(arr, name.get());
  return index + 1;
}

void jsvArrayAddUnique(JsVar *arr, JsVar *value) {
  JsvLocked found(jsvGetArrayIndexOf(arr, value, false));
  if (!found) jsvArrayPush(arr, value);
}

JsVar *jsvArrayPop(JsVar *arr) {
  uint32_t length = jsvGetArrayLengthFull(arr);
  if (length == 0) return nullptr;
  JsVar *popped = nullptr;
  if (length - 1 > INT32_MAX) { // a string key
    char key[16];
    std::snprintf(key, sizeof key, "%u", static_cast<unsigned>(length - 1));
    popped = jsvFindChildFromString(arr, key, false);
  } else if (JsVar *last = lastIndexedChild(arr);
             last && jsvGetNameIndex(last) == static_cast<JsVarInt>(length - 1)) {
    popped = jsvLockAgain(last);
  }
  if (popped) jsvRemoveChild(arr, popped);
  jsvSetArrayLengthFull(arr, length - 1);
  return popped;
}

JsVar *jsvArrayPopFirst(JsVar *arr) {
  JsVar *first = jsvGetFirstName(arr);
  if (first) jsvRemoveChild(arr, first);
  return first;
}

void jsvArrayInsertBefore(JsVar *arr, JsVar *beforeName, JsVar *value) {
  if (!beforeName) {
    jsvArrayPush(arr, value);
    return;
  }
  if (!jsvIsArray(arr)) return;
  if (jsvIndexAny()) jsvIndexDrop(jsvGetRef(arr)); // a key sequence it cannot follow
  jsvNoteListChange(arr);
  JsVarRef prev = beforeName->prevSibling;
  JsVarInt index = prev ? jsvGetNameIndex(_jsvGetAddressOf(prev)) + 1 : 0;
  JsvLocked name(newIndexName(index, value));
  if (!name) return;
  jsvRef(name.get());
  JsVarRef ref = jsvGetRef(name.get());
  name->prevSibling = prev;
  if (prev) _jsvGetAddressOf(prev)->nextSibling = ref;
  else arr->firstChild = ref;
  name->nextSibling = jsvGetRef(beforeName);
  beforeName->prevSibling = ref;
}

JsVar *jsvGetArrayItem(JsVar *arr, JsVarInt index) {
  if (!jsvIsArray(arr)) return nullptr;
  JsVar *match = findArrayElement(arr, index);
  return match ? jsvSkipName(match) : nullptr;
}

void jsvGetArrayItems(JsVar *arr, unsigned count, JsVar **out) {
  unsigned i = 0;
  if (jsvHasChildren(arr))
    for (JsVarRef r = arr->firstChild; r && i < count; r = _jsvGetAddressOf(r)->nextSibling)
      out[i++] = jsvSkipName(_jsvGetAddressOf(r));
  for (; i < count; i++) out[i] = nullptr;
}

JsVar *jsvGetArrayIndexOf(JsVar *arr, JsVar *value, bool matchExact) {
  if (!jsvHasChildren(arr)) return nullptr;
  for (JsVarRef r = arr->firstChild; r; r = _jsvGetAddressOf(r)->nextSibling) {
    JsVar *name = _jsvGetAddressOf(r);
    JsvLocked element(jsvSkipName(name));
    bool same = element.get() == value;
    if (same || (!matchExact && jsvMathsOpTypeEqual(element.get(), value)))
      return jsvLockAgain(name);
  }
  return nullptr;
}

JsVar *jsvGetFunctionArgumentLength(JsVar *functionScope) {
  JsVar *args = jsvNewWithFlags(JSV_ARRAY);
  if (!args || !jsvHasChildren(functionScope)) return args;
  for (JsVarRef r = functionScope->firstChild; r; r = _jsvGetAddressOf(r)->nextSibling) {
    JsVar *name = _jsvGetAddressOf(r);
    if (jsvIsFunctionParameter(name)) jsvArrayPushAndUnLock(args, jsvSkipName(name));
  }
  return args;
}

// ---- other --------------------------------------------------------------------------------------

JsVar *jsvFindOrCreateRoot() {
  for (JsVarRef r = 1; r <= jsVarsSize; r++) {
    JsVar *v = _jsvGetAddressOf(r);
    if (jsvIsRoot(v)) return jsvLockAgain(v);
    if (jsvIsFlatString(v)) r += flatStringDataCells(v);
  }
  JsVar *root = jsvNewWithFlags(JSV_ROOT);
  if (root) root->refs = 1; // never freed by unlocking
  return root;
}

JsVar *jsvGetPathTo(JsVar *root, JsVar *element, int maxDepth, JsVar *ignoreParent) {
  if (maxDepth <= 0 || !jsvHasChildren(root)) return nullptr;
  for (JsVarRef r = root->firstChild; r; r = _jsvGetAddressOf(r)->nextSibling) {
    JsVar *name = _jsvGetAddressOf(r);
    JsvLocked value(jsvSkipName(name));
    if (value.get() == element && root != ignoreParent) return jsvAsString(name);
    if (!jsvIsObject(value.get()) && !jsvIsArray(value.get()) && !jsvIsFunction(value.get()))
      continue;
    JsvLocked sub(jsvGetPathTo(value.get(), element, maxDepth - 1, ignoreParent));
    if (!sub) continue;
    JsvLocked key(jsvAsString(name));
    return jsvVarPrintf(jsvIsObject(value.get()) ? "%v.%v" : "%v[%q]", key.get(), sub.get());
  }
  return nullptr;
}

int jsvCompareInteger(JsVar *a, JsVar *b) {
  if (jsvIsInt(a) && jsvIsInt(b)) {
    int64_t d = int64_t{jsvGetInteger(a)} - jsvGetInteger(b);
    return d > INT32_MAX ? INT32_MAX : d < INT32_MIN ? INT32_MIN : static_cast<int>(d);
  }
  if (jsvIsInt(a)) return -1;
  if (jsvIsInt(b)) return 1;
  return 0;
}

// ================================================================================================
// Array buffers
// ================================================================================================
namespace {

// Views nest only as a typed array over an ArrayBuffer over a string; the bound guards a
// damaged pool against a loop.
constexpr int VIEW_NESTING_MAX = 16;

// Above this many bytes a buffer is a flat string (direct memory access), where one can be had.
constexpr uint32_t FLAT_BUFFER_MIN = 37;
constexpr uint32_t ARRAYBUFFER_MAX = 65535;

void setViewFields(JsVar *view, uint32_t byteOffset, uint32_t length, uint8_t type) {
  uint16_t offset16 = static_cast<uint16_t>(byteOffset), length16 = static_cast<uint16_t>(length);
  std::memcpy(jsvCharData(view), &offset16, 2);
  std::memcpy(jsvCharData(view) + 2, &length16, 2);
  jsvCharData(view)[4] = static_cast<char>(type);
}

// A zeroed string of n bytes for a new buffer.
JsVar *newBufferString(uint32_t n) {
  if (n >= FLAT_BUFFER_MIN)
    if (JsVar *flat = jsvNewFlatStringOfLength(n)) return flat;
  return jsvNewStringOfLength(n);
}

} // namespace

JsVar *jsvNewArrayBufferView(JsVar *buffer, JsvArrayBufferViewType type, uint32_t byteOffset,
                             uint32_t length) {
  JsVar *view = jsvNewWithFlags(JSV_ARRAYBUFFER);
  if (!view) return nullptr;
  setViewFields(view, byteOffset, length, type);
  if (buffer) view->firstChild = jsvGetRef(jsvRef(buffer));
  return view;
}

JsVar *jsvNewArrayBufferFromString(JsVar *str, uint32_t length) {
  if (!length) length = static_cast<uint32_t>(jsvGetStringLength(str));
  return jsvNewArrayBufferView(str, ARRAYBUFFERVIEW_PLAIN_ARRAYBUFFER, 0,
                               length > ARRAYBUFFER_MAX ? ARRAYBUFFER_MAX : length);
}

JsVar *jsvNewArrayBufferWithPtr(uint32_t length, char **ptr) {
  *ptr = nullptr;
  if (length > ARRAYBUFFER_MAX) return nullptr;
  JsvLocked flat(jsvNewFlatStringOfLength(length));
  if (!flat) return nullptr;
  JsVar *view = jsvNewArrayBufferView(flat.get(), ARRAYBUFFERVIEW_PLAIN_ARRAYBUFFER, 0, length);
  if (view) *ptr = jsvGetFlatStringPointer(flat.get());
  return view;
}

JsVar *jsvNewTypedArray(JsvArrayBufferViewType type, JsVarInt length) {
  unsigned size = jsvArrayBufferViewSize(type);
  if (!size || length < 0) return nullptr;
  uint64_t bytes = uint64_t{static_cast<uint32_t>(length)} * size;
  if (bytes > ARRAYBUFFER_MAX) {
    jsExceptionHere(JSET_RANGEERROR, "Invalid length for ArrayBuffer\n");
    return nullptr;
  }
  JsvLocked str(newBufferString(static_cast<uint32_t>(bytes)));
  if (!str) return nullptr;
  JsvLocked buffer(jsvNewArrayBufferView(str.get(), ARRAYBUFFERVIEW_PLAIN_ARRAYBUFFER, 0,
                                         static_cast<uint32_t>(bytes)));
  if (!buffer || (type & ARRAYBUFFERVIEW_ARRAYBUFFER)) return buffer.release();
  return jsvNewArrayBufferView(buffer.get(), type, 0, static_cast<uint32_t>(length));
}

JsVar *jsvGetArrayBufferBackingString(JsVar *view, uint32_t *byteOffset) {
  uint32_t offset = 0;
  JsVar *v = view;
  for (int depth = 0; jsvIsArrayBuffer(v) && depth < VIEW_NESTING_MAX; depth++) {
    offset += jsvGetArrayBufferByteOffset(v);
    v = v->firstChild ? _jsvGetAddressOf(v->firstChild) : nullptr;
  }
  if (byteOffset) *byteOffset = offset;
  return jsvIsString(v) ? jsvLockAgain(v) : nullptr;
}

JsVar *jsvNewArrayBufferName(JsVar *view, JsVarInt index) {
  JsVar *name = jsvNewWithFlags(JSV_ARRAYBUFFERNAME);
  if (!name) return nullptr;
  name->varData = static_cast<uint32_t>(index);
  if (view) name->firstChild = jsvGetRef(jsvRef(view));
  return name;
}

JsVar *jsvArrayBufferGetFromName(JsVar *name) {
  if (!jsvIsArrayBufferName(name) || !name->firstChild) return nullptr;
  JsvLocked view(jsvLock(name->firstChild));
  return jsvArrayBufferGet(view.get(), jsvGetNameIndex(name));
}

void jsvArrayBufferSetFromName(JsVar *name, JsVar *value) {
  if (!jsvIsArrayBufferName(name) || !name->firstChild) return;
  JsvLocked view(jsvLock(name->firstChild));
  jsvArrayBufferSet(view.get(), jsvGetNameIndex(name), value);
}
