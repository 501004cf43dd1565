// Array built-ins. Elements are walked forwards through the child list (or the generic iterator
// for other iterables) holding a lock on the current name, so a callback that changes the array
// can end a walk early but never leaves it on a freed cell. Lock contract as in jswrap_array.h.
#include "jswrap_array.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "jsparse.h"
#include "jsutils.h"
#include "jsvarconv.h"
#include "jsvariterator.h"
#include "jsvindex.h"
#include "jswrap_object.h"
#include "jswrap_string.h"
#include "jswrapper.h"

namespace {

bool running() { return jspShouldExecute(); }

[[nodiscard]] JsVar *callFunction(JsVar *func, JsVar *thisArg, int argCount, JsVar **args) {
  return jspCallFunction(func, thisArg, argCount, args);
}

// A name's value; undefined for a name without one (a name taken out of its list has no refs
// left, and skipping it would report it as an undefined variable).
[[nodiscard]] JsVar *nameValue(JsVar *name) {
  return jsvIsVariableDefined(name) ? jsvSkipName(name) : nullptr;
}

// ToInteger of a number-like argument: NaN gives 0, the rest truncated and held in 64 bits.
int64_t integerOf(JsVar *v) {
  double d = jsvGetFloat(v);
  if (std::isnan(d)) return 0;
  if (d > 4e18) return INT64_C(4000000000000000000);
  if (d < -4e18) return -INT64_C(4000000000000000000);
  return static_cast<int64_t>(d);
}

// A relative position: negative ones count from the end (at least 0); at most len.
JsVarInt clampPosition(int64_t pos, JsVarInt len) {
  if (pos < 0) pos += len;
  if (pos < 0) return 0;
  return pos > len ? len : static_cast<JsVarInt>(pos);
}

// A new element with key `key` holding value, placed by key (at the end when keys ascend).
void addElement(JsVar *arr, JsVarInt key, JsVar *value) {
  JsvLocked name(jsvNewFromInteger(key));
  if (!name) return;
  jsvMakeIntoVariableName(name.get(), value);
  jsvAddName(arr, name.get());
}

// A new element with key `key` just before `before` (at its key's place when there is none).
void insertElement(JsVar *arr, JsVar *before, JsVarInt key, JsVar *value) {
  if (!before) {
    addElement(arr, key, value);
    return;
  }
  JsVarRef prev = before->prevSibling;
  jsvArrayInsertBefore(arr, before, value);
  if (before->prevSibling == prev) return; // no cell for it
  JsvLocked inserted(jsvLock(before->prevSibling));
  jsvSetInteger(inserted.get(), key);
}

// An array's elements are its names with an index 0 or above: a negative key is a plain property.
bool isIndexName(const JsVar *name) {
  return jsvIsIntegerKeyName(name) && jsvGetNameIndex(name) >= 0;
}

// The nearest integer-keyed name from `name` on, in either direction (name itself included).
[[nodiscard]] JsVar *indexNameFrom(JsVarRef ref, bool forwards) {
  while (ref) {
    JsVar *name = _jsvGetAddressOf(ref);
    if (isIndexName(name)) return jsvLockAgain(name);
    ref = forwards ? name->nextSibling : name->prevSibling;
  }
  return nullptr;
}

// ---- elements in index order --------------------------------------------------------------------
// The generic methods see the elements of an array, or of an array-like object below ToUint32 of
// its "length", in ascending index order. An array's integer keys stand in its list in that
// order; indices above 2^31 - 1 are string keys kept in the order they were written, and an
// object keeps its keys as added, so those are gathered and sorted first. Only stored elements
// are visited: a sparse array of length 2^32 - 1 costs what it holds, not 2^32 steps.

uint32_t toUint32(double d) {
  if (!std::isfinite(d)) return 0;
  double m = std::fmod(std::trunc(d), 4294967296.0);
  return static_cast<uint32_t>(m < 0 ? m + 4294967296.0 : m);
}

// The length the generic methods use: an array's own, ToUint32 of an object's "length", and
// the element count of strings and typed arrays.
int64_t genericLength(JsVar *v) {
  if (jsvIsArray(v)) return jsvGetArrayLengthFull(v);
  if (jsvIsObject(v)) {
    JsvLocked length(jspGetNamedField(v, "length", false));
    return toUint32(jsvGetFloat(length.get()));
  }
  return jsvIsIterable(v) ? jsvGetLength(v) : 0;
}

// Whether elements of this value are walked by Elements (else by the generic iterator).
bool hasIndexedChildren(JsVar *v) { return jsvIsArray(v) || jsvIsObject(v); }

// A name of an index that the generic iterator and the integer-key walks do not see.
bool isLongIndexName(JsVar *parent, JsVar *name, uint32_t *index) {
  if (jsvIsArray(parent) && jsvIsIntegerKeyName(name)) return false;
  return jsvGetArrayIndexOfName(name, index);
}

struct IndexedName {
  uint32_t index;
  JsvLocked name;
};

// An array's long indices, or an object's indices below `length`, sorted.
std::vector<IndexedName> gatherIndices(JsVar *collection, int64_t length) {
  std::vector<IndexedName> out;
  for (JsVarRef r = collection->firstChild; r; r = _jsvGetAddressOf(r)->nextSibling) {
    JsVar *name = _jsvGetAddressOf(r);
    uint32_t index;
    if (isLongIndexName(collection, name, &index) && index < length)
      out.push_back({index, JsvLocked(jsvLockAgain(name))});
  }
  std::sort(out.begin(), out.end(),
            [](const IndexedName &a, const IndexedName &b) { return a.index < b.index; });
  return out;
}

// Every element of an array or object in ascending order, gathered (for walks backwards).
std::vector<IndexedName> gatherAll(JsVar *collection) {
  std::vector<IndexedName> out;
  if (jsvIsArray(collection))
    for (JsvLocked n(indexNameFrom(collection->firstChild, true)); n;
         n.reset(indexNameFrom(n->nextSibling, true)))
      out.push_back({static_cast<uint32_t>(jsvGetNameIndex(n.get())), JsvLocked(n.lockAgain())});
  std::vector<IndexedName> more = gatherIndices(collection, genericLength(collection));
  for (IndexedName &e : more) out.push_back(std::move(e));
  return out;
}

class Elements {
public:
  explicit Elements(JsVar *collection)
      : collection_(collection), length_(genericLength(collection)) {
    if (jsvIsArray(collection)) {
      current_.reset(indexNameFrom(collection->firstChild, true));
      if (!current_) endOfList();
    } else if (jsvIsObject(collection)) {
      listWalk_ = false;
      sorted_ = gatherIndices(collection, length_);
    } else {
      listWalk_ = false;
    }
  }
  int64_t length() const { return length_; }
  bool has() const { return listWalk_ ? static_cast<bool>(current_) : pos_ < sorted_.size(); }
  JsVar *name() const { return listWalk_ ? current_.get() : sorted_[pos_].name.get(); }
  uint32_t index() const {
    return listWalk_ ? static_cast<uint32_t>(jsvGetNameIndex(current_.get())) : sorted_[pos_].index;
  }
  [[nodiscard]] JsVar *value() const { return nameValue(name()); }
  void next() {
    if (!listWalk_) {
      pos_++;
      return;
    }
    current_.reset(indexNameFrom(current_->nextSibling, true));
    if (!current_) endOfList();
  }

private:
  // Past the integer keys: an array longer than 2^31 may hold string-keyed indices.
  void endOfList() {
    listWalk_ = false;
    if (length_ > int64_t{INT32_MAX} + 1) sorted_ = gatherIndices(collection_, length_);
  }

