// Members inherited through the built-in classes' prototypes follow the globals that hold those
// classes: a class used for the first time, a global class replaced, and one deleted.
var errors = [];
function check(what, got, want) {
  if (got !== want) errors.push(what + " gave " + JSON.stringify(got) + ", want " + JSON.stringify(want));
}

check("before String is used", "abc".shout, undefined);
String.prototype.shout = function () { return this + "!"; };
check("after String.prototype gets a method", "abc".shout(), "abc!");

Object.prototype.mark = 1;
check("Object.prototype member on a literal", ({}).mark, 1);
check("and on a string", "s".mark, 1);
var savedObject = Object;
Object = function () {};
Object.prototype.mark = 2;
check("a replaced Object's prototype", ({}).mark, 2);
check("the string's chain follows it", "s".mark, 2);
Object = savedObject;
check("the original Object again", ({}).mark, 1);
delete Object.prototype.mark;
check("member deleted", ({}).mark, undefined);

var savedString = String;
delete this.String;
check("String deleted from the globals", "abc".shout, undefined);
this.String = savedString;
check("String put back", "abc".shout(), "abc!");
delete String.prototype.shout;

result = errors.length == 0;
