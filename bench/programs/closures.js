// Closures and higher-order functions: captured counters, adders, map/filter/reduce/forEach, composition.
var out = (typeof print === 'function') ? print : console.log;

function makeCounter(start) {
  var n = start;
  return function () { n++; return n; };
}

function makeAdder(k) {
  return function (x) { return x + k; };
}

function compose(f, g) {
  return function (x) { return f(g(x)); };
}

var check = 0;
for (var round = 0; round < 150; round++) {
  var counter = makeCounter(round);
  for (var i = 0; i < 1000; i++) counter();
  var addAll = compose(makeAdder(round), makeAdder(3));
  var data = [];
  for (var j = 0; j < 1000; j++) data.push(j);
  var mapped = data.map(function (x) { return addAll(x) * 2; });
  var evens = mapped.filter(function (x) { return x % 4 == 0; });
  var total = evens.reduce(function (acc, x) { return acc + x; }, 0);
  var seen = 0;
  data.forEach(function (x) { if (x % 7 == 0) seen += x; });
  check = (check + counter() + total + seen + evens.length) % 1000003;
}
out("checksum: " + check);