  JsVar *collection_;
  int64_t length_;
  bool listWalk_ = true;
  JsvLocked current_;
  std::vector<IndexedName> sorted_;
  size_t pos_ = 0;
};

// Where a search from fromIndex starts (counted from the end when negative), at most len.
int64_t searchStart(JsVar *fromIndex, int64_t len) {
  int64_t from = fromIndex ? integerOf(fromIndex) : 0;
  if (from < 0) from += len;
  return from < 0 ? 0 : from > len ? len : from;
}

bool sameValue(JsVar *element, JsVar *value) {
  return element == value || jsvMathsOpTypeEqual(element, value);
}

// Sets element `index` of a new array (a string key above 2^31 - 1), keeping keys ascending.
void putElement(JsVar *arr, int64_t index, JsVar *value) {
  if (index <= INT32_MAX) {
    addElement(arr, static_cast<JsVarInt>(index), value);
    return;
  }
  char text[24];
  snprintf(text, sizeof text, "%lld", static_cast<long long>(index));
  JsvLocked name(jsvNewFromString(text));
  if (!name) return;
  jsvMakeIntoVariableName(name.get(), value);
  jsvAddName(arr, name.get());
}

[[nodiscard]] JsVar *newIndex(int64_t index) { return jsvNewFromLongInteger(index); }

// ---- callback methods ---------------------------------------------------------------------------

bool checkIterable(JsVar *parent, const char *method) {
  if (jsvIsIterable(parent)) return true;
  jsExceptionHere(JSET_TYPEERROR, "Array.%s can only be called on something iterable", method);
  return false;
}

bool checkCallback(JsVar *callback, const char *method) {
  if (jsvIsFunction(callback)) return true;
  jsExceptionHere(JSET_TYPEERROR, "Array.%s's first argument should be a function", method);
  return false;
}

bool checkCallbackCall(JsVar *parent, JsVar *callback, JsVar *thisArg, const char *method) {
  if (!checkIterable(parent, method) || !checkCallback(callback, method)) return false;
  if (!thisArg || jsvHasChildren(thisArg)) return true;
  jsExceptionHere(JSET_ERROR, "Array.%s's second argument should be undefined, or an object",
                  method);
  return false;
}

enum class Each { ForEach, Map, Filter, Some, Every };

// Calls callback(value, index, parent) for each element in index order. For some and every the
// result is whether the walk stopped early.
class EachCall {
public:
  EachCall(JsVar *parent, JsVar *callback, JsVar *thisArg, Each kind)
      : parent_(parent), callback_(callback), thisArg_(thisArg), kind_(kind) {}
  bool start() {
    if (kind_ != Each::Map && kind_ != Each::Filter) return true;
    result_.reset(jsvNewWithFlags(JSV_ARRAY));
    return static_cast<bool>(result_);
  }
  // False once the walk is to stop.
  bool visit(int64_t index, JsVar *value) {
    JsvLocked indexVar(newIndex(index));
    JsVar *args[3] = {value, indexVar.get(), parent_};
    JsvLocked r(callFunction(callback_, thisArg_, 3, args));
    if (!running()) return false;
    switch (kind_) {
    case Each::ForEach: break;
    case Each::Map: putElement(result_.get(), index, r.get()); break;
    case Each::Filter:
      if (jsvGetBool(r.get())) jsvArrayPush(result_.get(), value);
      break;
    case Each::Some: stopped_ = jsvGetBool(r.get()); break;
    case Each::Every: stopped_ = r && !jsvGetBool(r.get()); break;
    }
    return !stopped_;
  }
  [[nodiscard]] JsVar *finish(int64_t length) {
    if (kind_ == Each::Some) return jsvNewFromBool(stopped_);
    if (kind_ == Each::Every) return jsvNewFromBool(!stopped_);
    // A map has the length of what it mapped, holes included.
    if (kind_ == Each::Map && length > jsvGetArrayLengthFull(result_.get()))
      jsvSetArrayLengthFull(result_.get(), static_cast<uint32_t>(length));
    return result_.release();
  }

private:
  JsVar *parent_, *callback_, *thisArg_;
  Each kind_;
  JsvLocked result_;
  bool stopped_ = false;
};

[[nodiscard]] JsVar *callForEach(JsVar *parent, JsVar *callback, JsVar *thisArg, Each kind,
                                 const char *method) {
  if (!checkCallbackCall(parent, callback, thisArg, method)) return nullptr;
  EachCall call(parent, callback, thisArg, kind);
  if (!call.start()) return nullptr;
  if (hasIndexedChildren(parent)) {
    Elements e(parent);
    for (; e.has() && running(); e.next()) {
      JsvLocked value(e.value());
      if (!call.visit(e.index(), value.get())) break;
    }
    return call.finish(e.length());
  }
  for (JsvGenericIter it(parent); it.has() && running(); it.next()) {
    JsvLocked key(it.key());
    if (!jsvIsIntegerKeyName(key.get())) continue;
    JsvLocked value(it.value());
    if (!call.visit(jsvGetNameIndex(key.get()), value.get())) break;
  }
  return call.finish(0);
}

// One step of reduce: acc = callback(acc, value, index, parent).
void reduceStep(JsvLocked &acc, JsVar *callback, JsVar *value, int64_t index, JsVar *parent) {
  JsvLocked indexVar(newIndex(index));
  JsVar *args[4] = {acc.get(), value, indexVar.get(), parent};
  acc.reset(callFunction(callback, nullptr, 4, args));
}

void raiseEmptyReduce(const char *method) {
  jsExceptionHere(JSET_TYPEERROR, "Array.%s without initial value required non-empty array",
                  method);
}

// reduceRight over an array: its integer-keyed names from the last one back.
[[nodiscard]] JsVar *reduceArrayBackwards(JsVar *arr, JsVar *callback, JsVar *initial,
                                          JsVar *parent) {
  JsvLocked acc(jsvLockAgainSafe(initial));
  bool haveAcc = initial != nullptr;
  JsvLocked name(jsvLockSafe(arr->lastChild));
  for (; name && running(); name.reset(jsvLockSafe(name->prevSibling))) {
    if (!jsvIsIntegerKeyName(name.get())) continue;
    JsvLocked value(nameValue(name.get()));
    if (!haveAcc) {
      acc = std::move(value);
      haveAcc = true;
      continue;
    }
    reduceStep(acc, callback, value.get(), jsvGetNameIndex(name.get()), parent);
  }
  if (!haveAcc) raiseEmptyReduce("reduceRight");
  return acc.release();
}

// ---- the positions sort walks -------------------------------------------------------------------

// The elements of an array (integer-keyed children), an object (children with public keys) or a
// typed array, through the generic iterator. A position past the end, or on a name that a
// comparator took out of the list, has no element: reads give undefined, writes do nothing, and
// moving on stays there. Every walk is bounded by a count taken before it starts.
class Cursor {
public:
  explicit Cursor(JsVar *collection) : it_(collection), isArray_(jsvIsArray(collection)) {
    skipToElement();
  }
  [[nodiscard]] Cursor clone() const { return Cursor(it_.clone(), isArray_); }
  void next() {
    it_.next();
    skipToElement();
  }
  void advance(JsVarInt n) {
    for (JsVarInt i = 0; i < n && it_.has(); i++) next();
  }
  [[nodiscard]] JsVar *value() {
    if (it_->type == JSVI_OBJECT) return it_->it.obj.var ? nameValue(it_->it.obj.var) : nullptr;
    return it_.value();
  }
  void set(JsVar *value) {
    if (it_.has()) jsvIteratorSetValue(it_.get(), value);
  }

private:
  Cursor(JsvGenericIter it, bool isArray) : it_(std::move(it)), isArray_(isArray) {}
  bool isElement(const JsVar *name) const {
    return isArray_ ? isIndexName(name) : !jsvIsInternalObjectKey(name);
  }
  void skipToElement() {
    if (it_->type != JSVI_OBJECT) return;
    while (it_->it.obj.var && !isElement(it_->it.obj.var)) it_.next();
  }

