// The IPP printer of the tests.
#include "testsupport/ipp_printer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>

// Runs a private D-Bus daemon and ippeveprinter as child processes, with their files in one
// temporary folder. Start brings the bus up first, because the printer gets the address of the bus
// socket in its environment, and returns true only once the printer's port accepts a connection.
// Documents and Log read what the printer left in that folder, so they need the object alive. When
// Start fails halfway, the destructor still ends what was started and removes the folder.
extern char** environ;

namespace fs = std::filesystem;

namespace {

// Starts a program with its output into `log`; -1 when it cannot start.
pid_t Spawn(const std::vector<std::string>& args, const std::vector<std::string>& env, const fs::path& log) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  // This comes after the open above, so standard error shares the log's descriptor and both
  // streams append to one file.
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  std::vector<char*> argv, envp;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  // The caller's entries go before the inherited ones, so a lookup that takes the first match, as
  // glibc's getenv does, finds the caller's value. The list is complete before pointers into it
  // are taken, since growing it could move the strings.
  std::vector<std::string> all = env;
  for (char** e = environ; *e; ++e) all.push_back(*e);
  for (const std::string& e : all) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  pid_t pid = -1;
  // posix_spawnp returns an error number, not -1, so anything but 0 is a failure.
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// Asks the process to end and waits for it, which leaves no zombie. The guard matters because kill
// reads 0 as the caller's process group and -1 as every process it may signal; the reset to -1
// makes a second call do nothing.
void End(pid_t* pid) {
  if (*pid <= 0) return;
  kill(*pid, SIGTERM);
  int status = 0;
  waitpid(*pid, &status, 0);
  *pid = -1;
}

// Polls without blocking: waitpid gives 0 while the child runs and its id once it has ended. A
// true answer also reaps the child.
bool Exited(pid_t pid) {
  int status = 0;
  return waitpid(pid, &status, WNOHANG) == pid;
}

// A port on the loopback address that no one listens on now.
int FreePort() {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  // The zeroed sin_port lets the kernel choose a free port, which getsockname reads back. The
  // socket is closed before returning so that the printer can bind the port; any failure gives 0.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof a;
  int port = 0;
  if (s >= 0 && bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      getsockname(s, reinterpret_cast<sockaddr*>(&a), &size) == 0)
    port = ntohs(a.sin_port);
  if (s >= 0) close(s);
  return port;
}

bool Listens(int port) {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  bool ok = s >= 0 && connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  if (s >= 0) close(s);
  return ok;
}

}  // namespace

QvIppPrinter::~QvIppPrinter() {
  // The printer ends before the bus it is connected to, and both before the folder they write in
  // is removed.
  End(&printer_);
  End(&bus_);
  std::error_code ec;
  if (!folder_.empty()) fs::remove_all(folder_, ec);
}

bool QvIppPrinter::Start(std::string* error, const std::string& formats) {
  char pattern[] = "/tmp/qv-ipp-XXXXXX";
  // mkdtemp replaces the X characters in place, so the pattern has to be a writable array.
  if (!mkdtemp(pattern)) {
    *error = "cannot make the printer's folder";
    return false;
  }
  folder_ = pattern;
  fs::create_directories(folder_ / "spool");
  fs::create_directories(folder_ / "ssl");
  const fs::path socket = folder_ / "bus";
  std::ofstream(folder_ / "bus.conf")
      << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
         " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
         "<busconfig>\n  <type>session</type>\n  <listen>unix:path="
      << socket.string()
      << "</listen>\n  <auth>EXTERNAL</auth>\n"
         "  <policy context=\"default\">\n    <allow send_destination=\"*\"/>\n    <allow receive_sender=\"*\"/>\n    <allow own=\"*\"/>\n"
         "  </policy>\n</busconfig>\n";
  // With --nofork the daemon stays the direct child, so bus_ is the process that End can signal
  // and wait for.
  bus_ = Spawn({"dbus-daemon", "--config-file=" + (folder_ / "bus.conf").string(), "--nofork", "--nopidfile"}, {},
               folder_ / "bus.log");
  if (bus_ < 0) {
    *error = "dbus-daemon cannot be started (the package dbus)";
    return false;
  }
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // The socket file appears when the daemon is ready. The loop also stops after ten seconds or
  // when the daemon exits, so the check below decides on the file alone.
  while (!fs::exists(socket) && std::chrono::steady_clock::now() < until && !Exited(bus_))
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (!fs::exists(socket)) {
    std::ifstream log(folder_ / "bus.log", std::ios::binary);
    *error = "dbus-daemon did not start: " + std::string(std::istreambuf_iterator<char>(log), {});
    return false;
  }
  port_ = FreePort();
  const std::string bus = "unix:path=" + socket.string();
  // Each job "prints" through /bin/true, so the printer is soon ready for the next.
  printer_ = Spawn({"ippeveprinter", "-c", "/bin/true", "-K", (folder_ / "ssl").string(), "-r", "off", "-n", "localhost", "-p",
                    std::to_string(port_), "-d", (folder_ / "spool").string(), "-k", "-f", formats, "QV Test Printer"},
                   {"DBUS_SYSTEM_BUS_ADDRESS=" + bus, "DBUS_SESSION_BUS_ADDRESS=" + bus}, folder_ / "printer.log");
  if (printer_ < 0) {
    *error = "ippeveprinter cannot be started (the package cups-ipp-utils)";
    return false;
  }
  until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!Listens(port_)) {
    if (Exited(printer_)) {
      // Exited has already reaped this process and its id may be given to another, so End must not
      // see it.
      printer_ = -1;
      *error = "ippeveprinter ended: " + Log();
      return false;
    }
    if (std::chrono::steady_clock::now() > until) {
      *error = "ippeveprinter does not listen: " + Log();
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

std::string QvIppPrinter::Uri(const std::string& scheme, const std::string& host) const {
  return scheme + "://" + host + ":" + std::to_string(port_) + "/ipp/print";
}

std::vector<fs::path> QvIppPrinter::Documents() const {
  std::vector<fs::path> files;
  std::error_code ec;
  // With the error code, a spool folder that cannot be opened gives an empty list instead of an
  // exception.
  for (const auto& e : fs::recursive_directory_iterator(folder_ / "spool", ec))
    if (e.is_regular_file() && e.path().extension() != ".prn") files.push_back(e.path());  // not the command's output
  std::sort(files.begin(), files.end(), [](const fs::path& a, const fs::path& b) {
    std::error_code ignored;
    return fs::last_write_time(a, ignored) < fs::last_write_time(b, ignored);
  });
  return files;
}

std::string QvIppPrinter::Log() const {
  std::ifstream in(folder_ / "printer.log", std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}
