// Start-up script: names the per-user application folder (where the ini, the log and "prm" live).
setAppDir("Veltrana");
