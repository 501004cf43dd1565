// Exceptions in a loop: Error objects and primitives thrown from a callee, rethrown, finally blocks.
var out = (typeof print === 'function') ? print : console.log;

function risky(i) {
  if (i % 3 == 0) throw new Error("bad " + i);
  if (i % 5 == 0) throw i;
  return i;
}

function guarded(i) {
  try {
    return risky(i);
  } catch (e) {
    if (i % 9 == 0) throw e;
    return -1;
  }
}

var sum = 0, messages = 0, primitives = 0, finals = 0, rethrown = 0;
for (var i = 0; i < 60000; i++) {
  try {
    sum += risky(i);
  } catch (e) {
    if (e instanceof Error) messages += e.message.length;
    else primitives += e;
  } finally {
    finals++;
  }
  try {
    sum += guarded(i);
  } catch (e2) {
    rethrown++;
  }
}
out("checksum: " + sum + " " + messages + " " + primitives + " " + finals + " " + rethrown);
