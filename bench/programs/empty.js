// Baseline for the memory figures: start-up, one line of output, exit.
var out = (typeof print === 'function') ? print : console.log;
out("checksum: 0");
