// A script that goes through the content pipeline in the tests: compiled at build time, then run.
local names = ["script", "pipeline"];
foreach (i, n in names) print(i + ":" + n + "\n");
print("compiled " + (names.len() * 21) + "\n");
