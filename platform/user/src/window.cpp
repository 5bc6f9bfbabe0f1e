// Windows: creation and destruction, the window tree and z-order, position
// and size, visibility and enabling, window longs, texts and properties,
// coordinates, look-ups and the system metrics.
#include <algorithm>
#include <cstring>
#include <unordered_map>

#include "gdi/display.h"
#include "win32/strings.h"
#include "win32/sync.h"
#include "wm.h"

namespace qvuser {
namespace {

// Handle values start here and rise by 4: 0x20000, 0x20004, 0x20008. They sit far above
// HWND_BOTTOM (1), so a real handle is not mistaken for a z-order constant.
constexpr uintptr_t kFirstHandle = 0x20000;

// Owns the window objects. Everything else refers to them by raw pointer or by handle; a window
// leaves `live` when its destruction ends, but its memory waits in the graveyard so that pointers
// still held further up the call stack stay readable.
struct Windows {
  // Keyed by the numeric handle value. Being in this map is what makes a handle valid, since Get
  // looks here first.
  std::unordered_map<uintptr_t, std::unique_ptr<Window>> live;
  std::vector<std::unique_ptr<Window>> graveyard;  // destroyed, freed when no call is under way
  // Only ever rises, so the handle of a destroyed window is not given to a later one and a stale
  // handle fails in Get.
  uintptr_t next = kFirstHandle;
  // Kept outside `live`, so Get tests for it separately and Bury cannot remove it.
  std::unique_ptr<Window> desktop;
  // Counts the windows created with a default position; CreateWindowImpl takes it modulo 8 to
  // stagger them.
  int cascade = 0;
};

// Allocated once and never deleted, so code that runs during static destruction at exit can still
// look windows up.
Windows& All() {
  static Windows* w = new Windows;
  return *w;
}

// Writes the handle into the window but registers nothing: the caller must put the window into
// `live` or keep it as the desktop before Get can find it.
HWND NewHandle(Window* w) {
  Windows& all = All();
  uintptr_t v = all.next;
  all.next += 4;
  w->handle = reinterpret_cast<HWND>(v);
  return w->handle;
}

// The nonclient parts a style gives.
bool HasCaption(DWORD style) { return (style & WS_CAPTION) == WS_CAPTION; }

// Takes the window out of its parent's child list but leaves w->parent as it was; the caller sets
// the new parent afterwards. Clearing the parent first would turn this into a no-op and leave a
// dangling entry in the list.
void Unlink(Window* w) {
  if (!w->parent) return;
  auto& c = w->parent->children;
  c.erase(std::remove(c.begin(), c.end(), w), c.end());
}

// Puts a window into its parent's z-order: after `after` (HWND_TOP first,
// HWND_BOTTOM last); topmost top-level windows stay above the others.
void Link(Window* w, HWND after) {
  // The child list runs from front (index 0) to back. The window is removed before any index is
  // computed, so the positions below refer to the list without it. w->parent must already be set.
  auto& c = w->parent->children;
  c.erase(std::remove(c.begin(), c.end(), w), c.end());
  const bool top = IsTop(w);
  const bool topmost = (w->exStyle & WS_EX_TOPMOST) != 0;
  // The lowest index the window may take. With siblings [T1, T2, A], where T1 and T2 are topmost,
  // an ordinary top-level window gets 2, while a topmost window or a child gets 0.
  auto firstAllowed = [&]() {
    size_t i = 0;
    if (top && !topmost)
      while (i < c.size() && (c[i]->exStyle & WS_EX_TOPMOST)) ++i;
    return i;
  };
  // The highest index the window may take. With the same [T1, T2, A], a topmost window gets 2,
  // just behind T2, and an ordinary one gets 3.
  auto lastAllowed = [&]() {
    size_t i = c.size();
    if (top && topmost)
      while (i > 0 && !(c[i - 1]->exStyle & WS_EX_TOPMOST)) --i;
    return i;
  };
  size_t at;
  // These three place alike; the topmost bit itself decides the band, and SetWindowPos updates it
  // before the list is touched.
  if (after == HWND_TOP || after == HWND_TOPMOST || after == HWND_NOTOPMOST) {
    at = firstAllowed();
  } else if (after == HWND_BOTTOM) {
    at = lastAllowed();
  } else {
    Window* a = Get(after);
    auto it = a ? std::find(c.begin(), c.end(), a) : c.end();
    // An `after` that is dead or not a sibling sends the window to the back of its band; otherwise
    // it lands directly behind that sibling.
    at = it == c.end() ? lastAllowed() : static_cast<size_t>(it - c.begin()) + 1;
    // Keeps the two bands apart. An ordinary window asked to go behind T1 in [T1, T2, A] computes
    // 1 and is moved to 2.
    at = std::clamp(at, firstAllowed(), lastAllowed());
  }
  c.insert(c.begin() + static_cast<long>(at), w);
}

// Flips the style bit and nothing else. Callers do the messages and the repainting, and they
// invalidate the covered area before hiding, because VisibleChain fails once the bit is gone.
void ShowFlag(Window* w, bool visible) {
  if (visible)
    w->style |= WS_VISIBLE;
  else
    w->style &= ~WS_VISIBLE;
}

// The window to activate when `gone` stops being active.
Window* NextActive(Window* gone) {
  // The owner is preferred, so closing a dialog returns to the window that opened it, provided
  // that owner is visible and enabled.
  if (Window* owner = Get(gone->owner))
    if (VisibleChain(owner) && !(owner->style & WS_DISABLED)) return owner;
  // Otherwise the frontmost usable top-level window wins. `gone` may still be in the list at this
  // point, hence the explicit exclusion; drop-down lists and menus are passed over. Null means
  // that nothing can be activated.
  for (Window* w : Desktop()->children)
    if (w != gone && VisibleChain(w) && !(w->style & WS_DISABLED) && w->role != "combolist" && w->role != "menu")
      return w;
  return nullptr;
}

// Moves ownership from `live` to the graveyard. From here on Get fails for the handle, while the
// object stays in memory until CollectGraveyard runs with no call under way.
void Bury(Window* w) {
  Windows& all = All();
  auto it = all.live.find(reinterpret_cast<uintptr_t>(w->handle));
  if (it == all.live.end()) return;
  all.graveyard.push_back(std::move(it->second));
  all.live.erase(it);
}

// Sends WM_DESTROY from the parent downwards. Handlers can destroy or create windows, so the
// children are copied as handles and each one is looked up again before use.
void SendDestroy(Window* w) {
  HWND h = w->handle;
  Send(w, WM_DESTROY, 0, 0);
  if (!Get(h)) return;
  std::vector<HWND> kids;
  for (Window* c : w->children) kids.push_back(c->handle);
  for (HWND k : kids)
    if (Window* c = Get(k)) SendDestroy(c);
}

// The second pass of a destruction, from the leaves upwards: children get WM_NCDESTROY and are
// released before their parent, whose own resources go right after its message returns.
void SendNcDestroy(Window* w) {
  std::vector<HWND> kids;
  for (Window* c : w->children) kids.push_back(c->handle);
  for (HWND k : kids)
    if (Window* c = Get(k)) SendNcDestroy(c);
  HWND h = w->handle;
  // The last message of the window. Its handle is still valid during the call, so the procedure
  // can still use it.
  Send(w, WM_NCDESTROY, 0, 0);
  Window* again = Get(h);
  if (!again) return;
  // Drops what is stored under the handle elsewhere: timers, queued messages and the display list.
  // Left behind, these would refer to a handle that Get no longer knows.
  KillWindowTimers(h);
  RemoveWindowMessages(h);
  QvClearDisplayList(h);
  DestroySurface(again);
  // A dialog may use a font it does not own, so the font is deleted only when ownFont is set.
  if (again->dialog && again->dialog->ownFont) DeleteObject(again->dialog->font);
  // Gives back the class reference taken by AcquireClass in CreateWindowImpl. Clearing the pointer
  // keeps a later look at this buried window away from the class.
  if (again->cls) {
    ReleaseClass(again->cls);
    again->cls = nullptr;
  }
  // The order matters: Unlink needs the parent pointer, and Bury comes last because it ends the
  // validity of the handle.
  Unlink(again);
  again->parent = nullptr;
  Bury(again);
}

}  // namespace

// Number of window procedures now running, nested ones included, as counted by Send. While it is
// above zero, some caller may still hold a pointer to a buried window.
int g_callDepth = 0;

// Frees the destroyed windows. Inside a window procedure this does nothing, so the memory waits
// for a call made at depth zero.
void CollectGraveyard() {
  if (g_callDepth == 0) All().graveyard.clear();
}

// Null for an unknown or destroyed handle, with the last error untouched. Code that sends a
// message calls this again afterwards, because the handler may have destroyed the window.
Window* Get(HWND hwnd) {
  Windows& all = All();
  auto it = all.live.find(reinterpret_cast<uintptr_t>(hwnd));
  if (it != all.live.end()) return it->second.get();
  if (all.desktop && hwnd == all.desktop->handle) return all.desktop.get();
  return nullptr;
}

// The entry check of most API functions: like Get, but a bad handle also sets the last error.
// Success leaves the last error alone.
Window* GetOrFail(HWND hwnd) {
  Window* w = Get(hwnd);
  if (!w) SetLastError(ERROR_INVALID_WINDOW_HANDLE);
  return w;
}

// Creates the desktop on first use. It has no parent, which is what stops the upward walks through
// the tree.
Window* Desktop() {
  Windows& all = All();
  if (!all.desktop) {
    all.desktop = std::make_unique<Window>();
    NewHandle(all.desktop.get());
    SIZE s = QvScreenSize();
    all.desktop->rect = RECT{0, 0, s.cx, s.cy};
    all.desktop->client = all.desktop->rect;
    all.desktop->style = WS_VISIBLE | WS_CLIPCHILDREN;
    all.desktop->text = u"";
  }
  // Refreshed on each call, so a change of screen size is picked up without any notification.
  SIZE s = QvScreenSize();
  all.desktop->rect = RECT{0, 0, s.cx, s.cy};
  all.desktop->client = all.desktop->rect;
  return all.desktop.get();
}

// Compares with the stored pointer instead of calling Desktop(), so that asking does not create
// the desktop. The desktop itself is not top-level, as it has no parent.
bool IsTop(const Window* w) { return w && w->parent && w->parent == All().desktop.get(); }

// Climbs to the ancestor directly below the desktop. Gives null for the desktop and for a window
// whose chain of parents does not reach it.
Window* TopOf(Window* w) {
  while (w && w->parent && !IsTop(w)) w = w->parent;
  return IsTop(w) ? w : nullptr;
}

// A window counts as visible when it and its ancestors below the desktop all carry WS_VISIBLE; a
// set bit under a hidden parent is not enough.
bool VisibleChain(const Window* w) {
  if (!w) return false;
  for (const Window* p = w; p && p != All().desktop.get(); p = p->parent)
    if (!(p->style & WS_VISIBLE)) return false;
  return true;
}

// WS_CAPTION is two bits, WS_BORDER and WS_DLGFRAME, and HasCaption wants both: a plain WS_BORDER
// window gets 0, a captioned one 19.
int CaptionHeight(DWORD style) { return HasCaption(style) ? GetSystemMetrics(SM_CYCAPTION) : 0; }

// Thickness of one side of the frame. The first matching base wins, in the order sizing frame 4,
// dialog frame 3, border 1, and the edge styles add to it. A caption without a sizing frame
// contains WS_DLGFRAME and gives 3; with WS_EX_CLIENTEDGE that becomes 5.
int FrameWidth(DWORD style, DWORD exStyle) {
  int n = 0;
  if (style & WS_THICKFRAME)
    n = GetSystemMetrics(SM_CXFRAME);
  else if ((style & WS_DLGFRAME) || (exStyle & WS_EX_DLGMODALFRAME))
    n = GetSystemMetrics(SM_CXDLGFRAME);
  else if (style & WS_BORDER)
    n = 1;
  if (exStyle & WS_EX_CLIENTEDGE) n += 2;
  if (exStyle & WS_EX_STATICEDGE) n += 1;
  return n;
}

// The result is relative to the window's own top-left corner. A 640x480 window with caption and
// sizing frame gives {4, 23, 636, 476}, a client area of 632x453; a vertical scroll bar brings the
// right edge to 620.
RECT ClientFromWindow(const RECT& r, DWORD style, DWORD exStyle, bool hscroll, bool vscroll) {
  const int f = FrameWidth(style, exStyle);
  RECT c{f, f + CaptionHeight(style), (r.right - r.left) - f, (r.bottom - r.top) - f};
  if (vscroll) c.right -= GetSystemMetrics(SM_CXVSCROLL);
  if (hscroll) c.bottom -= GetSystemMetrics(SM_CYHSCROLL);
  // A window smaller than its frame gets an empty client area instead of an inverted rectangle.
  if (c.right < c.left) c.right = c.left;
  if (c.bottom < c.top) c.bottom = c.top;
  return c;
}

// Children draw into the surface of their top-level window, whose corner is (0, 0). A child's rect
// is relative to its parent's client area, so a child at (10, 10) under a client origin of (4, 23)
// starts at (14, 33).
RECT WindowInSurface(const Window* w) {
  if (IsTop(w) || !w->parent) return RECT{0, 0, w->rect.right - w->rect.left, w->rect.bottom - w->rect.top};
  RECT pc = ClientInSurface(w->parent);
  return RECT{pc.left + w->rect.left, pc.top + w->rect.top, pc.left + w->rect.right, pc.top + w->rect.bottom};
}

// Calls WindowInSurface, which calls back here for the parent; the pair climbs the tree until a
// top-level window ends it.
RECT ClientInSurface(const Window* w) {
  RECT r = WindowInSurface(w);
  return RECT{r.left + w->client.left, r.top + w->client.top, r.left + w->client.right, r.top + w->client.bottom};
}

// The same climb as WindowInSurface, but a top-level window contributes its screen position
// instead of (0, 0).
RECT WindowOnScreen(const Window* w) {
  if (!w->parent) return w->rect;
  if (IsTop(w)) return w->rect;
  POINT o = ClientOriginOnScreen(w->parent);
  return RECT{o.x + w->rect.left, o.y + w->rect.top, o.x + w->rect.right, o.y + w->rect.bottom};
}

// The `client` rectangle is stored relative to the window, so its corner is added to the window's
// screen position.
POINT ClientOriginOnScreen(const Window* w) {
  RECT r = WindowOnScreen(w);
  return POINT{r.left + w->client.left, r.top + w->client.top};
}

// Visits each parent before its children. The callback may destroy windows, so handles are copied
// first and the child is checked again before its own children are visited.
void ForEachDescendant(Window* w, const std::function<void(Window*)>& f) {
  std::vector<HWND> kids;
  for (Window* c : w->children) kids.push_back(c->handle);
  for (HWND k : kids)
    if (Window* c = Get(k)) {
      f(c);
      if (Get(k)) ForEachDescendant(c, f);
    }
}

// Returns a copy in z-order, front first, so the list being walked does not change underneath. The
// pointers in it are not protected against destruction.
std::vector<Window*> TopLevels() { return Desktop()->children; }

// Calls the window procedure directly. The raised depth keeps a window that is destroyed during
// the call in memory, but not valid: after this returns, callers must fetch their pointer again
// through Get. A null window or procedure gives 0.
LRESULT Send(Window* w, UINT msg, WPARAM wp, LPARAM lp) {
  if (!w || !w->proc) return 0;
  ++g_callDepth;
  LRESULT r = w->proc(w->handle, msg, wp, lp);
  --g_callDepth;
  return r;
}

LRESULT Send(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) { return Send(Get(hwnd), msg, wp, lp); }

// Keeps a pixel surface that matches the window size. An empty window still gets 1x1, and an
// unchanged size keeps the existing pixels.
void EnsureSurface(Window* top) {
  int w = std::max<LONG>(1, top->rect.right - top->rect.left), h = std::max<LONG>(1, top->rect.bottom - top->rect.top);
  if (top->surface && top->surfaceWidth == w && top->surfaceHeight == h) return;
  DestroySurface(top);
  top->surface = QvCreateSurfaceBitmap(w, h, &top->pixels);
  top->surfaceWidth = w;
  top->surfaceHeight = h;
  // New pixels start in one flat colour, so no undefined memory shows before the first paint; the
  // version then marks the surface as changed.
  if (top->pixels) std::fill(top->pixels, top->pixels + static_cast<size_t>(w) * h, 0x00C8D0D4u);
  ++top->surfaceVersion;
}

// The shared path for moving, sizing, reordering and showing. Coordinates are relative to the
// parent's client area, or to the screen for a top-level window. Each message can destroy the
// window, so `w` is fetched again by handle before further use.
void MoveResize(Window* w, int x, int y, int cx, int cy, UINT flags, HWND insertAfter) {
  HWND h = w->handle;
  WINDOWPOS pos{h, insertAfter, x, y, cx, cy, flags};
  // With SWP_NOMOVE or SWP_NOSIZE the arguments are ignored and the present values filled in, so
  // handlers see a complete WINDOWPOS and the comparisons below find no difference.
  if (flags & SWP_NOMOVE) {
    pos.x = w->rect.left;
    pos.y = w->rect.top;
  }
  if (flags & SWP_NOSIZE) {
    pos.cx = w->rect.right - w->rect.left;
    pos.cy = w->rect.bottom - w->rect.top;
  }
  // The handler may alter the position and size through the pointer; the values left in `pos` are
  // the ones used from here on.
  if (!(flags & SWP_NOSENDCHANGING)) Send(w, WM_WINDOWPOSCHANGING, 0, reinterpret_cast<LPARAM>(&pos));
  if (!(w = Get(h))) return;
  pos.cx = std::max(pos.cx, 0);
  pos.cy = std::max(pos.cy, 0);
  RECT old = w->rect;
  RECT next{pos.x, pos.y, pos.x + pos.cx, pos.y + pos.cy};
  const bool moved = old.left != next.left || old.top != next.top;
  const bool sized = (old.right - old.left) != pos.cx || (old.bottom - old.top) != pos.cy;
  const bool wasVisible = VisibleChain(w);
  // Has to run while w->rect still holds the old rectangle, so that the parent repaints the area
  // being left.
  if ((moved || sized) && wasVisible && !(flags & SWP_NOREDRAW)) InvalidateParentArea(w);
  w->rect = next;
  // Only a size or frame change can alter the client area's offset within the window; a pure move
  // skips the message.
  if (sized || (flags & SWP_FRAMECHANGED)) {
    NCCALCSIZE_PARAMS p{};
    // With FALSE as the parameter, WM_NCCALCSIZE takes a plain RECT: the window rectangle goes in
    // and the client rectangle comes out in the same place.
    p.rgrc[0] = next;
    p.lppos = &pos;
    Send(w, WM_NCCALCSIZE, FALSE, reinterpret_cast<LPARAM>(&p.rgrc[0]));
    if (!(w = Get(h))) return;
    // The client rectangle comes back in parent coordinates.
    RECT c = p.rgrc[0];
    // Made relative to the window again: {104, 73, 736, 526} in a window at (100, 50) becomes {4,
    // 23, 636, 476}.
    w->client = RECT{c.left - next.left, c.top - next.top, c.right - next.left, c.bottom - next.top};
  }
  if (!(flags & SWP_NOZORDER) && w->parent) Link(w, insertAfter);
  if (flags & SWP_SHOWWINDOW) ShowFlag(w, true);
  if (flags & SWP_HIDEWINDOW) {
    // Comes before the bit is cleared, since afterwards VisibleChain would be false and the parent
    // would not repaint the gap.
    if (VisibleChain(w)) InvalidateParentArea(w);
    ShowFlag(w, false);
  }
  // Child windows have no surface of their own, so only a top-level window needs one that fits.
  if (IsTop(w)) {
    if (sized || !w->surface) EnsureSurface(w);
  }
  if (VisibleChain(w) && !(flags & SWP_NOREDRAW) && (sized || moved || (flags & (SWP_SHOWWINDOW | SWP_FRAMECHANGED)))) {
    if (IsTop(w) && moved && !sized && !(flags & SWP_FRAMECHANGED)) {
      ++w->surfaceVersion;  // the presenter moves the window; its pixels stay
    } else {
      InvalidateFrame(w);
      Invalidate(w, nullptr, true, true);
    }
  }
  // Left out only when nothing moved, resized, appeared, vanished or had its frame changed and the
  // z-order was kept as well.
  if (moved || sized || (flags & (SWP_SHOWWINDOW | SWP_HIDEWINDOW | SWP_FRAMECHANGED)) || !(flags & SWP_NOZORDER))
    Send(w, WM_WINDOWPOSCHANGED, 0, reinterpret_cast<LPARAM>(&pos));
}

}  // namespace qvuser

