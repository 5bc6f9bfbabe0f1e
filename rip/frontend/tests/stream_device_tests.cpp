// %progress% and %socket%: the job log's streams and the monitor, and one TCP
// connection on the loopback address served as a file.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "mem.h"
#include "pfile.h"
#include "ripcore/scripted.h"
#include "skindevs.h"
#include "skinkit.h"
#include "socketdev.h"
#include "testmount.h"

namespace {

// What the monitor callback saw. The text and the lengths are plain containers without a lock, so
// they rely on the device making one call at a time. The two atomics are there to notice when it
// does not.
std::string monitorText;
std::vector<int32_t> monitorLengths;
std::atomic<int> inside{0};
std::atomic<bool> overlapped{false};
void onMonitor(int32_t length, const char* text) {
  // fetch_add gives the count before the addition, so anything but 0 means another thread is still
  // inside the callback.
  if (inside.fetch_add(1) != 0) overlapped = true;
  // The pause keeps each call inside long enough for a second writer to run into it if the device
  // let it through.
  std::this_thread::sleep_for(std::chrono::microseconds(50));
  monitorText.append(text, static_cast<size_t>(length));
  monitorLengths.push_back(length);
  inside.fetch_sub(1);
}

// A core that returns at once leaves the monitor callback in place.
void startWithMonitor() {
  // The script has to be set before startRIP, which runs it. The records are cleared afterwards,
  // so text sent during the start is not counted by a test.
  kxscript::setScript([](kxscript::Core&) { return 0; });
  startRIP(1 << 20, onMonitor);
  monitorText.clear();
  monitorLengths.clear();
}

KxDeviceParam boolean(const char* name, bool value) {
  KxDeviceParam p = named(name);
  p.type = PARAM_BOOLEAN;
  p.value.integer = value;
  return p;
}

KxDeviceParam integer(const char* name, int32_t value) {
  KxDeviceParam p = named(name);
  p.type = PARAM_INTEGER;
  p.value.integer = value;
  return p;
}

TEST(ProgressDevice, TheJobLogReachesTheMonitorWholeWhileJobTimingIsOn) {
  startWithMonitor();
  TestMount m(&progress_device_type);
  KxDevice* dev = m.d();
  // Only the job log opens, and only for writing or creating.
  EXPECT_EQ(m.t()->dev_open(dev, "JobLog", DEV_OPEN_READ), -1);
  EXPECT_EQ(m.error(), DEVERR_FAILED);
  struct {
    const char* name;
    int32_t result, error;
  } opens[] = {{"JobLog", 5, DEVERR_NONE},       {"JobLog", 5, DEVERR_NONE},   {"HalftoneInfo", -1, DEVERR_UNAVAILABLE},
               {"HalftoneCaching", -1, DEVERR_UNAVAILABLE}, {"%JobLog", -1, DEVERR_UNAVAILABLE}, {"Other", -1, DEVERR_UNAVAILABLE}};
  // Opening the job log again while it is open succeeds and gives the same descriptor, 5. The
  // other names fail as unavailable, also the log's own name with a percent sign before it.
  for (auto& o : opens) {
    EXPECT_EQ(m.t()->dev_open(dev, o.name, DEV_OPEN_WRITE), o.result) << o.name;
    EXPECT_EQ(m.error(), o.error) << o.name;
  }
  EXPECT_EQ(m.t()->dev_open(dev, "JobLog", DEV_OPEN_CREATE), 5);
  EXPECT_EQ(m.t()->dev_write(dev, 4, reinterpret_cast<const uint8_t*>("x"), 1), -1);  // HalftoneInfo is not open
  EXPECT_EQ(m.error(), DEVERR_NOT_ALLOWED);

  // JobTiming false: writes are taken and dropped.
  const std::string text = "%%[ page 1 ]%%\n";
  auto write = [&](const std::string& t) {
    return m.t()->dev_write(dev, 5, reinterpret_cast<const uint8_t*>(t.data()), static_cast<int32_t>(t.size()));
  };
  EXPECT_EQ(write(text), static_cast<int32_t>(text.size()));
  EXPECT_EQ(monitorText, "");

  KxDeviceParam p = boolean("JobTiming", true);
  ASSERT_EQ(m.t()->dev_set_param(dev, &p), PARAM_DONE);
  // The value must come as a boolean; an integer 1 is refused by its type. Setting also needs the
  // whole name: JobTim is unknown here, while the read below finds the parameter by Job alone.
  p = integer("JobTiming", 1);
  EXPECT_EQ(m.t()->dev_set_param(dev, &p), PARAM_WRONG_TYPE);
  p = boolean("JobTim", true);
  EXPECT_EQ(m.t()->dev_set_param(dev, &p), PARAM_UNKNOWN);
  p = named("Job");  // a name that agrees with the start of JobTiming
  ASSERT_EQ(m.t()->dev_get_param(dev, &p), PARAM_DONE);
  EXPECT_EQ(p.type, PARAM_BOOLEAN);
  EXPECT_EQ(p.value.integer, 1);
  // dev_param_start gives the number of parameters and starts the listing. A record without a name
  // then asks for the next one, and PARAM_UNKNOWN marks the end.
  EXPECT_EQ(m.t()->dev_param_start(dev), 1);
  KxDeviceParam next{};
  ASSERT_EQ(m.t()->dev_get_param(dev, &next), PARAM_DONE);
  EXPECT_EQ(std::string(next.name, static_cast<size_t>(next.name_length)), "JobTiming");
  next = {};
  EXPECT_EQ(m.t()->dev_get_param(dev, &next), PARAM_UNKNOWN);

  // Two threads write at once: each text reaches the monitor whole, one at a time.
  const std::string a(512, 'a'), b(512, 'b');
  std::thread other([&] {
    for (int i = 0; i < 40; ++i) write(b);
  });
  for (int i = 0; i < 40; ++i) EXPECT_EQ(write(a), 512);
  other.join();
  EXPECT_FALSE(overlapped);
  // 40 writes from each thread must make exactly 80 calls, so no text is split over two calls. The
  // assertion also keeps the substr offsets below, up to 79 * 512, inside the text.
  ASSERT_EQ(monitorLengths.size(), 80u);
  for (size_t i = 0; i < 80; ++i) {
    std::string piece = monitorText.substr(i * 512, 512);
    EXPECT_TRUE(piece == a || piece == b) << i;
  }

  // One close ends the log although it was opened three times, since opens are not counted. The
  // second close and the write after it find it closed.
  EXPECT_EQ(m.t()->dev_close(dev, 5), 0);
  EXPECT_EQ(m.t()->dev_close(dev, 5), -1);
  EXPECT_EQ(write(text), -1);
  EXPECT_EQ(m.t()->dev_dismount(dev), 0);
}

// A client that connects to the port as soon as the device listens.
int connectWhenListening(uint16_t port) {
  // The device starts to listen on another thread, so early attempts may be refused. 2000 attempts
  // with 5 ms between them allow about ten seconds, and each uses a new socket because one whose
  // connect failed can't be relied on for another try. The caller closes the socket returned; -1
  // means nobody listened.
  for (int attempt = 0; attempt < 2000; ++attempt) {
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) return s;
    ::close(s);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return -1;
}

// A free port of the loopback address.
uint16_t freePort() {
  // The port is left at 0 in the address, which makes the system choose a free one at bind;
  // getsockname then tells which. The socket is closed before returning so that the device can
  // bind the same port.
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(s, reinterpret_cast<sockaddr*>(&at), sizeof at);
  socklen_t n = sizeof at;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&at), &n);
  ::close(s);
  return ntohs(at.sin_port);
}