  JsvGenericIter it_;
  bool isArray_;
};

void swapValues(Cursor &a, Cursor &b) {
  JsvLocked va(a.value()), vb(b.value());
  a.set(vb.get());
  b.set(va.get());
}

JsVarInt countElements(JsVar *collection) {
  if (jsvIsArrayBuffer(collection)) return jsvGetArrayBufferLength(collection);
  JsVarInt n = 0;
  for (JsVarRef r = collection->firstChild; r; r = _jsvGetAddressOf(r)->nextSibling) {
    const JsVar *name = _jsvGetAddressOf(r);
    if (jsvIsArray(collection) ? isIndexName(name) : !jsvIsInternalObjectKey(name)) n++;
  }
  return n;
}

// ---- sort ---------------------------------------------------------------------------------------

constexpr size_t NUMBER_TEXT_SIZE = 66;

// A number's string form written into buf (as jsvAsString would make it) without making a cell:
// sorting numbers by text then allocates nothing per comparison.
bool numberText(JsVar *v, char (&buf)[NUMBER_TEXT_SIZE]) {
  if (jsvIsSimpleInt(v)) itostr(jsvGetInteger(v), buf, 10);
  else if (jsvIsFloat(v)) ftoa_bounded(jsvGetFloatValue(v), buf, sizeof buf);
  else return false;
  return true;
}

struct Sorter {
  JsVar *compare; // a function, or none for string order

  // <0, 0 or >0. Undefined sorts after everything else and is never passed to the compare
  // function; with one, only the sign of its numeric result counts (so fractions work).
  int order(JsVar *a, JsVar *aText, JsVar *b, JsVar *bText) const {
    if (!a || !b) return (a ? 0 : 1) - (b ? 0 : 1);
    if (compare) {
      JsVar *args[2] = {a, b};
      double d = jsvGetFloatAndUnLock(callFunction(compare, nullptr, 2, args));
      return d > 0 ? 1 : d < 0 ? -1 : 0;
    }
    char na[NUMBER_TEXT_SIZE], nb[NUMBER_TEXT_SIZE];
    if (numberText(a, na) && numberText(b, nb)) return std::strcmp(na, nb);
    JsvLocked sa(aText ? jsvLockAgain(aText) : jsvAsString(a));
    JsvLocked sb(bText ? jsvLockAgain(bText) : jsvAsString(b));
    if (!sa || !sb) return 0;
    return jsvCompareString(sa.get(), sb.get(), 0, 0, false);
  }
  int order(JsVar *a, JsVar *b) const { return order(a, nullptr, b, nullptr); }

