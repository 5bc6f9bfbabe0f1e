// The calling thread's identity: the user of the settings, or the local
// system while the spooler's own work runs.
#include "win32/system.h"

namespace {

thread_local int t_systemDepth = 0;

}  // namespace

void QvBeginActingAsSystem() { ++t_systemDepth; }

void QvEndActingAsSystem() {
  if (t_systemDepth > 0) --t_systemDepth;
}

bool QvActingAsSystem() { return t_systemDepth > 0; }

bool QvHasAdministratorRights() { return QvActingAsSystem() || QvIsAdministrator(); }
