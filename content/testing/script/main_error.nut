// A runtime error in the main body.
local n = 7;
local t = {};
local r = n + t;
