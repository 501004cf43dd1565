// print and console.log: strings as text, other values as JSON, one space between arguments; an
// exception in a timer is reported with the prompt taken off the line first.
print("a", 1, [2]);
console.log({x: 1}, "two\nlines");
print();
setTimeout("throw 'late'", 10);
setTimeout(function () { print("after"); }, 20);
