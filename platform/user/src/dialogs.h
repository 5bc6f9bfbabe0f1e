// The dialog manager's own entries for the built-in dialogs of platform/user
// and platform/compstui (message boxes, common dialogs, property sheets).
#pragma once

#include <functional>
#include <string>

#include "readers.h"
#include "wm.h"

namespace qvuser {

// Creates a dialog (modeless) from a read template; `name` is the template's
// key for the test scripts ("#127" or its name).
HWND CreateDialogFromTemplate(const DialogTemplate& t, HINSTANCE inst, HWND parent, DLGPROC proc, LPARAM param,
                              const std::u16string& name);
// Runs a modal dialog until EndDialog and destroys it before returning;
// `filter` sees each message of the loop first (true: consumed).
INT_PTR RunDialogBox(const DialogTemplate& t, HINSTANCE inst, HWND parent, DLGPROC proc, LPARAM param,
                     const std::u16string& name, QvModalKind kind,
                     std::function<bool(const MSG&)> filter = {});
// A module's RT_DIALOG resource, read and checked; `key` as above.
bool LoadDialogTemplate(HINSTANCE inst, LPCWSTR name, DialogTemplate* t, std::u16string* key);
// The client size in pixels that a dialog made from the template gets.
SIZE TemplateClientSize(const DialogTemplate& t);

}  // namespace qvuser
