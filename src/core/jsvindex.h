// Lookup indexes of large child lists, kept outside the pool: for a container (object, array,
// function, root) whose list is long, a table from key to name cell, built from the list when a
// lookup first walks far and kept current by the list functions of jsvar. The list stays the only
// truth: an index is dropped on any change it does not follow (and on pool reset, load and free),
// never saved, and rebuilt from the list the next time it is wanted. Holds no locks; the cells it
// names are the ones in the list, alive as long as they are linked.
#pragma once

#include <cstddef>
#include <cstdint>

#include "jsvar.h"

// A list walk that passes this many children builds the container's index.
constexpr unsigned JSV_INDEX_MIN_CHILDREN = 24;

// One bit per cell, outside the pool, growing as cells are marked: which cells have data kept
// for them elsewhere (an index, a token stream).
struct JsvCellBits {
  uint64_t *words = nullptr;
  size_t count = 0;
  bool has(JsVarRef ref) const {
    size_t w = (ref - 1) >> 6;
    return w < count && (words[w] >> ((ref - 1) & 63) & 1);
  }
  bool set(JsVarRef ref, bool on); // false when the bit could not be had
  void clear();
};

namespace jsvindex_detail {
extern JsvCellBits bits; // the cell has an index
extern size_t live;      // indexes in existence
} // namespace jsvindex_detail

inline bool jsvIndexAny() { return jsvindex_detail::live != 0; }
inline bool jsvIndexHas(JsVarRef parent) { return jsvindex_detail::bits.has(parent); }

// Build (or rebuild) the index of `parent` from its list.
void jsvIndexBuild(JsVar *parent);
// Lookups: the name cell (not locked) or null when no child has the key. `found` says whether the
// index could answer; when false the caller walks the list.
JsVar *jsvIndexFindString(JsVarRef parent, const char *key, size_t len, bool *found);
JsVar *jsvIndexFindInt(JsVarRef parent, JsVarInt key, bool *found);

// The list functions report their changes.
void jsvIndexAdded(JsVarRef parent, JsVar *name);
void jsvIndexRemoved(JsVarRef parent, JsVar *name);
void jsvIndexDrop(JsVarRef parent);
void jsvIndexDropAll();

// Characters of a string cell without iterators or locks: calls chunk(ptr, n) for each run of
// characters in order (chain cells, or the one run of a flat or native string).
template <typename Chunk> void jsvForEachStringChunk(JsVar *v, Chunk chunk) {
  if (jsvIsFlatString(v) || jsvIsNativeString(v)) {
    chunk(jsvGetCharactersPointer(v), jsvGetCharactersInVar(v));
    return;
  }
  for (;;) {
    chunk(jsvCharData(v), jsvGetCharactersInVar(v));
    if (!v->lastChild) return;
    v = _jsvGetAddressOf(v->lastChild);
  }
}

// Whether the string name (or string) `v` holds exactly the len characters of key.
bool jsvNameEquals(JsVar *v, const char *key, size_t len);
// The key hash used by the indexes (and by the token cache for identifiers).
uint32_t jsvKeyHash(const char *key, size_t len);
