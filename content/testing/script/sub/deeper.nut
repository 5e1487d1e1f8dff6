return "deeper";
