// The machine's constant table is what compilestring compiles against: slots added to it at run
// time, and constants and enums declared by earlier compilations, are compiled in.
local consts = getconsttable();
consts.LIMIT <- 12;
consts.RATE <- 0.5;
consts.LABEL <- "max";
consts.ON <- true;
consts.Colour <- {RED = 1, BLUE = 4};
local f = compilestring("return LABEL + \" \" + LIMIT + \" \" + RATE + \" \" + ON + \" \" + Colour.BLUE;");
print(f() + "\n");

// A constant is compiled in: changing the slot afterwards leaves compiled code as it was.
consts.LIMIT <- 99;
print(f() + " then " + compilestring("return LIMIT;")() + "\n");

// Declarations in one unit reach the units compiled after it, and the table itself.
compilestring("const SIZE = 8\nenum Mode { IDLE, RUN = 5, STOP }")();
print(compilestring("return SIZE * 2 + Mode.RUN + Mode.STOP;")() + "\n");
print("table: " + consts.SIZE + " " + consts.Mode.IDLE + " " + consts.Mode.STOP + "\n");
local order = "";
foreach (k, v in consts.Mode) order += " " + k + "=" + v;
print("members:" + order + "\n");

// A local of the same name still wins; an unknown member of an enum is a compile error.
print(compilestring("local SIZE = 1; return SIZE;")() + "\n");
try { compilestring("return Mode.FAST;"); } catch (e) { print(e + "\n"); }

// A constant declared before a compile error stays declared.
try { compilestring("const KEPT = 3\nlocal x = ;"); } catch (e) { print("error: " + e + "\n"); }
print(compilestring("return KEPT;")() + "\n");

// A constant compiled code cannot hold (only null, numbers, strings and bools can be) is an error
// where it is used, not where it is defined.
consts.LIST <- [1, 2];
print(compilestring("return SIZE;")() + "\n");
try { compilestring("return LIST;"); } catch (e) { print(e + "\n"); }
