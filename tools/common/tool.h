// What every command-line tool shares: its version, the usage errors, the
// check of the system root that QV_ROOT names and the text of a failure.
#pragma once

#include <cstdio>
#include <string>

#include "win32/windows.h"

namespace qvtool {

// Exit codes of every tool.
constexpr int kOk = 0, kFailed = 1, kUsageError = 2;

// The project's version.
const char* Version();
// "TOOL VERSION" on standard output; kOk.
int PrintVersion(const char* tool);
// Answers --help (or -h) with the help text and --version wherever they
// stand among the arguments: true, with the exit code, when one was given.
bool HelpOrVersion(const char* tool, const char* help, int argc, char** argv, int* code);
// "TOOL: MESSAGE" and the usage line on standard error; kUsageError.
int UsageError(const char* tool, const std::string& message, const char* usageLine);
// "TOOL: MESSAGE" on standard error; kFailed.
int Failure(const char* tool, const std::string& message);

// Whether QV_ROOT names a system root; otherwise the reason is printed
// ("QV_ROOT is not set", or the path it names) and nothing is created. With
// `create`, a missing or empty folder is made a root instead.
bool CheckSystemRoot(const char* tool, bool create = false);

// The platform's message text for an HRESULT (empty when it has none).
std::string MessageOf(HRESULT hr);
// A failure's text: what failed, then the caller's message or else the
// platform's text for the code, then the code ("... (0x80070570)").
std::string FailureText(const std::string& what, HRESULT hr, const std::string& message = "");

// Whether the stream is a terminal.
bool IsTerminal(std::FILE* stream);

}  // namespace qvtool
