// Unqualified names resolve through `this` (its own slots, its delegates, its type's default
// delegate) and then the root table.

// A class's member hook stores the member itself with the class default delegate's rawset.
class Recorder {
	function _newmember(idx, val, attrs, isstatic) {
		::print("member " + idx + "\n");
		rawset(idx, val);
	}
}
class Shape extends Recorder {
	sides = 4;
	function name() { return "shape with " + sides + " sides"; }
}
print(Shape().name() + ", rawin: " + Shape.rawin("sides") + ", rawget: " + Shape.rawget("sides") + "\n");

// An instance method finds the instance default delegate, then the root table.
class Point {
	x = 1;
	function describe() { return (getclass() == Point) + " " + rawin("x") + " " + type(this); }
}
print(Point().describe() + "\n");

// A table with a delegate: own slot, delegate slot, the table default delegate, the root table.
local base = { greet = function() { return "hello"; } };
local t = delegate base : {
	v = 3,
	function run() { return greet() + " " + len() + " " + rawget("v") + " " + type(v); }
};
print(t.run() + "\n");

// A plain function called with a table as `this`.
function count() { return "len " + len() + ", keys " + rawin("a") + " " + rawin("z"); }
print(count.call({a = 1, b = 2}) + "\n");

// A delegate's _get answers names the table and its delegates lack; the root table comes last.
local seen = [];
local lazy = delegate { _get = function(k) : (seen) { seen.append(k); if (k == "magic") return 42; throw "no"; } } : {
	function run() { return magic + " " + typeof print; }
};
print(lazy.run() + " (asked: " + seen.len() + ")\n");
