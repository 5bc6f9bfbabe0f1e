// The cross-feature pass that the provider runs over a finished ticket after
// its handlers (ConvertDevModeToPrintTicket and ValidatePrintTicket).
#pragma once

#include "msxml/dom.h"

// E_POINTER for a null ticket; S_OK when no rule changed the ticket,
// S_PT_CONFLICT_RESOLVED when a rule marked a change (the binding control
// is rewritten without a mark), else the first failure (E_FAIL for an
// exception); what the rules wrote before a failure stays.
HRESULT ResolveTicketConflicts(LPCWSTR makerNamespace, HANDLE printer, IXMLDOMDocument2* ticket);
