// What validation changed in a PrintTicket: the features (nested ones too),
// parameters and properties whose option or value differ between the ticket asked and
// the one validated, one line each ("psk:PageMediaSize: psk:ISOA3 →
// psk:ISOA4"). A feature the asked ticket leaves out counts only when the
// validated ticket gives it another option than validation gives a ticket
// that asks nothing (`blank`): the provider completes every ticket with its
// defaults. Names show the keyword prefixes psk and psf; other namespaces
// keep the prefix the ticket gives them.
#pragma once

#include <string>
#include <vector>

namespace qvpt_tool {

// False (with *error) when a document is no well-formed XML.
bool TicketChanges(const std::string& asked, const std::string& validated, const std::string& blank,
                   std::vector<std::string>* lines, std::string* error);

}  // namespace qvpt_tool
