// %socket%: one TCP connection served as a file. Opening the device listens
// on the loopback address at the port set as its parameter and waits for one
// client, whose connection is the descriptor. Its socket layer (source
// "psock") maps socket errors onto pfile error codes.
#pragma once

#include <cstdint>

// The device's private data.
struct SocketPrivate {
  int32_t lastError;
  int32_t listening;  // the listening socket, -1 when none
  int32_t port;       // -1 until set
  int32_t connected;  // the client's socket, the open descriptor; -1 when none
};

// A socket error (an errno value) as a pfile error code.
int32_t psockMapError(int32_t socketError);
