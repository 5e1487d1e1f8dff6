// sysRun of a file whose main body fails.
sysRun("main_error");