  [[nodiscard]] JsVar *textOf(JsVar *v) const {
    return compare || !v || jsvIsSimpleInt(v) || jsvIsFloat(v) ? nullptr : jsvAsString(v);
  }

  // The median of the values at a quarter, half and three quarters of the range goes to the
  // front: sorted, reversed and rotated input then split evenly instead of one element a pass.
  void choosePivot(Cursor &start, JsVarInt n) const {
    Cursor q1 = start.clone();
    q1.advance(n / 4);
    Cursor q2 = q1.clone();
    q2.advance(n / 2 - n / 4);
    Cursor q3 = q2.clone();
    q3.advance(3 * n / 4 - n / 2);
    JsvLocked a(q1.value()), b(q2.value()), c(q3.value());
    Cursor *pick = &q1;
    if (order(a.get(), b.get()) < 0) {
      if (running() && order(b.get(), c.get()) < 0) pick = &q2;
      else if (running() && order(a.get(), c.get()) < 0) pick = &q3;
    } else if (running() && order(a.get(), c.get()) > 0) {
      pick = running() && order(b.get(), c.get()) > 0 ? &q2 : &q3;
    }
    if (running()) swapValues(start, *pick);
  }

  // Three regions in place: less [0, *less), equal to the pivot [*less, *notGreater), greater.
  // Returns a position on the first greater element; false in *ok when stopped.
  [[nodiscard]] Cursor partition(Cursor &start, JsVarInt n, JsVarInt *less, JsVarInt *notGreater,
                                 bool *ok) const {
    JsvLocked pivot(start.value());
    JsvLocked pivotText(textOf(pivot.get()));
    Cursor lt = start.clone(), eq = start.clone(), scan = start.clone();
    JsVarInt ltIdx = 0, eqIdx = 0;
    *ok = false;
    for (JsVarInt i = 0; i < n; i++, scan.next()) {
      JsvLocked v(scan.value());
      int c = i == 0 ? 0 : order(v.get(), nullptr, pivot.get(), pivotText.get());
      if (!running()) return eq;
      if (c > 0) continue;
      if (c == 0) {
        if (eqIdx != i) swapValues(eq, scan);
      } else if (eqIdx == i) {
        swapValues(lt, scan);
      } else {
        // The smaller value goes to the front of the equal run, which moves on by one.
        JsvLocked first(lt.value()), equal(eq.value());
        scan.set(equal.get());
        eq.set(first.get());
        lt.set(v.get());
      }
      if (c < 0) {
        lt.next();
        ltIdx++;
      }
      eq.next();
      eqIdx++;
    }
    *less = ltIdx;
    *notGreater = eqIdx;
    *ok = true;
    return eq;
  }

