// A "work" that runs to its end at once.
count <- 0;
function init() {
  return "from init";
}
function work() {
  count++;
  return count;
}
