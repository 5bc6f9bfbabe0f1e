// The cross-feature pass that the provider runs over a finished ticket after
// its handlers (ConvertDevModeToPrintTicket and ValidatePrintTicket).
#pragma once

#include "msxml/dom.h"

// E_POINTER for a null ticket; S_OK or S_PT_NO_CONFLICT when nothing had to
// change, S_PT_CONFLICT_RESOLVED when a rule rewrote the ticket, else the
// first failure.
HRESULT ResolveTicketConflicts(LPCWSTR makerNamespace, HANDLE printer, IXMLDOMDocument2* ticket);
