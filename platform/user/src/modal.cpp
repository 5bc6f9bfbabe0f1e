// Modal loops and the scripts that answer them.
#include <cstdio>

#include "win32/strings.h"
#include "win32/sync.h"
#include "wm.h"

namespace qvuser {

bool PresenterActive();

namespace {

// How long (on the clock) a modal may keep running on its timers alone, with
// nothing to answer it, before it counts as unanswered.
constexpr ULONGLONG kIdleBudgetMs = 10 * 60 * 1000;

struct Script {
  QvModalKind kind;
  std::u16string key;
  QvModalScript run;
  bool used = false;
};

struct Scripts {
  std::vector<Script> list;
  std::function<void(const std::string&)> handler;
  std::vector<std::string> failures;
  int depth = 0;
  std::vector<Modal*> active;  // the running modal loops, innermost last
};

// The heap object is never freed, so it can still be used while static objects are destroyed at
// exit.
Scripts& S() {
  static Scripts* s = new Scripts;
  return *s;
}

bool SameText(const std::u16string& a, const std::u16string& b) { return lstrcmpiW(a.c_str(), b.c_str()) == 0; }

// The first unused match in registration order wins. An empty key takes any modal of its kind, so
// registered early it is chosen before a later, more specific key.
Script* FindScript(const Modal& m) {
  for (Script& s : S().list) {
    if (s.used || s.kind != m.kind) continue;
    if (s.key.empty() || SameText(s.key, m.id) || SameText(s.key, m.title)) return &s;
    // A message box also matches by its text.
    if (m.kind == QvModalKind::kMessageBox && m.window) {
      // GetWindowTextW stores at most 1023 characters here, so a longer key cannot match by the
      // text.
      WCHAR text[1024] = {};
      if (HWND t = GetDlgItem(m.window, 0xFFFF)) GetWindowTextW(t, text, 1024);
      if (SameText(s.key, text)) return &s;
    }
  }
  return nullptr;
}

std::string Describe(const Modal& m) {
  std::string what = QvModalKindName(m.kind);
  std::u16string name = !m.title.empty() ? m.title : m.id;
  if (!name.empty()) what += " \"" + QvUtf16ToUtf8(name) + "\"";
  if (!m.id.empty() && !m.title.empty()) what += " (" + QvUtf16ToUtf8(m.id) + ")";
  return what;
}

}  // namespace

void ReportFailure(const std::string& what) {
  Scripts& s = S();
  if (s.handler) {
    s.handler(what);
    return;
  }
  std::fprintf(stderr, "user interface: %s\n", what.c_str());
  s.failures.push_back(what);
}

int ModalDepth() { return S().depth; }

// Only the innermost modal sees the message; the outer ones get no say while it runs.
bool ModalFilter(const MSG& msg) {
  Scripts& s = S();
  if (s.active.empty() || !s.active.back()->filter) return false;
  return s.active.back()->filter(msg);
}
bool ModalActive() { return S().depth > 0; }

void RunModal(Modal& m) {
  Scripts& all = S();
  ++all.depth;
  all.active.push_back(&m);
  Script* script = FindScript(m);
  QvModalScript run;
  if (script) {
    // Marked before the script runs, so a modal opened from inside it takes the next matching
    // entry.
    script->used = true;
    // A copy, because the script may register or clear scripts, which would invalidate the pointer
    // into the list.
    run = script->run;
  }
  bool ran = false;
  ULONGLONG since = Now();
  while (!m.ended()) {
    MSG msg;
    if (NextMessage(&msg, true)) {
      if (msg.message == WM_QUIT) {
        // The quit message is posted again so that the loop outside this one ends too.
        PostQuitMessage(static_cast<int>(msg.wParam));
        m.cancel();
        break;
      }
      Pump(msg);
      continue;
    }
    // Runs once, and only when no message is waiting, so the script meets a window that has
    // handled its opening messages.
    if (run && !ran) {
      ran = true;
      run(m.window);
      since = Now();
      continue;
    }
    // With a display a user can still answer, so the idle budget starts again after each wait.
    if (PresenterActive()) {
      WaitForWork(true);
      since = Now();
      continue;
    }
    if (HasTimers() && Now() - since < kIdleBudgetMs && WaitForWork(false)) continue;
    // Nothing is left to happen and nobody will answer.
    ReportFailure(std::string(run ? "" : "unanswered ") + Describe(m) +
                  (run ? " still open when its script ended" : "") + ": cancelled");
    // Only ended() lets the loop finish, so cancel() has to make it true; otherwise the same
    // failure would be reported on the next pass.
    m.cancel();
  }
  all.active.pop_back();
  --all.depth;
}

}  // namespace qvuser

using namespace qvuser;

const char* QvModalKindName(QvModalKind kind) {
  switch (kind) {
    case QvModalKind::kDialog: return "dialog";
    case QvModalKind::kMessageBox: return "message box";
    case QvModalKind::kMenu: return "menu";
    case QvModalKind::kCommonDialog: return "common dialog";
    case QvModalKind::kSheet: return "property sheet";
  }
  return "modal";
}

void QvUiOnModal(QvModalKind kind, const std::u16string& key, QvModalScript script) {
  S().list.push_back(Script{kind, key, std::move(script)});
}

size_t QvUiPendingScripts() {
  size_t n = 0;
  for (const Script& s : S().list) n += !s.used;
  return n;
}

void QvUiClearScripts() { S().list.clear(); }

bool QvUiModalEnded(HWND window) {
  for (const Modal* m : S().active)
    if (m->window == window) return m->ended();
  return false;
}

std::u16string QvUiModalTemplate(HWND window) {
  for (const Modal* m : S().active)
    if (m->window == window && m->kind == QvModalKind::kDialog) return m->id;
  return u"";
}

void QvUiSetFailureHandler(std::function<void(const std::string& message)> handler) { S().handler = std::move(handler); }

// The swap empties the stored list, so each failure is handed out once. Failures that went to a
// handler are not in it.
std::vector<std::string> QvUiTakeFailures() {
  std::vector<std::string> out;
  out.swap(S().failures);
  return out;
}
