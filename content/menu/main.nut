// The main menu: キー設定, BGM音量, SE音量, タイトルへ and 終了. B on the main list goes back to the
// title; in a sub-screen B returns to the main list at its cursor.
sysRun("../common/menu");

ren <- null;
font <- null;
settings <- null;
main <- null;
labels <- [];
values <- [];
cursorRect <- null;
mode <- "main";
startBgm <- 0;

ENTRIES <- ["キー設定", "BGM音量", "SE音量", "タイトルへ", "終了"];

function init() {
  settings = settingsLoad();
  startBgm = settings.bgm;
  ren = spriteCreateRenderer(640, 480, 4);
  spriteCreateRect(ren, spriteCreateImage("back.png"), {level = 0, mapWidth = 640, mapHeight = 480});
  cursorRect = spriteCreateRect(ren, spriteCreateImage("../common/cursor.png"),
                                {level = 1, mapWidth = 320, mapHeight = 40, drawX = 160, drawY = 120});
  font = spriteCreateFont(24);
  local list = [];
  foreach (i, e in ENTRIES) {
    list.append({label = e, enabled = true});
    labels.append(textRect(ren, font, e, 184, 126 + i * 56, 2));
    values.append(textRect(ren, font, "", 360, 126 + i * 56, 2));
  }
  main = ListMenu(list);
  refresh();
  bgmPlay("menu_intro", "menu_loop", true);
}

function valueText(i) {
  if (i == 0) return MAPPINGS[settings.keys].label;
  if (i == 1) return "" + settings.bgm;
  if (i == 2) return "" + settings.se;
  return "";
}

function refresh() {
  foreach (i, v in values) textSet(v, ren, font, (mode == "main" || i == main.cursor) ? valueText(i) : "");
  spriteSetRectDrawY(cursorRect, 120 + main.cursor * 56);
  spriteSetRectColor(cursorRect, 1.0, mode == "main" ? 1.0 : 0.6, mode == "main" ? 1.0 : 0.3);
}

function save() {
  globalSetIntegerParameterValue(PRM_BGM, settings.bgm);
  globalSetIntegerParameterValue(PRM_SE, settings.se);
  globalSetIntegerParameterValue(PRM_KEYS, settings.keys);
}

// A value change of the open sub-screen by one step.
function change(step) {
  local i = main.cursor;
  if (i == 0) {
    local n = MAPPINGS.len();
    settings.keys = ((settings.keys + step) % n + n) % n;
    inputCustomize(MAPPINGS[settings.keys].path);
  } else if (i == 1) {
    local v = clampPercent(settings.bgm + step * 10);
    if (v == settings.bgm) return;
    settings.bgm = v;
    engineSetAudioVolume(0, v / 100.0);
    if (startBgm == 0) {
      // A track started silent has nothing to scale: start it again at the new volume.
      startBgm = v;
      bgmPlay("menu_intro", "menu_loop", true);
    } else {
      bgmSetVolume(v.tofloat() / startBgm);
    }
  } else if (i == 2) {
    local v = clampPercent(settings.se + step * 10);
    if (v == settings.se) return;
    settings.se = v;
    engineSetAudioVolume(1, v / 100.0);
  }
  save();
  enginePlaySe(SE_VALUE);
}

function work() {
  while (true) {
    local a = main.step();
    if (mode == "main") {
      if (a == "up" || a == "down") enginePlaySe(SE_CURSOR);
      else if (a == "back") {
        enginePlaySe(SE_CANCEL);
        globalPrepareNextSimpleEngine({dir = "start"});
        engineRequestExit();
      } else if (a == "confirm") {
        enginePlaySe(SE_DECIDE);
        if (main.cursor <= 2) mode = "edit";
        else if (main.cursor == 3) {
          globalPrepareNextSimpleEngine({dir = "start"});
          engineRequestExit();
        } else {
          save();
          engineRequestExit();
        }
      }
    } else {
      if (a == "up" || a == "down") {
        // The cursor stays on the open entry: undo the move.
        main.move(a == "up" ? 1 : -1);
      } else if (a == "left") change(-1);
      else if (a == "right") change(1);
      else if (a == "back" || a == "confirm") {
        enginePlaySe(SE_CANCEL);
        mode = "main";
      }
    }
    // The texts are drawn again only when something changed: each one is a texture upload.
    if (a != null) refresh();
    suspend(0);
  }
}