using namespace qvuser;

namespace {

// Resolves parent and owner, registers the window, then sends WM_NCCREATE, WM_NCCALCSIZE,
// WM_CREATE, WM_SIZE and WM_MOVE and shows it last. The window is already live during these
// messages, so handlers can use its handle; if one of them destroys it, the result is null.
HWND CreateWindowImpl(DWORD exStyle, LPCWSTR className, LPCWSTR name, DWORD style, int x, int y, int cx, int cy,
                      HWND parentHandle, HMENU menu, HINSTANCE instance, LPVOID param) {
  Window* parent = nullptr;
  HWND owner = nullptr;
  if (style & WS_CHILD) {
    parent = GetOrFail(parentHandle);
    if (!parent) return nullptr;
    // A child of the desktop is treated as a top-level window. It then passes through the owner
    // branch below, where TopOf(desktop) is null, and ends up without an owner.
    if (parent == Desktop()) style &= ~WS_CHILD;
  }
  if (!(style & WS_CHILD)) {
    if (parentHandle == HWND_MESSAGE) parentHandle = nullptr;
    if (parentHandle) {
      Window* p = GetOrFail(parentHandle);
      if (!p) return nullptr;
      // Ownership is held between top-level windows: a control passed as the owner is replaced by
      // the top-level window that contains it.
      Window* t = TopOf(p);
      owner = t ? t->handle : nullptr;
    }
    parent = Desktop();
  }
  // Takes a reference to the class, which SendNcDestroy releases. All parent checks are done
  // before this, so their early returns have nothing to give back.
  WindowClass* cls = AcquireClass(className, instance);
  if (!cls) {
    SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
    return nullptr;
  }
  auto owned = std::make_unique<Window>();
  Window* w = owned.get();
  w->cls = cls;
  w->proc = cls->wndProc;
  w->style = style;
  w->exStyle = exStyle;
  w->instance = instance;
  w->owner = owner;
  w->parent = parent;
  // For a child the menu argument carries the control id, as in the Win32 call.
  if (style & WS_CHILD) w->id = reinterpret_cast<UINT_PTR>(menu);
  // Zeroed storage for the non-negative indices of the window-long functions; a negative size
  // counts as none.
  w->extra.assign(static_cast<size_t>(std::max(cls->wndExtra, 0)), 0);
  if (!(style & WS_CHILD)) {
    // Overlapped windows always have a caption and clip their siblings.
    if (!(style & WS_POPUP)) w->style |= WS_CAPTION | WS_CLIPSIBLINGS;
    // A default x replaces y as well. Windows step by 24 pixels from (64, 64) to (232, 232), and
    // the ninth starts over at (64, 64).
    if (x == CW_USEDEFAULT) {
      int k = (All().cascade++ % 8) * 24;
      x = 64 + k;
      y = 64 + k;
    }
    if (cx == CW_USEDEFAULT) {
      cx = 640;
      cy = 480;
    }
  } else {
    if (x == CW_USEDEFAULT) x = y = 0;
    if (cx == CW_USEDEFAULT) cx = cy = 0;
  }
  cx = std::max(cx, 0);
  cy = std::max(cy, 0);
  w->rect = RECT{x, y, x + cx, y + cy};
  // A first client area from the styles alone, so that handlers running before WM_NCCALCSIZE
  // already see a usable one.
  w->client = ClientFromWindow(w->rect, w->style, exStyle, (style & WS_HSCROLL) != 0, (style & WS_VSCROLL) != 0);
  HWND handle = NewHandle(w);
  // The map takes ownership here. The object itself does not move, so `w` stays valid.
  All().live[reinterpret_cast<uintptr_t>(handle)] = std::move(owned);
  if (style & WS_CHILD)
    parent->children.push_back(w);  // children go below their older siblings
  else
    Link(w, HWND_TOP);
  if (IsTop(w)) EnsureSurface(w);

  // CREATESTRUCTW lists its geometry as height, width, y, x. It carries the final numbers and
  // w->style, which includes the bits added for overlapped windows.
  CREATESTRUCTW cs{param, instance, menu, parentHandle, cy, cx, y, x, static_cast<LONG>(w->style), name, className, exStyle};
  // Zero refuses the creation. The handler may already have destroyed the window, hence the check
  // before DestroyWindow; the last error is set afterwards, so that messages sent during the
  // destruction do not overwrite it.
  if (!Send(w, WM_NCCREATE, 0, reinterpret_cast<LPARAM>(&cs))) {
    if (Get(handle)) DestroyWindow(handle);
    SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
    return nullptr;
  }
  if (!(w = Get(handle))) return nullptr;
  NCCALCSIZE_PARAMS p{};
  p.rgrc[0] = w->rect;
  Send(w, WM_NCCALCSIZE, FALSE, reinterpret_cast<LPARAM>(&p.rgrc[0]));
  if (!(w = Get(handle))) return nullptr;
  w->client = RECT{p.rgrc[0].left - w->rect.left, p.rgrc[0].top - w->rect.top, p.rgrc[0].right - w->rect.left,
                   p.rgrc[0].bottom - w->rect.top};
  // Here -1 is the refusal, while 0 means success, the opposite of WM_NCCREATE.
  if (Send(w, WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs)) == -1) {
    if (Get(handle)) DestroyWindow(handle);
    return nullptr;
  }
  if (!(w = Get(handle))) return nullptr;
  w->created = true;
  Send(w, WM_SIZE, SIZE_RESTORED, MAKELPARAM(w->client.right - w->client.left, w->client.bottom - w->client.top));
  if (!(w = Get(handle))) return nullptr;
  // WM_MOVE reports the corner of the client area, not that of the window.
  Send(w, WM_MOVE, 0, MAKELPARAM(w->rect.left + w->client.left, w->rect.top + w->client.top));
  if (!(w = Get(handle))) return nullptr;
  if ((w->style & WS_CHILD) && !(w->exStyle & WS_EX_NOPARENTNOTIFY))
    Send(w->parent, WM_PARENTNOTIFY, MAKEWPARAM(WM_CREATE, w->id), reinterpret_cast<LPARAM>(handle));
  if (!(w = Get(handle))) return nullptr;
  if (w->style & WS_VISIBLE) {
    // ShowWindow acts on a change of visibility, so the bit is cleared first; otherwise no
    // WM_SHOWWINDOW would be sent and nothing painted. Top-level windows are also activated,
    // children are not.
    w->style &= ~WS_VISIBLE;
    ShowWindow(handle, IsTop(w) ? SW_SHOW : SW_SHOWNA);
  }
  return Get(handle) ? handle : nullptr;
}

}  // namespace

