// Clearing every timer at once, and ids that start again at 1 once no timer is left.
var errors = [];
var ran = 0;
setTimeout(function () { ran++; }, 10);
setInterval(function () { ran++; }, 10);
clearTimeout();
var id = setTimeout(function () {
  if (ran !== 0) errors.push("cleared timers ran " + ran + " times");
  result = errors.length == 0;
}, 50);
if (id !== 1) errors.push("the first timer after clearing has id " + id + ", want 1");
