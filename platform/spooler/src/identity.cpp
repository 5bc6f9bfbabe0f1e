// The caller's identity and the settings the spooler reads, from the
// platform's identity settings (QV_ADMIN, QV_USER, QV_COMPUTER).
#include "internal.h"
#include "win32/settings.h"
#include "win32/strings.h"
#include "win32/system.h"

namespace qvspl {

bool CallerActsAsSystem();

bool CallerIsAdministrator() { return CallerActsAsSystem() || QvIsAdministrator(); }

std::u16string CallerUserName() { return CallerActsAsSystem() ? u"SYSTEM" : QvUserName(); }

std::u16string ComputerName() {
  WCHAR buf[256];
  DWORD size = 256;
  if (!GetComputerNameW(buf, &size)) return u"";
  return std::u16string(buf, size);
}

std::u16string Setting(std::u16string_view name) {
  return QvUtf8ToUtf16(QvGetSetting(QvUtf16ToUtf8(std::u16string(name)).c_str()));
}

}  // namespace qvspl