  // Recurses into the smaller side only, so the native stack holds at most log2(n) frames.
  void sort(Cursor start, JsVarInt n) const {
    while (n > 1 && running()) {
      if (n >= 8) choosePivot(start, n);
      JsVarInt less = 0, notGreater = 0;
      bool ok = false;
      Cursor greater = partition(start, n, &less, &notGreater, &ok);
      if (!ok) return;
      JsVarInt greaterCount = n - notGreater;
      if (less < greaterCount) {
        sort(start.clone(), less);
        start = std::move(greater);
        n = greaterCount;
      } else {
        sort(std::move(greater), greaterCount);
        n = less;
      }
    }
  }
};

// Holes sort after every value: the elements are renumbered 0, 1, 2 ... in their order first (the
// names stay in ascending order), so the sort works on a run without gaps.
void closeHoles(JsVar *arr) {
  if (jsvIndexAny()) jsvIndexDrop(jsvGetRef(arr)); // keys change in place
  JsVarInt next = 0;
  for (JsVarRef r = arr->firstChild; r; r = _jsvGetAddressOf(r)->nextSibling) {
    JsVar *name = _jsvGetAddressOf(r);
    if (!isIndexName(name)) continue;
    if (jsvGetNameIndex(name) != next) jsvSetInteger(name, next);
    next++;
  }
}

// ---- splice -------------------------------------------------------------------------------------

// Removes count elements from key start on into a new array, inserts the elements of `items`
// there and moves the later elements by the difference.
// Moving elements works on integer keys only: an array that is or would become longer than
// INT32_MAX is refused with "Invalid array length" before anything changes.
[[nodiscard]] JsVar *spliceArray(JsVar *arr, JsVarInt start, JsVarInt count, JsVar *items) {
  int64_t newLength = int64_t{jsvGetArrayLengthFull(arr)} + jsvGetArrayLength(items) - count;
  if (jsvGetArrayLengthFull(arr) > INT32_MAX || newLength > INT32_MAX) {
    jsExceptionHere(JSET_ERROR, "Invalid array length");
    return nullptr;
  }
  JsvLocked removed(jsvNewWithFlags(JSV_ARRAY));
  if (!removed) return nullptr;
  JsVarInt end = start + count;
  JsvLocked name(jsvGetFirstName(arr));
  while (name) {
    JsvLocked next(jsvLockSafe(name->nextSibling));
    if (jsvIsIntegerKeyName(name.get())) {
      JsVarInt key = jsvGetNameIndex(name.get());
      if (key >= end) break;
      if (key >= start) {
        JsvLocked value(nameValue(name.get()));
        jsvArrayPush(removed.get(), value.get());
        jsvRemoveChild(arr, name.get());
      }
    }
    name = std::move(next);
  }
  // `name` is the first element after the removed ones: the insertion point.
  JsVarInt itemCount = jsvGetArrayLength(items);
  JsVarInt shift = itemCount - count;
  if (shift) {
    for (JsvLocked later(name.lockAgain()); later; later.reset(jsvLockSafe(later->nextSibling)))
      if (jsvIsIntegerKeyName(later.get()))
        jsvSetInteger(later.get(), jsvGetNameIndex(later.get()) + shift);
  }
  JsVarInt key = start;
  JsvObjectIter it(items);
  for (; it.has(); it.next()) {
    JsvLocked value(it.value());
    insertElement(arr, name.get(), key++, value.get());
  }
  jsvSetArrayLengthFull(arr, static_cast<uint32_t>(newLength));
  return removed.release();
}

// ---- fill ---------------------------------------------------------------------------------------

void fillArray(JsVar *arr, JsVar *value, JsVarInt start, JsVarInt end) {
  JsVarInt next = start;
  JsvLocked name(jsvGetFirstName(arr));
  while (name && next < end && !jspIsInterrupted()) {
    if (jsvIsIntegerKeyName(name.get())) {
      JsVarInt key = jsvGetNameIndex(name.get());
      if (key >= end) break;
      if (key >= next) {
        while (next < key && !jspIsInterrupted()) insertElement(arr, name.get(), next++, value);
        jsvSetValueOfName(name.get(), value);
        next = key + 1;
      }
    }
    name.reset(jsvLockSafe(name->nextSibling));
  }
  // Holes before `name` (the first element past the range) or at the end.
  while (next < end && !jspIsInterrupted()) insertElement(arr, name.get(), next++, value);
}

void fillBuffer(JsVar *view, JsVar *value, JsVarInt start, JsVarInt end) {
  JsvArrayBufferIter it(view, start);
  for (JsVarInt i = start; i < end && it.has() && !jspIsInterrupted(); i++, it.next())
    jsvArrayBufferIteratorSetValue(it.get(), value);
}

void fillObject(JsVar *obj, JsVar *value, JsVarInt start, JsVarInt end) {
  for (JsVarInt i = start; i < end && !jspIsInterrupted(); i++) {
    JsvLocked key(jsvNewFromInteger(i));
    JsvLocked name(key ? jsvFindChildFromVar(obj, key.get(), true) : nullptr);
    if (name) jsvSetValueOfName(name.get(), value);
  }
}

// ---- reverse ------------------------------------------------------------------------------------

// Pairs from both ends swap values; each element with key k ends at length - 1 - k, so holes
// move to their mirrored places too.
void reverseArray(JsVar *arr) {
  JsVarInt len = jsvGetArrayLength(arr);
  JsVarInt count = countElements(arr);
  JsvLocked front(indexNameFrom(arr->firstChild, true));
  JsvLocked back(indexNameFrom(arr->lastChild, false));
  for (JsVarInt i = 0; i < count / 2 && front && back; i++) {
    JsvLocked a(nameValue(front.get())), b(nameValue(back.get()));
    JsVarInt ka = jsvGetNameIndex(front.get()), kb = jsvGetNameIndex(back.get());
    jsvSetValueOfName(front.get(), b.get());
    jsvSetValueOfName(back.get(), a.get());
    jsvSetInteger(front.get(), len - 1 - kb);
    jsvSetInteger(back.get(), len - 1 - ka);
    front.reset(indexNameFrom(front->nextSibling, true));
    back.reset(indexNameFrom(back->prevSibling, false));
  }
  if ((count & 1) && front) jsvSetInteger(front.get(), len - 1 - jsvGetNameIndex(front.get()));
}

void reverseBuffer(JsVar *view) {
  JsVarInt n = jsvGetArrayBufferLength(view);
  for (JsVarInt i = 0; i < n / 2; i++) {
    JsvLocked a(jsvArrayBufferGet(view, i)), b(jsvArrayBufferGet(view, n - 1 - i));
    jsvArrayBufferSet(view, i, b.get());
    jsvArrayBufferSet(view, n - 1 - i, a.get());
  }
}

} // namespace

// ================================================================================================
// Array and Array.isArray
// ================================================================================================

JSW_CLASS(Array, jswrap_array_constructor, 0x0011);
JsVar *jswrap_array_constructor(JsVar *args) {
  if (jsvGetArrayLength(args) == 1) {
    JsvLocked only(jsvGetArrayItem(args, 0));
    if (jsvIsSimpleInt(only.get()) || jsvIsFloat(only.get())) {
      double d = jsvGetFloat(only.get());
      if (!(d >= 0 && d <= JSV_ARRAY_LENGTH_MAX && d == std::floor(d))) {
        jsExceptionHere(JSET_RANGEERROR, "Invalid array length");
        return nullptr;
      }
      JsVar *arr = jsvNewWithFlags(JSV_ARRAY);
      jsvSetArrayLengthFull(arr, static_cast<uint32_t>(d));
      return arr;
    }
  }
  return jsvLockAgainSafe(args);
}

JSW_STATIC(Array, "isArray", jswrap_array_isArray, 0x000b);
bool jswrap_array_isArray(JsVar *value) { return jsvIsArray(value); }

JSW_METHOD(Array, "length", jswrap_object_length, 0xf001);
// Through the value's own join when it has one (so array-likes join too), else Object's.
JSW_METHOD(Array, "toString", jswrap_array_toString, 0x8001);
JsVar *jswrap_array_toString(JsVar *parent) {
  if (jsvIsArray(parent)) return jsvAsString(parent);
  JsvLocked join(jspGetNamedField(parent, "join", false));
  if (!jsvIsFunction(join.get())) return jswrap_object_toString(parent);
  return jspCallFunction(join.get(), parent, 0, nullptr);
}

// Each element's toLocaleString, joined by commas; undefined and null are empty.
JSW_METHOD(Array, "toLocaleString", jswrap_array_toLocaleString, 0x8001);
JsVar *jswrap_array_toLocaleString(JsVar *parent) {
  JswStringAppender out;
  if (!hasIndexedChildren(parent)) return out.take();
  int64_t next = 0;
  Elements e(parent);
  for (; e.has() && running(); e.next()) {
    for (; next < e.index(); next++) out.put(next ? "," : "");
    if (next++ > 0) out.put(',');
    JsvLocked value(e.value());
    if (!value || jsvIsNull(value.get())) continue;
    JsvLocked fn(jspGetNamedField(value.get(), "toLocaleString", false));
    if (!jsvIsFunction(fn.get())) {
      jsExceptionHere(JSET_TYPEERROR, "toLocaleString is not a function");
      return nullptr;
    }
    JsvLocked text(callFunction(fn.get(), value.get(), 0, nullptr));
    out.putStringOf(text.get());
  }
  for (; next < e.length(); next++) out.put(next ? "," : "");
  return out.take();
}

