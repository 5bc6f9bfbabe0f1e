// The class table of the window manager.
#pragma once

#include <string>
#include <vector>

#include "user/winuser.h"

namespace qvuser {

enum class ClassKind { kSystem, kGlobal, kLocal };

struct WindowClass {
  ATOM atom = 0;
  std::u16string name;
  ClassKind kind = ClassKind::kLocal;
  UINT style = 0;
  WNDPROC wndProc = nullptr;
  int clsExtra = 0;
  int wndExtra = 0;
  HINSTANCE instance = nullptr;
  HICON icon = nullptr;
  HICON iconSmall = nullptr;
  HCURSOR cursor = nullptr;
  HBRUSH background = nullptr;
  LPCWSTR menuName = nullptr;  // an integer resource id, or menuText.c_str()
  std::u16string menuText;
  std::vector<BYTE> classBytes;  // cbClsExtra bytes, zero at registration
  unsigned windows = 0;          // windows of the class that exist
};

// The class a window of (name, module) is made of: the module's local class,
// else a global class, else a system class; null when there is none. The
// table's lock must be held while the result is used.
WindowClass* FindClass(LPCWSTR name, HINSTANCE instance);
// The class a new window is made of, counted as used by one more window (a
// class with windows cannot be unregistered); null when there is none.
WindowClass* AcquireClass(LPCWSTR name, HINSTANCE instance);
void ReleaseClass(WindowClass* cls);

}  // namespace qvuser
