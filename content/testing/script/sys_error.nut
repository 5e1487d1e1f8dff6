sysError("stopped by the script");