// ================================================================================================
// Reading
// ================================================================================================

// The search starts at fromIndex (counted from the end when negative).
JSW_METHOD(Array, "indexOf", jswrap_array_indexOf, 0x8049);
JsVar *jswrap_array_indexOf(JsVar *parent, JsVar *value, JsVar *fromIndex) {
  int64_t from = searchStart(fromIndex, genericLength(parent));
  if (hasIndexedChildren(parent)) {
    for (Elements e(parent); e.has(); e.next()) {
      if (e.index() < from) continue;
      JsvLocked element(e.value());
      if (sameValue(element.get(), value)) return newIndex(e.index());
    }
    return jsvNewFromInteger(-1);
  }
  JsvGenericIter it(parent);
  for (int64_t skipped = 0; skipped < from && it.has(); skipped++) it.next();
  JsVar *found = nullptr;
  for (; !found && it.has(); it.next()) {
    JsvLocked element(it.value());
    if (jsvMathsOpTypeEqual(element.get(), value))
      found = jsvCopyNameOnly(JsvLocked(it.key()).get(), false, false);
  }
  return found ? found : jsvNewFromInteger(-1);
}

JSW_METHOD(Array, "lastIndexOf", jswrap_array_lastIndexOf, 0x8049);
JsVar *jswrap_array_lastIndexOf(JsVar *parent, JsVar *value, JsVar *fromIndex) {
  int64_t len = genericLength(parent);
  int64_t from = fromIndex ? integerOf(fromIndex) : len - 1;
  int64_t last = from >= 0 ? (from < len ? from : len - 1) : from + len;
  if (len <= 0 || last < 0) return jsvNewFromInteger(-1);
  if (jsvIsArray(parent) && len <= INT32_MAX) {
    for (JsvLocked name(indexNameFrom(parent->lastChild, false)); name;
         name.reset(indexNameFrom(name->prevSibling, false))) {
      if (jsvGetNameIndex(name.get()) > last) continue;
      JsvLocked element(nameValue(name.get()));
      if (sameValue(element.get(), value)) return jsvNewFromInteger(jsvGetNameIndex(name.get()));
    }
    return jsvNewFromInteger(-1);
  }
  if (hasIndexedChildren(parent)) {
    std::vector<IndexedName> elements = gatherAll(parent);
    for (size_t i = elements.size(); i > 0; i--) {
      if (elements[i - 1].index > last) continue;
      JsvLocked element(nameValue(elements[i - 1].name.get()));
      if (sameValue(element.get(), value)) return newIndex(elements[i - 1].index);
    }
    return jsvNewFromInteger(-1);
  }
  JsVarInt found = -1;
  JsvGenericIter it(parent);
  for (; it.has(); it.next()) {
    JsvLocked key(it.key());
    if (!jsvIsIntegerKeyName(key.get()) || jsvGetNameIndex(key.get()) > last) continue;
    JsvLocked element(it.value());
    if (jsvMathsOpTypeEqual(element.get(), value)) found = jsvGetNameIndex(key.get());
  }
  return jsvNewFromInteger(found);
}

// An array-like object joins its elements below its length, as an array of them would.
JSW_METHOD(Array, "join", jswrap_array_join, 0x8009);
JsVar *jswrap_array_join(JsVar *parent, JsVar *separator) {
  if (!jsvIsIterable(parent)) return nullptr;
  JsvLocked filler(separator ? jsvAsString(separator) : jsvNewFromString(","));
  if (!jsvIsObject(parent)) return jsvArrayJoin(parent, filler.get());
  JsvLocked elements(jsvNewWithFlags(JSV_ARRAY));
  if (!elements) return nullptr;
  Elements e(parent);
  for (; e.has(); e.next()) putElement(elements.get(), e.index(), JsvLocked(e.value()).get());
  jsvSetArrayLengthFull(elements.get(), static_cast<uint32_t>(e.length()));
  return jsvArrayJoin(elements.get(), filler.get());
}

// The elements from start up to end (both counted from the end when negative), holes kept.
JSW_METHOD(Array, "slice", jswrap_array_slice, 0x8049);
JsVar *jswrap_array_slice(JsVar *parent, JsVar *startVar, JsVar *endVar) {
  JsvLocked result(jsvNewWithFlags(JSV_ARRAY));
  if (!result || !jsvIsIterable(parent)) return result.release();
  int64_t len = genericLength(parent);
  int64_t pos = searchStart(startVar, len);
  int64_t end = endVar ? searchStart(endVar, len) : len;
  if (hasIndexedChildren(parent)) {
    for (Elements e(parent); e.has() && e.index() < end; e.next())
      if (e.index() >= pos) putElement(result.get(), e.index() - pos, JsvLocked(e.value()).get());
    if (end > pos) jsvSetArrayLengthFull(result.get(), static_cast<uint32_t>(end - pos));
    return result.release();
  }
  JsvGenericIter it(parent);
  for (; pos < end && it.has(); it.next()) {
    JsvLocked key(it.key());
    if (!jsvIsIntegerKeyName(key.get()) || jsvGetNameIndex(key.get()) < pos) continue;
    JsvLocked value(it.value());
    if (!jsvArrayPush(result.get(), value.get())) break; // out of cells
    pos++;
  }
  return result.release();
}

