leafRuns <- ("leafRuns" in getroottable()) ? leafRuns + 1 : 1;
return "leaf" + leafRuns;
