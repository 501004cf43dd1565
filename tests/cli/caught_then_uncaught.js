// Exceptions caught at every depth leave nothing behind: the exception that is not caught at
// the end is reported with its whole trace. A try that only has finally does not catch, and a
// catch that throws again reports from there.
function thrower(n) {
  if (n > 0) return thrower(n - 1);
  throw new Error("deep");
}
function leaveFromTry() {
  try {
    return thrower(2);
  } catch (e) {
    return e.message;
  }
}
leaveFromTry();
try {
  [1, 2].forEach(function (v) { thrower(v); });
} catch (e) {}
try {
  try {
    thrower(1);
  } finally {
    print("finally ran");
  }
} catch (e) {
  print("caught " + e.message);
}
function rethrow() {
  try {
    thrower(0);
  } catch (e) {
    throw new Error("again");
  }
}
try { rethrow(); } catch (e) { print("caught " + e.message); }

function outer() {
  try {
    inner();
  } finally {
    print("outer's finally");
  }
}
function inner() { rethrow(); }
outer();
