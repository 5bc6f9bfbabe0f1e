// %socket% on BSD sockets. The device listens on 127.0.0.1 only: nothing
// checks who connects, so no other host may reach it. Only the open
// connection is read, written and closed: another descriptor is never some
// other file of the process.
#include "socketdev.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "pfile.h"
#include "skindevs.h"

namespace {

// Lets the core read and write one TCP connection as if it were a file. The Port parameter has to
// be set first; opening then listens on that port and blocks until a client connects, and reads
// and writes go straight to that client. Closing shuts both sockets, so the next open listens
// afresh. SocketPrivate keeps the port, the two descriptors and the last error, which the
// operations record through one helper and the core can fetch afterwards.
constexpr char kSource[] = "psock";
int32_t enumeration = 0;  // of the one parameter, shared by every mount

SocketPrivate* priv(KxDevice* dev) { return static_cast<SocketPrivate*>(dev->private_data); }

// Serves success too: passing DEVERR_NONE clears the error of an earlier call.
int32_t fail(KxDevice* dev, int32_t error, int32_t result) {
  if (priv(dev)) priv(dev)->lastError = error;
  return result;
}

// The device error of a socket error.
int32_t mapped(int32_t socketError) { return pfileErrorToDeviceError(psockMapError(socketError)); }

int32_t socketLastError(KxDevice* dev) { return priv(dev) ? priv(dev)->lastError : DEVERR_UNAVAILABLE; }

// There is no socket library to start here.
int32_t socketInit(KxDevice* dev) {
  SocketPrivate* p = priv(dev);
  if (!p) return -1;
  // The value -1 means none, since 0 is a valid descriptor. A port of -1 makes open fail until
  // Port has been set.
  p->listening = -1;
  p->port = -1;
  p->connected = -1;
  return fail(dev, DEVERR_NONE, 0);
}

int32_t socketOpen(KxDevice* dev, const char*, int32_t) {
  SocketPrivate* p = priv(dev);
  if (p->port < 0) return fail(dev, DEVERR_LIMIT, -1);
  // One connection at a time: a second open fails until the first is closed.
  if (p->connected >= 0) return fail(dev, DEVERR_NOT_ALLOWED, -1);
  // Close-on-exec keeps a program started by this process from inheriting the socket.
  int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) {
    // Saved first, because the reporting and closing calls below may change errno.
    int e = errno;
    pfileReportError(static_cast<uint32_t>(e), 88, kSource, 0);
    return fail(dev, mapped(e), -1);
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  // The cast loses nothing, since socketSetParam lets through only 1 to 65535.
  address.sin_port = htons(static_cast<uint16_t>(p->port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(s, 5) != 0) {
    int e = errno;
    pfileReportError(static_cast<uint32_t>(e), 82, kSource, 0);
    ::close(s);
    return fail(dev, mapped(e), -1);
  }
  p->listening = s;
  int client;
  // A signal can interrupt the wait for a client; that is no failure, so the wait starts again.
  do client = ::accept4(s, nullptr, nullptr, SOCK_CLOEXEC);
  while (client < 0 && errno == EINTR);
  if (client < 0) {
    int e = errno;
    ::close(s);
    p->listening = -1;
    return fail(dev, mapped(e), -1);
  }
  p->connected = client;
  // The device descriptor is the client's socket itself, which isConnection later compares with.
  return fail(dev, DEVERR_NONE, client);
}

// The test for a negative value matters: with nothing open, connected is -1 and a descriptor of -1
// would otherwise match.
bool isConnection(KxDevice* dev, int32_t d) { return d >= 0 && d == priv(dev)->connected; }

int32_t socketRead(KxDevice* dev, int32_t d, uint8_t* buffer, int32_t length) {
  if (!isConnection(dev, d) || length < 0) return fail(dev, DEVERR_NOT_ALLOWED, -1);
  // May deliver fewer bytes than asked for. When the client has closed its end the result is 0,
  // passed on as 0 without an error.
  ssize_t n = ::recv(d, buffer, static_cast<size_t>(length), 0);
  if (n < 0) return fail(dev, mapped(errno), -1);
  return fail(dev, DEVERR_NONE, static_cast<int32_t>(n));
}

int32_t socketWrite(KxDevice* dev, int32_t d, const uint8_t* buffer, int32_t length) {
  if (!isConnection(dev, d) || length < 0) return fail(dev, DEVERR_NOT_ALLOWED, -1);
  // Without MSG_NOSIGNAL, writing to a client that has gone would raise SIGPIPE, which by default
  // ends the process. The count returned can be less than length, so the caller must send the
  // rest.
  ssize_t n = ::send(d, buffer, static_cast<size_t>(length), MSG_NOSIGNAL);
  if (n < 0) return fail(dev, mapped(errno), -1);
  return fail(dev, DEVERR_NONE, static_cast<int32_t>(n));
}

// Closes the connection, then the listening socket.
int32_t socketClose(KxDevice* dev, int32_t d) {
  SocketPrivate* p = priv(dev);
  if (!isConnection(dev, d)) return fail(dev, DEVERR_NOT_ALLOWED, -1);
  // The first error is the one reported, but a failed close of the connection does not stop the
  // listening socket from being closed.
  int firstError = 0;
  if (::close(d) != 0) firstError = errno;
  // Forgotten even when close fails, so that the number is not used again after the system may
  // have given it to another file.
  p->connected = -1;
  if (p->listening >= 0) {
    if (::close(p->listening) != 0 && firstError == 0) firstError = errno;
    p->listening = -1;
  }
  if (firstError != 0) return fail(dev, mapped(firstError), -1);
  return fail(dev, DEVERR_NONE, 0);
}

// Ports 1 to 65535: 0 would listen where no client looks, and a negative
// value would wrap.
int32_t socketSetParam(KxDevice* dev, KxDeviceParam* param) {
  // A rejected parameter is reported by the return value alone; the last error stays DEVERR_NONE.
  fail(dev, DEVERR_NONE, 0);
  if (!deviceParamIs(param, "Port")) return PARAM_UNKNOWN;
  if (param->type != PARAM_INTEGER) return PARAM_WRONG_TYPE;
  if (param->value.integer > 65535 || param->value.integer < 1) return PARAM_OUT_OF_RANGE;
  // Takes effect at the next open; a connection already open keeps its old port.
  priv(dev)->port = param->value.integer;
  return PARAM_DONE;
}

int32_t socketParamStart(KxDevice* dev) {
  enumeration = 0;
  return fail(dev, DEVERR_NONE, 1);
}

int32_t socketGetParam(KxDevice* dev, KxDeviceParam* param) {
  if (!param) return PARAM_UNKNOWN;
  if (param->name) {
    // The name must match exactly here; a shortened "Po" is not accepted.
    if (!deviceParamIs(param, "Port")) return PARAM_UNKNOWN;
  } else {
    // The first unnamed query finds 0 and gets Port; the next finds 1 and ends the enumeration,
    // until socketParamStart resets it.
    if (enumeration++ != 0) return PARAM_UNKNOWN;
    param->name = "Port";
    param->name_length = 4;
  }
  param->type = PARAM_INTEGER;
  param->value.integer = priv(dev)->port;
  return PARAM_DONE;
}

int32_t socketStatus(KxDevice* dev, KxDeviceStatus* status) {
  deviceStatusBlocks(status, 1024);
  return fail(dev, DEVERR_NONE, 0);
}

int32_t socketSeek(KxDevice* dev, int32_t, Zr32x2*, int32_t) { return fail(dev, DEVERR_NOT_ALLOWED, 0); }
int32_t socketBytes(KxDevice* dev, int32_t, Zr32x2*, int32_t) { return fail(dev, DEVERR_NOT_ALLOWED, 0); }
int32_t socketFileStatus(KxDevice* dev, const char*, KxFileStatus*) { return fail(dev, DEVERR_NOT_ALLOWED, -1); }
// Listing is not treated as an error: the list handle is null and socketListNext returns 0 with
// DEVERR_NONE.
void* socketListStart(KxDevice* dev, const char*) {
  fail(dev, DEVERR_NONE, 0);
  return nullptr;
}
int32_t socketListNext(KxDevice* dev, void**, const char*, KxDeviceListEntry*) { return fail(dev, DEVERR_NONE, 0); }
int32_t socketListEnd(KxDevice* dev, void*) { return fail(dev, DEVERR_NONE, 0); }
int32_t socketRename(KxDevice* dev, const char*, const char*) { return fail(dev, DEVERR_NOT_ALLOWED, -1); }
int32_t socketDelete(KxDevice* dev, const char*) { return fail(dev, DEVERR_NOT_ALLOWED, -1); }
int32_t socketDismount(KxDevice* dev) { return fail(dev, DEVERR_NONE, 0); }
int32_t socketBufferSize(KxDevice* dev) { return fail(dev, DEVERR_NOT_ALLOWED, -1); }
int32_t socketSpare(KxDevice*) { return 0; }

}  // namespace

// First of two steps to a device error. For instance, a port already in use gives EADDRINUSE, here
// PFILE_LOCKED, which pfileErrorToDeviceError then translates. Errors not named, such as
// ECONNRESET, become PFILE_FAILED.
int32_t psockMapError(int32_t socketError) {
  switch (socketError) {
    case 0: return PFILE_OK;
    case EINTR: return PFILE_INTERRUPTED;
    case EFAULT:
    case EINVAL:
    case ENOTSOCK:
    case EPROTOTYPE:
    case EPROTONOSUPPORT:
    case ESOCKTNOSUPPORT:
    case EOPNOTSUPP:
    case EAFNOSUPPORT:
    case EISCONN: return PFILE_TOO_MANY_FILES;
    case EMFILE:
    case ENOBUFS: return PFILE_NO_MEMORY;
    case EINPROGRESS:
    case EADDRINUSE: return PFILE_LOCKED;
    case ENETDOWN: return PFILE_NOT_POSSIBLE;
    default: return PFILE_FAILED;
  }
}

// The entries are positional, so their order must follow KxDeviceType. socketClose fills two slots
// in a row, so both calls shut the connection and the listener.
KxDeviceType socket_device_type = {
    SOCKET_DEVICE_NUMBER, 2, static_cast<int32_t>(sizeof(SocketPrivate)), 0, nullptr,
    socketLastError, socketInit, socketOpen, socketRead, socketWrite, socketClose, socketClose, socketSeek,
    socketBytes, socketFileStatus, socketListStart, socketListNext, socketListEnd, socketRename, socketDelete,
    socketSetParam, socketParamStart, socketGetParam, socketStatus, socketDismount, socketBufferSize, nullptr,
    socketSpare,
};
