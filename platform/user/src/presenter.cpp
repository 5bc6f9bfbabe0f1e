// The presenter: with a display (DISPLAY or WAYLAND_DISPLAY) and QV_PRESENT
// not 0, each visible top-level window is a borderless SDL window at its
// place showing the surface the rasteriser drew (our frame and caption
// included); mouse, keys and text come back through the input path. SDL is
// loaded (dlopen) and started with the first shown top-level window, and
// pumped from the message loops whenever they are idle. Without a display,
// or when SDL cannot start, nothing is shown and nothing fails.
#include <SDL.h>
#include <dlfcn.h>

#include <cstdlib>
#include <map>

#include "readers.h"
#include "win32/settings.h"
#include "win32/strings.h"
#include "wm.h"

const qvuser::CursorImage* QvCursorPixels(HCURSOR h);

namespace qvuser {
namespace {

// The SDL entries, taken from the library at run time.
struct Sdl {
  void* lib = nullptr;
#define QV_SDL_FN(name) decltype(&::name) name = nullptr;
// One list serves both the fields and the loading, so a new SDL function is added here only, and a
// library that lacks it will then fail to load.
#define QV_SDL_FUNCTIONS(X)                                                                                     \
  X(SDL_Init) X(SDL_SetHint) X(SDL_CreateWindow) X(SDL_DestroyWindow) X(SDL_SetWindowPosition)      \
  X(SDL_SetWindowSize) X(SDL_SetWindowTitle) X(SDL_GetWindowID) X(SDL_GetWindowSurface) X(SDL_UpdateWindowSurface) \
  X(SDL_CreateRGBSurfaceWithFormatFrom) X(SDL_FreeSurface) X(SDL_UpperBlit) X(SDL_WaitEventTimeout)              \
  X(SDL_PollEvent) X(SDL_GetGlobalMouseState) X(SDL_CaptureMouse) X(SDL_CreateColorCursor)                      \
  X(SDL_CreateSystemCursor) X(SDL_SetCursor) X(SDL_FreeCursor) X(SDL_RaiseWindow) X(SDL_StartTextInput)         \
  X(SDL_GetModState) X(SDL_GetWindowPosition)
  QV_SDL_FUNCTIONS(QV_SDL_FN)
#undef QV_SDL_FN
};

struct Shown {
  SDL_Window* sdl = nullptr;
  // A value chosen to differ from the surface's counter, so that the first Sync copies the
  // picture.
  unsigned version = ~0u;
  // The place and size last given to SDL; Sync calls SDL only where the window has moved away from
  // them.
  RECT rect{};
  std::u16string title;
};

struct Presenter {
  Sdl sdl;
  bool started = false;
  bool failed = false;
  // Keyed by handle, not by pointer, so an entry can outlive its window until the next Sync
  // removes it.
  std::map<HWND, Shown> shown;
  std::vector<HWND> order;  // z-order last made, top first
  HCURSOR cursor = nullptr;
  std::map<HCURSOR, SDL_Cursor*> cursors;
  int buttonsDown = 0;
};

// Never freed, so the exit handler set up in Start can still reach it.
Presenter& P() {
  static Presenter* p = new Presenter;
  return *p;
}

bool Load(Sdl& s) {
  // RTLD_LOCAL keeps the library's symbols from being used to resolve those of libraries loaded
  // later.
  s.lib = dlopen("libSDL2-2.0.so.0", RTLD_NOW | RTLD_LOCAL);
  if (!s.lib) return false;
  bool ok = true;
#define QV_SDL_LOAD(name)                                                  \
  s.name = reinterpret_cast<decltype(s.name)>(dlsym(s.lib, #name));        \
  ok = ok && s.name != nullptr;
  QV_SDL_FUNCTIONS(QV_SDL_LOAD)
#undef QV_SDL_LOAD
  return ok;
}

// The setting overrides the environment, and a variable that is set but empty counts as no
// display.
bool WantsDisplay() {
  if (QvGetSetting("QV_PRESENT") == "0") return false;
  const char* x = std::getenv("DISPLAY");
  const char* wl = std::getenv("WAYLAND_DISPLAY");
  return (x && *x) || (wl && *wl);
}

// Leaves either started or failed set. PresenterActive reads both, so a failed start is not tried
// again.
void Start() {
  Presenter& p = P();
  if (!Load(p.sdl)) {
    p.failed = true;
    return;
  }
  p.sdl.SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
  p.sdl.SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
  p.sdl.SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
  // SIGINT and SIGTERM keep their own action: SDL would turn them into a
  // quit event that no window asks for, and the program could not be stopped.
  p.sdl.SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  if (p.sdl.SDL_Init(SDL_INIT_VIDEO) != 0) {
    p.failed = true;
    return;
  }
  // Typed characters arrive as SDL_TEXTINPUT, on which TextKey relies when it suppresses the
  // characters of the keys themselves.
  p.sdl.SDL_StartTextInput();
  p.started = true;
  // At exit the windows and cursors go; SDL stays started, since SDL_Quit
  // would unload the display libraries it loaded while allocations of theirs
  // live on, and a leak report could then name no library for them.
  std::atexit([] {
    Presenter& pr = P();
    if (!pr.started) return;
    for (auto& [h, s] : pr.shown) pr.sdl.SDL_DestroyWindow(s.sdl);
    pr.shown.clear();
    for (auto& [h, c] : pr.cursors) pr.sdl.SDL_FreeCursor(c);
    pr.cursors.clear();
    // From here on PresenterWait returns at once and does not touch the destroyed windows.
    pr.started = false;
  });
}

bool AnyVisibleTop() {
  for (Window* t : TopLevels())
    if (VisibleChain(t)) return true;
  return false;
}

void Blit(Presenter& p, Window* w, Shown& s) {
  if (!w->pixels) return;
  // Fetched for each copy, because SDL discards the window's surface when its size changes.
  SDL_Surface* target = p.sdl.SDL_GetWindowSurface(s.sdl);
  if (!target) return;
  // The SDL surface only borrows our pixels, 4 bytes each, so freeing it below leaves them in
  // place. The XRGB format ignores the top byte.
  SDL_Surface* source = p.sdl.SDL_CreateRGBSurfaceWithFormatFrom(w->pixels, w->surfaceWidth, w->surfaceHeight, 32,
                                                                 w->surfaceWidth * 4, SDL_PIXELFORMAT_XRGB8888);
  if (!source) return;
  p.sdl.SDL_UpperBlit(source, nullptr, target, nullptr);
  p.sdl.SDL_FreeSurface(source);
  p.sdl.SDL_UpdateWindowSurface(s.sdl);
}

SDL_Cursor* CursorFor(Presenter& p, HCURSOR h) {
  auto it = p.cursors.find(h);
  // A null entry is returned too, so a cursor that SDL refused is not tried again.
  if (it != p.cursors.end()) return it->second;
  SDL_Cursor* c = nullptr;
  QvCursorInfo info = QvUiCursor();
  const CursorImage* image = QvCursorPixels(h);
  if (image && image->width > 0 && !image->argb.empty()) {
    // SDL asks for a writable pointer, but the surface is only read to make the cursor.
    SDL_Surface* s = p.sdl.SDL_CreateRGBSurfaceWithFormatFrom(const_cast<uint32_t*>(image->argb.data()), image->width,
                                                              image->height, 32, image->width * 4,
                                                              SDL_PIXELFORMAT_ARGB8888);
    if (s) {
      c = p.sdl.SDL_CreateColorCursor(s, image->hotspot.x, image->hotspot.y);
      p.sdl.SDL_FreeSurface(s);
    }
  }
  if (!c) {
    SDL_SystemCursor kind = SDL_SYSTEM_CURSOR_ARROW;
    // The stock number belongs to the cursor in info, so it is used only if that is the one asked
    // for; otherwise the arrow stays.
    switch (info.handle == h ? info.stockId : 0) {
      case 32513: kind = SDL_SYSTEM_CURSOR_IBEAM; break;
      case 32514: kind = SDL_SYSTEM_CURSOR_WAIT; break;
      case 32515: kind = SDL_SYSTEM_CURSOR_CROSSHAIR; break;
      case 32642: kind = SDL_SYSTEM_CURSOR_SIZENWSE; break;
      case 32643: kind = SDL_SYSTEM_CURSOR_SIZENESW; break;
      case 32644: kind = SDL_SYSTEM_CURSOR_SIZEWE; break;
      case 32645: kind = SDL_SYSTEM_CURSOR_SIZENS; break;
      case 32646: kind = SDL_SYSTEM_CURSOR_SIZEALL; break;
      case 32648: kind = SDL_SYSTEM_CURSOR_NO; break;
      case 32649: kind = SDL_SYSTEM_CURSOR_HAND; break;
      case 32650: kind = SDL_SYSTEM_CURSOR_WAITARROW; break;
    }
    c = p.sdl.SDL_CreateSystemCursor(kind);
  }
  p.cursors[h] = c;
  return c;
}

// Brings the SDL windows in line with ours.
void Sync() {
  Presenter& p = P();
  std::vector<Window*> tops = TopLevels();
  std::vector<HWND> visible;
  // A window without a surface has nothing to show yet and is picked up by a later call.
  for (Window* t : tops)
    if (VisibleChain(t) && t->surface) visible.push_back(t->handle);
  for (auto it = p.shown.begin(); it != p.shown.end();) {
    if (std::find(visible.begin(), visible.end(), it->first) == visible.end()) {
      p.sdl.SDL_DestroyWindow(it->second.sdl);
      it = p.shown.erase(it);
    } else {
      ++it;
    }
  }
  bool created = false;
  for (HWND h : visible) {
    Window* w = Get(h);
    // Adds an empty entry if there is none; a null sdl field then means the window has still to be
    // created.
    Shown& s = p.shown[h];
    const RECT r = w->rect;
    if (!s.sdl) {
      Uint32 flags = SDL_WINDOW_BORDERLESS | SDL_WINDOW_SHOWN;
      // Lists that pop up must stay above their owner and have no taskbar button of their own.
      if (w->role == "menu" || w->role == "combolist") flags |= SDL_WINDOW_ALWAYS_ON_TOP | SDL_WINDOW_SKIP_TASKBAR;
      s.sdl = p.sdl.SDL_CreateWindow(QvUtf16ToUtf8(w->text).c_str(), r.left, r.top, std::max<LONG>(1, r.right - r.left),
                                     std::max<LONG>(1, r.bottom - r.top), flags);
      if (!s.sdl) {
        // Removing the empty entry lets the next call try again, and keeps null windows out of the
        // other loops.
        p.shown.erase(h);
        continue;
      }
      // Set from the values just used for creation, so the comparisons below find nothing to
      // change.
      s.rect = r;
      s.title = w->text;
      created = true;
    }
    if (r.left != s.rect.left || r.top != s.rect.top) p.sdl.SDL_SetWindowPosition(s.sdl, r.left, r.top);
    if (r.right - r.left != s.rect.right - s.rect.left || r.bottom - r.top != s.rect.bottom - s.rect.top) {
      p.sdl.SDL_SetWindowSize(s.sdl, std::max<LONG>(1, r.right - r.left), std::max<LONG>(1, r.bottom - r.top));
      // The resized SDL window has lost its picture, so a copy is forced even if our surface did
      // not change.
      s.version = ~0u;
    }
    s.rect = r;
    if (s.title != w->text) {
      p.sdl.SDL_SetWindowTitle(s.sdl, QvUtf16ToUtf8(w->text).c_str());
      s.title = w->text;
    }
    // Nothing is copied while the counter stands still, which keeps an idle window cheap.
    if (s.version != w->surfaceVersion) {
      Blit(p, w, s);
      s.version = w->surfaceVersion;
    }
  }
  // The stacking order, bottom up.
  if (created || visible != p.order) {
    // Each raise puts a window above those raised before it: for A above B, B is raised first and
    // then A.
    for (auto it = visible.rbegin(); it != visible.rend(); ++it) {
      auto s = p.shown.find(*it);
      // A window that could not be created has no entry.
      if (s != p.shown.end()) p.sdl.SDL_RaiseWindow(s->second.sdl);
    }
    p.order = visible;
  }
  HCURSOR c = CurrentCursor();
  if (c != p.cursor) {
    p.cursor = c;
    if (SDL_Cursor* sc = CursorFor(p, c)) p.sdl.SDL_SetCursor(sc);
  }
}

// Returns null for an event that was queued before its window was destroyed.
HWND WindowOfSdl(Uint32 id) {
  Presenter& p = P();
  for (auto& [h, s] : p.shown)
    if (p.sdl.SDL_GetWindowID(s.sdl) == id) return h;
  return nullptr;
}

POINT PointerOnScreen(Uint32 windowId, int x, int y) {
  Presenter& p = P();
  int gx = 0, gy = 0;
  p.sdl.SDL_GetGlobalMouseState(&gx, &gy);
  // A position of exactly 0,0 is taken as unknown. The fallback then adds the event's own position
  // to the window's corner: a window at 100,50 and an event at 5,5 give 105,55.
  if (gx || gy) return POINT{gx, gy};
  // No global position (some displays): from the window's own place.
  if (HWND h = WindowOfSdl(windowId))
    if (Window* w = Get(h)) return POINT{w->rect.left + x, w->rect.top + y};
  return POINT{x, y};
}

// Zero means the key has no counterpart here, and Translate then drops the event.
UINT VirtualKey(SDL_Keycode k) {
  // SDL names letter keys by their lower-case code and Windows by the upper-case one, so 'c'
  // becomes 'A' + 2 = 'C'.
  if (k >= SDLK_a && k <= SDLK_z) return static_cast<UINT>('A' + (k - SDLK_a));
  if (k >= SDLK_0 && k <= SDLK_9) return static_cast<UINT>('0' + (k - SDLK_0));
  if (k >= SDLK_F1 && k <= SDLK_F12) return static_cast<UINT>(VK_F1 + (k - SDLK_F1));
  // SDL orders the keypad digits 1 to 9 and then 0, so 0 cannot share this arithmetic and has its
  // own case.
  if (k >= SDLK_KP_1 && k <= SDLK_KP_9) return static_cast<UINT>(0x61 + (k - SDLK_KP_1));
  switch (k) {
    case SDLK_KP_0: return 0x60;
    case SDLK_RETURN:
    case SDLK_KP_ENTER: return VK_RETURN;
    case SDLK_ESCAPE: return VK_ESCAPE;
    case SDLK_BACKSPACE: return VK_BACK;
    case SDLK_TAB: return VK_TAB;
    case SDLK_SPACE: return VK_SPACE;
    case SDLK_DELETE: return VK_DELETE;
    case SDLK_INSERT: return VK_INSERT;
    case SDLK_HOME: return VK_HOME;
    case SDLK_END: return VK_END;
    case SDLK_PAGEUP: return VK_PRIOR;
    case SDLK_PAGEDOWN: return VK_NEXT;
    case SDLK_LEFT: return VK_LEFT;
    case SDLK_RIGHT: return VK_RIGHT;
    case SDLK_UP: return VK_UP;
    case SDLK_DOWN: return VK_DOWN;
    case SDLK_LSHIFT:
    case SDLK_RSHIFT: return VK_SHIFT;
    case SDLK_LCTRL:
    case SDLK_RCTRL: return VK_CONTROL;
    case SDLK_LALT:
    case SDLK_RALT: return VK_MENU;
    case SDLK_APPLICATION: return VK_APPS;
    case SDLK_SEMICOLON: return 0xBA;
    case SDLK_EQUALS: return 0xBB;
    case SDLK_COMMA: return 0xBC;
    case SDLK_MINUS: return 0xBD;
    case SDLK_PERIOD: return 0xBE;
    case SDLK_SLASH: return 0xBF;
    case SDLK_BACKQUOTE: return 0xC0;
    case SDLK_LEFTBRACKET: return 0xDB;
    case SDLK_BACKSLASH: return 0xDC;
    case SDLK_RIGHTBRACKET: return 0xDD;
    case SDLK_QUOTE: return 0xDE;
    case SDLK_KP_PLUS: return VK_ADD;
    case SDLK_KP_MINUS: return VK_SUBTRACT;
  }
  return 0;
}

// Keys whose text comes as SDL_TEXTINPUT (so that the key itself gives no
// WM_CHAR), unless Ctrl or Alt is held.
bool TextKey(SDL_Keycode k, Uint16 mod) {
  if (mod & (KMOD_CTRL | KMOD_ALT)) return false;
  // The keypad range ends at SDLK_KP_0 because SDL places it after SDLK_KP_9.
  return (k >= 0x20 && k < 0x7F) || (k >= SDLK_KP_1 && k <= SDLK_KP_0);
}

// Returns true if the event gave the program or the presenter something to do; PresenterWait
// passes that on to its caller.
bool Translate(const SDL_Event& e) {
  Presenter& p = P();
  InputEvent in;
  switch (e.type) {
    case SDL_MOUSEMOTION:
      in.kind = InputKind::kMouseMove;
      in.pt = PointerOnScreen(e.motion.windowID, e.motion.x, e.motion.y);
      break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
      const bool down = e.type == SDL_MOUSEBUTTONDOWN;
      in.kind = down ? InputKind::kButtonDown : InputKind::kButtonUp;
      in.pt = PointerOnScreen(e.button.windowID, e.button.x, e.button.y);
      in.button = e.button.button == SDL_BUTTON_RIGHT ? 1 : e.button.button == SDL_BUTTON_MIDDLE ? 2 : 0;
      // Kept at zero or above, since a release may arrive for a press that was not seen here.
      p.buttonsDown = std::max(0, p.buttonsDown + (down ? 1 : -1));
      // While a button is held the mouse is captured, so a drag that leaves the window still
      // reports its moves and its release.
      p.sdl.SDL_CaptureMouse(p.buttonsDown > 0 ? SDL_TRUE : SDL_FALSE);
      break;
    }
    case SDL_MOUSEWHEEL: {
      in.kind = InputKind::kWheel;
      int x = 0, y = 0;
      p.sdl.SDL_GetGlobalMouseState(&x, &y);
      in.pt = POINT{x, y};
      // Windows counts 120 for one notch: two notches towards the user, y = -2, give -240.
      in.wheel = e.wheel.y * 120;
      break;
    }
    case SDL_KEYDOWN:
    case SDL_KEYUP: {
      UINT vk = VirtualKey(e.key.keysym.sym);
      if (!vk) return false;
      in.kind = e.type == SDL_KEYDOWN ? InputKind::kKeyDown : InputKind::kKeyUp;
      in.vk = vk;
      in.noChar = TextKey(e.key.keysym.sym, e.key.keysym.mod);
      break;
    }
    case SDL_TEXTINPUT: {
      std::u16string text = QvUtf8ToUtf16(std::string(e.text.text));
      // One event for each UTF-16 unit, so a character outside the basic plane arrives as two, its
      // surrogates in order.
      for (char16_t c : text) {
        InputEvent ch;
        ch.kind = InputKind::kChar;
        ch.ch = c;
        QueueInput(ch);
      }
      return !text.empty();
    }
    case SDL_WINDOWEVENT:
      if (e.window.event == SDL_WINDOWEVENT_CLOSE) {
        // Only a request: the program handles SC_CLOSE and may refuse. The SDL window stays until
        // Sync finds that ours is gone or hidden.
        if (HWND h = WindowOfSdl(e.window.windowID)) PostMessageW(h, WM_SYSCOMMAND, SC_CLOSE, 0);
        return true;
      }
      if (e.window.event == SDL_WINDOWEVENT_EXPOSED) {
        // The screen content was lost, not ours, so the next Sync copies the surface again without
        // any WM_PAINT.
        if (HWND h = WindowOfSdl(e.window.windowID)) p.shown[h].version = ~0u;
        return true;
      }
      return false;
    default: return false;
  }
  QueueInput(in);
  return true;
}

}  // namespace

// More than a query: the first call with a display and a visible top-level window starts SDL and
// shows the windows.
bool PresenterActive() {
  Presenter& p = P();
  // Read on each call, so setting it to 0 after the start makes the presenter inactive although
  // SDL stays up.
  if (p.started) return QvGetSetting("QV_PRESENT") != "0";
  if (p.failed || !WantsDisplay() || !AnyVisibleTop()) return false;
  Start();
  if (p.started) Sync();
  return p.started;
}

bool PresenterWait(ULONGLONG timeoutMs) {
  Presenter& p = P();
  if (!p.started) return false;
  // Shows what has been drawn so far before the thread goes to sleep.
  Sync();
  SDL_Event e;
  bool got = false;
  // Sleeps for one second at most, even if the caller allows longer, then takes all the events
  // that are waiting. Translate stands before the || so that it runs for every event, also once
  // got is true.
  if (p.sdl.SDL_WaitEventTimeout(&e, static_cast<int>(std::min<ULONGLONG>(timeoutMs, 1000))))
    got = Translate(e) || got;
  while (p.sdl.SDL_PollEvent(&e)) got = Translate(e) || got;
  return got;
}

}  // namespace qvuser
