// Object's static functions and the property methods: own names with and without the built-in
// lists, hasOwnProperty, descriptors, definitions and their errors, and prototypes.
var errors = [];
function check(what, got, want) {
  if (got !== want) errors.push(what + " gave " + JSON.stringify(got) + ", want " + JSON.stringify(want));
}
function raised(f) {
  try { f(); } catch (e) { return e.message; }
  return "nothing raised";
}

var names = [
  // [value, Object.keys, Object.getOwnPropertyNames]
  [[5, 6], '["0","1"]', '["0","1","length"]'],
  ["ab", '["0","1"]', '["0","1","length"]'],
  [[], "[]", '["length"]'],
  [{b: 1, a: 2}, '["b","a"]', '["b","a"]']
];
for (var i = 0; i < names.length; i++) {
  var n = names[i];
  check("keys of " + JSON.stringify(n[0]), JSON.stringify(Object.keys(n[0])), n[1]);
  check("names of " + JSON.stringify(n[0]), JSON.stringify(Object.getOwnPropertyNames(n[0])), n[2]);
}
check("keys are strings, indices too", typeof Object.keys([5])[0], "string");
function F() {}
F.prototype.x = 1;
check("a prototype's keys list its constructor", JSON.stringify(Object.keys(F.prototype)), '["constructor","x"]');
var mathNames = Object.getOwnPropertyNames(Math);
check("Math's names include PI", mathNames.indexOf("PI") >= 0, true);
check("Math's names include sin", mathNames.indexOf("sin") >= 0, true);
check("Math has no enumerable keys", Object.keys(Math).length, 0);
check("Array.prototype's names", Object.getOwnPropertyNames(Array.prototype).indexOf("forEach") >= 0, true);

var owns = [
  // [object, name, hasOwnProperty, propertyIsEnumerable]
  [Math, "PI", true, false],
  [{}, "toString", false, false],
  [{a: 1}, "a", true, true],
  [[1, 2], 1, true, true],
  [[1, 2], "1", true, true],
  [[1, 2], 2, false, false]
];
for (i = 0; i < owns.length; i++) {
  var w = owns[i];
  check("hasOwnProperty " + i, w[0].hasOwnProperty(w[1]), w[2]);
  check("propertyIsEnumerable " + i, w[0].propertyIsEnumerable(w[1]), w[3]);
}

check("descriptor of an own property", JSON.stringify(Object.getOwnPropertyDescriptor({a: 1}, "a")),
      '{"value":1,"writable":true,"enumerable":true,"configurable":true}');
check("descriptor of a missing one", Object.getOwnPropertyDescriptor({}, "a"), undefined);
check("a built-in member is configurable", Object.getOwnPropertyDescriptor(Math, "PI").configurable, true);

var target = {};
check("defineProperty returns its object", Object.defineProperty(target, "p", {value: 5}), target);
check("defineProperty sets the value", target.p, 5);
Object.defineProperties(target, {q: {value: 6}, r: {value: 7}});
check("defineProperties", target.q + target.r, 13);
var definitionErrors = [
  [function () { Object.defineProperty(5, "p", {}); }, "First argument must be an object, got Number"],
  [function () { Object.defineProperty({}, "p", 5); }, "Property description must be an object, got Number"],
  [function () { Object.defineProperties({}, 5); }, "Second argument must be an object, got Number"]
];
for (i = 0; i < definitionErrors.length; i++)
  check("definition error " + i, raised(definitionErrors[i][0]), definitionErrors[i][1]);

var proto = {greet: function () { return "hi " + this.name; }};
var child = Object.create(proto);
child.name = "c";
check("create links the prototype", child.greet(), "hi c");
check("getPrototypeOf a created object", Object.getPrototypeOf(child), proto);
check("getPrototypeOf {}", Object.getPrototypeOf({}), Object.prototype);
check("getPrototypeOf []", Object.getPrototypeOf([]), Array.prototype);
check("getPrototypeOf Object.prototype", Object.getPrototypeOf(Object.prototype), null);
check("getPrototypeOf 5", raised(function () { Object.getPrototypeOf(5); }),
      "Object.getPrototypeOf expects an object, got Number");
var grandchild = Object.create(child);
check("isPrototypeOf two links up", proto.isPrototypeOf(grandchild), true);
check("isPrototypeOf the other way", grandchild.isPrototypeOf(proto), false);
check("Object.prototype.isPrototypeOf", Object.prototype.isPrototypeOf(grandchild), true);
check("F.prototype.isPrototypeOf(new F)", F.prototype.isPrototypeOf(new F()), true);
check("create of a number", raised(function () { Object.create(5); }),
      "Object prototype may only be an Object or null: Number");
var bare = Object.create(null);
check("create of null has no prototype", Object.keys(bare).length, 0);
check("create of null inherits nothing", [bare.toString, "hasOwnProperty" in bare,
      Object.getPrototypeOf(bare)].join(), ",false,");
check("nor does what is made from it", Object.create(bare).valueOf, undefined);

result = errors.length == 0;
