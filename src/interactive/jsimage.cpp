#include "jsimage.h"

#include <cstring>

#include "jskeys.h"

// The check runs in passes over the image, each relying on the ones before it:
//   1. each cell on its own (type, flags, spare bytes, flat-string extents, native functions);
//   2. the links: child lists, single links (a name's value, a view's backing) and string chains,
//      claiming every listed name and every extension cell for exactly one owner;
//   3. names outside any list, the extension cells no string claimed;
//   4. chains of names and of views that could loop;
//   5. refs against the recount; exactly one root, whose hidden root is an object.
// Every walk is bounded by the cells it claims or colours, so no image can make the check loop.
namespace {

enum Role : uint8_t { ROLE_FREE, ROLE_CELL, ROLE_FLAT_DATA };

constexpr JsVarFlags STRAY_FLAGS = static_cast<JsVarFlags>(~(JSV_VARTYPEMASK | JSV_NATIVE));

struct Checker {
  const JsfImage &image;
  JsfEntryPointCheck knownEntry;
  std::vector<uint8_t> role;    // by ref (index 0 unused)
  std::vector<uint8_t> claimed; // a listed name, or an extension some chain holds
  std::vector<uint32_t> links;  // recounted refs
  JsVarRef root = 0;
  JsfImageFault fault;

