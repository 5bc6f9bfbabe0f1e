// Test hook of the colour system stand-in: what TranslateColors was asked.
// The shipped library has no hook installed and records nothing; a test
// installs one, such as the recorder below, for as long as it looks.
#pragma once

#include <mutex>
#include <vector>

#include "mscms/icm.h"

struct QvTranslateColorsHook {
  // Each call of TranslateColors with a transform, before it converts: the
  // transform's governing intent and the call's input.
  virtual void Translated(DWORD intent, const COLOR* input, DWORD count, COLORTYPE inputType) = 0;

 protected:
  ~QvTranslateColorsHook() = default;
};

// Installs the hook (null removes it); one at a time.
void QvSetTranslateColorsHook(QvTranslateColorsHook* hook);

// Records the calls while it lives.
class QvTranslateRecorder final : public QvTranslateColorsHook {
 public:
  QvTranslateRecorder() { QvSetTranslateColorsHook(this); }
  ~QvTranslateRecorder() { QvSetTranslateColorsHook(nullptr); }
  QvTranslateRecorder(const QvTranslateRecorder&) = delete;
  QvTranslateRecorder& operator=(const QvTranslateRecorder&) = delete;

  void Translated(DWORD intent, const COLOR* input, DWORD count, COLORTYPE inputType) override {
    std::lock_guard<std::mutex> guard(lock_);
    ++calls;
    counts.push_back(count);
    intents.push_back(intent);
    lastInput.assign(input, input + count);
    lastInputType = inputType;
  }

  int calls = 0;
  std::vector<DWORD> counts;   // colours of each call
  std::vector<DWORD> intents;  // the governing intent of each call's transform
  std::vector<COLOR> lastInput;
  COLORTYPE lastInputType = COLOR_GRAY;

 private:
  std::mutex lock_;
};
