// Lookup indexes of large child lists (see jsvindex.h). Integer keys 0..n of a dense run sit in a
// plain vector of name refs; string keys and far-off integer keys in an open-addressing table of
// (name ref, hash). Every answer is checked against the name cell it gives, so an index that has
// gone stale through a change nobody reported is dropped rather than believed.
#include "jsvindex.h"

#include <cstdlib>
#include <cstring>
#include <unordered_map>
#include <vector>

bool JsvCellBits::set(JsVarRef ref, bool on) {
  size_t w = (ref - 1) >> 6;
  if (w >= count) {
    if (!on) return true;
    size_t grown = count ? count : 64;
    while (grown <= w) grown *= 2;
    auto *table = static_cast<uint64_t *>(std::realloc(words, grown * sizeof(uint64_t)));
    if (!table) return false;
    std::memset(table + count, 0, (grown - count) * sizeof(uint64_t));
    words = table;
    count = grown;
  }
  uint64_t mask = uint64_t{1} << ((ref - 1) & 63);
  if (on) words[w] |= mask;
  else words[w] &= ~mask;
  return true;
}

void JsvCellBits::clear() {
  if (words) std::memset(words, 0, count * sizeof(uint64_t));
}

namespace jsvindex_detail {
JsvCellBits bits;
size_t live = 0;
} // namespace jsvindex_detail

using namespace jsvindex_detail;

namespace {

constexpr JsVarRef TOMBSTONE = ~JsVarRef{0};

struct Slot {
  JsVarRef ref; // 0 empty, TOMBSTONE removed
  uint32_t hash;
};

struct ChildIndex {
  std::vector<JsVarRef> elements; // integer key i -> name ref, 0 for a hole
  std::vector<Slot> slots;        // power-of-two size, at most 3/4 full with tombstones
  uint32_t used = 0, tombs = 0;
  uint32_t sparseInts = 0; // integer keys kept in `slots` instead of `elements`
};

std::unordered_map<JsVarRef, ChildIndex> &indexes() {
  static std::unordered_map<JsVarRef, ChildIndex> table;
  return table;
}

uint32_t intHash(JsVarInt key) {
  uint32_t h = static_cast<uint32_t>(key) * 2654435761u;
  return h ^ (h >> 15) ^ 0x9E3779B9u;
}

uint32_t nameHash(JsVar *name) {
  if (jsvIsIntegerKeyName(name)) return intHash(jsvGetNameIndex(name));
  uint32_t h = 2166136261u;
  jsvForEachStringChunk(name, [&h](const char *p, size_t n) {
    for (size_t i = 0; i < n; i++) h = (h ^ static_cast<unsigned char>(p[i])) * 16777619u;
  });
  return h;
}

// Integer keys up to this far past the dense run still extend it (holes cost 4 bytes each).
bool fitsElements(const ChildIndex &ix, JsVarInt key) {
  return key >= 0 && static_cast<size_t>(key) < ix.elements.size() * 2 + 64;
}

void slotsInsert(ChildIndex &ix, JsVarRef ref, uint32_t hash);

void slotsResize(ChildIndex &ix, size_t size) {
  std::vector<Slot> old;
  old.swap(ix.slots);
  ix.slots.assign(size, Slot{0, 0});
  ix.used = ix.tombs = 0;
  for (const Slot &s : old)
    if (s.ref && s.ref != TOMBSTONE) slotsInsert(ix, s.ref, s.hash);
}

void slotsInsert(ChildIndex &ix, JsVarRef ref, uint32_t hash) {
  if ((ix.used + ix.tombs + 1) * 4 > ix.slots.size() * 3) {
    size_t size = ix.slots.empty() ? 16 : ix.slots.size();
    while ((ix.used + 1) * 2 > size) size *= 2;
    slotsResize(ix, size);
  }
  size_t mask = ix.slots.size() - 1;
  for (size_t i = hash & mask;; i = (i + 1) & mask) {
    Slot &s = ix.slots[i];
    if (s.ref == 0 || s.ref == TOMBSTONE) {
      if (s.ref == TOMBSTONE) ix.tombs--;
      s = Slot{ref, hash};
      ix.used++;
      return;
    }
  }
}

bool slotsErase(ChildIndex &ix, JsVarRef ref, uint32_t hash) {
  if (ix.slots.empty()) return false;
  size_t mask = ix.slots.size() - 1;
  for (size_t i = hash & mask;; i = (i + 1) & mask) {
    Slot &s = ix.slots[i];
    if (s.ref == 0) return false;
    if (s.ref == ref) {
      s.ref = TOMBSTONE;
      ix.used--;
      ix.tombs++;
      return true;
    }
  }
}

template <typename Match> JsVar *slotsFind(const ChildIndex &ix, uint32_t hash, Match match) {
  if (ix.slots.empty()) return nullptr;
  size_t mask = ix.slots.size() - 1;
  for (size_t i = hash & mask;; i = (i + 1) & mask) {
    const Slot &s = ix.slots[i];
    if (s.ref == 0) return nullptr;
    if (s.ref != TOMBSTONE && s.hash == hash) {
      JsVar *name = _jsvGetAddressOf(s.ref);
      if (match(name)) return name;
    }
  }
}

void add(ChildIndex &ix, JsVar *name) {
  JsVarRef ref = jsvGetRef(name);
  if (jsvIsIntegerKeyName(name)) {
    JsVarInt key = jsvGetNameIndex(name);
    if (fitsElements(ix, key)) {
      if (static_cast<size_t>(key) >= ix.elements.size()) ix.elements.resize(key + 1, 0);
      ix.elements[key] = ref;
      return;
    }
    ix.sparseInts++;
  }
  slotsInsert(ix, ref, nameHash(name));
}

// The last index found: the same container (the root, above all) is asked again and again.
// Entries of the map stay where they are until erased, and every erase forgets it.
JsVarRef lastParent = 0;
ChildIndex *lastIndex = nullptr;

ChildIndex *find(JsVarRef parent) {
  if (!jsvIndexHas(parent)) return nullptr;
  if (parent == lastParent) return lastIndex;
  auto it = indexes().find(parent);
  if (it == indexes().end()) return nullptr;
  lastParent = parent;
  lastIndex = &it->second;
  return lastIndex;
}

void forgetLastIndex() {
  lastParent = 0;
  lastIndex = nullptr;
}

} // namespace

