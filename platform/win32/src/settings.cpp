/*
 * Keeps named string settings in one process-wide map under a mutex, backed by the environment.
 * The first read of a name caches its variable, even when unset, so later changes made directly to
 * the environment go unseen. Setting a value updates both map and environment, and an empty value
 * removes the variable.
 */
#include "win32/settings.h"

#include <cstdlib>
#include <map>
#include <mutex>

namespace {

struct Settings {
  std::mutex lock;
  std::map<std::string, std::string> values;
};

Settings& TheSettings() {
  static Settings* settings = new Settings;  // lives until exit, also for atexit users
  return *settings;
}

}  // namespace

std::string QvGetSetting(const char* name) {
  if (!name) return {};
  Settings& s = TheSettings();
  std::lock_guard<std::mutex> guard(s.lock);
  auto it = s.values.find(name);
  if (it != s.values.end()) return it->second;
  const char* env = std::getenv(name);
  std::string value = env ? env : "";
  s.values.emplace(name, value);
  return value;
}

void QvSetSetting(const char* name, const char* value) {
  if (!name || !*name) return;
  Settings& s = TheSettings();
  std::lock_guard<std::mutex> guard(s.lock);
  std::string v = value ? value : "";
  s.values[name] = v;
  if (v.empty())
    unsetenv(name);
  else
    setenv(name, v.c_str(), 1);
}

long long QvGetSettingInt(const char* name, long long fallback) {
  std::string v = QvGetSetting(name);
  if (v.empty()) return fallback;
  char* end = nullptr;
  long long n = std::strtoll(v.c_str(), &end, 0);
  // Text with no digits or with trailing characters gives the fallback; base 0 also accepts "0x10"
  // as 16.
  if (end == v.c_str() || *end) return fallback;
  return n;
}
