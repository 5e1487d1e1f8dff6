// Drawing of dialog windows and controls in the classic raised-and-sunken look, text layout, and
// the layout check that holds each control to the sizes it is drawn with.
#include <algorithm>
#include <cstdio>

#include "platform/sys/codepage.h"
#include "platform/ui/controls_local.h"

namespace ui {
namespace detail {

namespace {

constexpr uint32_t kFace = 0xF0F0F0;
constexpr uint32_t kLight = 0xFFFFFF;
constexpr uint32_t kShadow = 0xA0A0A0;
constexpr uint32_t kDark = 0x696969;
constexpr uint32_t kText = 0x000000;
constexpr uint32_t kGrayText = 0x8D8D8D;
constexpr uint32_t kWindow = 0xFFFFFF;
constexpr uint32_t kSelect = 0x0078D7;
constexpr uint32_t kSelectText = 0xFFFFFF;

Rect Intersect(const Rect& a, const Rect& b) {
  Rect r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right), std::min(a.bottom, b.bottom)};
  if (r.right < r.left) r.right = r.left;
  if (r.bottom < r.top) r.bottom = r.top;
  return r;
}

Rect Inset(const Rect& r, int d) { return {r.left + d, r.top + d, std::max(r.left + d, r.right - d), std::max(r.top + d, r.bottom - d)}; }

struct Painter {
  gdi::Surface s;
  void Fill(const Rect& r, const Rect& clip, uint32_t c) const {
    const Rect a = Intersect(Intersect(r, clip), {0, 0, s.width, s.height});
    for (int y = a.top; y < a.bottom; ++y) std::fill_n(s.pixels + static_cast<ptrdiff_t>(y) * s.pitch + a.left, a.right - a.left, c);
  }
  void HLine(int x0, int x1, int y, const Rect& clip, uint32_t c) const { Fill({x0, y, x1, y + 1}, clip, c); }
  void VLine(int x, int y0, int y1, const Rect& clip, uint32_t c) const { Fill({x, y0, x + 1, y1}, clip, c); }
  // Two-pixel edge: raised (light top-left, dark bottom-right) or sunken (the reverse).
  void Edge(const Rect& r, const Rect& clip, bool raised) const {
    const uint32_t tl0 = raised ? kLight : kShadow, br0 = raised ? kDark : kLight;
    const uint32_t tl1 = raised ? kFace : kDark, br1 = raised ? kShadow : kFace;
    HLine(r.left, r.right, r.top, clip, tl0);
    VLine(r.left, r.top, r.bottom, clip, tl0);
    HLine(r.left, r.right, r.bottom - 1, clip, br0);
    VLine(r.right - 1, r.top, r.bottom, clip, br0);
    const Rect i = Inset(r, 1);
    HLine(i.left, i.right, i.top, clip, tl1);
    VLine(i.left, i.top, i.bottom, clip, tl1);
    HLine(i.left, i.right, i.bottom - 1, clip, br1);
    VLine(i.right - 1, i.top, i.bottom, clip, br1);
  }
  void Dotted(const Rect& r, const Rect& clip) const {
    for (int x = r.left; x < r.right; x += 2) {
      Fill({x, r.top, x + 1, r.top + 1}, clip, kText);
      Fill({x, r.bottom - 1, x + 1, r.bottom}, clip, kText);
    }
    for (int y = r.top; y < r.bottom; y += 2) {
      Fill({r.left, y, r.left + 1, y + 1}, clip, kText);
      Fill({r.right - 1, y, r.right, y + 1}, clip, kText);
    }
  }
  void Text(int x, int top, std::u16string_view t, const Rect& clip, uint32_t c) const {
    const gdi::FontMetrics fm = gdi::GetMetrics(GuiFont());
    gdi::DrawText(GuiFont(), s, {clip.left, clip.top, clip.right, clip.bottom}, x, top + fm.ascent, t, c);
  }
  // A small solid triangle pointing down (up when up is set), centred in r.
  void Arrow(const Rect& r, const Rect& clip, bool up, uint32_t c) const {
    const int size = std::max(2, std::min(r.right - r.left, r.bottom - r.top) / 4);
    const int cx = (r.left + r.right) / 2, cy = (r.top + r.bottom) / 2 - size / 2;
    for (int i = 0; i < size; ++i) {
      const int row = up ? cy + size - 1 - i : cy + i;
      Fill({cx - (size - 1 - i), row, cx + (size - i), row + 1}, clip, c);
    }
  }
};

int Width(std::u16string_view t) { return gdi::TextWidth(GuiFont(), t); }

bool IsClosing(char32_t c) {
  return c == U'。' || c == U'、' || c == U'」' || c == U'）' || c == U')' || c == U'.' || c == U',' || c == U'ー';
}

void PaintButton(const Painter& p, const Wnd* w, const Rect& r, const Rect& clip, bool focused) {
  const Metrics m = GetMetrics();
  const bool on = IsEnabled(w);
  p.Fill(r, clip, kFace);
  if (w->pressed) {
    p.HLine(r.left, r.right, r.top, clip, kDark);
    p.VLine(r.left, r.top, r.bottom, clip, kDark);
    p.HLine(r.left, r.right, r.bottom - 1, clip, kDark);
    p.VLine(r.right - 1, r.top, r.bottom, clip, kDark);
    p.HLine(r.left + 1, r.right - 1, r.top + 1, clip, kShadow);
    p.VLine(r.left + 1, r.top + 1, r.bottom - 1, clip, kShadow);
  } else {
    p.Edge(r, clip, true);
  }
  const int shift = w->pressed ? 1 : 0;
  const int tw = Width(w->text);
  const int x = r.left + ((r.right - r.left) - tw) / 2 + shift;
  const int y = r.top + ((r.bottom - r.top) - m.line) / 2 + shift;
  const Rect inner = Intersect(Inset(r, m.border), clip);
  if (!on) p.Text(x + 1, y + 1, w->text, inner, kLight);
  p.Text(x, y, w->text, inner, on ? kText : kGrayText);
  if (focused) p.Dotted(Inset(r, m.border + 1), clip);
}

void PaintIcon(const Painter& p, const Wnd* w, const Rect& r, const Rect& clip) {
  const Metrics m = GetMetrics();
  const int size = std::min(r.right - r.left, r.bottom - r.top);
  const int cx = (r.left + r.right) / 2, cy = (r.top + r.bottom) / 2, rad = size / 2;
  const bool warn = (w->style & kStyleIconWarning) != 0;
  const uint32_t colour = warn ? 0xF2C811 : (w->style & kStyleIconError) ? 0xD83B01 : 0x1F6FD0;
  for (int y = -rad; y < rad; ++y) {
    int half;
    if (warn) {
      half = (y + rad) / 2 + 1;  // a triangle standing on its base
    } else {
      half = 0;
      while ((half + 1) * (half + 1) + y * y <= rad * rad) ++half;
    }
    p.Fill({cx - half, cy + y, cx + half, cy + y + 1}, clip, colour);
  }
  const int tw = Width(w->text);
  p.Text(cx - tw / 2, cy - m.line / 2 + (warn ? rad / 4 : 0), w->text, Intersect(r, clip), warn ? kText : kLight);
}

void PaintLabel(const Painter& p, const Wnd* w, const Rect& r, const Rect& clip) {
  const Metrics m = GetMetrics();
  if (w->style & (kStyleIconInfo | kStyleIconWarning | kStyleIconError)) {
    PaintIcon(p, w, r, clip);
    return;
  }
  const Rect c = Intersect(r, clip);
  int y = r.top;
  for (const std::u16string& line : WrapText(w->text, r.right - r.left)) {
    int x = r.left;
    if (w->style & kStyleRight) x = r.right - Width(line);
    else if (w->style & kStyleCentre) x = r.left + ((r.right - r.left) - Width(line)) / 2;
    p.Text(x, y, line, c, IsEnabled(w) ? kText : kGrayText);
    y += m.line;
  }
}

void PaintCheck(const Painter& p, const Wnd* w, const Rect& r, const Rect& clip, bool focused) {
  const Metrics m = GetMetrics();
  const bool on = IsEnabled(w);
  const int by = r.top + ((r.bottom - r.top) - m.checkBox) / 2;
  const Rect box{r.left, by, r.left + m.checkBox, by + m.checkBox};
  p.Fill(box, clip, on && !w->pressed ? kWindow : kFace);
  p.Edge(box, clip, false);
  if (w->checked) {
    // A tick: down from the left third, then up to the right.
    const uint32_t c = on ? kText : kGrayText;
    const int x0 = box.left + 3, yb = box.bottom - 4;
    const int span = m.checkBox - 6;
    for (int i = 0; i < span; ++i) {
      const int x = x0 + i;
      const int y = i < span / 3 + 1 ? yb - (span / 3) + i : yb - (i - span / 3);
      p.Fill({x, y - 2, x + 1, y + 1}, clip, c);
    }
  }
  const int tx = box.right + m.checkGap;
  const int ty = r.top + ((r.bottom - r.top) - m.line) / 2;
  const Rect tc = Intersect(r, clip);
  p.Text(tx, ty, w->text, tc, on ? kText : kGrayText);
  if (focused) p.Dotted({tx - 1, ty, std::min(r.right, tx + Width(w->text) + 1), std::min(r.bottom, ty + m.line)}, clip);
}

void PaintList(const Painter& p, const Wnd* w, const Rect& r, const Rect& clip, bool focused) {
  const Metrics m = GetMetrics();
  const bool on = IsEnabled(w);
  const Rect f{r.left, r.top, r.right, r.top + m.fieldHeight};
  p.Fill(f, clip, on ? kWindow : kFace);
  p.Edge(f, clip, false);
  const Rect btn{f.right - m.border - m.arrowWidth, f.top + m.border, f.right - m.border, f.bottom - m.border};
  p.Fill(btn, clip, kFace);
  p.Edge(btn, clip, true);
  p.Arrow(btn, clip, false, on ? kText : kGrayText);
  const Rect text{f.left + m.border + 1, f.top + m.border + 1, btn.left - 1, f.bottom - m.border - 1};
  const Rect tc = Intersect(text, clip);
  bool hi = focused && !w->dropped;
  if (hi) p.Fill(text, clip, kSelect);
  if (w->sel >= 0 && w->sel < static_cast<int>(w->items.size()))
    p.Text(text.left + m.padX - 1, f.top + (m.fieldHeight - m.line) / 2, w->items[static_cast<size_t>(w->sel)].text, tc,
           !on ? kGrayText : hi ? kSelectText : kText);
  if (focused) p.Dotted(text, clip);
}

void PaintDrop(const Painter& p, const Wnd* w) {
  const Metrics m = GetMetrics();
  int rows = 0;
  const Rect r = DropRect(w, &rows);
  const Rect all{0, 0, p.s.width, p.s.height};
  p.Fill(r, all, kWindow);
  p.HLine(r.left, r.right, r.top, all, kText);
  p.HLine(r.left, r.right, r.bottom - 1, all, kText);
  p.VLine(r.left, r.top, r.bottom, all, kText);
  p.VLine(r.right - 1, r.top, r.bottom, all, kText);
  const int n = static_cast<int>(w->items.size());
  const bool scroll = n > rows;
  const int textRight = r.right - 1 - (scroll ? m.scrollWidth : 0);
  const int rowH = m.line + 2;
  for (int i = 0; i < rows && w->dropFirst + i < n; ++i) {
    const int idx = w->dropFirst + i;
    const Rect row{r.left + 1, r.top + 1 + i * rowH, textRight, r.top + 1 + (i + 1) * rowH};
    const bool sel = idx == w->sel;
    if (sel) p.Fill(row, all, kSelect);
    p.Text(row.left + m.padX, row.top + 1, w->items[static_cast<size_t>(idx)].text, row, sel ? kSelectText : kText);
  }
  if (scroll) {
    const Rect bar{textRight, r.top + 1, r.right - 1, r.bottom - 1};
    p.Fill(bar, all, kFace);
    const int track = bar.bottom - bar.top;
    const int thumb = std::max(m.scrollWidth / 2, track * rows / n);
    const int top = bar.top + (track - thumb) * w->dropFirst / std::max(1, n - rows);
    const Rect t{bar.left, top, bar.right, top + thumb};
    p.Fill(t, all, kFace);
    p.Edge(t, all, true);
  }
}

void PaintTab(const Painter& p, const Wnd* w, const Rect& r, const Rect& clip, bool focused) {
  const Metrics m = GetMetrics();
  const Rect page{r.left, r.top + m.tabHeader, r.right, r.bottom};
  p.Fill(page, clip, kFace);
  p.Edge(page, clip, true);
  for (int i = 0; i < TabCount(w); ++i) {
    Rect t = TabItemRect(w, i);
    t = {r.left + t.left, r.top + t.top, r.left + t.right, r.top + t.bottom};
    const bool sel = i == w->tabSel;
    Rect face = sel ? Rect{t.left - 2, t.top, t.right + 2, t.bottom + 1} : Rect{t.left, t.top + 2, t.right, t.bottom};
    p.Fill(face, clip, kFace);
    p.HLine(face.left + 1, face.right - 1, face.top, clip, kLight);
    p.VLine(face.left, face.top + 1, face.bottom, clip, kLight);
    p.VLine(face.right - 1, face.top + 1, face.bottom, clip, kDark);
    p.VLine(face.right - 2, face.top + 1, face.bottom, clip, kShadow);
    if (sel) p.HLine(face.left + 1, face.right - 2, face.bottom - 1, clip, kFace);
    const std::u16string& label = w->tabs[static_cast<size_t>(i)];
    const int tx = t.left + ((t.right - t.left) - Width(label)) / 2;
    const int ty = face.top + ((face.bottom - face.top) - m.line) / 2;
    p.Text(tx, ty, label, Intersect(face, clip), IsEnabled(w) ? kText : kGrayText);
    if (sel && focused) p.Dotted({tx - 2, ty - 1, tx + Width(label) + 2, std::min(face.bottom - 1, ty + m.line + 1)}, clip);
  }
}

void PaintEdit(const Painter& p, const Wnd* w, const Rect& r, const Rect& clip, bool focused) {
  const Metrics m = GetMetrics();
  const bool readOnly = (w->style & kStyleReadOnly) != 0;
  p.Fill(r, clip, readOnly || !IsEnabled(w) ? kFace : kWindow);
  if (w->style & kStyleSunken) p.Edge(r, clip, false);
  const int in = (w->style & kStyleSunken) ? m.border : 0;
  Rect text{r.left + in, r.top + in, r.right - in, r.bottom - in};
  if (w->style & kStyleVScroll) text.right -= m.scrollWidth;
  const Rect tc = Intersect(Inset(text, 1), clip);
  const uint32_t colour = IsEnabled(w) ? kText : kGrayText;
  if (w->style & kStyleMultiLine) {
    int y = text.top + 1;
    for (size_t i = static_cast<size_t>(w->firstLine); i < w->lines.size() && y < text.bottom; ++i, y += m.line)
      p.Text(text.left + m.padX - 1 - w->scrollX, y, w->lines[i], tc, colour);
  } else {
    // One line: vertically centred as a single-line edit draws it.
    p.Text(text.left + m.padX - 1, text.top + ((text.bottom - text.top) - m.line) / 2,
           w->lines.empty() ? std::u16string_view() : std::u16string_view(w->lines[0]), tc, colour);
  }
  if (w->style & kStyleVScroll) {
    const Rect bar0 = ScrollBarRect(w);
    const Rect bar{r.left + bar0.left, r.top + bar0.top, r.left + bar0.right, r.top + bar0.bottom};
    p.Fill(bar, clip, 0xE6E6E6);
    const int a = bar.right - bar.left;
    const Rect up{bar.left, bar.top, bar.right, bar.top + a}, down{bar.left, bar.bottom - a, bar.right, bar.bottom};
    const bool can = EditLineCount(w) > EditVisibleLines(w);
    for (const Rect& b : {up, down}) {
      p.Fill(b, clip, kFace);
      p.Edge(b, clip, true);
    }
    p.Arrow(up, clip, true, can ? kText : kGrayText);
    p.Arrow(down, clip, false, can ? kText : kGrayText);
    const Rect t0 = ThumbRect(w);
    if (t0.bottom > t0.top) {
      const Rect t{r.left + t0.left, r.top + t0.top, r.left + t0.right, r.top + t0.bottom};
      p.Fill(t, clip, kFace);
      p.Edge(t, clip, true);
    }
  }
  (void)focused;
}

void PaintTree(const Painter& p, const Wnd* w, const Rect& clip) {
  for (const Wnd* c : w->children) {
    if (!c->alive || !c->visible) continue;
    const Rect r = DialogRect(c);
    const bool focused = GetFocus() == c;
    switch (c->kind) {
      case Kind::kButton: PaintButton(p, c, r, clip, focused); break;
      case Kind::kLabel: PaintLabel(p, c, r, clip); break;
      case Kind::kCheckBox: PaintCheck(p, c, r, clip, focused); break;
      case Kind::kComboList: PaintList(p, c, r, clip, focused); break;
      case Kind::kTab: PaintTab(p, c, r, clip, focused); break;
      case Kind::kEdit: PaintEdit(p, c, r, clip, focused); break;
      case Kind::kDialog: break;
    }
    PaintTree(p, c, Intersect(clip, r));
  }
}

const Wnd* FindDropped(const Wnd* w) {
  for (const Wnd* c : w->children) {
    if (!c->alive || !c->visible) continue;
    if (c->kind == Kind::kComboList && c->dropped) return c;
    if (const Wnd* d = FindDropped(c)) return d;
  }
  return nullptr;
}

}  // namespace