  const JsVar &at(JsVarRef ref) const { return image.cell(ref); }
  bool isCell(JsVarRef ref) const { return ref && ref <= image.cells && role[ref] == ROLE_CELL; }
  bool fail(JsVarRef cell, const char *reason) {
    fault = {cell, reason};
    return false;
  }
};

bool isAllZero(const JsVar &v) {
  static const JsVar zero{};
  return std::memcmp(&v, &zero, sizeof v) == 0;
}

// ---- native functions ---------------------------------------------------------------------------
// Each returns why a native function cell cannot be trusted in a new process, or null. A state
// that holds one is refused; a new kind of untrusted native function is one more line here.
using NativeCheck = const char *(*)(const Checker &c, JsVarRef function);

const char *foreignEntry(const Checker &c, JsVarRef function) {
  if (!jsvIsForeignNativeFunction(&c.at(function))) return nullptr;
  return "a function made by Q.nativeCall, whose machine code address means nothing in a new "
         "process";
}

const char *unknownEntry(const Checker &c, JsVarRef function) {
  const JsVar &v = c.at(function);
  if (c.knownEntry(v.varData, jsvGetNativeArgSpec(&v))) return nullptr;
  return "a native function this build does not have";
}

// A native function with a code child runs that child's bytes as machine code.
const char *heldMachineCode(const Checker &c, JsVarRef function) {
  JsVarRef child = c.at(function).firstChild;
  for (JsVarRef steps = 0; child && child <= c.image.cells && steps < c.image.cells; steps++) {
    const JsVar &name = c.at(child);
    JsVarFlags t = jsvGetType(&name);
    bool fourChars = t == JSV_NAME_STRING_0 + 4 || t == JSV_NAME_STRING_INT_0 + 4;
    if (fourChars && !std::memcmp(jsvCharData(&name), JSV_FUNCTION_CODE, 4))
      return "a native function holding machine code";
    child = name.nextSibling;
  }
  return nullptr;
}

constexpr NativeCheck NATIVE_CHECKS[] = {foreignEntry, unknownEntry, heldMachineCode};

// ---- pass 1: each cell on its own ---------------------------------------------------------------

bool viewTypeKnown(uint8_t type) {
  switch (type) {
  case ARRAYBUFFERVIEW_PLAIN_ARRAYBUFFER:
  case ARRAYBUFFERVIEW_UINT8:
  case ARRAYBUFFERVIEW_INT8:
  case ARRAYBUFFERVIEW_UINT8_CLAMPED:
  case ARRAYBUFFERVIEW_UINT16:
  case ARRAYBUFFERVIEW_INT16:
  case ARRAYBUFFERVIEW_UINT32:
  case ARRAYBUFFERVIEW_INT32:
  case ARRAYBUFFERVIEW_FLOAT32:
  case ARRAYBUFFERVIEW_FLOAT64: return true;
  default: return false;
  }
}

// Marks a flat string's data cells, which no walk may treat as cells.
const char *flatStringFault(Checker &c, JsVarRef ref, const JsVar &v) {
  JsVarRef last = ref + static_cast<JsVarRef>(jsvGetFlatStringBlocks(&v));
  bool oneBlock = (ref - 1) / JSVAR_BLOCK_CELLS == (last - 1) / JSVAR_BLOCK_CELLS;
  if (last > c.image.cells || last < ref || !oneBlock)
    return "a flat string running out of its block";
  if (v.lastChild) return "a flat string with an extension chain";
  for (JsVarRef r = ref + 1; r <= last; r++) c.role[r] = ROLE_FLAT_DATA;
  return nullptr;
}

// Property attributes belong to names, extensibility to containers; a read's mark never lasts.
bool attrsFit(const JsVar &v) {
  if (v.attrs & JSV_ATTR_GOT) return false;
  if (jsvIsName(&v) && !jsvIsArrayBufferName(&v)) return !(v.attrs & ~JSV_ATTR_NAME_MASK);
  if (jsvHasChildren(&v)) return !(v.attrs & ~JSV_ATTR_CONTAINER_MASK);
  return false;
}

const char *cellFault(Checker &c, JsVarRef ref, const JsVar &v) {
  JsVarFlags type = jsvGetType(&v);
  if (type == JSV_UNUSED) return isAllZero(v) ? nullptr : "a free cell that is not empty";
  if (v.attrs && !attrsFit(v)) return "a cell with attributes it cannot have";
  if (type > JSV_STRING_EXT_MAX) return "a cell of unknown type";
  if (v.flags & STRAY_FLAGS) return "a cell that is locked or marked";
  if ((v.flags & JSV_NATIVE) && type != JSV_FUNCTION && !jsvIsName(&v))
    return "a native flag on a cell that cannot have one";
  c.role[ref] = ROLE_CELL;
  if (type == JSV_ROOT) {
    if (c.root) return "a second root scope";
    c.root = ref;
  }
  if (type == JSV_NATIVE_STRING) return "a native string, whose address is stale in a new process";
  if (type == JSV_FLAT_STRING) return flatStringFault(c, ref, v);
  if (type == JSV_ARRAY && static_cast<JsVarInt>(v.varData) < 0)
    return "an array of negative length";
  if (type == JSV_ARRAYBUFFER && !viewTypeKnown(static_cast<uint8_t>(jsvCharData(&v)[4])))
    return "a view of unknown type";
  return nullptr;
}

bool checkCells(Checker &c) {
  for (JsVarRef r = 1; r <= c.image.cells; r++) {
    if (c.role[r] == ROLE_FLAT_DATA) continue;
    if (const char *reason = cellFault(c, r, c.at(r))) return c.fail(r, reason);
  }
  if (!c.root) return c.fail(0, "no root scope");
  // Native functions last: their checks read children, which must all be classified by now.
  for (JsVarRef r = 1; r <= c.image.cells; r++) {
    if (!c.isCell(r) || !jsvIsNativeFunction(&c.at(r))) continue;
    for (NativeCheck check : NATIVE_CHECKS)
      if (const char *reason = check(c, r)) return c.fail(r, reason);
  }
  return true;
}

// ---- pass 2: links ------------------------------------------------------------------------------

// A child list: names only, each in one list once, prevSibling the one before, ending at
// lastChild. Claiming each name bounds the walk.
bool checkChildList(Checker &c, JsVarRef parent) {
  const JsVar &p = c.at(parent);
  if (!p.firstChild != !p.lastChild) return c.fail(parent, "a child list with one end missing");
  JsVarRef prev = 0;
  for (JsVarRef child = p.firstChild; child; child = c.at(child).nextSibling) {
    if (!c.isCell(child) || !jsvIsName(&c.at(child)) || jsvIsArrayBufferName(&c.at(child)))
      return c.fail(parent, "a child that is not a name");
    if (c.claimed[child]) return c.fail(child, "a name in two lists, or a list that loops");
    if (c.at(child).prevSibling != prev) return c.fail(child, "a child list whose links disagree");
    c.claimed[child] = 1;
    c.links[child]++;
    prev = child;
  }
  if (prev != p.lastChild)
    return c.fail(parent, "a child list that does not end at its last child");
  return true;
}

// What a single link may point at, by the kind of cell holding it.
const char *singleLinkFault(const Checker &c, const JsVar &from, JsVarRef to) {
  if (!c.isCell(to)) return "a link to a cell that is not in use";
  const JsVar &target = c.at(to);
  if (jsvIsArrayBuffer(&from)) {
    bool backing =
        jsvIsBasicString(&target) || jsvIsFlatString(&target) || jsvIsArrayBuffer(&target);
    return backing ? nullptr : "a view over something that is not a string or a view";
  }
  if (jsvIsArrayBufferName(&from))
    return jsvIsArrayBuffer(&target) ? nullptr : "an element name outside a view";
  return jsvIsStringExt(&target) ? "a name whose value is a string extension" : nullptr;
}

// A string's extension chain: extension cells only, each held by this one string.
bool checkStringChain(Checker &c, JsVarRef head) {
  for (JsVarRef ext = c.at(head).lastChild; ext; ext = c.at(ext).lastChild) {
    if (!c.isCell(ext) || !jsvIsStringExt(&c.at(ext)))
      return c.fail(head, "a string whose extension is not an extension cell");
    if (c.claimed[ext]) return c.fail(ext, "a string extension held twice, or a chain that loops");
    c.claimed[ext] = 1;
  }
  return true;
}

bool checkLinks(Checker &c) {
  for (JsVarRef r = 1; r <= c.image.cells; r++) {
    if (!c.isCell(r)) continue;
    const JsVar &v = c.at(r);
    if (jsvHasChildren(&v) && !checkChildList(c, r)) return false;
    if (jsvHasSingleChild(&v) && v.firstChild) {
      if (const char *reason = singleLinkFault(c, v, v.firstChild)) return c.fail(r, reason);
      c.links[v.firstChild]++;
    }
    if (jsvHasCharacterData(&v) && !jsvIsStringExt(&v) && !checkStringChain(c, r)) return false;
  }
  return true;
}

// ---- pass 3: what no list or chain claimed ------------------------------------------------------

// A name outside every list has no siblings, or is a new child: both links name the container it
// is about to join, which counts two refs for them.
bool checkUnclaimed(Checker &c) {
  for (JsVarRef r = 1; r <= c.image.cells; r++) {
    if (!c.isCell(r) || c.claimed[r]) continue;
    const JsVar &v = c.at(r);
    if (jsvIsStringExt(&v)) return c.fail(r, "a string extension outside any string");
    if (!jsvIsName(&v) || (!v.nextSibling && !v.prevSibling)) continue;
    if (v.nextSibling != v.prevSibling) return c.fail(r, "a name with siblings outside any list");
    if (!c.isCell(v.nextSibling) || !jsvHasChildren(&c.at(v.nextSibling)))
      return c.fail(r, "a new name whose parent is not a container");
    c.links[v.nextSibling] += 2;
  }
  return true;
}

// ---- pass 4: chains that could loop -------------------------------------------------------------

// Names whose value is a name, views over views: each cell has at most one such successor, so a
// walk that colours what it passes finds any loop in time proportional to the image.
template <typename Next> bool acyclic(Checker &c, Next next, const char *reason) {
  enum : uint8_t { NEW, ON_PATH, DONE };
  std::vector<uint8_t> colour(c.image.cells + 1, NEW);
  for (JsVarRef start = 1; start <= c.image.cells; start++) {
    JsVarRef r = start;
    while (r && colour[r] == NEW) {
      colour[r] = ON_PATH;
      r = next(r);
    }
    if (r && colour[r] == ON_PATH) return c.fail(r, reason);
    for (JsVarRef p = start; p && colour[p] == ON_PATH; p = next(p)) colour[p] = DONE;
  }
  return true;
}

bool checkChains(Checker &c) {
  auto nameToName = [&](JsVarRef r) -> JsVarRef {
    if (!c.isCell(r)) return 0;
    const JsVar &v = c.at(r);
    bool byRef =
        jsvGetType(&v) == JSV_NAME_INT || jsvTypeIn(&v, JSV_NAME_STRING_0, JSV_NAME_STRING_MAX);
    return byRef && v.firstChild && jsvIsName(&c.at(v.firstChild)) ? v.firstChild : 0;
  };
  auto viewToView = [&](JsVarRef r) -> JsVarRef {
    if (!c.isCell(r)) return 0;
    const JsVar &v = c.at(r);
    return jsvIsArrayBuffer(&v) && v.firstChild && jsvIsArrayBuffer(&c.at(v.firstChild))
               ? v.firstChild
               : 0;
  };
  return acyclic(c, nameToName, "names whose values lead round in a loop") &&
         acyclic(c, viewToView, "views over views that lead round in a loop");
}

// ---- pass 5: refs and the root ------------------------------------------------------------------

// The root also holds one ref on itself, so that unlocking it never frees it.
bool checkRefs(Checker &c) {
  for (JsVarRef r = 1; r <= c.image.cells; r++) {
    if (!c.isCell(r) || jsvIsStringExt(&c.at(r))) continue;
    uint32_t expected = c.links[r] + (r == c.root ? 1 : 0);
    if (c.at(r).refs != expected)
      return c.fail(r, "a reference count that does not match its links");
  }
  return true;
}

// The interpreter takes the root's hidden child for an object and keeps its own state there.
bool checkRoot(Checker &c) {
  for (JsVarRef child = c.at(c.root).firstChild; child; child = c.at(child).nextSibling) {
    const JsVar &name = c.at(child);
    JsVarFlags t = jsvGetType(&name);
    bool oneChar = t == JSV_NAME_STRING_0 + 1 || t == JSV_NAME_STRING_INT_0 + 1;
    if (!oneChar || name.lastChild || jsvCharData(&name)[0] != JSV_HIDDEN_ROOT_NAME[0]) continue;
    if (t != JSV_NAME_STRING_0 + 1 || !name.firstChild ||
        jsvGetType(&c.at(name.firstChild)) != JSV_OBJECT)
      return c.fail(child, "a hidden root that is not an object");
  }
  return true;
}

} // namespace

JsfImageFault jsfCheckImage(const JsfImage &image, JsfEntryPointCheck knownEntry) {
  Checker c{image, knownEntry, {}, {}, {}, 0, {}};
  c.role.assign(image.cells + 1, ROLE_FREE);
  c.claimed.assign(image.cells + 1, 0);
  c.links.assign(image.cells + 1, 0);
  bool sound = checkCells(c) && checkLinks(c) && checkUnclaimed(c) && checkChains(c) &&
               checkRefs(c) && checkRoot(c);
  return sound ? JsfImageFault{} : c.fault;
}
