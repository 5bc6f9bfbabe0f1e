// The Edit control, single-line and multi-line: typing (limited by
// EM_LIMITTEXT), selection by keys and pointer, the clipboard, password
// masks, digits only, read-only, word wrap, scrolling, and the
// notifications of the platform's table: WM_SETTEXT on a single-line edit
// sends EN_UPDATE and EN_CHANGE and clears the modify flag; typing sets it
// and sends both; typing past the limit changes nothing and sends
// EN_MAXTEXT.
#include <algorithm>
#include <cstring>

#include "win32/memory.h"
#include "wm.h"

namespace qvuser {
namespace {

// Character limit of a new single-line edit. WM_NCCREATE raises it to kLimitMax for a multi-line
// one.
constexpr size_t kDefaultLimit = 32767;
constexpr size_t kLimitMax = 0x7FFFFFFE;

// One displayed row, not a paragraph: word wrap can split a paragraph into several of these. The
// text "ab\r\ncd" gives {0, 2} and {4, 2}. Rows are computed afresh by Lines and go stale as soon
// as the text, font, tab stops or width change.
struct Line {
  size_t start = 0, length = 0;  // characters of the text (line break not counted)
};

// Per-window state, owned by w->control and created by EditProc on the first message. Each change
// of text is copied to w->text as well, so the two must be updated together.
struct EditState : ControlState {
  std::u16string text;
  // Positions between characters, from 0 to text.size(). The anchor stays put while the caret
  // moves, so the caret may be the smaller one; equal values mean there is no selection.
  size_t anchor = 0, caret = 0;
  size_t limit = kDefaultLimit;
  bool modified = false;
  // Zero means the text is shown as it is.
  char16_t password = 0;
  HFONT font = nullptr;
  int scrollX = 0;        // single line: pixels scrolled to the left
  // A row index after wrapping, as counted by Lines, not a paragraph number.
  size_t firstLine = 0;   // multi-line: the first line shown
  bool focused = false;
  // True while a drag selection runs, from button down until button up or loss of the capture.
  bool tracking = false;
  int leftMargin = 1, rightMargin = 1;
  std::vector<int> tabStops;  // pixels
  // A single undo level: the whole text as it was before the last edit. Undoing swaps it with the
  // current text, so a second undo brings the undone text back.
  std::u16string undoText;
  size_t undoCaret = 0;
  bool canUndo = false;
  bool quiet = false;  // no notifications (a combo setting its field)
};

// The cast is unchecked: it holds only for a window whose control was made by EditProc.
EditState* StateOf(Window* w) { return static_cast<EditState*>(w->control.get()); }

bool Multi(const Window* w) { return (w->style & ES_MULTILINE) != 0; }

size_t SelMin(const EditState* s) { return std::min(s->anchor, s->caret); }
size_t SelMax(const EditState* s) { return std::max(s->anchor, s->caret); }

// The text as shown (masked for passwords).
std::u16string Shown(const EditState* s, size_t from, size_t n) {
  // One mask character stands for each real one, so positions and widths computed from the shown
  // text still match positions in the real text.
  if (s->password) return std::u16string(n, s->password);
  return s->text.substr(from, n);
}

// Holds a memory DC with the control's font, so that text can be measured outside WM_PAINT. It
// keeps the font selected for its whole life, so make a new one after a font change.
class Measure {
 public:
  explicit Measure(Window* w) {
    dc_ = CreateCompatibleDC(nullptr);
    old_ = SelectObject(dc_, ControlFont(w));
    GetTextMetricsW(dc_, &tm_);
  }
  ~Measure() {
    // The DC must give the font back before it is deleted, since the font belongs to the control
    // and not to this object.
    SelectObject(dc_, old_);
    DeleteDC(dc_);
  }
  HDC dc() const { return dc_; }
  int Height() const { return tm_.tmHeight; }
  int Average() const { return tm_.tmAveCharWidth; }
  // Width of text with tabs expanded from x0.
  int Width(const std::u16string& t, const EditState* s) const {
    int x = 0;
    size_t from = 0;
    // The loop runs one step past the end so that the last piece, which no tab follows, is
    // measured too. With a tab step of 56 and "ab" 14 wide, "ab\tc" is 56 plus the width of "c".
    for (size_t i = 0; i <= t.size(); ++i) {
      if (i < t.size() && t[i] != u'\t') continue;
      SIZE sz{};
      if (i > from) GetTextExtentPoint32W(dc_, t.data() + from, static_cast<int>(i - from), &sz);
      x += sz.cx;
      if (i < t.size()) x = NextTab(x, s);
      from = i + 1;
    }
    return x;
  }
  // Returns the first stop strictly to the right of x, so a tab always moves forward. Several
  // stops are a list of positions; a single one is a repeating interval. With no stops, or beyond
  // the last of a list, the interval is eight average characters. For a step of 32, both x = 32
  // and x = 40 give 64.
  int NextTab(int x, const EditState* s) const {
    if (s->tabStops.size() > 1) {
      for (int t : s->tabStops)
        if (t > x) return t;
    }
    int step = s->tabStops.size() == 1 ? std::max(s->tabStops[0], 1) : std::max(Average() * 8, 1);
    return (x / step + 1) * step;
  }