Metrics GetMetrics() {
  Metrics m{};
  m.line = std::max(1, gdi::GetMetrics(GuiFont()).height);
  m.border = 2;
  m.padX = 4;
  m.checkBox = std::min(13, m.line);
  m.checkGap = 4;
  m.tabHeader = m.line + 8;
  m.tabPadX = 6;
  m.fieldHeight = m.line + 8;
  m.arrowWidth = m.fieldHeight - 2 * m.border;
  m.scrollWidth = std::max(13, m.line + 4);
  return m;
}

std::vector<std::u16string> SplitLines(std::u16string_view text, bool keepFinalEmpty) {
  std::vector<std::u16string> out;
  std::u16string cur;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') continue;
    if (text[i] == u'\n' || text[i] == u'\r') {
      out.push_back(cur);
      cur.clear();
      continue;
    }
    cur.push_back(text[i]);
  }
  if (!cur.empty() || out.empty() || keepFinalEmpty) out.push_back(cur);
  return out;
}

std::vector<std::u16string> WrapText(std::u16string_view text, int width) {
  std::vector<std::u16string> out;
  for (const std::u16string& line : SplitLines(text)) {
    if (width <= 0 || Width(line) <= width) {
      out.push_back(line);
      continue;
    }
    std::u16string cur;
    int curW = 0;
    size_t lastSpace = std::u16string::npos;
    for (size_t i = 0; i < line.size();) {
      const size_t at = i;
      const char32_t c = gdi::NextCodePoint(line, &i);
      const int cw = gdi::CharWidth(GuiFont(), c);
      if (curW + cw > width && !cur.empty()) {
        std::u16string next;
        if (lastSpace != std::u16string::npos && c < 0x3000 && c != U' ') {
          // Latin text breaks after its last space.
          next = cur.substr(lastSpace + 1);
          cur.resize(lastSpace + 1);
        } else if (IsClosing(c) && cur.size() > 1) {
          // Closing punctuation stays with the character before it.
          next = cur.substr(cur.size() - 1);
          cur.pop_back();
        }
        out.push_back(cur);
        cur = next;
        curW = Width(cur);
        lastSpace = std::u16string::npos;
      }
      if (c == U' ') lastSpace = cur.size();
      cur.append(line, at, i - at);
      curW += cw;
    }
    out.push_back(cur);
  }
  return out;
}

