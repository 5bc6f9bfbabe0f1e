// A small PostScript interpreter: the subset that the front end's texts use
// (stack, control, dictionaries, strings, files on devices, and the device
// operators). Objects are reference-counted; composite objects share their
// storage as in the language.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "corebase.h"

namespace kxps {

enum class Type { Null, Integer, Real, Boolean, Name, String, Array, Dict, Mark, Operator, File };

struct Object;
struct Dict;
struct File;
class Interp;

using OperatorFn = void (*)(Interp&);

struct Object {
  Type type = Type::Null;
  bool exec = false;
  int32_t integer = 0;
  double real = 0;
  bool boolean = false;
  std::string name;                                  // names and operator names
  std::shared_ptr<std::string> string;               // strings: shared bytes
  std::shared_ptr<std::vector<Object>> array;        // arrays and procedures
  uint32_t offset = 0, length = 0;                   // strings and arrays: the interval
  std::shared_ptr<Dict> dict;
  std::shared_ptr<File> file;
  OperatorFn op = nullptr;

  static Object makeInt(int32_t v);
  static Object makeReal(double v);
  static Object makeBool(bool v);
  static Object makeName(std::string n, bool executable);
  static Object makeString(std::string bytes);
  static Object makeMark();
  static Object makeDict();
  std::string text() const;                          // bytes of a string or a name
  bool isNumber() const { return type == Type::Integer || type == Type::Real; }
  double number() const { return type == Type::Integer ? integer : real; }
};

struct Dict {
  struct Entry {
    std::string key;
    Object keyObject;
    Object value;
  };
  std::vector<Entry> entries;  // in the order the keys were first stored
  Object* find(const std::string& key);
  void put(const Object& key, const Object& value);
  static std::string keyOf(const Object& key);

 private:
  // Where each key stands in `entries`, once the dictionary is large enough
  // for a scan to cost more (systemdict is looked through for every name).
  static constexpr size_t kIndexFrom = 12;
  std::unordered_map<std::string, size_t> index_;
};

// A file: on a mounted device, over a string, or the monitor output.
struct File {
  enum class Kind { Device, String, Monitor } kind = Kind::String;
  kxcore::Mount* mount = nullptr;
  int32_t descriptor = -1;
  bool reading = false, writing = false, open = true;
  std::string buffer;  // read-ahead (device) or the whole text (string)
  size_t position = 0;
  bool atEnd = false;
  std::function<void(const char*, size_t)> monitor;

  int get(Interp& in);  // next byte, or -1 at the end
  // Up to `length` next bytes into `out`, as many calls of get would give
  // them; fewer only at the end.
  size_t read(Interp& in, char* out, size_t length);
  void unget() { if (position > 0) --position; }
  void write(Interp& in, const char* data, size_t length);
  void close(Interp& in);
};

struct PsError {
  std::string name;
  std::string command;
};
struct StopSignal {};
struct ExitSignal {};
struct QuitSignal {};

class Interp {
 public:
  explicit Interp(std::function<void(const char*, size_t)> monitor);
  ~Interp();

  // Runs a text; PsError, StopSignal and QuitSignal leave it.
  void runString(const std::string& text);
  void runFile(const std::shared_ptr<File>& file);
  void execute(const Object& object);
  void callValue(const Object& object);

  // The current output (the job's console, else the monitor).
  void setOutput(std::shared_ptr<File> out) { output_ = out ? out : monitor_; }
  std::shared_ptr<File> output() const { return output_; }
  void writeOutput(const std::string& text) { output_->write(*this, text.data(), text.size()); }
  void reportError(const PsError& error);

  // Back to a clean state between jobs.
  void resetJob();

  // The last error that a stopped context caught (newerror): the job server
  // reports it when the job then ends by stop. Taking it clears it.
  void noteCaughtError(const PsError& error) {
    caughtError_ = error;
    newError_ = true;
  }
  bool takeCaughtError(PsError* error) {
    if (!newError_) return false;
    *error = caughtError_;
    newError_ = false;
    return true;
  }

  // Operand stack.
  std::vector<Object>& stack() { return ostack_; }
  void push(Object o) { ostack_.push_back(std::move(o)); }
  Object pop();
  Object& top(size_t depth = 0);
  void need(size_t count);
  [[noreturn]] void fail(const char* error);

  std::vector<std::shared_ptr<Dict>>& dictStack() { return dstack_; }
  std::shared_ptr<Dict> systemdict() { return systemdict_; }
  const Object* lookup(const std::string& name);
  std::string currentCommand;

  bool scan(File& source, Object& out);
  // Counts down the device types' tickles; a tickle that asks for it
  // interrupts the job.
  void tickle();

 private:
  PsError caughtError_;
  bool newError_ = false;
  void execProc(const Object& proc);
  void registerOperators();

  std::vector<Object> ostack_;
  std::vector<std::shared_ptr<Dict>> dstack_;
  std::shared_ptr<Dict> systemdict_, userdict_;
  std::shared_ptr<File> monitor_, output_;
  int depth_ = 0;
  uint32_t steps_ = 0;
};

struct OperatorEntry {
  const char* name;
  OperatorFn fn;
};
// Enters each operator of a table into a dictionary.
void registerOperatorTable(Dict& dict, const OperatorEntry* table, size_t count);

// Opens a file on a device from a name such as "%console%" or
// "%pipeline%/input" with an open mode such as "r" or "w".
std::shared_ptr<File> openDeviceFile(Interp& in, const std::string& name, const std::string& mode);
// PostScript error name for a device error code.
const char* deviceErrorName(int32_t code);

}  // namespace kxps
