// Errors inside functions name the line and column of this file: the failing statement, then each
// caller; one-line bodies show the text before them on their line as spaces.
var o = { m: function (x) { return x.y.z; } };

function inner() {
  var a = 1;
  o.m({});
}

function outer() {
  [1].forEach(function () {
    inner();
  });
}
outer();
