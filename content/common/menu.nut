// Menu code shared by the title and the menus (run by sysRun("../common/menu")): the saved
// settings kept in the integer parameters, the buttons of any controller, and a list menu whose
// cursor wraps both ways and skips disabled entries.

// Integer parameters: 0 the layout marker (1 once written), 1 BGM volume, 2 SE volume (percent,
// 0-100 in steps of 10), 3 the chosen key mapping (an index into MAPPINGS).
PRM_MARK <- 0;
PRM_BGM <- 1;
PRM_SE <- 2;
PRM_KEYS <- 3;
PRM_COUNT <- 4;

// Buttons of the layout of sys/config: directions 0-3, A 4, B 5, start 8.
BTN_UP <- 0;
BTN_DOWN <- 1;
BTN_LEFT <- 2;
BTN_RIGHT <- 3;
BTN_A <- 4;
BTN_B <- 5;
BTN_START <- 8;

// Sound effects of every directory's seList.
SE_CURSOR <- 0;
SE_DECIDE <- 1;
SE_CANCEL <- 2;
SE_VALUE <- 3;

// The mapping scripts offered by キー設定: the empty path is the default copy. The mapping script
// runs in the System's own context, so its path is from the data folder, not from the directory
// of the script that sets it. Labels fit the value column of the menu (about 120 pixels).
MAPPINGS <- [
  {label = "標準", path = ""},
  {label = "A/B入替", path = "common/map_swap"},
];

// Reads the saved settings, writing the defaults on the first run.
function settingsLoad() {
  globalSetIntegerParameterCount(PRM_COUNT);
  if (globalGetIntegerParameterValue(PRM_MARK) != 1) {
    globalSetIntegerParameterValue(PRM_MARK, 1);
    globalSetIntegerParameterValue(PRM_BGM, 80);
    globalSetIntegerParameterValue(PRM_SE, 80);
    globalSetIntegerParameterValue(PRM_KEYS, 0);
  }
  return {bgm = clampPercent(globalGetIntegerParameterValue(PRM_BGM)),
          se = clampPercent(globalGetIntegerParameterValue(PRM_SE)),
          keys = clampIndex(globalGetIntegerParameterValue(PRM_KEYS), MAPPINGS.len())};
}

function clampPercent(v) { return v < 0 ? 0 : (v > 100 ? 100 : v); }
function clampIndex(v, n) { return v < 0 || v >= n ? 0 : v; }

// Applies the saved settings to the System: the volumes of types 0 (music) and 1 (effects) and
// the key mapping.
function settingsApply(s) {
  engineSetAudioVolume(0, s.bgm / 100.0);
  engineSetAudioVolume(1, s.se / 100.0);
  inputCustomize(MAPPINGS[s.keys].path);
}

// A button pressed this frame on any controller.
function anyEvent(button) {
  for (local i = 0; i < 4; i++) if (ctrlIsExist(i) && ctrlGetEvent(i, button)) return true;
  return false;
}

// A list menu: entries {label, enabled}; the cursor never rests on a disabled entry.
class ListMenu {
  entries = null;
  cursor = -1;
  constructor(list) {
    entries = list;
    cursor = next(-1, 1);
  }
  // The next enabled entry from `from` in direction `step`, wrapping; -1 when none is enabled.
  function next(from, step) {
    local n = entries.len();
    for (local k = 1; k <= n; k++) {
      local i = ((from + step * k) % n + n) % n;
      if (entries[i].enabled) return i;
    }
    return -1;
  }
  function move(step) {
    if (cursor < 0) return false;
    local i = next(cursor, step);
    if (i == cursor) return false;
    cursor = i;
    return true;
  }
  // One frame of input: "up"/"down" moved, "confirm", "back", "left"/"right", or null.
  function step() {
    if (anyEvent(BTN_UP)) return move(-1) ? "up" : null;
    if (anyEvent(BTN_DOWN)) return move(1) ? "down" : null;
    if (anyEvent(BTN_A) && cursor >= 0) return "confirm";
    if (anyEvent(BTN_B)) return "back";
    if (anyEvent(BTN_LEFT)) return "left";
    if (anyEvent(BTN_RIGHT)) return "right";
    return null;
  }
}

// Text drawn into a dynamic image, placed as one rect.
function textRect(ren, font, text, x, y, level) {
  local img = spriteCreateDynamicImage(512, 48);
  local size = spriteDrawImageText(img, font, text);
  return {image = img, rect = spriteCreateRect(ren, img, {level = level, mapWidth = size.width,
          mapHeight = size.height, drawX = x, drawY = y})};
}

function textSet(t, ren, font, text) {
  local size = spriteDrawImageText(t.image, font, text);
  spriteSetRectMapSize(t.rect, size.width, size.height);
  spriteSetRectDrawSize(t.rect, size.width, size.height);
}
