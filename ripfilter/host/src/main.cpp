// qvriphost: no command-line arguments are used.
#include "riphost/riphost.h"

int main() { return HostMain(); }