uint32_t jsvKeyHash(const char *key, size_t len) {
  uint32_t h = 2166136261u;
  for (size_t i = 0; i < len; i++) h = (h ^ static_cast<unsigned char>(key[i])) * 16777619u;
  return h;
}

bool jsvNameEquals(JsVar *v, const char *key, size_t len) {
  // A name of up to four characters is whole in its cell: its type gives the count.
  JsVarFlags t = jsvGetType(v);
  bool shortName = (t >= JSV_NAME_STRING_0 && t <= JSV_NAME_STRING_MAX) ||
                   (t >= JSV_NAME_STRING_INT_0 && t <= JSV_NAME_STRING_INT_MAX);
  if (shortName && !v->lastChild) {
    size_t n = t >= JSV_NAME_STRING_0 ? t - JSV_NAME_STRING_0 : t - JSV_NAME_STRING_INT_0;
    if (n != len) return false;
    const char *chars = jsvCharData(v);
    for (size_t i = 0; i < n; i++)
      if (chars[i] != key[i]) return false;
    return true;
  }
  bool equal = true;
  size_t at = 0;
  jsvForEachStringChunk(v, [&](const char *p, size_t n) {
    if (!equal) return;
    if (at + n > len || std::memcmp(p, key + at, n) != 0) equal = false;
    at += n;
  });
  return equal && at == len;
}

void jsvIndexBuild(JsVar *parent) {
  JsVarRef ref = jsvGetRef(parent);
  ChildIndex &ix = indexes()[ref];
  ix = ChildIndex{};
  for (JsVarRef r = parent->firstChild; r; r = _jsvGetAddressOf(r)->nextSibling)
    add(ix, _jsvGetAddressOf(r));
  if (!bits.set(ref, true)) { // no memory for the bit: no index
    forgetLastIndex();
    indexes().erase(ref);
  }
  live = indexes().size();
}

JsVar *jsvIndexFindString(JsVarRef parent, const char *key, size_t len, bool *found) {
  ChildIndex *ix = find(parent);
  *found = ix != nullptr;
  if (!ix) return nullptr;
  return slotsFind(*ix, jsvKeyHash(key, len), [key, len](JsVar *name) {
    return jsvTypeIn(name, JSV_NAME_STRING_INT_0, JSV_NAME_STRING_MAX) &&
           jsvNameEquals(name, key, len);
  });
}

JsVar *jsvIndexFindInt(JsVarRef parent, JsVarInt key, bool *found) {
  ChildIndex *ix = find(parent);
  *found = ix != nullptr;
  if (!ix) return nullptr;
  if (key >= 0 && static_cast<size_t>(key) < ix->elements.size()) {
    JsVarRef r = ix->elements[key];
    if (r) {
      JsVar *name = _jsvGetAddressOf(r);
      if (jsvIsIntegerKeyName(name) && jsvGetNameIndex(name) == key) return name;
      jsvIndexDrop(parent); // a key changed behind our back: the list decides
      *found = false;
      return nullptr;
    }
  }
  if (!ix->sparseInts) return nullptr;
  return slotsFind(*ix, intHash(key), [key](JsVar *name) {
    return jsvIsIntegerKeyName(name) && jsvGetNameIndex(name) == key;
  });
}

void jsvIndexAdded(JsVarRef parent, JsVar *name) {
  if (ChildIndex *ix = find(parent)) add(*ix, name);
}

void jsvIndexRemoved(JsVarRef parent, JsVar *name) {
  ChildIndex *ix = find(parent);
  if (!ix) return;
  JsVarRef ref = jsvGetRef(name);
  if (jsvIsIntegerKeyName(name)) {
    JsVarInt key = jsvGetNameIndex(name);
    if (key >= 0 && static_cast<size_t>(key) < ix->elements.size() && ix->elements[key] == ref) {
      ix->elements[key] = 0;
      while (!ix->elements.empty() && !ix->elements.back()) ix->elements.pop_back();
      return;
    }
    if (slotsErase(*ix, ref, nameHash(name))) ix->sparseInts--;
    else jsvIndexDrop(parent); // not where we put it: the key was changed in place
    return;
  }
  if (!slotsErase(*ix, ref, nameHash(name))) jsvIndexDrop(parent);
}

void jsvIndexDrop(JsVarRef parent) {
  if (!jsvIndexHas(parent)) return;
  forgetLastIndex();
  indexes().erase(parent);
  bits.set(parent, false);
  live = indexes().size();
}

void jsvIndexDropAll() {
  if (indexes().empty()) return;
  forgetLastIndex();
  indexes().clear();
  bits.clear();
  live = 0;
}