// Arrays are spread with their holes where they were, other values are one element each.
JSW_METHOD(Array, "concat", jswrap_array_concat, 0x8011);
JsVar *jswrap_array_concat(JsVar *parent, JsVar *args) {
  JsvLocked result(jsvNewWithFlags(JSV_ARRAY));
  if (!result) return nullptr;
  int64_t n = 0;
  auto add = [&](JsVar *value) {
    if (!jsvIsArray(value)) {
      putElement(result.get(), n++, value);
      return;
    }
    for (Elements e(value); e.has(); e.next())
      putElement(result.get(), n + e.index(), JsvLocked(e.value()).get());
    n += jsvGetArrayLengthFull(value);
  };
  add(parent);
  for (JsvObjectIter it(args); it.has() && n <= JSV_ARRAY_LENGTH_MAX; it.next())
    add(JsvLocked(it.value()).get());
  if (n > JSV_ARRAY_LENGTH_MAX) {
    jsExceptionHere(JSET_RANGEERROR, "Invalid array length");
    return nullptr;
  }
  jsvSetArrayLengthFull(result.get(), static_cast<uint32_t>(n));
  return result.release();
}

// ================================================================================================
// Callbacks
// ================================================================================================

JSW_METHOD(Array, "forEach", jswrap_array_forEach, 0x8048);
void jswrap_array_forEach(JsVar *parent, JsVar *callback, JsVar *thisArg) {
  jsvUnLock(callForEach(parent, callback, thisArg, Each::ForEach, "forEach"));
}

JSW_METHOD(Array, "map", jswrap_array_map, 0x8049);
JsVar *jswrap_array_map(JsVar *parent, JsVar *callback, JsVar *thisArg) {
  return callForEach(parent, callback, thisArg, Each::Map, "map");
}

JSW_METHOD(Array, "filter", jswrap_array_filter, 0x8049);
JsVar *jswrap_array_filter(JsVar *parent, JsVar *callback, JsVar *thisArg) {
  return callForEach(parent, callback, thisArg, Each::Filter, "filter");
}

JSW_METHOD(Array, "some", jswrap_array_some, 0x8049);
JsVar *jswrap_array_some(JsVar *parent, JsVar *callback, JsVar *thisArg) {
  return callForEach(parent, callback, thisArg, Each::Some, "some");
}

JSW_METHOD(Array, "every", jswrap_array_every, 0x8049);
JsVar *jswrap_array_every(JsVar *parent, JsVar *callback, JsVar *thisArg) {
  return callForEach(parent, callback, thisArg, Each::Every, "every");
}

JSW_METHOD(Array, "reduce", jswrap_array_reduce, 0x8049);
JsVar *jswrap_array_reduce(JsVar *parent, JsVar *callback, JsVar *initial) {
  if (!checkIterable(parent, "reduce") || !checkCallback(callback, "reduce")) return nullptr;
  JsvLocked acc(jsvLockAgainSafe(initial));
  bool haveAcc = initial != nullptr;
  auto step = [&](int64_t index, JsvLocked value) {
    if (haveAcc) {
      reduceStep(acc, callback, value.get(), index, parent);
      return;
    }
    acc = std::move(value);
    haveAcc = true;
  };
  if (hasIndexedChildren(parent)) {
    for (Elements e(parent); e.has() && running(); e.next()) step(e.index(), JsvLocked(e.value()));
  } else {
    for (JsvGenericIter it(parent); it.has() && running(); it.next()) {
      JsvLocked key(it.key());
      if (jsvIsIntegerKeyName(key.get())) step(jsvGetNameIndex(key.get()), JsvLocked(it.value()));
    }
  }
  if (!haveAcc) raiseEmptyReduce("reduce");
  return acc.release();
}

// An array shorter than 2^31 is walked back through its list; other arrays and objects have their
// elements gathered in order first, other iterables into a temporary array.
JSW_METHOD(Array, "reduceRight", jswrap_array_reduceRight, 0x8049);
JsVar *jswrap_array_reduceRight(JsVar *parent, JsVar *callback, JsVar *initial) {
  if (!checkIterable(parent, "reduceRight") || !checkCallback(callback, "reduceRight"))
    return nullptr;
  if (jsvIsArray(parent) && jsvGetArrayLengthFull(parent) <= uint32_t{INT32_MAX})
    return reduceArrayBackwards(parent, callback, initial, parent);
  if (hasIndexedChildren(parent)) {
    std::vector<IndexedName> elements = gatherAll(parent);
    JsvLocked acc(jsvLockAgainSafe(initial));
    bool haveAcc = initial != nullptr;
    for (size_t i = elements.size(); i > 0 && running(); i--) {
      JsvLocked value(nameValue(elements[i - 1].name.get()));
      if (!haveAcc) {
        acc = std::move(value);
        haveAcc = true;
        continue;
      }
      reduceStep(acc, callback, value.get(), elements[i - 1].index, parent);
    }
    if (!haveAcc) raiseEmptyReduce("reduceRight");
    return acc.release();
  }
  JsvLocked elements(jsvNewWithFlags(JSV_ARRAY));
  if (!elements) return nullptr;
  for (JsvGenericIter it(parent); it.has(); it.next()) {
    JsvLocked key(it.key());
    if (!jsvIsIntegerKeyName(key.get())) continue;
    JsvLocked value(it.value());
    addElement(elements.get(), jsvGetNameIndex(key.get()), value.get());
  }
  return reduceArrayBackwards(elements.get(), callback, initial, parent);
}

// ================================================================================================
// Changing
// ================================================================================================

namespace {
// What a method does to an array, for the attributes that forbid it.
enum class Change { Adds, Removes, Rearranges };

// Methods refuse (a TypeError) what the array's attributes do not allow: any change of a
// read-only length, new elements in an array that is not extensible, removing elements of a
// sealed one and moving those of a frozen one.
bool arrayAllows(JsVar *arr, Change change, const char *method) {
  uint16_t attrs = arr->attrs;
  if (!attrs) return true;
  bool refused = false;
  switch (change) {
  case Change::Adds: refused = attrs & (JSV_ATTR_LENGTH_FIXED | JSV_ATTR_SEALED); break;
  case Change::Removes: refused = attrs & (JSV_ATTR_LENGTH_FIXED | JSV_ATTR_SEALED); break;
  case Change::Rearranges:
    refused = (attrs & JSV_ATTR_LENGTH_FIXED) && (attrs & JSV_ATTR_SEALED);
    break;
  }
  if (refused)
    jsExceptionHere(JSET_TYPEERROR, "Cannot %s: the array's length or elements are fixed", method);
  return !refused;
}
} // namespace

