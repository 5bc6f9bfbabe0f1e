// qvui's PrinterProperties export. It lives in the module alone: the
// spooler's function of the same name is another, and neither may bind to
// the other (callers reach this one through GetProcAddress).
#include "pages/sheet.h"

QV_EXPORT BOOL WINAPI PrinterProperties(HWND hWnd, HANDLE hPrinter) { return RunPrinterProperties(hWnd, hPrinter); }
