// Built-in functions have the name they are looked up by and the length ECMAScript gives them
// (the number of arguments before the optional ones).
var errors = [];
var lengths = {
  eval: 1, parseInt: 2, parseFloat: 1, isNaN: 1, isFinite: 1, decodeURIComponent: 1,
  encodeURIComponent: 1, Object: 1, Function: 1, Array: 1, String: 1, Boolean: 1, Number: 1,
  Date: 7, Error: 1, TypeError: 1, RangeError: 1, SyntaxError: 1, ReferenceError: 1,
  EvalError: 1, URIError: 1,
  "Object.getPrototypeOf": 1, "Object.getOwnPropertyDescriptor": 2,
  "Object.getOwnPropertyNames": 1, "Object.create": 2, "Object.defineProperty": 3,
  "Object.defineProperties": 2, "Object.keys": 1,
  "Object.prototype.toString": 0, "Object.prototype.valueOf": 0,
  "Object.prototype.hasOwnProperty": 1, "Object.prototype.isPrototypeOf": 1,
  "Object.prototype.propertyIsEnumerable": 1,
  "Function.prototype.toString": 0, "Function.prototype.apply": 2, "Function.prototype.call": 1,
  "Function.prototype.bind": 1,
  "Array.isArray": 1, "Array.prototype.toString": 0, "Array.prototype.concat": 1,
  "Array.prototype.join": 1, "Array.prototype.pop": 0, "Array.prototype.push": 1,
  "Array.prototype.reverse": 0, "Array.prototype.shift": 0, "Array.prototype.slice": 2,
  "Array.prototype.sort": 1, "Array.prototype.splice": 2, "Array.prototype.unshift": 1,
  "Array.prototype.indexOf": 1, "Array.prototype.lastIndexOf": 1, "Array.prototype.every": 1,
  "Array.prototype.some": 1, "Array.prototype.forEach": 1, "Array.prototype.map": 1,
  "Array.prototype.filter": 1, "Array.prototype.reduce": 1, "Array.prototype.reduceRight": 1,
  "String.fromCharCode": 1, "String.prototype.toString": 0, "String.prototype.valueOf": 0,
  "String.prototype.charAt": 1, "String.prototype.charCodeAt": 1, "String.prototype.concat": 1,
  "String.prototype.indexOf": 1, "String.prototype.lastIndexOf": 1,
  "String.prototype.localeCompare": 1, "String.prototype.replace": 2,
  "String.prototype.slice": 2, "String.prototype.split": 2, "String.prototype.substring": 2,
  "String.prototype.toLowerCase": 0, "String.prototype.toUpperCase": 0,
  "String.prototype.trim": 0, "String.prototype.substr": 2,
  "Boolean.prototype.toString": 0,
  "Number.prototype.toString": 1, "Number.prototype.valueOf": 0, "Number.prototype.toFixed": 1,
  "Number.prototype.toExponential": 1, "Number.prototype.toPrecision": 1,
  "Math.abs": 1, "Math.acos": 1, "Math.asin": 1, "Math.atan": 1, "Math.atan2": 2, "Math.ceil": 1,
  "Math.cos": 1, "Math.exp": 1, "Math.floor": 1, "Math.log": 1, "Math.max": 2, "Math.min": 2,
  "Math.pow": 2, "Math.random": 0, "Math.round": 1, "Math.sin": 1, "Math.sqrt": 1, "Math.tan": 1,
  "Date.parse": 1, "Date.UTC": 7, "Date.now": 0,
  "Date.prototype.toString": 0, "Date.prototype.getTime": 0, "Date.prototype.getFullYear": 0,
  "Date.prototype.getTimezoneOffset": 0, "Date.prototype.setTime": 1,
  "Date.prototype.setMilliseconds": 1, "Date.prototype.setSeconds": 2,
  "Date.prototype.setMinutes": 3, "Date.prototype.setHours": 4, "Date.prototype.setDate": 1,
  "Date.prototype.setMonth": 2, "Date.prototype.setFullYear": 3,
  "Date.prototype.setUTCHours": 4, "Date.prototype.toISOString": 0, "Date.prototype.toJSON": 1,
  "JSON.parse": 2, "JSON.stringify": 3,
  encodeURI: 1, decodeURI: 1, "Object.prototype.toLocaleString": 0,
  "Array.prototype.toLocaleString": 0, "Number.prototype.toLocaleString": 0,
  "String.prototype.toLocaleLowerCase": 0, "String.prototype.toLocaleUpperCase": 0,
  "Date.prototype.toDateString": 0, "Date.prototype.toTimeString": 0,
  "Date.prototype.toLocaleString": 0, "Date.prototype.toLocaleDateString": 0,
  "Date.prototype.toLocaleTimeString": 0,
};
for (var path in lengths) {
  var parts = path.split("."), f = global;
  for (var i = 0; i < parts.length && f !== undefined; i++) f = f[parts[i]];
  var name = parts[parts.length - 1];
  if (typeof f != "function") errors.push(path + " is " + typeof f);
  else if (f.length !== lengths[path]) errors.push(path + ".length is " + f.length);
  else if (f.name !== name) errors.push(path + ".name is " + JSON.stringify(f.name));
}
// The same function reached another way keeps its name; a script function is unchanged.
if ([].slice.name !== "slice") errors.push("[].slice.name is " + [].slice.name);
if ("x".charAt.length !== 1) errors.push("'x'.charAt.length is " + "x".charAt.length);
if ((function (a, b, c) {}).length !== 3) errors.push("a script function's length changed");
var m = Math.max;
if (m.name + m.length !== "max2") errors.push("a stored Math.max is " + m.name + m.length);
if (Object.getOwnPropertyNames(parseInt).indexOf("name") < 0)
  errors.push("parseInt has no own name");

// What the locale forms give without locales.
var d = new Date(0);
var texts = [
  ["toDateString", d.toDateString(), "Thu Jan 1 1970"],
  ["toTimeString", d.toTimeString(), "00:00:00 GMT+0000"],
  ["toLocaleString of a date", d.toLocaleString(), d.toString()],
  ["toLocaleDateString", d.toLocaleDateString(), d.toDateString()],
  ["toLocaleTimeString", d.toLocaleTimeString(), d.toTimeString()],
  ["invalid toDateString", new Date(NaN).toDateString(), "Invalid Date"],
  ["toLocaleUpperCase", "aB".toLocaleUpperCase(), "AB"],
  ["toLocaleLowerCase", "aB".toLocaleLowerCase(), "ab"],
  ["(1.5).toLocaleString()", (1.5).toLocaleString(), "1.5"],
  ["({}).toLocaleString()", ({}).toLocaleString(), "[object Object]"],
  ["own toString through toLocaleString", ({ toString: function () { return "T"; } }).toLocaleString(), "T"],
  ["array toLocaleString", [1, null, , { toLocaleString: function () { return "L"; } }, undefined].toLocaleString(),
   "1,,,L,"],
  ["array toLocaleString with a trailing hole", [1, , ].toLocaleString(), "1,"],
];
for (var i = 0; i < texts.length; i++)
  if (texts[i][1] !== texts[i][2])
    errors.push(texts[i][0] + " gave " + JSON.stringify(texts[i][1]) + ", want " + JSON.stringify(texts[i][2]));

result = errors.length == 0;
