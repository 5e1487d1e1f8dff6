// The title: the picture and its music; A or start opens the menu. Applies the saved settings.
sysRun("../common/menu");

ren <- null;
blink <- null;
frame <- 0;

function init() {
  settingsApply(settingsLoad());
  ren = spriteCreateRenderer(640, 480, 4);
  local back = spriteCreateImage("back.png");
  spriteCreateRect(ren, back, {level = 0, mapWidth = 640, mapHeight = 480});
  local font = spriteCreateFont(24);
  blink = textRect(ren, font, "PRESS START", 248, 360, 1);
  bgmPlay("title_intro", "title_loop", true);
}

function work() {
  while (true) {
    frame++;
    spriteSetRectEnable(blink.rect, (frame / 30) % 2 == 0);
    if (anyEvent(BTN_A) || anyEvent(BTN_START)) {
      enginePlaySe(SE_DECIDE);
      globalPrepareNextSimpleEngine({dir = "menu"});
      engineRequestExit();
    }
    suspend(0);
  }
}