TEST(SocketDevice, ServesOneLoopbackConnectionAsAFile) {
  TestMount m(&socket_device_type);
  KxDevice* dev = m.d();
  // The private record is read directly because the listening socket is not visible through the
  // device calls.
  auto* priv = static_cast<SocketPrivate*>(dev->private_data);
  EXPECT_EQ(m.t()->dev_open(dev, "", DEV_OPEN_READ), -1);  // no port yet
  EXPECT_EQ(m.error(), DEVERR_LIMIT);
  struct {
    int32_t port, result;
  } ports[] = {{70000, PARAM_OUT_OF_RANGE}, {65536, PARAM_OUT_OF_RANGE}, {0, PARAM_OUT_OF_RANGE},
               {-5, PARAM_OUT_OF_RANGE},    {65535, PARAM_DONE}};
  // The accepted range ends at 65535, and 0 and negative numbers are outside it.
  for (auto& c : ports) {
    KxDeviceParam p = integer("Port", c.port);
    EXPECT_EQ(m.t()->dev_set_param(dev, &p), c.result) << c.port;
  }
  KxDeviceParam p = boolean("Port", true);
  EXPECT_EQ(m.t()->dev_set_param(dev, &p), PARAM_WRONG_TYPE);
  p = integer("Por", 80);
  EXPECT_EQ(m.t()->dev_set_param(dev, &p), PARAM_UNKNOWN);
  // Replaces the 65535 set by the last row with a port that is free on this machine.
  uint16_t port = freePort();
  p = integer("Port", port);
  ASSERT_EQ(m.t()->dev_set_param(dev, &p), PARAM_DONE);
  p = named("Port");
  ASSERT_EQ(m.t()->dev_get_param(dev, &p), PARAM_DONE);
  EXPECT_EQ(p.type, PARAM_INTEGER);
  EXPECT_EQ(p.value.integer, port);
  EXPECT_EQ(m.t()->dev_param_start(dev), 1);
  KxDeviceParam next{};
  ASSERT_EQ(m.t()->dev_get_param(dev, &next), PARAM_DONE);
  EXPECT_EQ(next.value.integer, port);
  next = {};
  EXPECT_EQ(m.t()->dev_get_param(dev, &next), PARAM_UNKNOWN);

  // A client sends a job; the device reads what it sent and answers.
  std::string received;
  std::string listenedAt;
  // The port is only listened on during dev_open, which runs on the test's own thread. The client
  // therefore needs a thread of its own, started first, that keeps trying. What it stores in
  // received is read only after the join.
  std::thread client([&] {
    int s = connectWhenListening(port);
    ASSERT_GE(s, 0);
    const char job[] = "%!PS\nshowpage\n";
    ::send(s, job, sizeof job - 1, 0);
    // The answer is 13 bytes, the same count that dev_write sends below. MSG_WAITALL makes recv
    // wait for all of them instead of returning with the first piece.
    char answer[13];
    ssize_t n = ::recv(s, answer, sizeof answer, MSG_WAITALL);
    if (n > 0) received.assign(answer, static_cast<size_t>(n));
    ::close(s);
  });
  int32_t d = m.t()->dev_open(dev, "", DEV_OPEN_READ);
  ASSERT_GE(d, 0);
  sockaddr_in at{};
  socklen_t n = sizeof at;
  // Asks the system for the address the device really bound, which shows that it listens on the
  // loopback address and not on every interface.
  ASSERT_EQ(::getsockname(priv->listening, reinterpret_cast<sockaddr*>(&at), &n), 0);
  EXPECT_EQ(ntohl(at.sin_addr.s_addr), INADDR_LOOPBACK);
  std::string data;
  uint8_t buffer[64];
  // TCP keeps no message borders, so the 14 bytes of the job may come in several reads. A read
  // that gives 0 or -1 ends the test instead of looping on.
  while (data.size() < 14) {
    int32_t got = m.t()->dev_read(dev, d, buffer, sizeof buffer);
    ASSERT_GT(got, 0);
    data.append(reinterpret_cast<char*>(buffer), static_cast<size_t>(got));
  }
  EXPECT_EQ(data, "%!PS\nshowpage\n");
  EXPECT_EQ(m.t()->dev_write(dev, d, reinterpret_cast<const uint8_t*>("%%[ done ]%%\n"), 13), 13);
  EXPECT_EQ(m.t()->dev_read(dev, d + 1000, buffer, 1), -1);  // only the connection is a descriptor
  EXPECT_EQ(m.t()->dev_close(dev, d + 1000), -1);
  client.join();
  EXPECT_EQ(received, "%%[ done ]%%\n");
  // The client was joined after closing its socket, so this read can't wait for more data and must
  // give the end of the file.
  EXPECT_EQ(m.t()->dev_read(dev, d, buffer, sizeof buffer), 0);  // the client closed
  EXPECT_EQ(m.t()->dev_close(dev, d), 0);
  // Closing the connection also closes the listening socket, and the field goes back to -1.
  EXPECT_EQ(priv->listening, -1);
  EXPECT_EQ(m.t()->dev_close(dev, d), -1);
  KxDeviceStatus status{};
  EXPECT_EQ(m.t()->dev_status(dev, &status), 0);
  EXPECT_EQ(status.block_size, 1024);
}