int TabWidth(const Wnd* tab, int index) {
  const Metrics m = GetMetrics();
  if (!tab || index < 0 || index >= static_cast<int>(tab->tabs.size())) return 0;
  return Width(tab->tabs[static_cast<size_t>(index)]) + 2 * m.tabPadX;
}

Rect DropRect(const Wnd* list, int* rows) {
  const Metrics m = GetMetrics();
  const Rect f = DialogRect(list);
  const Wnd* d = TopLevel(list);
  const int dh = d ? d->rect.bottom - d->rect.top : 0;
  const int rowH = m.line + 2;
  const int n = static_cast<int>(list->items.size());
  int fit = std::max(1, (list->dropHeight - m.fieldHeight - 2) / rowH);
  // Never taller than the window: the list is drawn inside it.
  fit = std::min(fit, std::max(1, (dh - 2) / rowH));
  const int shown = std::max(1, std::min(n, fit));
  const int h = shown * rowH + 2;
  int top = f.top + m.fieldHeight;
  if (top + h > dh) top = std::max(0, f.top - h);
  if (rows) *rows = shown;
  return {f.left, top, f.right, top + h};
}

Rect ScrollBarRect(const Wnd* edit) {
  const Metrics m = GetMetrics();
  const Rect c = GetClientRect(edit);
  const int in = (edit->style & kStyleSunken) ? m.border : 0;
  return {c.right - in - m.scrollWidth, c.top + in, c.right - in, c.bottom - in};
}

