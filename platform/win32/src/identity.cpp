// The calling thread's identity: the user of the settings, or the local
// system while the spooler's own work runs.
#include <memory>
#include <string>

#include "internal.h"
#include "win32/kobject.h"
#include "win32/sync.h"
#include "win32/system.h"

namespace {

thread_local int t_systemDepth = 0;
// The user the thread impersonates; empty when it acts as itself.
thread_local std::u16string t_impersonated;
// The user of the token SetThreadToken recorded; empty for none.
thread_local std::u16string t_threadToken;

class UserToken final : public QvKernelObject {
 public:
  explicit UserToken(std::u16string user) : user(std::move(user)) {}
  const std::u16string user;
};

}  // namespace

HANDLE QvCreateUserToken(LPCWSTR userName) {
  if (!userName || !*userName) return qv::Fail(ERROR_INVALID_PARAMETER, static_cast<HANDLE>(nullptr));
  return QvInsertHandle(std::make_shared<UserToken>(userName));
}

std::u16string QvThreadTokenUser() { return t_threadToken; }

std::u16string QvThreadUserName() { return t_impersonated.empty() ? QvUserName() : t_impersonated; }

extern "C" {

BOOL WINAPI ImpersonateLoggedOnUser(HANDLE token) {
  std::shared_ptr<UserToken> t = QvLookupHandleAs<UserToken>(token);
  if (!t) return qv::Fail(ERROR_INVALID_HANDLE, FALSE);
  t_impersonated = t->user;
  return TRUE;
}

BOOL WINAPI RevertToSelf() {
  t_impersonated.clear();
  return TRUE;
}

BOOL WINAPI SetThreadToken(PHANDLE thread, HANDLE token) {
  if (thread != nullptr && *thread != GetCurrentThread()) return qv::Fail(ERROR_INVALID_PARAMETER, FALSE);
  if (token == nullptr) {
    t_threadToken.clear();
    return TRUE;
  }
  std::shared_ptr<UserToken> t = QvLookupHandleAs<UserToken>(token);
  if (!t) return qv::Fail(ERROR_INVALID_HANDLE, FALSE);
  t_threadToken = t->user;
  return TRUE;
}

}  // extern "C"

void QvBeginActingAsSystem() { ++t_systemDepth; }

void QvEndActingAsSystem() {
  if (t_systemDepth > 0) --t_systemDepth;
}

bool QvActingAsSystem() { return t_systemDepth > 0; }

bool QvHasAdministratorRights() { return QvActingAsSystem() || QvIsAdministrator(); }
