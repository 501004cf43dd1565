// Arrays: push and pop, numeric sort with a comparator, indexed reads and writes, indexOf, slice.
var out = (typeof print === 'function') ? print : console.log;

function byNumber(a, b) { return a - b; }

function binarySearch(arr, value) {
  var lo = 0, hi = arr.length - 1;
  while (lo <= hi) {
    var mid = (lo + hi) >> 1;
    if (arr[mid] < value) lo = mid + 1;
    else if (arr[mid] > value) hi = mid - 1;
    else return mid;
  }
  return -1;
}

var seed = 42, check = 0;
for (var round = 0; round < 15; round++) {
  var arr = [];
  for (var i = 0; i < 3000; i++) {
    seed = (seed * 69069 + 1) % 4294967296; // exact: products stay below 2^53
    arr.push(seed % 100000);
  }
  arr.sort(byNumber);
  for (var k = 1; k < arr.length; k++) if (arr[k - 1] > arr[k]) out("FAIL: not sorted at " + k);
  var hits = 0;
  for (var q = 0; q < 3000; q += 3) if (binarySearch(arr, arr[q]) >= 0) hits++;
  // A running prefix sum written back in place.
  for (var p = 1; p < arr.length; p++) arr[p] = (arr[p] + arr[p - 1]) % 1000003;
  var small = arr.slice(0, 50);
  var found = 0;
  for (var f = 0; f < 1000; f++) found += small.indexOf(small[f % 50]);
  var popped = 0;
  while (arr.length > 2500) popped = (popped + arr.pop()) % 1000003;
  check = (check + hits + found + popped + arr[arr.length - 1] + small.length) % 1000003;
}
out("checksum: " + check);
