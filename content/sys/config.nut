// Configuration script: the window title, the header of the configuration report, the controller
// layout and the number of pads offered by the configuration dialog.
confSetGameTitle("Veltrana");
confSetLogHeader("Veltrana " + globalGetGameVersion());

// One layout: buttons 0-3 the directions, 4 A, 5 B, 6 C, 7 D, 8 start (keyboard defaults: the
// arrows, Z, X, C, V and Enter). Flags: 1 the button may stay unassigned, 2 it wants an axis or
// point-of-view control, 4 it reads in-between values.
confSetInputType(0, "標準");
confAddInputButton(0, "上", 6, 0xC8);
confAddInputButton(0, "下", 6, 0xD0);
confAddInputButton(0, "左", 6, 0xCB);
confAddInputButton(0, "右", 6, 0xCD);
confAddInputButton(0, "A", 0, 0x2C);
confAddInputButton(0, "B", 0, 0x2D);
confAddInputButton(0, "C", 0, 0x2E);
confAddInputButton(0, "D", 0, 0x2F);
confAddInputButton(0, "スタート", 1, 0x1C);
confSetInputPadCount(2);
