// Prototype method calls: constructors, methods on the prototype, an inheritance chain, instanceof.
var out = (typeof print === 'function') ? print : console.log;

function Vec(x, y) {
  this.x = x;
  this.y = y;
}
Vec.prototype.add = function (o) { return new Vec(this.x + o.x, this.y + o.y); };
Vec.prototype.dot = function (o) { return this.x * o.x + this.y * o.y; };
Vec.prototype.scale = function (k) { this.x *= k; this.y *= k; return this; };

function Shape(name) { this.name = name; }
Shape.prototype.area = function () { return 0; };
Shape.prototype.describe = function () { return this.name.length + this.area(); };

function Rect(w, h) {
  Shape.call(this, "rect");
  this.w = w;
  this.h = h;
}
Rect.prototype = new Shape("proto");
Rect.prototype.area = function () { return this.w * this.h; };

function Square(s) { Rect.call(this, s, s); this.name = "square"; }
Square.prototype = new Rect(0, 0);

var check = 0;
for (var round = 0; round < 200; round++) {
  var acc = new Vec(0, 0);
  for (var i = 0; i < 300; i++) {
    var v = new Vec(i % 17, round);
    acc = acc.add(v.scale(2));
    check = (check + acc.dot(v)) % 1000003;
  }
  var shapes = [];
  for (var j = 0; j < 150; j++) shapes.push(j % 2 ? new Rect(j, round + 1) : new Square(j % 13));
  var areas = 0, squares = 0;
  for (var k = 0; k < shapes.length; k++) {
    areas += shapes[k].describe();
    if (shapes[k] instanceof Square) squares++;
    if (!(shapes[k] instanceof Shape)) out("FAIL: not a shape: " + k);
  }
  check = (check + areas + squares) % 1000003;
}
out("checksum: " + check);