 private:
  HDC dc_;
  HGDIOBJ old_;
  TEXTMETRICW tm_{};
};

// The client area less the side margins. Top and bottom are left alone; TextTop decides the
// vertical placement.
RECT FormatRect(Window* w) {
  EditState* s = StateOf(w);
  RECT r;
  GetClientRect(w->handle, &r);
  r.left += s->leftMargin;
  r.right -= s->rightMargin;
  return r;
}

// Splits the text into displayed rows. There is always at least one, even for empty text, and
// callers rely on that when they use lines[0] or size() - 1. A trailing line break gives an empty
// last row: "ab\r\n" yields {0, 2} and {4, 0}.
std::vector<Line> Lines(Window* w, const Measure& m) {
  EditState* s = StateOf(w);
  std::vector<Line> lines;
  if (!Multi(w)) {
    lines.push_back(Line{0, s->text.size()});
    return lines;
  }
  // An edit that can scroll sideways keeps each paragraph on one row.
  const bool wrap = !(w->style & ES_AUTOHSCROLL) && !(w->style & WS_HSCROLL);
  RECT fr = FormatRect(w);
  // At least one pixel, even when the margins are wider than the client area.
  const int width = std::max<LONG>(fr.right - fr.left, 1);
  size_t start = 0;
  const std::u16string& t = s->text;
  while (true) {
    size_t end = start;
    while (end < t.size() && t[end] != u'\r' && t[end] != u'\n') ++end;
    // Wrap the paragraph [start, end).
    size_t p = start;
    while (wrap && p < end && m.Width(Shown(s, p, end - p), s) > width) {
      // Starting at p + 1 puts at least one character on each row, so the loop makes progress even
      // if the control is narrower than a character.
      size_t cut = p + 1, lastBlank = std::u16string::npos;
      // Grows the row while the next character still fits, remembering the last blank. With
      // characters 10 wide and a width of 50, "aaa bbb" stops at cut = 5 with lastBlank = 3, so
      // the first row is "aaa " and the second "bbb".
      while (cut < end && m.Width(Shown(s, p, cut - p + 1), s) <= width) {
        if (t[cut] == u' ') lastBlank = cut;
        ++cut;
      }
      // The blank stays at the end of its row, so wrapped rows join without a gap and every
      // position in the paragraph belongs to one. A word too long for a row is cut at the last
      // character that fits.
      size_t next = lastBlank != std::u16string::npos && lastBlank > p ? lastBlank + 1 : cut;
      lines.push_back(Line{p, next - p});
      p = next;
    }
    lines.push_back(Line{p, end - p});
    if (end >= t.size()) break;
    // CR LF is one break of two characters; a lone CR or LF is a break of one.
    start = end + ((t[end] == u'\r' && end + 1 < t.size() && t[end + 1] == u'\n') ? 2 : 1);
    if (start > t.size()) break;
  }
  return lines;
}

// Searches from the end, so a position on a wrap boundary belongs to the row that starts there,
// and one inside a line break to the row before it. For "ab\r\ncd", position 3 is on row 0 and
// position 4 on row 1.
size_t LineOf(const std::vector<Line>& lines, size_t pos) {
  for (size_t i = lines.size(); i-- > 0;)
    if (pos >= lines[i].start) return i;
  return 0;
}

// The client x of a position in row l, with alignment and scrolling applied. A position beyond the
// row gives the row's end. It must not lie before l.start, because the subtraction is unsigned.
int LineX(Window* w, const Measure& m, const Line& l, size_t pos) {
  EditState* s = StateOf(w);
  RECT fr = FormatRect(w);
  int lineWidth = m.Width(Shown(s, l.start, l.length), s);
  int x0 = fr.left;
  // For an area from 1 to 101 and a row 40 wide, this gives 1 + (100 - 40) / 2 = 31.
  if (w->style & ES_CENTER) x0 = fr.left + ((fr.right - fr.left) - lineWidth) / 2;
  if (w->style & ES_RIGHT) x0 = fr.right - lineWidth;
  if (!Multi(w)) x0 -= s->scrollX;
  size_t n = std::min(pos, l.start + l.length) - l.start;
  return x0 + m.Width(Shown(s, l.start, n), s);
}

// Multi-line text starts at the top; a single line is centred, so 16-pixel text in a client height
// of 20 starts at 2. Text taller than the control starts at 0.
int TextTop(Window* w, const Measure& m) {
  RECT r;
  GetClientRect(w->handle, &r);
  if (Multi(w)) return 0;
  return std::max<int>(0, (r.bottom - m.Height()) / 2);
}

// Finds the caret position nearest to a point, not the character under it: a click on the right
// half of a character lands after it. Points beyond a row's ends give its first or last position.
size_t CharAt(Window* w, POINT p) {
  EditState* s = StateOf(w);
  Measure m(w);
  std::vector<Line> lines = Lines(w, m);
  size_t li = 0;
  if (Multi(w)) {
    // Points above the control need their own case because -5 / 16 would round to row 0. Row -1
    // makes a drag above the top edge scroll up by one row.
    int row = p.y < 0 ? -1 : p.y / std::max(m.Height(), 1);
    long long want = static_cast<long long>(s->firstLine) + row;
    li = static_cast<size_t>(std::clamp<long long>(want, 0, static_cast<long long>(lines.size()) - 1));
  }
  const Line& l = lines[li];
  size_t best = l.start;
  int bestDistance = INT32_MAX;
  // Includes l.length, the position after the last character. On a tie the earlier position wins.
  for (size_t k = 0; k <= l.length; ++k) {
    int x = LineX(w, m, l, l.start + k);
    int d = std::abs(x - p.x);
    if (d < bestDistance) {
      bestDistance = d;
      best = l.start + k;
    }
  }
  return best;
}

// Paints at once instead of waiting for the message loop. No erase is asked for, because Paint
// fills the whole client area itself.
void Redraw(Window* w) {
  if (!VisibleChain(w)) return;
  InvalidateRect(w->handle, nullptr, FALSE);
  UpdateWindow(w->handle);
}

void UpdateScrollBar(Window* w, const Measure& m) {
  if (!Multi(w) || !(w->style & WS_VSCROLL)) return;
  EditState* s = StateOf(w);
  std::vector<Line> lines = Lines(w, m);
  RECT r;
  GetClientRect(w->handle, &r);
  // The range ends at the last row and the page is the number of whole rows in view. With 40 rows
  // and a page of 10 the thumb reaches at most 39 - 10 + 1 = 30, the same limit that WM_VSCROLL
  // applies.
  SCROLLINFO si{sizeof si, SIF_ALL, 0, static_cast<int>(lines.size()) - 1,
                static_cast<UINT>(std::max<int>(r.bottom / std::max(m.Height(), 1), 1)), static_cast<int>(s->firstLine), 0};
  SetScrollInfo(w->handle, SB_VERT, &si, TRUE);
}

// Adjusts scrollX or firstLine by just enough to bring the caret into view. It does not paint, so
// callers follow it with Redraw.
void ScrollToCaret(Window* w) {
  EditState* s = StateOf(w);
  Measure m(w);
  std::vector<Line> lines = Lines(w, m);
  RECT fr = FormatRect(w);
  size_t li = LineOf(lines, s->caret);
  if (Multi(w)) {
    RECT r;
    GetClientRect(w->handle, &r);
    size_t visible = static_cast<size_t>(std::max<int>(r.bottom / std::max(m.Height(), 1), 1));
    if (li < s->firstLine) s->firstLine = li;
    // Makes the caret's row the lowest in view: with 5 rows visible, firstLine 3 and the caret on
    // row 12, firstLine becomes 8.
    if (li >= s->firstLine + visible) s->firstLine = li - visible + 1;
    UpdateScrollBar(w, m);
    return;
  }
  // LineX already subtracts scrollX, so x is where the caret appears now and the corrections below
  // are relative to the current scroll.
  int x = LineX(w, m, lines[0], s->caret);
  if (x < fr.left) s->scrollX -= fr.left - x;
  // The caret is one pixel wide and Paint clips at fr.right, so the last usable column is fr.right
  // - 1.
  if (x > fr.right - 1) s->scrollX += x - (fr.right - 1);
  if (s->scrollX < 0) s->scrollX = 0;
}

// The parent's handler may destroy the edit, so callers look the window up again before touching
// it or its state.
void Notify(Window* w, UINT code) {
  if (!StateOf(w)->quiet) NotifyParent(w, code);
}

// Call this before changing the text; it overwrites the previous undo step.
void SaveUndo(EditState* s) {
  s->undoText = s->text;
  s->undoCaret = s->caret;
  s->canUndo = true;
}

// Replaces the selection by `in` as a user's edit (limited, notified).
void Replace(Window* w, std::u16string in, bool byUser) {
  // Kept so that the window can be looked up again after each notification.
  HWND h = w->handle;
  EditState* s = StateOf(w);
  // The case styles convert ASCII letters only.
  if (w->style & ES_UPPERCASE)
    for (auto& c : in) c = c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c;
  if (w->style & ES_LOWERCASE)
    for (auto& c : in) c = c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c;
  // A single-line edit keeps just what comes before the first line break: "ab\r\ncd" inserts "ab".
  if (!Multi(w)) {
    size_t br = in.find_first_of(u"\r\n");
    if (br != std::u16string::npos) in.resize(br);
  }
  const size_t a = SelMin(s), b = SelMax(s);
  const size_t remaining = s->text.size() - (b - a);
  // The selection is about to go, so its length counts as free. With 10 characters, 4 of them
  // selected, and a limit of 12, 6 remain and 6 more fit. Text set by the program may already
  // exceed the limit, which leaves no room.
  const size_t room = remaining >= s->limit ? 0 : s->limit - remaining;
  bool full = false;
  if (in.size() > room) {
    in.resize(room);
    full = true;
  }
  // Nothing to insert and nothing to delete: the undo step, the modify flag and the change
  // notifications are left alone. When a selection exists it is still deleted, even if no new
  // character fits.
  if (in.empty() && a == b) {
    if (full) Notify(w, EN_MAXTEXT);
    return;
  }
  SaveUndo(s);
  s->text.replace(a, b - a, in);
  s->anchor = s->caret = a + in.size();
  if (byUser) s->modified = true;
  w->text = s->text;
  ScrollToCaret(w);
  // EN_UPDATE goes out before the new text is painted and EN_CHANGE after it. The state in s may
  // be gone after either, so only w is used from here on, and only once looked up again.
  Notify(w, EN_UPDATE);
  if (!(w = Get(h))) return;
  Redraw(w);
  Notify(w, EN_CHANGE);
  if (full && (w = Get(h))) Notify(w, EN_MAXTEXT);
}

// Clamps both ends to the text but keeps their order, so a caret before the anchor is allowed.
void SetSel(Window* w, size_t anchor, size_t caret) {
  EditState* s = StateOf(w);
  s->anchor = std::min(anchor, s->text.size());
  s->caret = std::min(caret, s->text.size());
  ScrollToCaret(w);
  Redraw(w);
}

// Anything but blanks, tabs and line breaks counts as part of a word, punctuation included.
bool WordChar(char16_t c) { return c != u' ' && c != u'\t' && c != u'\r' && c != u'\n'; }

// Skips blanks first and then the word before them: in "foo bar", position 7 goes to 4, and 4 goes
// to 0.
size_t WordLeft(const EditState* s, size_t p) {
  while (p > 0 && !WordChar(s->text[p - 1])) --p;
  while (p > 0 && WordChar(s->text[p - 1])) --p;
  return p;
}

// Skips the rest of the word and then the blanks, to land on the next word's start: in "foo bar",
// position 0 goes to 4.
size_t WordRight(const EditState* s, size_t p) {
  while (p < s->text.size() && WordChar(s->text[p])) ++p;
  while (p < s->text.size() && !WordChar(s->text[p])) ++p;
  return p;
}

void Copy(Window* w) {
  EditState* s = StateOf(w);
  // A masked edit never gives its text to the clipboard, and an empty selection leaves the
  // clipboard's contents as they were.
  if (s->password || SelMin(s) == SelMax(s)) return;
  std::u16string sel = s->text.substr(SelMin(s), SelMax(s) - SelMin(s));
  if (!OpenClipboard(w->handle)) return;
  EmptyClipboard();
  // One extra character for the terminating zero that CF_UNICODETEXT requires.
  HGLOBAL g = GlobalAlloc(GMEM_MOVEABLE, (sel.size() + 1) * sizeof(char16_t));
  if (g) {
    auto* p = static_cast<char16_t*>(GlobalLock(g));
    sel.copy(p, sel.size());
    p[sel.size()] = 0;
    GlobalUnlock(g);
    // The clipboard takes over the memory block here, so it is not freed afterwards.
    SetClipboardData(CF_UNICODETEXT, g);
  }
  CloseClipboard();
}

void Paste(Window* w) {
  if (w->style & ES_READONLY) return;
  if (!OpenClipboard(w->handle)) return;
  std::u16string text;
  if (HANDLE g = GetClipboardData(CF_UNICODETEXT)) {
    if (auto* p = static_cast<const char16_t*>(GlobalLock(g))) {
      text = p;
      GlobalUnlock(g);
    }
  }
  // Closed before Replace, which notifies the parent; the parent's handlers then run with the
  // clipboard free.
  CloseClipboard();
  Replace(w, text, true);
}

void Paint(Window* w, HDC dc) {
  EditState* s = StateOf(w);
  const bool disabled = (w->style & WS_DISABLED) != 0;
  // Disabled and read-only edits ask for the colours of a static control, the others for those of
  // an edit.
  HBRUSH brush = ControlColors(w, disabled || (w->style & ES_READONLY) ? WM_CTLCOLORSTATIC : WM_CTLCOLOREDIT, dc);
  RECT r;
  GetClientRect(w->handle, &r);
  FillRect(dc, &r, brush);
  Measure m(w);
  HGDIOBJ old = SelectObject(dc, ControlFont(w));
  // Read before the loop below starts changing the DC's text colour.
  COLORREF text = disabled ? GetSysColor(COLOR_GRAYTEXT) : GetTextColor(dc);
  std::vector<Line> lines = Lines(w, m);
  const bool showSel = (s->focused || (w->style & ES_NOHIDESEL)) && SelMin(s) != SelMax(s);
  const int top = TextTop(w, m);
  RECT fr = FormatRect(w);
  // Keeps scrolled text out of the margins. It comes after the fill, which has to cover the
  // margins too.
  IntersectClipRect(dc, fr.left, 0, fr.right, r.bottom);
  // Text drawn with an opaque background would paint over the highlight bar.
  SetBkMode(dc, TRANSPARENT);
  for (size_t li = Multi(w) ? s->firstLine : 0; li < lines.size(); ++li) {
    int y = top + static_cast<int>(li - (Multi(w) ? s->firstLine : 0)) * m.Height();
    if (y > r.bottom) break;
    const Line& l = lines[li];
    // Runs of text: before, inside and after the selection.
    size_t cuts[4] = {l.start, std::clamp(SelMin(s), l.start, l.start + l.length),
                      std::clamp(SelMax(s), l.start, l.start + l.length), l.start + l.length};
    // For a row from 0 to 10 and a selection from 3 to 5, the runs are 0-3, 3-5 and 5-10. A
    // selection outside the row is clamped to one of its ends, which leaves empty runs that are
    // skipped.
    for (int k = 0; k < 3; ++k) {
      size_t a = cuts[k], b = cuts[k + 1];
      if (b <= a) continue;
      const bool selected = showSel && k == 1;
      int x0 = LineX(w, m, l, a), x1 = LineX(w, m, l, b);
      if (selected) {
        RECT hl{x0, y, x1, y + m.Height()};
        FillRect(dc, &hl, GetSysColorBrush(COLOR_HIGHLIGHT));
      }
      SetTextColor(dc, selected ? GetSysColor(COLOR_HIGHLIGHTTEXT) : text);
      // Tabs: each piece at its tab stop.
      std::u16string piece = Shown(s, a, b - a);
      size_t from = 0;
      int x = x0;
      for (size_t i = 0; i <= piece.size(); ++i) {
        if (i < piece.size() && piece[i] != u'\t') continue;
        if (i > from) TextOutW(dc, x, y, piece.data() + from, static_cast<int>(i - from));
        // Tab stops count from the start of the row, so the next piece is placed by measuring
        // everything before it from there, the tab included.
        std::u16string before = Shown(s, l.start, a - l.start) + piece.substr(0, i + (i < piece.size() ? 1 : 0));
        x = LineX(w, m, l, l.start) + m.Width(before, s);
        from = i + 1;
      }
    }
  }
  // The caret is drawn here as a one-pixel bar, so each caret move needs a repaint.
  if (s->focused && !disabled) {
    size_t li = LineOf(lines, s->caret);
    if (!Multi(w) || (li >= s->firstLine)) {
      int y = top + static_cast<int>(li - (Multi(w) ? s->firstLine : 0)) * m.Height();
      int x = LineX(w, m, lines[li], s->caret);
      RECT caret{x, y, x + 1, y + m.Height()};
      FillRect(dc, &caret, GetSysColorBrush(COLOR_WINDOWTEXT));
    }
  }
  // The DC belongs to the caller and must not keep the control's font selected.
  SelectObject(dc, old);
}

// With extend the anchor stays and the selection grows or shrinks. The clamp lets callers pass
// caret + 1 at the end of the text.
void MoveCaret(Window* w, size_t to, bool extend) {
  EditState* s = StateOf(w);
  s->caret = std::min(to, s->text.size());
  if (!extend) s->anchor = s->caret;
  ScrollToCaret(w);
  Redraw(w);
}

LRESULT KeyDown(Window* w, WPARAM vk) {
  EditState* s = StateOf(w);
  // The qualified name is needed: inside this function plain KeyDown means the function itself.
  const bool shift = qvuser::KeyDown(VK_SHIFT), ctrl = qvuser::KeyDown(VK_CONTROL);
  Measure m(w);
  std::vector<Line> lines = Lines(w, m);
  size_t li = LineOf(lines, s->caret);
  switch (vk) {
    case VK_LEFT:
      // Without Shift, an arrow key first collapses the selection to the end on that side instead
      // of moving by a character.
      if (!shift && SelMin(s) != SelMax(s)) MoveCaret(w, SelMin(s), false);
      else MoveCaret(w, ctrl ? WordLeft(s, s->caret) : (s->caret > 0 ? s->caret - 1 : 0), shift);
      return 0;
    case VK_RIGHT:
      if (!shift && SelMin(s) != SelMax(s)) MoveCaret(w, SelMax(s), false);
      else MoveCaret(w, ctrl ? WordRight(s, s->caret) : s->caret + 1, shift);
      return 0;
    case VK_HOME: MoveCaret(w, ctrl ? 0 : lines[li].start, shift); return 0;
    case VK_END: MoveCaret(w, ctrl ? s->text.size() : lines[li].start + lines[li].length, shift); return 0;
    case VK_UP:
    case VK_DOWN:
    case VK_PRIOR:
    case VK_NEXT: {
      if (!Multi(w)) return 0;
      RECT r;
      GetClientRect(w->handle, &r);
      long long step = (vk == VK_UP || vk == VK_DOWN) ? 1 : std::max<int>(r.bottom / std::max(m.Height(), 1), 1);
      long long to = static_cast<long long>(li) + ((vk == VK_UP || vk == VK_PRIOR) ? -step : step);
      to = std::clamp<long long>(to, 0, static_cast<long long>(lines.size()) - 1);
      // Up and down keep the pixel column rather than the character index: the caret goes to the
      // position in the target row nearest to this x.
      int x = LineX(w, m, lines[li], s->caret);
      const Line& target = lines[static_cast<size_t>(to)];
      size_t best = target.start;
      int bestD = INT32_MAX;
      for (size_t k = 0; k <= target.length; ++k) {
        int d = std::abs(LineX(w, m, target, target.start + k) - x);
        if (d < bestD) {
          bestD = d;
          best = target.start + k;
        }
      }
      MoveCaret(w, best, shift);
      return 0;
    }
    case VK_DELETE:
      if (w->style & ES_READONLY) return 0;
      if (shift) {
        Copy(w);
        Replace(w, u"", true);
        return 0;
      }
      if (SelMin(s) == SelMax(s)) {
        if (s->caret >= s->text.size()) return 0;
        // A CR LF pair is deleted as a whole, so half a line break is never left behind.
        size_t n = s->text.compare(s->caret, 2, u"\r\n") == 0 ? 2 : 1;
        // Selects the character after the caret so that Replace can do the deletion, with undo and
        // notifications.
        s->anchor = s->caret + n;
      }
      Replace(w, u"", true);
      return 0;
    case VK_INSERT:
      if (ctrl) Copy(w);
      else if (shift) Paste(w);
      return 0;
    default: return DefWindowProcW(w->handle, WM_KEYDOWN, vk, 0);
  }
}

void Char(Window* w, char16_t ch) {
  EditState* s = StateOf(w);
  switch (ch) {
    case 1: SetSel(w, 0, s->text.size()); return;           // Ctrl+A
    case 3: Copy(w); return;                                 // Ctrl+C
    case 0x16: Paste(w); return;                             // Ctrl+V
    case 0x18:                                               // Ctrl+X
      // Copy does nothing on a masked edit, so cutting would lose the text without putting it
      // anywhere.
      if (s->password || (w->style & ES_READONLY)) return;
      Copy(w);
      Replace(w, u"", true);
      return;
    case 0x1A: SendMessageW(w->handle, EM_UNDO, 0, 0); return;  // Ctrl+Z
    case 8:
      if (w->style & ES_READONLY) return;
      if (SelMin(s) == SelMax(s)) {
        if (s->caret == 0) return;
        // The check for two characters keeps the unsigned subtraction from wrapping at the start
        // of the text.
        size_t n = s->caret >= 2 && s->text.compare(s->caret - 2, 2, u"\r\n") == 0 ? 2 : 1;
        s->anchor = s->caret - n;
      }
      Replace(w, u"", true);
      return;
    case u'\r':
      if (Multi(w) && !(w->style & ES_READONLY)) Replace(w, u"\r\n", true);
      return;
    case u'\t':
      if (Multi(w) && !(w->style & ES_READONLY)) Replace(w, u"\t", true);
      return;
    default: break;
  }
  // Control characters not handled above are dropped.
  if (ch < 0x20 || ch == 0x7F) return;
  if (w->style & ES_READONLY) return;
  // This filter sees typed characters only; Paste goes straight to Replace.
  if ((w->style & ES_NUMBER) && (ch < u'0' || ch > u'9')) return;
  Replace(w, std::u16string(1, ch), true);
}

// Converts horizontal dialog units, quarters of the base width, using the nearest dialog among the
// parents. With no dialog the base is 6, so 32 units become 48 pixels; a base of 8 makes them 64.
int TabPixels(Window* w, int dialogUnits) {
  int bx = 6;
  for (Window* p = w->parent; p && p != Desktop(); p = p->parent)
    if (p->dialog) {
      bx = p->dialog->baseX;
      break;
    }
  return MulDiv(dialogUnits, bx, 4);
}

}  // namespace

HWND ComboEditNotifications(Window*);  // combobox.cpp

// Sets the text through the usual WM_SETTEXT path with Notify silenced. The handle must belong to
// an Edit control, because StateOf does not check the type.
void SetEditTextQuietly(HWND edit, const std::u16string& text) {
  Window* w = Get(edit);
  if (!w || !w->control) return;
  EditState* s = StateOf(w);
  s->quiet = true;
  SendMessageW(edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
  // The window is looked up again because it may have been destroyed during the message.
  if ((w = Get(edit))) StateOf(w)->quiet = false;
}

// Handles all messages of the control. Both w and s are valid only while the window lives, so
// after anything that can run other handlers, such as Notify or SetFocus, w is fetched again with
// Get before further use.
LRESULT CALLBACK EditProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  Window* w = Get(hwnd);
  if (!w) return 0;
  if (!w->control) w->control = std::make_unique<EditState>();
  EditState* s = StateOf(w);
  switch (msg) {
    case WM_NCCREATE: {
      auto* cs = reinterpret_cast<CREATESTRUCTW*>(lp);
      // A title starting with 0xFFFF is a resource ordinal from a dialog template, not text.
      if (cs && cs->lpszName && cs->lpszName[0] != 0xFFFF) s->text = cs->lpszName;
      if (w->style & ES_PASSWORD) s->password = u'*';
      if (Multi(w)) s->limit = kLimitMax;
      return DefWindowProcW(hwnd, msg, wp, lp);
    }
    case WM_CREATE:
      if (Multi(w) && (w->style & WS_VSCROLL)) {
        Measure m(w);
        UpdateScrollBar(w, m);
      }
      return 0;
    case WM_GETDLGCODE: {
      LRESULT code = DLGC_WANTCHARS | DLGC_HASSETSEL | DLGC_WANTARROWS;
      if (Multi(w)) {
        code |= DLGC_WANTALLKEYS;
        auto* m = reinterpret_cast<MSG*>(lp);
        // When the dialog asks about a particular key, Tab and Escape are left to it, and so is
        // Enter unless ES_WANTRETURN is set. A query without a message still reports that all keys
        // are wanted.
        if (m && m->message == WM_KEYDOWN &&
            ((m->wParam == VK_RETURN && !(w->style & ES_WANTRETURN)) || m->wParam == VK_TAB || m->wParam == VK_ESCAPE))
          code &= ~DLGC_WANTALLKEYS;
      }
      return code;
    }
    case WM_SETFONT:
      s->font = reinterpret_cast<HFONT>(wp);
      if (lp) Redraw(w);
      return 0;
    case WM_GETFONT: return reinterpret_cast<LRESULT>(s->font);
    case WM_SETTEXT: {
      s->text = lp ? reinterpret_cast<LPCWSTR>(lp) : u"";
      w->text = s->text;
      // Old positions could lie beyond the end of the new text, so caret, selection and scrolling
      // start over.
      s->anchor = s->caret = 0;
      s->scrollX = 0;
      s->firstLine = 0;
      s->modified = false;
      s->canUndo = false;
      {
        Measure m(w);
        UpdateScrollBar(w, m);
      }
      // A multi-line edit sends neither notification when its text is set.
      if (!Multi(w)) Notify(w, EN_UPDATE);
      if ((w = Get(hwnd))) Redraw(w);
      if ((w = Get(hwnd)) && !Multi(w)) Notify(w, EN_CHANGE);
      return TRUE;
    }
    case WM_GETTEXT: {
      auto* out = reinterpret_cast<LPWSTR>(lp);
      if (!out || wp == 0) return 0;
      // The size in wp includes the terminating zero: with wp = 5, "abcdefg" gives "abcd" and a
      // return value of 4.
      size_t n = std::min(s->text.size(), static_cast<size_t>(wp) - 1);
      s->text.copy(out, n);
      out[n] = 0;
      return static_cast<LRESULT>(n);
    }
    case WM_GETTEXTLENGTH: return static_cast<LRESULT>(s->text.size());
    // Reports the background as erased, since Paint fills it; a separate erase would flicker.
    case WM_ERASEBKGND: return 1;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(hwnd, &ps);
      if (dc) Paint(w, dc);
      EndPaint(hwnd, &ps);
      return 0;
    }
    case WM_ENABLE:
    case WM_STYLECHANGED:
    case WM_SIZE: Redraw(w); return 0;
    case WM_SETFOCUS:
      // Set before the repaint, because Paint shows the caret and, without ES_NOHIDESEL, the
      // selection only when focused.
      s->focused = true;
      Redraw(w);
      if ((w = Get(hwnd))) Notify(w, EN_SETFOCUS);
      return 0;
    case WM_KILLFOCUS:
      s->focused = false;
      if (s->tracking) ReleaseCapture();
      if ((w = Get(hwnd))) Redraw(w);
      if ((w = Get(hwnd))) Notify(w, EN_KILLFOCUS);
      return 0;
    case WM_KEYDOWN: return KeyDown(w, wp);
    case WM_CHAR: Char(w, static_cast<char16_t>(wp)); return 0;
    case WM_LBUTTONDOWN: {
      // Moving the focus runs the handlers of both windows, hence the fresh lookup on the next
      // line.
      if (GetFocus() != hwnd) SetFocus(hwnd);
      if (!(w = Get(hwnd))) return 0;
      size_t at = CharAt(w, POINT{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)});
      s->caret = at;
      // A click with Shift keeps the anchor and so extends the selection.
      if (!(wp & MK_SHIFT)) s->anchor = at;
      s->tracking = true;
      SetCapture(hwnd);
      ScrollToCaret(w);
      Redraw(w);
      return 0;
    }
    case WM_MOUSEMOVE:
      if (s->tracking && GetCapture() == hwnd) {
        s->caret = CharAt(w, POINT{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)});
        ScrollToCaret(w);
        Redraw(w);
      }
      return 0;
    case WM_LBUTTONUP:
      if (s->tracking) {
        s->tracking = false;
        ReleaseCapture();
      }
      return 0;
    case WM_CAPTURECHANGED: s->tracking = false; return 0;
    case WM_LBUTTONDBLCLK: {
      size_t at = CharAt(w, POINT{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)});
      // Widens both ways from the clicked position: in "foo bar", a double click at 5 selects 4 to
      // 7.
      size_t a = at, b = at;
      while (a > 0 && WordChar(s->text[a - 1])) --a;
      while (b < s->text.size() && WordChar(s->text[b])) ++b;
      SetSel(w, a, b);
      return 0;
    }
    case WM_VSCROLL: {
      if (!Multi(w)) return 0;
      Measure m(w);
      std::vector<Line> lines = Lines(w, m);
      RECT r;
      GetClientRect(hwnd, &r);
      long long page = std::max<int>(r.bottom / std::max(m.Height(), 1), 1);
      long long first = static_cast<long long>(s->firstLine);
      switch (LOWORD(wp)) {
        case SB_LINEUP: --first; break;
        case SB_LINEDOWN: ++first; break;
        case SB_PAGEUP: first -= page; break;
        case SB_PAGEDOWN: first += page; break;
        case SB_THUMBTRACK:
        // The position arrives as a signed 16-bit value in the high word.
        case SB_THUMBPOSITION: first = static_cast<short>(HIWORD(wp)); break;
        case SB_TOP: first = 0; break;
        case SB_BOTTOM: first = static_cast<long long>(lines.size()); break;
        default: return 0;
      }
      // The last full page is the lowest scroll position: 40 rows with 10 in view stop at 30. If
      // all rows fit, it is 0. This also brings the SB_BOTTOM value back into range.
      long long last = std::max<long long>(static_cast<long long>(lines.size()) - page, 0);
      s->firstLine = static_cast<size_t>(std::clamp<long long>(first, 0, last));
      UpdateScrollBar(w, m);
      Redraw(w);
      return 0;
    }
    case WM_MOUSEWHEEL:
      if (Multi(w)) {
        short delta = static_cast<short>(HIWORD(wp));
        // Each wheel message scrolls three rows; only the sign of the delta counts.
        for (int k = 0; k < 3; ++k) SendMessageW(hwnd, WM_VSCROLL, delta > 0 ? SB_LINEUP : SB_LINEDOWN, 0);
      }
      return 0;
    case WM_COPY: Copy(w); return 0;
    case WM_CUT:
      if (s->password || (w->style & ES_READONLY)) return 0;
      Copy(w);
      Replace(w, u"", true);
      return 0;
    case WM_PASTE: Paste(w); return 0;
    case WM_CLEAR:
      if (!(w->style & ES_READONLY)) Replace(w, u"", true);
      return 0;
    case WM_UNDO:
    case EM_UNDO:
      if (!s->canUndo || (w->style & ES_READONLY)) return FALSE;
      std::swap(s->text, s->undoText);
      s->anchor = s->caret = std::min(s->undoCaret, s->text.size());
      w->text = s->text;
      s->modified = true;
      Notify(w, EN_UPDATE);
      if ((w = Get(hwnd))) Redraw(w);
      if ((w = Get(hwnd))) Notify(w, EN_CHANGE);
      return TRUE;
    case EM_CANUNDO: return s->canUndo;
    case EM_EMPTYUNDOBUFFER: s->canUndo = false; return 0;
    case EM_GETSEL: {
      DWORD a = static_cast<DWORD>(SelMin(s)), b = static_cast<DWORD>(SelMax(s));
      if (wp) *reinterpret_cast<DWORD*>(wp) = a;
      if (lp) *reinterpret_cast<DWORD*>(lp) = b;
      // The packed result has 16 bits for each end, so larger positions are capped at 65535. The
      // two pointers receive the full values.
      return MAKELONG(std::min<DWORD>(a, 0xFFFF), std::min<DWORD>(b, 0xFFFF));
    }
    case EM_SETSEL: {
      // Narrowing to int first makes a -1 passed in a WPARAM negative again.
      long long a = static_cast<int>(wp), b = static_cast<int>(lp);
      // A negative start drops the selection and leaves the caret where it is.
      if (a < 0) {
        SetSel(w, s->caret, s->caret);
        return 0;
      }
      // A negative end means the end of the text, so (0, -1) selects everything.
      if (b < 0) b = static_cast<long long>(s->text.size());
      SetSel(w, static_cast<size_t>(a), static_cast<size_t>(b));
      return 0;
    }
    case EM_REPLACESEL: Replace(w, lp ? reinterpret_cast<LPCWSTR>(lp) : u"", true); return 0;
    case EM_GETMODIFY: return s->modified;
    case EM_SETMODIFY: s->modified = wp != 0; return 0;
    case EM_LIMITTEXT:
      // Zero asks for the largest limit. Text already longer than a new limit is not shortened.
      s->limit = wp == 0 ? kLimitMax : std::min<size_t>(wp, kLimitMax);
      return 0;
    case EM_GETLIMITTEXT: return static_cast<LRESULT>(s->limit);
    case EM_SETREADONLY:
      w->style = wp ? (w->style | ES_READONLY) : (w->style & ~ES_READONLY);
      Redraw(w);
      return TRUE;
    case EM_SETPASSWORDCHAR:
      s->password = static_cast<char16_t>(wp);
      w->style = wp ? (w->style | ES_PASSWORD) : (w->style & ~ES_PASSWORD);
      Redraw(w);
      return 0;
    case EM_GETPASSWORDCHAR: return s->password;
    case EM_SETTABSTOPS: {
      s->tabStops.clear();
      const int* stops = reinterpret_cast<const int*>(lp);
      // One value is a repeating interval, several are separate positions, and a count of zero
      // goes back to the default spacing; NextTab tells them apart by the number of entries.
      if (wp == 1 && stops) s->tabStops.push_back(TabPixels(w, stops[0]));
      for (WPARAM i = 0; wp > 1 && stops && i < wp; ++i) s->tabStops.push_back(TabPixels(w, stops[i]));
      Redraw(w);
      return TRUE;
    }
    case EM_SETMARGINS:
      if (wp & EC_LEFTMARGIN) s->leftMargin = LOWORD(lp);
      if (wp & EC_RIGHTMARGIN) s->rightMargin = HIWORD(lp);
      Redraw(w);
      return 0;
    case EM_GETMARGINS: return MAKELONG(s->leftMargin, s->rightMargin);
    case EM_GETRECT:
      if (lp) *reinterpret_cast<RECT*>(lp) = FormatRect(w);
      return 0;
    case EM_SETRECT: return 0;
    case EM_SCROLLCARET: ScrollToCaret(w); Redraw(w); return TRUE;
    case EM_GETFIRSTVISIBLELINE: return Multi(w) ? static_cast<LRESULT>(s->firstLine) : 0;
    case EM_LINESCROLL: {
      if (!Multi(w)) return FALSE;
      long long first = static_cast<long long>(s->firstLine) + static_cast<int>(lp);
      Measure m(w);
      // The last row may become the first one shown here, whereas WM_VSCROLL stops at the last
      // full page.
      s->firstLine = static_cast<size_t>(std::clamp<long long>(first, 0, static_cast<long long>(Lines(w, m).size()) - 1));
      UpdateScrollBar(w, m);
      Redraw(w);
      return TRUE;
    }
    case EM_GETLINECOUNT: {
      Measure m(w);
      return static_cast<LRESULT>(Lines(w, m).size());
    }
    case EM_LINEINDEX: {
      Measure m(w);
      std::vector<Line> lines = Lines(w, m);
      // A negative index means the row with the caret; an index past the last row returns -1.
      long long li = static_cast<int>(wp) < 0 ? static_cast<long long>(LineOf(lines, s->caret)) : static_cast<int>(wp);
      if (li >= static_cast<long long>(lines.size())) return -1;
      return static_cast<LRESULT>(lines[static_cast<size_t>(li)].start);
    }
    case EM_LINEFROMCHAR: {
      Measure m(w);
      std::vector<Line> lines = Lines(w, m);
      size_t at = static_cast<int>(wp) < 0 ? s->caret : static_cast<size_t>(wp);
      return static_cast<LRESULT>(LineOf(lines, at));
    }
    case EM_LINELENGTH: {
      Measure m(w);
      std::vector<Line> lines = Lines(w, m);
      // wp is a character position, not a row number: in "ab\r\ncd", position 5 gives the length
      // of the second row, 2.
      size_t at = static_cast<int>(wp) < 0 ? s->caret : static_cast<size_t>(wp);
      if (at > s->text.size()) return 0;
      return static_cast<LRESULT>(lines[LineOf(lines, at)].length);
    }
    case EM_GETLINE: {
      Measure m(w);
      std::vector<Line> lines = Lines(w, m);
      auto* out = reinterpret_cast<LPWSTR>(lp);
      if (!out || wp >= lines.size()) return 0;
      WORD room;
      // On entry the buffer's first WORD holds its capacity in characters, so it must be read
      // before the text overwrites it.
      std::memcpy(&room, out, sizeof room);
      const Line& l = lines[wp];
      size_t n = std::min<size_t>(room, l.length);
      s->text.copy(out, n, l.start);
      // No terminating zero is written; the caller has to use the returned count.
      return static_cast<LRESULT>(n);
    }
    case EM_POSFROMCHAR: {
      Measure m(w);
      std::vector<Line> lines = Lines(w, m);
      size_t at = std::min(static_cast<size_t>(wp), s->text.size());
      size_t li = LineOf(lines, at);
      int x = LineX(w, m, lines[li], at);
      // The min keeps the unsigned subtraction from wrapping for a row above the view, which then
      // reports the top row's y.
      int y = TextTop(w, m) + static_cast<int>(li - (Multi(w) ? std::min(li, s->firstLine) : 0)) * m.Height();
      return MAKELONG(static_cast<WORD>(x), static_cast<WORD>(y));
    }
    case EM_CHARFROMPOS: {
      size_t at = CharAt(w, POINT{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)});
      Measure m(w);
      // The low word is the character position and the high word its row, each cut to 16 bits.
      return MAKELONG(static_cast<WORD>(at), static_cast<WORD>(LineOf(Lines(w, m), at)));
    }
    default: return DefWindowProcW(hwnd, msg, wp, lp);
  }
}

}  // namespace qvuser