int EditMaxScrollX(const Wnd* edit) {
  const Metrics m = GetMetrics();
  int widest = 0;
  for (const std::u16string& l : edit->lines) widest = std::max(widest, Width(l));
  const int in = (edit->style & kStyleSunken) ? m.border : 0;
  int room = (edit->rect.right - edit->rect.left) - 2 * in - 2 * m.padX;
  if (edit->style & kStyleVScroll) room -= m.scrollWidth;
  return std::max(0, widest - room);
}

Rect ThumbRect(const Wnd* edit) {
  const Rect bar = ScrollBarRect(edit);
  const int a = bar.right - bar.left;
  const int track = (bar.bottom - bar.top) - 2 * a;
  const int n = EditLineCount(edit), vis = EditVisibleLines(edit);
  if (n <= vis || track <= 4) return {bar.left, bar.top, bar.left, bar.top};
  const int thumb = std::clamp(track * vis / n, std::min(track, a / 2 + 4), track);
  const int top = bar.top + a + (track - thumb) * edit->firstLine / std::max(1, n - vis);
  return {bar.left, top, bar.right, top + thumb};
}

void Paint(Wnd* dialog) {
  const int w = dialog->rect.right - dialog->rect.left, h = dialog->rect.bottom - dialog->rect.top;
  dialog->pixels.resize(static_cast<size_t>(w) * static_cast<size_t>(h));
  const Painter p{{dialog->pixels.data(), w, h, w}};
  const Rect all{0, 0, w, h};
  p.Fill(all, all, kFace);
  PaintTree(p, dialog, all);
  if (const Wnd* d = FindDropped(dialog)) PaintDrop(p, d);
}

}  // namespace detail

