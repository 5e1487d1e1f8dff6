// The print function: plain text, conversions kept as text, too long, outside code page 932.
print("plain text");
print("%d and %% and %s kept");
local s = "";
for (local i = 0; i < 2000; i++) s += "a";
print(s);
print("x\x0101y");
