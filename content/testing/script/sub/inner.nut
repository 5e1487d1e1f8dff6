// Nested one deep: runs "../leaf" and then "deeper" of its own folder.
local a = sysRun("../leaf");
local b = sysRun("deeper");
return "inner(" + a + "," + b + ")";