TEST(SocketDevice, SocketErrorsMapToPfileCodes) {
  // Several errno values share one code: wrong arguments and socket types give 19, used up
  // descriptors or buffers 17. EADDRINUSE gives 14, the code that the next test passes to
  // pfileErrorToDeviceError.
  struct {
    int32_t error, code;
  } rows[] = {{0, 0},           {EINTR, 16},     {EFAULT, 19},     {EINVAL, 19},          {ENOTSOCK, 19},
              {EPROTOTYPE, 19}, {EPROTONOSUPPORT, 19}, {ESOCKTNOSUPPORT, 19}, {EOPNOTSUPP, 19}, {EAFNOSUPPORT, 19},
              {EISCONN, 19},    {EMFILE, 17},    {ENOBUFS, 17},    {EINPROGRESS, 14},     {EADDRINUSE, 14},
              {ENETDOWN, 10},   {ECONNRESET, 1}, {EPIPE, 1}};
  for (auto& r : rows) EXPECT_EQ(psockMapError(r.error), r.code) << r.error;
}

TEST(SocketDevice, APortInUseFailsTheOpenAndIsReported) {
  startWithMonitor();
  // The level is set after the start and the text is cleared again, so that monitorText holds
  // nothing but what the failing open reports.
  ASSERT_EQ(setErrorReportLevel(2), 1);
  monitorText.clear();
  // Takes a port chosen by the system and keeps listening on it until the end of the test, so the
  // device's own attempt on that port must fail.
  int holder = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
  ASSERT_EQ(::listen(holder, 1), 0);
  socklen_t n = sizeof at;
  ::getsockname(holder, reinterpret_cast<sockaddr*>(&at), &n);
  TestMount m(&socket_device_type);
  KxDeviceParam p = integer("Port", ntohs(at.sin_port));
  ASSERT_EQ(m.t()->dev_set_param(m.d(), &p), PARAM_DONE);
  EXPECT_EQ(m.t()->dev_open(m.d(), "", DEV_OPEN_READ), -1);
  EXPECT_EQ(m.error(), pfileErrorToDeviceError(14));
  // The whole message is compared, with the line and file it names, so a change to either in the
  // report has to be made here too. The error number is taken from the platform's EADDRINUSE.
  EXPECT_EQ(monitorText, "Socket Error(" + std::to_string(EADDRINUSE) + ") at line 82 of file psock.\n");
  ::close(holder);
}

}  // namespace
