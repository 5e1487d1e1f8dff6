// Slices of arrays and strings count negative indices from the end; a start before the first
// element is out of range for both.
local a = [1, 2, 3];
local s = "abc";
print(a.slice(1).len() + " " + a.slice(-2)[0] + " " + a.slice(0, -1).len() + " " + s.slice(-2) + "\n");
foreach (args in [[-5], [-5, 2], [0, 4], [2, 1]]) {
	local r = "";
	try { a.slice(args[0], args.len() > 1 ? args[1] : a.len()); r += "array ok"; } catch (e) { r += "array: " + e; }
	try { s.slice(args[0], args.len() > 1 ? args[1] : s.len()); r += ", string ok"; } catch (e) { r += ", string: " + e; }
	print(r + "\n");
}