extern "C" {

HWND WINAPI CreateWindowExW(DWORD dwExStyle, LPCWSTR lpClassName, LPCWSTR lpWindowName, DWORD dwStyle, int X, int Y,
                            int nWidth, int nHeight, HWND hWndParent, HMENU hMenu, HINSTANCE hInstance,
                            LPVOID lpParam) {
  return CreateWindowImpl(dwExStyle, lpClassName, lpWindowName, dwStyle, X, Y, nWidth, nHeight, hWndParent, hMenu,
                          hInstance, lpParam);
}

// Destroys owned windows, then hides the window, moves activation on and runs two passes over the
// tree: WM_DESTROY downwards, then WM_NCDESTROY upwards, which frees. Handlers run at many of
// these steps, so the handle is checked again after them.
BOOL WINAPI DestroyWindow(HWND hWnd) {
  Window* w = GetOrFail(hWnd);
  if (!w || w == Desktop()) return FALSE;
  // A handler that calls DestroyWindow again for the same window gets TRUE at once, and the
  // sequence already running finishes the work.
  if (w->destroying) return TRUE;
  w->destroying = true;
  // Owned windows go first; a combo box's list stays until its combo box
  // goes, so that the combo answers while the dialog sees WM_DESTROY.
  std::vector<HWND> owned;
  for (Window* t : Desktop()->children)
    if (t->owner == hWnd && t->role != "combolist") owned.push_back(t->handle);
  for (HWND o : owned)
    if (Get(o)) DestroyWindow(o);
  if (!(w = Get(hWnd))) return TRUE;
  const bool visible = VisibleChain(w);
  if (visible) InvalidateParentArea(w);
  if ((w->style & WS_CHILD) && !(w->exStyle & WS_EX_NOPARENTNOTIFY))
    Send(w->parent, WM_PARENTNOTIFY, MAKEWPARAM(WM_DESTROY, w->id), reinterpret_cast<LPARAM>(hWnd));
  if (!(w = Get(hWnd))) return TRUE;
  w->style &= ~WS_VISIBLE;
  // Read before ForgetWindowInput, which may clear the active window.
  Window* activeBefore = ActiveWindow();
  ForgetWindowInput(w);
  if (activeBefore == w) {
    if (Window* next = NextActive(w)) ActivateTop(next, WA_ACTIVE);
  }
  if (!(w = Get(hWnd))) return TRUE;
  // The whole tree sees WM_DESTROY before any part of it is released by the second pass, so a
  // parent can still read its controls in its own handler.
  SendDestroy(w);
  if ((w = Get(hWnd))) SendNcDestroy(w);
  return TRUE;
}

BOOL WINAPI IsWindow(HWND hWnd) { return Get(hWnd) != nullptr; }

BOOL WINAPI IsWindowVisible(HWND hWnd) {
  Window* w = Get(hWnd);
  return w && (w == Desktop() || VisibleChain(w));
}

// Tests the window's own bit; a disabled ancestor does not count.
BOOL WINAPI IsWindowEnabled(HWND hWnd) {
  Window* w = Get(hWnd);
  return w && !(w->style & WS_DISABLED);
}

// True at any depth, but the climb stops at the first window without WS_CHILD, so owned popups do
// not count. A window is not its own child.
BOOL WINAPI IsChild(HWND hWndParent, HWND hWnd) {
  Window* p = Get(hWndParent);
  Window* w = Get(hWnd);
  if (!p || !w) return FALSE;
  for (Window* x = w; x && (x->style & WS_CHILD); x = x->parent)
    if (x->parent == p) return TRUE;
  return FALSE;
}

// There is no minimized or maximized state; ShowWindow treats SW_MINIMIZE as hiding.
BOOL WINAPI IsIconic(HWND) { return FALSE; }
BOOL WINAPI IsZoomed(HWND) { return FALSE; }

// Returns whether the window's own visible bit was set before the call, not whether the call
// succeeded.
BOOL WINAPI ShowWindow(HWND hWnd, int nCmdShow) {
  Window* w = GetOrFail(hWnd);
  if (!w || w == Desktop()) return FALSE;
  const bool was = (w->style & WS_VISIBLE) != 0;
  const bool show = nCmdShow != SW_HIDE && nCmdShow != SW_MINIMIZE && nCmdShow != SW_SHOWMINNOACTIVE;
  // Children, drop-down lists, menus and WS_EX_NOACTIVATE windows are shown without taking
  // activation.
  const bool activate = show && IsTop(w) && nCmdShow != SW_SHOWNA && nCmdShow != SW_SHOWNOACTIVATE &&
                        !(w->exStyle & WS_EX_NOACTIVATE) && w->role != "combolist" && w->role != "menu";
  // Messages and repainting happen only on a real change. A window that is already visible skips
  // this block but can still be raised and activated at the end.
  if (was != show) {
    Send(w, WM_SHOWWINDOW, show, 0);
    if (!(w = Get(hWnd))) return was;
    if (show) {
      ShowFlag(w, true);
      if (IsTop(w)) EnsureSurface(w);
      InvalidateFrame(w);
      Invalidate(w, nullptr, true, true);
    } else {
      if (VisibleChain(w)) InvalidateParentArea(w);
      ShowFlag(w, false);
      // As in DestroyWindow, the active window is read before input is dropped, so activation can
      // pass to another window.
      Window* active = ActiveWindow();
      ForgetWindowInput(w);
      if (active == w)
        if (Window* next = NextActive(w)) ActivateTop(next, WA_ACTIVE);
    }
    WINDOWPOS pos{hWnd, nullptr, w->rect.left, w->rect.top, w->rect.right - w->rect.left, w->rect.bottom - w->rect.top,
                  static_cast<UINT>(SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | (show ? SWP_SHOWWINDOW : SWP_HIDEWINDOW))};
    if ((w = Get(hWnd))) Send(w, WM_WINDOWPOSCHANGED, 0, reinterpret_cast<LPARAM>(&pos));
  }
  if ((w = Get(hWnd)) && activate) {
    Link(w, HWND_TOP);
    ActivateTop(w, WA_ACTIVE);
  }
  return was;
}

// Returns the earlier disabled state. Asking for the state the window already has sends no
// WM_ENABLE.
BOOL WINAPI EnableWindow(HWND hWnd, BOOL bEnable) {
  Window* w = GetOrFail(hWnd);
  if (!w) return FALSE;
  const bool wasDisabled = (w->style & WS_DISABLED) != 0;
  if (bEnable && wasDisabled) {
    w->style &= ~WS_DISABLED;
    Send(w, WM_ENABLE, TRUE, 0);
  } else if (!bEnable && !wasDisabled) {
    // Input that the window holds ends first.
    HWND capture = GetCapture();
    if (capture && (capture == hWnd || IsChild(hWnd, capture))) CancelCapture();
    if (!(w = Get(hWnd))) return wasDisabled;
    w->style |= WS_DISABLED;
    HWND focus = GetFocus();
    // Focus is dropped when a descendant holds it too, and after the bit is set, so handlers of
    // the focus change already see a disabled window.
    if (focus && (focus == hWnd || IsChild(hWnd, focus))) SetFocus(nullptr);
    if ((w = Get(hWnd))) Send(w, WM_ENABLE, FALSE, 0);
  }
  // True only on a real change: enabling a disabled window compares true with false and redraws
  // the frame, enabling an enabled one compares false with false.
  if ((w = Get(hWnd)) && IsTop(w) && wasDisabled != !bEnable) InvalidateFrame(w);
  return wasDisabled;
}

// Showing and hiding are split in two: the geometry is applied first without the flag, then
// ShowWindow sends the visibility messages and handles activation.
BOOL WINAPI SetWindowPos(HWND hWnd, HWND hWndInsertAfter, int X, int Y, int cx, int cy, UINT uFlags) {
  Window* w = GetOrFail(hWnd);
  if (!w || w == Desktop()) return FALSE;
  if (uFlags & SWP_SHOWWINDOW && !(w->style & WS_VISIBLE)) {
    MoveResize(w, X, Y, cx, cy, uFlags & ~SWP_SHOWWINDOW, hWndInsertAfter);
    if (Get(hWnd)) ShowWindow(hWnd, (uFlags & SWP_NOACTIVATE) ? SW_SHOWNA : SW_SHOW);
    return TRUE;
  }
  if (uFlags & SWP_HIDEWINDOW && (w->style & WS_VISIBLE)) {
    MoveResize(w, X, Y, cx, cy, uFlags & ~SWP_HIDEWINDOW, hWndInsertAfter);
    if (Get(hWnd)) ShowWindow(hWnd, SW_HIDE);
    return TRUE;
  }
  // The bit must change before MoveResize, because Link reads it to choose the band in the
  // z-order.
  if (hWndInsertAfter == HWND_TOPMOST) w->exStyle |= WS_EX_TOPMOST;
  if (hWndInsertAfter == HWND_NOTOPMOST) w->exStyle &= ~WS_EX_TOPMOST;
  MoveResize(w, X, Y, cx, cy, uFlags, hWndInsertAfter);
  // Activation follows from a z-order change, so either SWP_NOZORDER or SWP_NOACTIVATE prevents
  // it.
  if ((w = Get(hWnd)) && IsTop(w) && !(uFlags & (SWP_NOACTIVATE | SWP_NOZORDER)) && VisibleChain(w))
    ActivateTop(w, WA_ACTIVE);
  return TRUE;
}

BOOL WINAPI MoveWindow(HWND hWnd, int X, int Y, int nWidth, int nHeight, BOOL bRepaint) {
  return SetWindowPos(hWnd, nullptr, X, Y, nWidth, nHeight, SWP_NOZORDER | SWP_NOACTIVATE | (bRepaint ? 0 : SWP_NOREDRAW));
}

// SWP_NOACTIVATE is not passed, so a visible top-level window is activated too.
BOOL WINAPI BringWindowToTop(HWND hWnd) {
  return SetWindowPos(hWnd, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
}

BOOL WINAPI GetWindowRect(HWND hWnd, LPRECT lpRect) {
  Window* w = GetOrFail(hWnd);
  if (!w || !lpRect) return FALSE;
  *lpRect = WindowOnScreen(w);
  return TRUE;
}

// Always starts at (0, 0): a stored client area of {4, 23, 636, 476} is reported as {0, 0, 632,
// 453}.
BOOL WINAPI GetClientRect(HWND hWnd, LPRECT lpRect) {
  Window* w = GetOrFail(hWnd);
  if (!w || !lpRect) return FALSE;
  *lpRect = RECT{0, 0, w->client.right - w->client.left, w->client.bottom - w->client.top};
  return TRUE;
}

// The reverse of ClientFromWindow without scroll bars. {0, 0, 632, 453} with caption and sizing
// frame becomes {-4, -23, 636, 457}, which is 640x480. The menu argument is ignored.
BOOL WINAPI AdjustWindowRectEx(LPRECT lpRect, DWORD dwStyle, BOOL, DWORD dwExStyle) {
  if (!lpRect) return FALSE;
  // Matches CreateWindowImpl, which gives overlapped windows a caption even when the style lacks
  // one.
  if (!(dwStyle & (WS_CHILD | WS_POPUP))) dwStyle |= WS_CAPTION;
  const int f = FrameWidth(dwStyle, dwExStyle);
  lpRect->left -= f;
  lpRect->right += f;
  lpRect->top -= f + CaptionHeight(dwStyle);
  lpRect->bottom += f;
  return TRUE;
}

BOOL WINAPI AdjustWindowRect(LPRECT lpRect, DWORD dwStyle, BOOL bMenu) {
  return AdjustWindowRectEx(lpRect, dwStyle, bMenu, 0);
}

BOOL WINAPI ClientToScreen(HWND hWnd, LPPOINT lpPoint) {
  Window* w = GetOrFail(hWnd);
  if (!w || !lpPoint) return FALSE;
  POINT o = ClientOriginOnScreen(w);
  lpPoint->x += o.x;
  lpPoint->y += o.y;
  return TRUE;
}

BOOL WINAPI ScreenToClient(HWND hWnd, LPPOINT lpPoint) {
  Window* w = GetOrFail(hWnd);
  if (!w || !lpPoint) return FALSE;
  POINT o = ClientOriginOnScreen(w);
  lpPoint->x -= o.x;
  lpPoint->y -= o.y;
  return TRUE;
}

// A null handle stands for the screen. From a window with client origin (104, 73) to the screen,
// each point moves by (104, 73), and the same offsets come back packed in the result.
int WINAPI MapWindowPoints(HWND hWndFrom, HWND hWndTo, LPPOINT lpPoints, UINT cPoints) {
  POINT from{0, 0}, to{0, 0};
  if (hWndFrom) {
    Window* w = GetOrFail(hWndFrom);
    if (!w) return 0;
    from = ClientOriginOnScreen(w);
  }
  if (hWndTo) {
    Window* w = GetOrFail(hWndTo);
    if (!w) return 0;
    to = ClientOriginOnScreen(w);
  }
  const int dx = from.x - to.x, dy = from.y - to.y;
  for (UINT i = 0; i < cPoints && lpPoints; ++i) {
    lpPoints[i].x += dx;
    lpPoints[i].y += dy;
  }
  return MAKELONG(static_cast<WORD>(dx), static_cast<WORD>(dy));
}

// The point is in client coordinates, like the children's rects. The frontmost match among direct
// children wins; a point over none of them gives the window itself, and one outside the client
// area gives null.
HWND WINAPI ChildWindowFromPointEx(HWND hwnd, POINT pt, UINT flags) {
  Window* w = GetOrFail(hwnd);
  if (!w) return nullptr;
  RECT client{0, 0, w->client.right - w->client.left, w->client.bottom - w->client.top};
  if (!PtInRect(&client, pt)) return nullptr;
  for (Window* c : w->children) {
    if ((flags & CWP_SKIPINVISIBLE) && !(c->style & WS_VISIBLE)) continue;
    if ((flags & CWP_SKIPDISABLED) && (c->style & WS_DISABLED)) continue;
    if ((flags & CWP_SKIPTRANSPARENT) && (c->exStyle & WS_EX_TRANSPARENT)) continue;
    if (PtInRect(&c->rect, pt)) return c->handle;
  }
  return hwnd;
}

HWND WINAPI ChildWindowFromPoint(HWND hWndParent, POINT Point) {
  return ChildWindowFromPointEx(hWndParent, Point, CWP_ALL);
}

HWND WINAPI RealChildWindowFromPoint(HWND hwndParent, POINT pt) {
  return ChildWindowFromPointEx(hwndParent, pt, CWP_SKIPINVISIBLE);
}

// Picks the frontmost visible top-level window under the point, then goes down one level at a
// time, converting the point to each window's client coordinates, until no visible child contains
// it. Disabled windows are found as well.
HWND WINAPI WindowFromPoint(POINT p) {
  for (Window* t : TopLevels()) {
    if (!VisibleChain(t) || !PtInRect(&t->rect, p)) continue;
    Window* w = t;
    for (;;) {
      POINT o = ClientOriginOnScreen(w);
      POINT local{p.x - o.x, p.y - o.y};
      Window* hit = nullptr;
      for (Window* c : w->children)
        if ((c->style & WS_VISIBLE) && PtInRect(&c->rect, local)) {
          hit = c;
          break;
        }
      if (!hit) break;
      w = hit;
    }
    return w->handle;
  }
  return nullptr;
}

// An owner is reported for popups only; an overlapped window with an owner gives null.
HWND WINAPI GetParent(HWND hWnd) {
  Window* w = GetOrFail(hWnd);
  if (!w) return nullptr;
  if (w->style & WS_CHILD) return w->parent ? w->parent->handle : nullptr;
  return (w->style & WS_POPUP) ? w->owner : nullptr;
}

HWND WINAPI SetParent(HWND hWndChild, HWND hWndNewParent) {
  Window* w = GetOrFail(hWndChild);
  if (!w) return nullptr;
  Window* p = hWndNewParent ? GetOrFail(hWndNewParent) : Desktop();
  if (!p) return nullptr;
  HWND old = w->parent ? w->parent->handle : nullptr;
  // Done while the old parent is still linked, since the area to repaint belongs to it.
  if (VisibleChain(w)) InvalidateParentArea(w);
  Unlink(w);
  w->parent = p;
  p->children.insert(p->children.begin(), w);
  if (p == Desktop()) {
    w->style &= ~WS_CHILD;
    // Surfaces belong to top-level windows: one is made on arrival at the desktop and given up
    // when the window goes under another parent.
    EnsureSurface(w);
  } else {
    DestroySurface(w);
  }
  if (VisibleChain(w)) Invalidate(w, nullptr, true, true);
  return old;
}

HWND WINAPI GetAncestor(HWND hwnd, UINT gaFlags) {
  Window* w = GetOrFail(hwnd);
  if (!w || w == Desktop()) return nullptr;
  switch (gaFlags) {
    case GA_PARENT: return w->parent ? w->parent->handle : nullptr;
    case GA_ROOT: {
      Window* t = TopOf(w);
      return t ? t->handle : nullptr;
    }
    // Continues from the root along the owners until one has no live owner, so a dialog opened by
    // another dialog leads back to the main window.
    case GA_ROOTOWNER: {
      Window* t = TopOf(w);
      while (t && Get(t->owner)) t = Get(t->owner);
      return t ? t->handle : nullptr;
    }
    default: return nullptr;
  }
}

HWND WINAPI GetWindow(HWND hWnd, UINT uCmd) {
  Window* w = GetOrFail(hWnd);
  if (!w) return nullptr;
  if (uCmd == GW_CHILD) return w->children.empty() ? nullptr : w->children.front()->handle;
  if (uCmd == GW_OWNER) return IsTop(w) ? w->owner : nullptr;
  if (uCmd == GW_ENABLEDPOPUP) return nullptr;
  if (!w->parent) return nullptr;
  auto& s = w->parent->children;
  auto it = std::find(s.begin(), s.end(), w);
  if (it == s.end()) return nullptr;
  // Siblings are in z-order, so GW_HWNDNEXT is the one behind and GW_HWNDPREV the one in front.
  switch (uCmd) {
    case GW_HWNDFIRST: return s.front()->handle;
    case GW_HWNDLAST: return s.back()->handle;
    case GW_HWNDNEXT: return it + 1 == s.end() ? nullptr : (*(it + 1))->handle;
    case GW_HWNDPREV: return it == s.begin() ? nullptr : (*(it - 1))->handle;
    default: return nullptr;
  }
}

HWND WINAPI GetTopWindow(HWND hWnd) {
  Window* w = hWnd ? GetOrFail(hWnd) : Desktop();
  if (!w || w->children.empty()) return nullptr;
  return w->children.front()->handle;
}

HWND WINAPI GetDesktopWindow() { return Desktop()->handle; }

// The search begins behind hWndChildAfter. If that handle is not among the parent's children,
// `started` stays false and nothing is found.
HWND WINAPI FindWindowExW(HWND hWndParent, HWND hWndChildAfter, LPCWSTR lpszClass, LPCWSTR lpszWindow) {
  Window* p = hWndParent ? GetOrFail(hWndParent) : Desktop();
  if (!p) return nullptr;
  bool started = hWndChildAfter == nullptr;
  for (Window* c : p->children) {
    if (!started) {
      started = c->handle == hWndChildAfter;
      continue;
    }
    if (lpszClass) {
      // A class is given either as an atom in the pointer value or as a name, which is compared
      // without regard to case. The title below must match the stored text exactly.
      WindowClass* k = c->cls;
      bool match = k && (IS_INTRESOURCE(lpszClass)
                             ? k->atom == static_cast<ATOM>(reinterpret_cast<ULONG_PTR>(lpszClass))
                             : lstrcmpiW(k->name.c_str(), lpszClass) == 0);
      if (!match) continue;
    }
    if (lpszWindow && c->text != lpszWindow) continue;
    return c->handle;
  }
  return nullptr;
}

HWND WINAPI FindWindowW(LPCWSTR lpClassName, LPCWSTR lpWindowName) {
  return FindWindowExW(nullptr, nullptr, lpClassName, lpWindowName);
}

// Covers all descendants, not just direct children. Handles are collected before the first
// callback, so windows destroyed meanwhile are skipped and new ones are not visited. Stopping
// early still returns TRUE.
BOOL WINAPI EnumChildWindows(HWND hWndParent, WNDENUMPROC lpEnumFunc, LPARAM lParam) {
  Window* p = hWndParent ? GetOrFail(hWndParent) : Desktop();
  if (!p || !lpEnumFunc) return FALSE;
  std::vector<HWND> all;
  ForEachDescendant(p, [&](Window* c) { all.push_back(c->handle); });
  for (HWND h : all)
    if (Get(h) && !lpEnumFunc(h, lParam)) break;
  return TRUE;
}

BOOL WINAPI EnumWindows(WNDENUMPROC lpEnumFunc, LPARAM lParam) {
  if (!lpEnumFunc) return FALSE;
  std::vector<HWND> tops;
  for (Window* t : TopLevels()) tops.push_back(t->handle);
  for (HWND h : tops)
    if (Get(h) && !lpEnumFunc(h, lParam)) break;
  return TRUE;
}

// The thread id is ignored and all top-level windows are listed.
BOOL WINAPI EnumThreadWindows(DWORD, WNDENUMPROC lpfn, LPARAM lParam) { return EnumWindows(lpfn, lParam); }

// Windows are not tied to a thread here: any live handle reports the calling thread and process.
DWORD WINAPI GetWindowThreadProcessId(HWND hWnd, LPDWORD lpdwProcessId) {
  if (!Get(hWnd)) return 0;
  if (lpdwProcessId) *lpdwProcessId = GetCurrentProcessId();
  return GetCurrentThreadId();
}

// Negative indices name fields of the window; the others are byte offsets into its extra storage.
LONG_PTR WINAPI GetWindowLongPtrW(HWND hWnd, int nIndex) {
  Window* w = GetOrFail(hWnd);
  if (!w) return 0;
  switch (nIndex) {
    case GWLP_WNDPROC: return reinterpret_cast<LONG_PTR>(w->proc);
    case GWLP_HINSTANCE: return reinterpret_cast<LONG_PTR>(w->instance);
    case GWLP_HWNDPARENT: return reinterpret_cast<LONG_PTR>((w->style & WS_CHILD) ? (w->parent ? w->parent->handle : nullptr) : w->owner);
    case GWLP_ID: return static_cast<LONG_PTR>(w->id);
    // Going through LONG extends the sign: a style with WS_POPUP (0x80000000) comes back negative,
    // as a 32-bit caller would see it.
    case GWL_STYLE: return static_cast<LONG_PTR>(static_cast<LONG>(w->style));
    case GWL_EXSTYLE: return static_cast<LONG_PTR>(static_cast<LONG>(w->exStyle));
    case GWLP_USERDATA: return w->userData;
    default: break;
  }
  // The whole value must fit. With 16 extra bytes and 8-byte pointers, offset 8 is the last valid
  // one. The sign is tested first, because the cast would turn a negative index into a huge
  // number.
  if (nIndex < 0 || static_cast<size_t>(nIndex) + sizeof(LONG_PTR) > w->extra.size()) {
    SetLastError(ERROR_INVALID_INDEX);
    return 0;
  }
  LONG_PTR v;
  // Copied bytewise because an offset need not be aligned for a pointer-sized value.
  std::memcpy(&v, w->extra.data() + nIndex, sizeof v);
  return v;
}

// Returns the previous value, so 0 can mean either failure or a value that was zero.
LONG_PTR WINAPI SetWindowLongPtrW(HWND hWnd, int nIndex, LONG_PTR dwNewLong) {
  Window* w = GetOrFail(hWnd);
  if (!w) return 0;
  LONG_PTR old = 0;
  switch (nIndex) {
    case GWLP_WNDPROC:
      old = reinterpret_cast<LONG_PTR>(w->proc);
      // Takes effect with the next Send; the returned old procedure lets the caller chain to it.
      w->proc = reinterpret_cast<WNDPROC>(dwNewLong);
      return old;
    case GWLP_HINSTANCE:
      old = reinterpret_cast<LONG_PTR>(w->instance);
      w->instance = reinterpret_cast<HINSTANCE>(dwNewLong);
      return old;
    case GWLP_HWNDPARENT:
      old = reinterpret_cast<LONG_PTR>(w->owner);
      if (!(w->style & WS_CHILD)) w->owner = reinterpret_cast<HWND>(dwNewLong);
      return old;
    case GWLP_ID:
      old = static_cast<LONG_PTR>(w->id);
      w->id = static_cast<UINT_PTR>(dwNewLong);
      return old;
    case GWL_STYLE:
    case GWL_EXSTYLE: {
      DWORD* field = nIndex == GWL_STYLE ? &w->style : &w->exStyle;
      // The handler of WM_STYLECHANGING may edit styleNew, and the edited value is what gets
      // stored.
      STYLESTRUCT ss{*field, static_cast<DWORD>(dwNewLong)};
      Send(w, WM_STYLECHANGING, static_cast<WPARAM>(nIndex), reinterpret_cast<LPARAM>(&ss));
      if (!(w = Get(hWnd))) return 0;
      // The window and the field are looked up again, and the old value is read after the message,
      // because the handler may have changed the style itself.
      field = nIndex == GWL_STYLE ? &w->style : &w->exStyle;
      old = static_cast<LONG_PTR>(static_cast<LONG>(*field));
      // Visibility changes only through ShowWindow.
      DWORD value = ss.styleNew;
      if (nIndex == GWL_STYLE) value = (value & ~WS_VISIBLE) | (*field & WS_VISIBLE);
      *field = value;
      ss.styleOld = static_cast<DWORD>(old);
      Send(w, WM_STYLECHANGED, static_cast<WPARAM>(nIndex), reinterpret_cast<LPARAM>(&ss));
      return old;
    }
    case GWLP_USERDATA:
      old = w->userData;
      w->userData = dwNewLong;
      return old;
    default: break;
  }
  if (nIndex < 0 || static_cast<size_t>(nIndex) + sizeof(LONG_PTR) > w->extra.size()) {
    SetLastError(ERROR_INVALID_INDEX);
    return 0;
  }
  std::memcpy(&old, w->extra.data() + nIndex, sizeof old);
  std::memcpy(w->extra.data() + nIndex, &dwNewLong, sizeof dwNewLong);
  return old;
}

LONG WINAPI GetWindowLongW(HWND hWnd, int nIndex) {
  Window* w = GetOrFail(hWnd);
  if (!w) return 0;
  // Named fields and a dialog's pointer-sized slots go through the pointer-sized call; other
  // offsets read just 4 bytes and need only 4 to fit.
  if (nIndex < 0 || (w->dialog && (nIndex == DWLP_MSGRESULT || nIndex == DWLP_DLGPROC || nIndex == DWLP_USER)))
    return static_cast<LONG>(GetWindowLongPtrW(hWnd, nIndex));
  if (static_cast<size_t>(nIndex) + sizeof(LONG) > w->extra.size()) {
    SetLastError(ERROR_INVALID_INDEX);
    return 0;
  }
  LONG v;
  std::memcpy(&v, w->extra.data() + nIndex, sizeof v);
  return v;
}

LONG WINAPI SetWindowLongW(HWND hWnd, int nIndex, LONG dwNewLong) {
  Window* w = GetOrFail(hWnd);
  if (!w) return 0;
  // A dialog's result, procedure and user slots are pointer-sized: a 32-bit
  // value fills the whole slot.
  if (nIndex < 0 || (w->dialog && (nIndex == DWLP_MSGRESULT || nIndex == DWLP_DLGPROC || nIndex == DWLP_USER)))
    return static_cast<LONG>(SetWindowLongPtrW(hWnd, nIndex, static_cast<LONG_PTR>(dwNewLong)));
  if (static_cast<size_t>(nIndex) + sizeof(LONG) > w->extra.size()) {
    SetLastError(ERROR_INVALID_INDEX);
    return 0;
  }
  LONG old;
  std::memcpy(&old, w->extra.data() + nIndex, sizeof old);
  std::memcpy(w->extra.data() + nIndex, &dwNewLong, sizeof dwNewLong);
  return old;
}

// The text comes from the window procedure through WM_GETTEXT, so a control can supply its own.
// The buffer is terminated first, which leaves it valid even if the handle is bad.
int WINAPI GetWindowTextW(HWND hWnd, LPWSTR lpString, int nMaxCount) {
  if (!lpString || nMaxCount <= 0) return 0;
  lpString[0] = 0;
  if (!GetOrFail(hWnd)) return 0;
  return static_cast<int>(Send(hWnd, WM_GETTEXT, static_cast<WPARAM>(nMaxCount), reinterpret_cast<LPARAM>(lpString)));
}

int WINAPI GetWindowTextLengthW(HWND hWnd) {
  if (!GetOrFail(hWnd)) return 0;
  return static_cast<int>(Send(hWnd, WM_GETTEXTLENGTH, 0, 0));
}

BOOL WINAPI SetWindowTextW(HWND hWnd, LPCWSTR lpString) {
  if (!GetOrFail(hWnd)) return FALSE;
  return static_cast<BOOL>(Send(hWnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(lpString ? lpString : u"")));
}

// Gives atoms and names one key space: atom 5 becomes "#5", and "Size" and "SIZE" share a key.
// Only ASCII letters are folded.
static std::u16string PropKey(LPCWSTR s) {
  if (IS_INTRESOURCE(s)) return u"#" + QvUtf8ToUtf16(std::to_string(reinterpret_cast<ULONG_PTR>(s)));
  std::u16string k(s);
  for (auto& c : k)
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - 32);
  return k;
}

BOOL WINAPI SetPropW(HWND hWnd, LPCWSTR lpString, HANDLE hData) {
  Window* w = GetOrFail(hWnd);
  if (!w || !lpString) return FALSE;
  w->props[PropKey(lpString)] = hData;
  return TRUE;
}

HANDLE WINAPI GetPropW(HWND hWnd, LPCWSTR lpString) {
  Window* w = Get(hWnd);
  if (!w || !lpString) return nullptr;
  auto it = w->props.find(PropKey(lpString));
  return it == w->props.end() ? nullptr : it->second;
}

// Returns the stored handle without closing or freeing it; that stays with the caller.
HANDLE WINAPI RemovePropW(HWND hWnd, LPCWSTR lpString) {
  Window* w = Get(hWnd);
  if (!w || !lpString) return nullptr;
  auto it = w->props.find(PropKey(lpString));
  if (it == w->props.end()) return nullptr;
  HANDLE h = it->second;
  w->props.erase(it);
  return h;
}

DWORD WINAPI GetWindowContextHelpId(HWND hWnd) {
  Window* w = Get(hWnd);
  return w ? w->contextHelpId : 0;
}

BOOL WINAPI SetWindowContextHelpId(HWND hWnd, DWORD dwContextHelpId) {
  Window* w = GetOrFail(hWnd);
  if (!w) return FALSE;
  w->contextHelpId = dwContextHelpId;
  return TRUE;
}

int WINAPI GetClassNameW(HWND hWnd, LPWSTR lpClassName, int nMaxCount) {
  Window* w = GetOrFail(hWnd);
  if (!w || !lpClassName || nMaxCount <= 0) return 0;
  // A window without a class, such as the desktop, reports the system's desktop class name.
  std::u16string name = w->cls ? w->cls->name : u"#32769";
  // One place is kept for the terminator: "Button" with room for 4 gives "But" and returns 3.
  int n = std::min<int>(static_cast<int>(name.size()), nMaxCount - 1);
  name.copy(lpClassName, static_cast<size_t>(n));
  lpClassName[n] = 0;
  return n;
}

ULONG_PTR WINAPI GetClassLongPtrW(HWND hWnd, int nIndex) {
  Window* w = GetOrFail(hWnd);
  if (!w || !w->cls) return 0;
  WindowClass& c = *w->cls;
  switch (nIndex) {
    case GCL_STYLE: return c.style;
    case GCLP_WNDPROC: return reinterpret_cast<ULONG_PTR>(c.wndProc);
    case GCLP_HCURSOR: return reinterpret_cast<ULONG_PTR>(c.cursor);
    case GCLP_HBRBACKGROUND: return reinterpret_cast<ULONG_PTR>(c.background);
    case GCLP_HMODULE: return reinterpret_cast<ULONG_PTR>(c.instance);
    case GCL_CBWNDEXTRA: return static_cast<ULONG_PTR>(c.wndExtra);
    case GCW_ATOM: return c.atom;
    default: break;
  }
  // Class bytes follow the same bounds rule as the window's extra bytes, but a bad index sets no
  // last error.
  if (nIndex < 0 || static_cast<size_t>(nIndex) + sizeof(ULONG_PTR) > c.classBytes.size()) return 0;
  ULONG_PTR v;
  std::memcpy(&v, c.classBytes.data() + nIndex, sizeof v);
  return v;
}

ULONG_PTR WINAPI SetClassLongPtrW(HWND hWnd, int nIndex, LONG_PTR dwNewLong) {
  Window* w = GetOrFail(hWnd);
  if (!w || !w->cls) return 0;
  WindowClass& c = *w->cls;
  // Read before the switch overwrites it. An index that cannot be written still returns its
  // present value.
  ULONG_PTR old = GetClassLongPtrW(hWnd, nIndex);
  switch (nIndex) {
    case GCL_STYLE: c.style = static_cast<UINT>(dwNewLong); break;
    // Affects windows created later; existing ones keep the procedure that was copied into them at
    // creation.
    case GCLP_WNDPROC: c.wndProc = reinterpret_cast<WNDPROC>(dwNewLong); break;
    case GCLP_HCURSOR: c.cursor = reinterpret_cast<HCURSOR>(dwNewLong); break;
    case GCLP_HBRBACKGROUND: c.background = reinterpret_cast<HBRUSH>(dwNewLong); break;
    default:
      if (nIndex >= 0 && static_cast<size_t>(nIndex) + sizeof(LONG_PTR) <= c.classBytes.size())
        std::memcpy(c.classBytes.data() + nIndex, &dwNewLong, sizeof dwNewLong);
      break;
  }
  return old;
}

DWORD WINAPI GetClassLongW(HWND hWnd, int nIndex) { return static_cast<DWORD>(GetClassLongPtrW(hWnd, nIndex)); }

// The screen size is live, the rest are constants. CaptionHeight, FrameWidth and ClientFromWindow
// read their measures here, so a change shifts client areas and AdjustWindowRectEx together.
int WINAPI GetSystemMetrics(int nIndex) {
  const SIZE s = QvScreenSize();
  switch (nIndex) {
    case SM_CXSCREEN:
    case SM_CXFULLSCREEN:
    case SM_CXVIRTUALSCREEN: return s.cx;
    case SM_CYSCREEN:
    case SM_CYVIRTUALSCREEN: return s.cy;
    // The screen height less one caption of 19.
    case SM_CYFULLSCREEN: return s.cy - 19;
    case SM_CXVSCROLL:
    case SM_CYHSCROLL:
    case SM_CYVSCROLL:
    case SM_CXHSCROLL:
    case SM_CYVTHUMB:
    case SM_CXHTHUMB: return 16;
    case SM_CYCAPTION: return 19;
    case SM_CXBORDER:
    case SM_CYBORDER: return 1;
    case SM_CXDLGFRAME:
    case SM_CYDLGFRAME: return 3;
    case SM_CXFRAME:
    case SM_CYFRAME: return 4;
    case SM_CXICON:
    case SM_CYICON:
    case SM_CXCURSOR:
    case SM_CYCURSOR: return 32;
    case SM_CXSMICON:
    case SM_CYSMICON: return 16;
    case SM_CYMENU: return 19;
    case SM_CXSIZE:
    case SM_CYSIZE: return 18;
    case SM_CXMIN: return 112;
    case SM_CYMIN: return 27;
    case SM_CXMINTRACK: return 112;
    case SM_CYMINTRACK: return 27;
    case SM_CXDOUBLECLK:
    case SM_CYDOUBLECLK: return 4;
    case SM_CXICONSPACING:
    case SM_CYICONSPACING: return 75;
    case SM_CXEDGE:
    case SM_CYEDGE: return 2;
    case SM_CXMENUCHECK:
    case SM_CYMENUCHECK: return 13;
    case SM_CMOUSEBUTTONS: return 3;
    case SM_CMONITORS: return 1;
    case SM_SWAPBUTTON:
    case SM_REMOTESESSION: return 0;
    default: return 0;
  }
}

// Answers three queries and returns FALSE for any other action or a null buffer.
BOOL WINAPI SystemParametersInfoW(UINT uiAction, UINT, PVOID pvParam, UINT) {
  if (!pvParam) return FALSE;
  auto dialogFont = [](LOGFONTW* lf, LONG weight) {
    *lf = LOGFONTW{};
    // A negative height asks for the character height rather than the cell height. The structure
    // was zeroed, so copying at most LF_FACESIZE - 1 characters keeps the name terminated.
    lf->lfHeight = -11;
    lf->lfWeight = weight;
    std::u16string(u"MS Shell Dlg").copy(lf->lfFaceName, LF_FACESIZE - 1);
  };
  switch (uiAction) {
    // The work area is the entire screen; no space is set aside for a taskbar.
    case SPI_GETWORKAREA: {
      SIZE s = QvScreenSize();
      *static_cast<RECT*>(pvParam) = RECT{0, 0, s.cx, s.cy};
      return TRUE;
    }
    case SPI_GETICONTITLELOGFONT:
      dialogFont(static_cast<LOGFONTW*>(pvParam), FW_NORMAL);
      return TRUE;
    case SPI_GETNONCLIENTMETRICS: {
      auto* m = static_cast<NONCLIENTMETRICSW*>(pvParam);
      // iPaddedBorderWidth is the last member and older callers pass the structure without it, so
      // both sizes are accepted.
      if (m->cbSize < offsetof(NONCLIENTMETRICSW, iPaddedBorderWidth)) return FALSE;
      // Saved because the memset also clears cbSize. Clearing by the caller's size avoids writing
      // past a shorter structure.
      UINT size = m->cbSize;
      std::memset(m, 0, size);
      m->cbSize = size;
      m->iBorderWidth = 1;
      m->iScrollWidth = m->iScrollHeight = 16;
      m->iCaptionWidth = m->iCaptionHeight = 18;
      m->iSmCaptionWidth = m->iSmCaptionHeight = 15;
      m->iMenuWidth = m->iMenuHeight = 18;
      dialogFont(&m->lfCaptionFont, FW_BOLD);
      dialogFont(&m->lfSmCaptionFont, FW_BOLD);
      dialogFont(&m->lfMenuFont, FW_NORMAL);
      dialogFont(&m->lfStatusFont, FW_NORMAL);
      dialogFont(&m->lfMessageFont, FW_NORMAL);
      return TRUE;
    }
    default: return FALSE;
  }
}

}  // extern "C"
