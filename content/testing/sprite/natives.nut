// Sprite natives under test: the test registers the creators over its own manager and calls
// these functions one by one.
::img <- spriteCreateImage("a.png");
::ren <- spriteCreateRenderer(640, 480, 4);
::last <- null;

function join(list) {
  local s = "";
  foreach (i, v in list) s += (i > 0 ? " " : "") + v;
  return s;
}
function xywh(t) {
  local s = "";
  foreach (k in ["x", "y", "width", "height"]) if (k in t) s += (s == "" ? "" : ",") + t[k];
  return s;
}

function mapWidthOnly() {
  ::last = spriteCreateRect(ren, img, {mapWidth = 32});
  return join([spriteGetRectDrawWidth(last), spriteGetRectDrawHeight(last), xywh(spriteGetRectMapPosSize(last))]);
}

function describe(r) {
  return join([spriteGetRectLevel(r), xywh(spriteGetRectMapPosSize(r)), xywh(spriteGetRectPivotPos(r)),
               xywh(spriteGetRectDrawPosSize(r)), spriteGetRectDrawRotation(r), spriteGetRectBlend(r)]);
}

function baseWithDrawWidth() {
  local b = spriteCreateRect(ren, img, {level = 2, mapX = 1, mapY = 2, mapWidth = 3, mapHeight = 4,
                                        pivotX = 5, pivotY = 6, drawX = 7, drawY = 8, drawWidth = 9,
                                        drawHeight = 10, drawRotation = 30.0, blend = 1});
  spriteSetRectColor(b, 1.0, 0.0, 0.0);
  spriteSetRectAlpha(b, 0.5);
  spriteSetRectEnable(b, false);
  spriteSetRectDrawReverseX(b, true);
  ::last = spriteCreateRect(ren, img, {base = b, drawWidth = 50});
  return describe(b) + " | " + describe(last);
}

function baseGroups() {
  local a = spriteCreateRect(ren, img, {level = 3, mapX = 4, pivotX = 1, drawX = 9, drawWidth = 2, blend = 2});
  local r = spriteCreateRect(ren, img, {baseMap = a, basePivot = a, mapY = 7, level = 1, blend = null});
  local s = spriteCreateRect(ren, img, {baseLevel = a, baseDraw = a, baseBlend = a, drawX = null});
  return describe(r) + " | " + describe(s);
}

function levels() {
  local r = spriteCreateRect(ren, img, {level = 9});
  local a = spriteGetRectLevel(r);
  spriteSetRectLevel(r, -5);
  local b = spriteGetRectLevel(r);
  spriteSetRectLevel(r, 2);
  local c = spriteGetRectLevel(r);
  local s = spriteCreateRect(ren, img, {level = -3});
  return join([a, b, c, spriteGetRectLevel(s)]);
}

function setters() {
  local r = spriteCreateRect(ren, img, {});
  local out = [];
  spriteSetRectPivotX(r, 3); out.append(spriteGetRectPivotX(r));
  spriteSetRectPivotY(r, 4); out.append(spriteGetRectPivotY(r));
  spriteSetRectPivotPos(r, 5, 6); out.append(xywh(spriteGetRectPivotPos(r)));
  spriteSetRectDrawX(r, 7); out.append(spriteGetRectDrawX(r));
  spriteSetRectDrawY(r, 8); out.append(spriteGetRectDrawY(r));
  spriteSetRectDrawPos(r, 9, 10); out.append(xywh(spriteGetRectDrawPos(r)));
  spriteSetRectDrawWidth(r, 11); out.append(spriteGetRectDrawWidth(r));
  spriteSetRectDrawHeight(r, 12); out.append(spriteGetRectDrawHeight(r));
  spriteSetRectDrawSize(r, 13, 14); out.append(xywh(spriteGetRectDrawSize(r)));
  spriteSetRectDrawPosSize(r, 15, 16, 17, 18); out.append(xywh(spriteGetRectDrawPosSize(r)));
  spriteSetRectDrawRotation(r, 90); out.append(spriteGetRectDrawRotation(r));
  spriteSetRectMapX(r, 19); out.append(spriteGetRectMapX(r));
  spriteSetRectMapY(r, 20); out.append(spriteGetRectMapY(r));
  spriteSetRectMapPos(r, 21, 22); out.append(xywh(spriteGetRectMapPos(r)));
  spriteSetRectMapWidth(r, 23); out.append(spriteGetRectMapWidth(r));
  spriteSetRectMapHeight(r, 24); out.append(spriteGetRectMapHeight(r));
  spriteSetRectMapSize(r, 25, 26); out.append(xywh(spriteGetRectMapSize(r)));
  spriteSetRectMapPosSize(r, 27, 28, 29, 30); out.append(xywh(spriteGetRectMapPosSize(r)));
  spriteSetRectBlend(r, 3); out.append(spriteGetRectBlend(r));
  out.append(xywh(spriteGetImageSize(img)));
  out.append(xywh(spriteGetRendererSize(ren)));
  ::last = r;
  return join(out);
}

function blendOnly() { spriteSetRectBlend(last, 1); }
function newRect() { ::last = spriteCreateRect(ren, img, {}); }

function dynamic() {
  local d = spriteCreateDynamicImage(-1, 64);
  local f = spriteCreateFont(16);
  local t = spriteDrawImageText(d, f, "AB\nC");
  spriteDestroyFont(f);
  spriteDestroyFont(f);
  spriteDestroyImage(d);
  spriteDestroyImage(d);
  return xywh(t);
}

function destroyTwice() {
  local r = spriteCreateRect(ren, img, {});
  spriteDestroyRect(r);
  spriteDestroyRect(r);
  local n = spriteCreateRenderer(8, 8, 0);
  spriteCreateRect(n, img, {});
  spriteDestroyRenderer(n);
  spriteDestroyRenderer(n);
  return "ok";
}

function errWrongType() { spriteGetRectLevel(5); }
function errBaseNotPointer() { spriteCreateRect(ren, img, {base = 3}); }
function errStale() { local r = spriteCreateRect(ren, img, {}); spriteDestroyRect(r); spriteGetRectLevel(r); }
function errWrongKind() { spriteGetRectLevel(img); }
function errStaleBase() {
  local b = spriteCreateRect(ren, img, {});
  spriteDestroyRect(b);
  spriteCreateRect(ren, img, {baseMap = b});
}
function errFontOfAnotherKind() { spriteDrawImageText(img, ren, "x"); }
function errDestroyWrongKind() { spriteDestroyImage(ren); }
function errStaleRenderer() {
  local n = spriteCreateRenderer(8, 8, 1);
  spriteDestroyRenderer(n);
  spriteCreateRect(n, img, {});
}
