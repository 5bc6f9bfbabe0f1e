// The port monitor of network printers: a printer whose port is an "ipp://"
// or "ipps://" URI gets each job's spooled data as one IPP Print-Job request,
// sent through libcups once the document ends.
#include <cups/cups.h>
#include <strings.h>

#include <chrono>
#include <string>
#include <thread>

#include "internal.h"
#include "win32/strings.h"

namespace qvspl {
namespace {

constexpr std::chrono::seconds kBusyWait{20}, kBusyPause{1};

struct UriParts {
  std::string scheme, user, host, resource;
  int port = 0;
};

bool SplitUri(const std::string& uri, UriParts* parts) {
  char scheme[32], user[256], host[256], resource[1024];
  int port = 0;
  if (httpSeparateURI(HTTP_URI_CODING_ALL, uri.c_str(), scheme, sizeof scheme, user, sizeof user, host, sizeof host,
                      &port, resource, sizeof resource) < HTTP_URI_STATUS_OK)
    return false;
  *parts = UriParts{scheme, user, host, resource, port};
  return true;
}

// The URI as messages and the request show it.
std::string Shown(const UriParts& u) {
  char uri[1400];
  if (httpAssembleURI(HTTP_URI_CODING_ALL, uri, sizeof uri, u.scheme.c_str(), nullptr, u.host.c_str(), u.port,
                      u.resource.c_str()) < HTTP_URI_STATUS_OK)
    return u.scheme + "://" + u.host;
  return uri;
}

// A printer that asks for a password gets none: no one is asked on a
// terminal, and the job fails with the printer's answer.
const char* NoPassword(const char*, http_t*, const char*, const char*, void*) { return nullptr; }

std::string LastError() {
  const char* text = cupsLastErrorString();
  return text && *text ? text : "no answer";
}

PortResult Failed(DWORD error, const std::string& text) { return PortResult{error, 0, QvUtf8ToUtf16(text)}; }

}  // namespace

bool PortIsIpp(std::u16string_view port) {
  auto starts = [&](std::u16string_view scheme) {
    return port.size() >= scheme.size() && EqualNoCase(port.substr(0, scheme.size()), scheme);
  };
  return starts(u"ipp://") || starts(u"ipps://");
}

DWORD CheckPort(std::u16string_view port) {
  if (port.empty()) return ERROR_UNKNOWN_PORT;
  if (!PortIsIpp(port)) return ERROR_SUCCESS;
  UriParts u;
  // A user name or password would be kept, and shown, in the clear.
  if (!SplitUri(QvUtf16ToUtf8(std::u16string(port)), &u) || u.host.empty() || !u.user.empty())
    return ERROR_UNKNOWN_PORT;
  return ERROR_SUCCESS;
}

PortResult SendToIppPrinter(const std::u16string& port, const std::string& file, const std::u16string& document,
                            const std::u16string& user) {
  UriParts u;
  if (!SplitUri(QvUtf16ToUtf8(port), &u) || u.host.empty() || !u.user.empty())
    return Failed(ERROR_UNKNOWN_PORT, "the port is no IPP printer's URI");
  const std::string shown = Shown(u);
  const bool tls = strcasecmp(u.scheme.c_str(), "ipps") == 0;
  cupsSetPasswordCB2(NoPassword, nullptr);
  http_t* http = httpConnect2(u.host.c_str(), u.port, nullptr, AF_UNSPEC,
                              tls ? HTTP_ENCRYPTION_ALWAYS : HTTP_ENCRYPTION_IF_REQUESTED, 1, 10000, nullptr);
  if (!http) return Failed(ERROR_BAD_NETPATH, "cannot reach the printer at " + shown + ": " + LastError());
  struct Closer {
    http_t* h;
    ~Closer() { httpClose(h); }
  } closer{http};
  if (tls) {
    // The printer's certificate is judged by libcups's trust rules for the
    // host (the user's or the system's client settings tighten them).
    cups_array_t* credentials = nullptr;
    http_trust_t trust = HTTP_TRUST_INVALID;
    if (httpCopyCredentials(http, &credentials) == 0) trust = httpCredentialsGetTrust(credentials, u.host.c_str());
    httpFreeCredentials(credentials);
    if (trust == HTTP_TRUST_INVALID || trust == HTTP_TRUST_CHANGED || trust == HTTP_TRUST_EXPIRED) {
      const char* why = trust == HTTP_TRUST_CHANGED ? "has changed" : trust == HTTP_TRUST_EXPIRED ? "has expired" : "is not trusted";
      return Failed(ERROR_NETWORK_ACCESS_DENIED,
                    "the certificate of the printer at " + shown + " " + why + "; the job was not sent");
    }
  }
  httpSetTimeout(http, 60.0, nullptr, nullptr);
  const std::string userName = QvUtf16ToUtf8(user), jobName = QvUtf16ToUtf8(document);
  // A printer busy with another job is asked again for a while.
  const auto until = std::chrono::steady_clock::now() + kBusyWait;
  ipp_status_t status = IPP_STATUS_OK;
  int job = 0;
  for (;;) {
    ipp_t* request = ippNewRequest(IPP_OP_PRINT_JOB);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, shown.c_str());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, userName.c_str());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "job-name", nullptr, jobName.c_str());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_MIMETYPE, "document-format", nullptr, "image/pwg-raster");
    ipp_t* response = cupsDoFileRequest(http, request, u.resource.empty() ? "/" : u.resource.c_str(), file.c_str());
    status = cupsLastError();
    ipp_attribute_t* id = response ? ippFindAttribute(response, "job-id", IPP_TAG_INTEGER) : nullptr;
    job = id ? ippGetInteger(id, 0) : 0;
    ippDelete(response);
    if (status != IPP_STATUS_ERROR_BUSY || std::chrono::steady_clock::now() + kBusyPause > until) break;
    std::this_thread::sleep_for(kBusyPause);
  }
  if (status > IPP_STATUS_OK_EVENTS_COMPLETE) {
    std::string text = LastError(), code = ippErrorString(status);
    if (text != code) text += " (" + code + ")";
    return Failed(ERROR_NOT_READY, "the printer at " + shown + " refused the job: " + text);
  }
  return PortResult{ERROR_SUCCESS, job > 0 ? static_cast<DWORD>(job) : 0, u""};
}

}  // namespace qvspl