// ---- Layout check --------------------------------------------------------------------------

namespace {

std::string Name(const Wnd* w) {
  static const char* const kKinds[] = {"dialog", "tab", "button", "label", "check box", "list", "edit"};
  std::string n = kKinds[static_cast<int>(w->kind)];
  n += " " + std::to_string(w->id) + " \"" + sys::Utf16ToUtf8(w->text.substr(0, 24)) + "\"";
  return n;
}

void Glyphs(const Wnd* w, std::u16string_view t, std::vector<std::string>* out) {
  if (const char32_t c = gdi::FirstMissingGlyph(detail::GuiFont(), t)) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "U+%04X", static_cast<unsigned>(c));
    out->push_back(Name(w) + ": no glyph for " + buf);
  }
}

void Fit(const Wnd* w, const char* what, int need, int have, std::vector<std::string>* out) {
  if (need > have)
    out->push_back(Name(w) + ": " + what + " needs " + std::to_string(need) + " pixels, has " + std::to_string(have));
}

void CheckOne(const Wnd* w, const Rect& area, std::vector<std::string>* out) {
  const detail::Metrics m = detail::GetMetrics();
  const Rect r = w->rect;
  const int width = r.right - r.left, height = r.bottom - r.top;
  const int fieldBottom = w->kind == Kind::kComboList ? r.top + m.fieldHeight : r.bottom;
  if (r.left < area.left || r.top < area.top || r.right > area.right || fieldBottom > area.bottom)
    out->push_back(Name(w) + ": (" + std::to_string(r.left) + "," + std::to_string(r.top) + ")-(" +
                   std::to_string(r.right) + "," + std::to_string(fieldBottom) + ") outside its parent's (" +
                   std::to_string(area.left) + "," + std::to_string(area.top) + ")-(" + std::to_string(area.right) +
                   "," + std::to_string(area.bottom) + ")");
  Glyphs(w, w->text, out);
  switch (w->kind) {
    case Kind::kButton:
      Fit(w, "text width", detail::Width(w->text) + 2 * (m.border + m.padX), width, out);
      Fit(w, "text height", m.line + 2 * m.border, height, out);
      break;
    case Kind::kCheckBox:
      Fit(w, "text width", m.checkBox + m.checkGap + detail::Width(w->text), width, out);
      Fit(w, "text height", m.line, height, out);
      break;
    case Kind::kLabel:
      for (const std::u16string& line : detail::WrapText(w->text, width))
        Fit(w, "line width", detail::Width(line), width, out);
      Fit(w, "text height", static_cast<int>(detail::WrapText(w->text, width).size()) * m.line, height, out);
      break;
    case Kind::kComboList:
      Fit(w, "field height", m.fieldHeight, height, out);
      for (const Wnd::Item& it : w->items) {
        Glyphs(w, it.text, out);
        Fit(w, "item width", detail::Width(it.text) + 2 * m.border + 2 * m.padX + m.arrowWidth, width, out);
      }
      break;
    case Kind::kTab: {
      int sum = 4;
      for (int i = 0; i < TabCount(w); ++i) {
        Glyphs(w, w->tabs[static_cast<size_t>(i)], out);
        sum += detail::TabWidth(w, i);
      }
      Fit(w, "tab row width", sum, width, out);
      Fit(w, "tab row height", m.tabHeader + 2 * m.border, height, out);
      break;
    }
    case Kind::kEdit:
      if (!(w->style & kStyleMultiLine)) {
        const int in = (w->style & kStyleSunken) ? m.border : 0;
        Fit(w, "text width", detail::Width(w->text) + 2 * in + 2 * m.padX, width, out);
        Fit(w, "text height", m.line + 2 * in, height, out);
      } else {
        Fit(w, "scroll bar height", 2 * m.scrollWidth + 2 * m.border, height, out);
      }
      break;
    case Kind::kDialog: break;
  }
}

void CheckTree(const Wnd* w, std::vector<std::string>* out) {
  Rect area = GetClientRect(w);
  if (w->kind == Kind::kTab) area = TabDisplayRect(w);
  for (const Wnd* c : w->children) {
    if (!c->alive) continue;
    CheckOne(c, area, out);
    CheckTree(c, out);
  }
}

}  // namespace

std::vector<std::string> CheckLayout(const Wnd* dialog) {
  std::vector<std::string> out;
  if (!dialog || !dialog->alive) return {"no window"};
  Glyphs(dialog, dialog->text, &out);
  CheckTree(dialog, &out);
  return out;
}

}  // namespace ui
