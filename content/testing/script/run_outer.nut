// sysRun: "sub/inner" runs in the same machine, which runs "../leaf" (back in this folder); after
// it, a name of this file resolves against this folder again.
trail <- [];
trail.append(sysRun("sub/inner"));
trail.append(sysRun("leaf"));
trail.append(sysRun("missing"));
return trail;
