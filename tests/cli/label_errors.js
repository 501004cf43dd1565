// A continue naming a label that is on no enclosing loop stops at the label, on its line and
// column in this file, then names the caller.
function firstNegative(rows) {
  rows: for (var i = 0; i < rows.length; i++) {
    for (var j = 0; j < rows[i].length; j++) {
      if (rows[i][j] < 0) return i;
      if (rows[i][j] == 0) continue row;
    }
  }
  return -1;
}
console.log(firstNegative([[1, -1]]));
console.log(firstNegative([[1], [0]]));
