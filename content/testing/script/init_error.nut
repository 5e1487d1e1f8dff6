// A runtime error in "init", with locals of every kind the dump shows.
function init() {
  local i = 42;
  local f = 2.5;
  local tenth = 0.1;
  local yes = true;
  local no = false;
  local s = "text";
  local t = {};
  local a = [];
  local n = null;
  return i + t;
}
