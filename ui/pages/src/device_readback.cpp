// The panels' requests to the readback tool.
#include "device_panels.h"

BOOL LaunchReadbackTool(UiContext*, int, ATOM) {
  // No exchange with the tool is available yet: the request ends as failed
  // and the lists and tables stay as the readback INI holds them.
  return FALSE;
}