JSW_METHOD(Array, "push", jswrap_array_push, 0x8011);
JsVar *jswrap_array_push(JsVar *parent, JsVar *args) {
  if (!jsvIsArray(parent)) return jsvNewFromInteger(-1);
  if (!arrayAllows(parent, Change::Adds, "push")) return nullptr;
  JsvObjectIter it(args);
  for (; it.has(); it.next()) {
    JsvLocked value(it.value());
    if (!jsvArrayPush(parent, value.get())) break; // out of cells, or the longest array
  }
  return jsvNewFromLongInteger(jsvGetArrayLengthFull(parent));
}

namespace {
// push(...) as called, without an array made for its arguments.
JsVar *pushList(JsVar *parent, JsVar **values, size_t count) {
  if (!jsvIsArray(parent)) return jsvNewFromInteger(-1);
  if (!arrayAllows(parent, Change::Adds, "push")) return nullptr;
  for (size_t i = 0; i < count; i++)
    if (!jsvArrayPush(parent, values[i])) break; // out of cells, or the longest array
  return jsvNewFromLongInteger(jsvGetArrayLengthFull(parent));
}
[[maybe_unused]] const bool pushListKnown =
    jsnSetListForm(reinterpret_cast<JsNativeFunction>(&jswrap_array_push), pushList);
} // namespace

JSW_METHOD(Array, "pop", jswrap_array_pop, 0x8001);
JsVar *jswrap_array_pop(JsVar *parent) {
  if (jsvIsArray(parent) && !arrayAllows(parent, Change::Removes, "pop")) return nullptr;
  JsvLocked name(jsvArrayPop(parent));
  return nameValue(name.get());
}

JSW_METHOD(Array, "splice", jswrap_array_splice, 0x8461);
JsVar *jswrap_array_splice(JsVar *parent, JsVarInt start, JsVar *deleteCount, JsVar *items) {
  if (!jsvIsArray(parent) || !arrayAllows(parent, Change::Removes, "splice")) return nullptr;
  JsVarInt len = jsvGetArrayLength(parent);
  JsVarInt from = clampPosition(start, len);
  JsVarInt count = len - from;
  if (jsvIsNumeric(deleteCount)) {
    int64_t wanted = integerOf(deleteCount);
    count = wanted < 0 ? 0 : wanted < count ? static_cast<JsVarInt>(wanted) : count;
  }
  return spliceArray(parent, from, count, items);
}

JSW_METHOD(Array, "shift", jswrap_array_shift, 0x8001);
JsVar *jswrap_array_shift(JsVar *parent) {
  if (!jsvIsArray(parent) || !arrayAllows(parent, Change::Removes, "shift")) return nullptr;
  JsvLocked removed(spliceArray(parent, 0, jsvGetArrayLength(parent) > 0 ? 1 : 0, nullptr));
  JsvLocked name(jsvArrayPop(removed.get()));
  return nameValue(name.get());
}

JSW_METHOD(Array, "unshift", jswrap_array_unshift, 0x8014);
JsVarInt jswrap_array_unshift(JsVar *parent, JsVar *args) {
  if (!jsvIsArray(parent)) return -1;
  if (!arrayAllows(parent, Change::Adds, "unshift")) return 0;
  jsvUnLock(spliceArray(parent, 0, 0, args));
  return jsvGetArrayLength(parent);
}

JSW_METHOD(Array, "fill", jswrap_array_fill, 0x8309);
JsVar *jswrap_array_fill(JsVar *parent, JsVar *value, JsVarInt start, JsVar *endVar) {
  if (!jsvIsIterable(parent)) return nullptr;
  // Strings are values: nothing changes them in place.
  if (jsvIsString(parent)) return jsvLockAgain(parent);
  JsVarInt len = jsvGetLength(parent);
  int64_t from = start < 0 ? int64_t{start} + len : start;
  int64_t to = jsvIsNumeric(endVar) ? integerOf(endVar) : len;
  if (to < 0) to += len;
  if (from < 0 || to < 0) return nullptr;
  JsVarInt first = from > len ? len : static_cast<JsVarInt>(from);
  JsVarInt end = to > len ? len : static_cast<JsVarInt>(to);
  if (jsvIsArray(parent) && !arrayAllows(parent, Change::Rearranges, "fill")) return nullptr;
  if (jsvIsArray(parent)) fillArray(parent, value, first, end);
  else if (jsvIsArrayBuffer(parent)) fillBuffer(parent, value, first, end);
  else fillObject(parent, value, first, end);
  return jsvLockAgain(parent);
}

JSW_METHOD(Array, "reverse", jswrap_array_reverse, 0x8001);
JsVar *jswrap_array_reverse(JsVar *parent) {
  if (jsvIsArray(parent) && !arrayAllows(parent, Change::Rearranges, "reverse")) return nullptr;
  if (jsvIsArray(parent)) reverseArray(parent);
  else if (jsvIsArrayBuffer(parent)) reverseBuffer(parent);
  else if (!jsvIsString(parent)) return nullptr;
  return jsvLockAgain(parent);
}

JSW_METHOD(Array, "sort", jswrap_array_sort, 0x8009);
JsVar *jswrap_array_sort(JsVar *parent, JsVar *compare) {
  if (compare && !jsvIsFunction(compare)) {
    jsExceptionHere(JSET_TYPEERROR, "Expecting compare function, got %t", compare);
    return nullptr;
  }
  if (jsvIsArray(parent) && !arrayAllows(parent, Change::Rearranges, "sort")) return nullptr;
  if (jsvIsArray(parent) || jsvIsObject(parent) || jsvIsArrayBuffer(parent)) {
    if (jsvIsArray(parent)) closeHoles(parent);
    Sorter sorter{compare};
    sorter.sort(Cursor(parent), countElements(parent));
  }
  return jsvLockAgainSafe(parent);
}
