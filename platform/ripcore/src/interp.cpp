// The interpreter's objects, scanner, execution and the general operators.
// The device and file operators are in devops.cpp.
#include "interp.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>

namespace kxps {

// Holds the whole PostScript machine: objects and dictionaries, buffered files, the scanner, the
// execution loop and the general operators. Text enters through runString or runFile; scan turns
// it into one object at a time, execute pushes literals and looks up names on the dictionary
// stack, and operators work on the operand stack. Strings, arrays and dictionaries are shared by
// the objects that refer to them, so a change through one object shows in the others. Errors,
// exit, stop and quit are C++ exceptions that unwind to the operator which handles them. Operators
// mostly check their operands before popping, so that a failing one leaves them on the stack.
void registerDeviceOperators(Interp& in, Dict& systemdict);
void registerJobOperators(Interp& in, Dict& systemdict);

// ---- Objects ------------------------------------------------------------------

Object Object::makeInt(int32_t v) { Object o; o.type = Type::Integer; o.integer = v; return o; }
Object Object::makeReal(double v) { Object o; o.type = Type::Real; o.real = v; return o; }
Object Object::makeBool(bool v) { Object o; o.type = Type::Boolean; o.boolean = v; return o; }
Object Object::makeName(std::string n, bool executable) {
  Object o;
  o.type = Type::Name;
  o.exec = executable;
  o.name = std::move(n);
  return o;
}
Object Object::makeString(std::string bytes) {
  Object o;
  o.type = Type::String;
  // The length has to be read before the bytes are moved into the shared string.
  o.length = static_cast<uint32_t>(bytes.size());
  o.string = std::make_shared<std::string>(std::move(bytes));
  return o;
}
Object Object::makeMark() { Object o; o.type = Type::Mark; return o; }
namespace {

// Every dictionary the interpreter makes, so that the cycles texts build
// (a dictionary holding a procedure set that holds it) can be broken when
// the interpreter ends; expired entries are pruned as the list grows.
std::vector<std::weak_ptr<Dict>>& madeDicts() {
  static std::vector<std::weak_ptr<Dict>> dicts;
  return dicts;
}
size_t pruneAt = 1024;

std::shared_ptr<Dict> newDict() {
  auto d = std::make_shared<Dict>();
  auto& dicts = madeDicts();
  if (dicts.size() >= pruneAt) {
    std::erase_if(dicts, [](const std::weak_ptr<Dict>& w) { return w.expired(); });
    // The next pruning waits until the list has doubled: 1500 survivors set it to 3000. This keeps
    // the cost per new dictionary small even when few entries have expired.
    pruneAt = std::max<size_t>(1024, dicts.size() * 2);
  }
  dicts.push_back(d);
  return d;
}

}  // namespace

Object Object::makeDict() { Object o; o.type = Type::Dict; o.dict = newDict(); return o; }

// Returns a copy of just the viewed part of a string. Types without text give an empty string, not
// an error.
std::string Object::text() const {
  if (type == Type::String) return string->substr(offset, length);
  if (type == Type::Name || type == Type::Operator) return name;
  return std::string();
}

// The prefix keeps types apart: the integer 1 becomes "i1" and the name 1 becomes "n1", while a
// string and a name with the same text share a key. An empty result marks a type that cannot be a
// key, which the storing operators test for.
std::string Dict::keyOf(const Object& key) {
  switch (key.type) {
    case Type::Name:
    case Type::String: return "n" + key.text();
    case Type::Integer: return "i" + std::to_string(key.integer);
    case Type::Boolean: return key.boolean ? "btrue" : "bfalse";
    default: return std::string();
  }
}

// Small dictionaries are searched in order; from kIndexFrom entries on, a map from key to position
// is used. The result points into the entries, so it must not be kept across a put that may add
// one.
Object* Dict::find(const std::string& key) {
  if (entries.size() < kIndexFrom) {
    for (auto& e : entries)
      if (e.key == key) return &e.value;
    return nullptr;
  }
  if (index_.size() > entries.size()) index_.clear();  // entries taken away: index them again
  if (index_.size() != entries.size())
    for (size_t i = index_.size(); i < entries.size(); ++i) index_.emplace(entries[i].key, i);
  auto it = index_.find(key);
  return it == index_.end() ? nullptr : &entries[it->second].value;
}

void Dict::put(const Object& key, const Object& value) {
  std::string k = keyOf(key);
  // An existing entry keeps its position and its key object, and only the value changes.
  if (Object* v = find(k)) {
    *v = value;
    return;
  }
  Object stored = key;
  // A string key is stored as a literal name, so a later change to the string's bytes cannot alter
  // the key that forall hands out.
  if (stored.type == Type::String) stored = Object::makeName(key.text(), false);
  entries.push_back({k, stored, value});
}

// ---- Files --------------------------------------------------------------------

int File::get(Interp& in) {
  if (!open || !reading) return -1;
  if (position < buffer.size()) return static_cast<unsigned char>(buffer[position++]);
  if (kind != Kind::Device || atEnd) return -1;
  // Keep the last byte so that one unget stays possible.
  if (!buffer.empty()) buffer.erase(0, buffer.size() - 1);
  // After a full chunk the buffer holds one old byte and position is 1, so new data lands behind
  // that byte and unget can step back to 0.
  position = buffer.size();
  KxDevice* dev = &mount->device;
  int32_t size = dev->type->dev_buffer_size ? dev->type->dev_buffer_size(dev) : 0;
  if (size <= 0) size = 1024;
  std::string chunk(static_cast<size_t>(size), '\0');
  int32_t n = dev->type->dev_read(dev, descriptor, reinterpret_cast<uint8_t*>(chunk.data()), size);
  if (n < 0) {
    // Set before throwing, so that a later get reports the end and does not call the failed device
    // again.
    atEnd = true;
    in.fail(deviceErrorName(dev->type->dev_last_error(dev)));
  }
  if (n == 0) {
    atEnd = true;
    return -1;
  }
  buffer.append(chunk.data(), static_cast<size_t>(n));
  return static_cast<unsigned char>(buffer[position++]);
}

// Copies whole stretches from the buffer and uses get just to refill it, which delivers one byte
// as it does so. The count falls short of length only when the file ends.
size_t File::read(Interp& in, char* out, size_t length) {
  size_t done = 0;
  while (done < length) {
    if (open && reading && position < buffer.size()) {
      const size_t take = std::min(length - done, buffer.size() - position);
      std::memcpy(out + done, buffer.data() + position, take);
      position += take;
      done += take;
      continue;
    }
    int c = get(in);  // the next chunk, or the end
    if (c < 0) break;
    out[done++] = static_cast<char>(c);
  }
  return done;
}

void File::write(Interp& in, const char* data, size_t length) {
  if (!open || !writing) in.fail("invalidaccess");
  if (kind == Kind::Monitor) {
    if (monitor) monitor(data, length);
    return;
  }
  if (kind == Kind::String) {
    buffer.append(data, length);
    return;
  }
  KxDevice* dev = &mount->device;
  size_t done = 0;
  // A device may take fewer bytes than offered, so the rest is offered again.
  while (done < length) {
    int32_t n = dev->type->dev_write(dev, descriptor, reinterpret_cast<const uint8_t*>(data + done),
                                     static_cast<int32_t>(length - done));
    // Accepting 0 bytes counts as an error, because the loop would otherwise never finish.
    if (n <= 0) in.fail(n < 0 ? deviceErrorName(dev->type->dev_last_error(dev)) : "ioerror");
    done += static_cast<size_t>(n);
  }
}

void File::close(Interp&) {
  if (!open) return;
  // Cleared first, so that a second close does not reach the device with a descriptor it has
  // already closed.
  open = false;
  if (kind == Kind::Device && mount && mount->typed) mount->device.type->dev_close(&mount->device, descriptor);
}

// ---- Interpreter ----------------------------------------------------------------

Interp::Interp(std::function<void(const char*, size_t)> monitor) {
  monitor_ = std::make_shared<File>();
  monitor_->kind = File::Kind::Monitor;
  monitor_->writing = true;
  monitor_->monitor = std::move(monitor);
  output_ = monitor_;
  // Both dictionaries must exist before the operators are registered, and resetJob comes last
  // because it places them on the dictionary stack.
  systemdict_ = newDict();
  userdict_ = newDict();
  registerOperators();
  registerDeviceOperators(*this, *systemdict_);
  registerJobOperators(*this, *systemdict_);
  resetJob();
}

Interp::~Interp() {
  // Dictionaries may hold themselves (systemdict holds /systemdict, a
  // procedure set its own resource dictionary): break every cycle so that
  // everything is released.
  std::vector<std::weak_ptr<Dict>> dicts;
  // Taking the list over first leaves the shared one empty before any dictionary is released.
  dicts.swap(madeDicts());
  for (auto& w : dicts) {
    std::vector<Dict::Entry> entries;
    // The entries move to a local vector and die after the lock on the dictionary is gone, so
    // releasing a value that leads back to the same dictionary finds it already empty.
    if (auto d = w.lock()) entries.swap(d->entries);
  }
  pruneAt = 1024;
}

// Clears the operand stack and puts the two base dictionaries back with their contents as they
// are, so definitions made in them outlive this call.
void Interp::resetJob() {
  ostack_.clear();
  dstack_ = {systemdict_, userdict_};
  output_ = monitor_;
  depth_ = 0;
  newError_ = false;
}

Object Interp::pop() {
  if (ostack_.empty()) fail("stackunderflow");
  Object o = std::move(ostack_.back());
  ostack_.pop_back();
  return o;
}

// Depth 0 is the topmost object. The reference points into the stack, so it must not be used after
// a push or pop.
Object& Interp::top(size_t depth) {
  if (ostack_.size() <= depth) fail("stackunderflow");
  return ostack_[ostack_.size() - 1 - depth];
}

// Lets an operator check its operand count before it pops anything.
void Interp::need(size_t count) {
  if (ostack_.size() < count) fail("stackunderflow");
}

// Always throws, with the name of the command last started, so code after a call to it does not
// run.
void Interp::fail(const char* error) { throw PsError{error, currentCommand}; }

// Searches from the top dictionary down, so a later begin hides earlier definitions. The "n"
// prefix must match the one Dict::keyOf gives to names.
const Object* Interp::lookup(const std::string& name) {
  std::string key = "n" + name;
  for (auto it = dstack_.rbegin(); it != dstack_.rend(); ++it)
    if (Object* v = (*it)->find(key)) return v;
  return nullptr;
}

void Interp::reportError(const PsError& error) {
  std::string text = "%%[ Error: " + error.name + "; OffendingCommand: " +
                     (error.command.empty() ? std::string("--nostringval--") : error.command) + " ]%%\n";
  try {
    writeOutput(text);
  } catch (const PsError&) {
    // The current output may be the very device that failed, so the message then goes to the
    // monitor.
    monitor_->write(*this, text.data(), text.size());
  }
}

void Interp::tickle() {
  for (KxDeviceType* t : kxcore::deviceTypes()) {
    if (!t->tickle || t->tickle_interval <= 0) continue;
    // The interval counts calls of this function. Once it reaches 0 the type is called, and it is
    // passed over from then on unless its interval is made positive again.
    if (--t->tickle_interval > 0) continue;
    if (t->tickle(t) < 0) fail("interrupt");
  }
}

void Interp::execute(const Object& o) {
  // The device types are polled once every 64 executed objects; an interval of 3 therefore takes
  // 192 of them.
  if ((++steps_ & 63) == 0) tickle();
  if (!o.exec) {
    push(o);
    return;
  }
  switch (o.type) {
    case Type::Name: {
      const Object* v = lookup(o.name);
      if (!v) {
        currentCommand = o.name;
        fail("undefined");
      }
      // A copy is needed because the called procedure may redefine the name and so change or move
      // the entry that v points to.
      Object value = *v;
      currentCommand = o.name;
      callValue(value);
      return;
    }
    case Type::Operator:
      // Set for fail, which reports this name as the offending command.
      currentCommand = o.name;
      o.op(*this);
      return;
    case Type::Array: execProc(o); return;
    case Type::File: runFile(o.file); return;
    default: push(o); return;
  }
}

// Runs a value that was looked up or popped. Unlike the loop in execProc, which pushes a procedure
// it meets, this runs one.
void Interp::callValue(const Object& o) {
  if (!o.exec) {
    push(o);
    return;
  }
  if (o.type == Type::Array) {
    execProc(o);
    return;
  }
  execute(o);
}

void Interp::execProc(const Object& proc) {
  // Procedures and files share this counter. Starting from 0, 201 nested levels can run and the
  // next one fails, well before a runaway recursion has used much more of the C++ stack.
  if (depth_ > 200) fail("execstackoverflow");
  ++depth_;
  // The destructor lowers the counter on every way out, including the exceptions used for errors
  // and exit.
  struct Leave { int& d; ~Leave() { --d; } } leave{depth_};
  auto body = proc.array;  // keeps the procedure alive while it runs
  for (uint32_t i = 0; i < proc.length; ++i) {
    const Object& el = (*body)[proc.offset + i];
    // A procedure inside a procedure is an operand, not a call: in "{ {1} if }" the inner one is
    // pushed and left to the if operator.
    if (el.type == Type::Array && el.exec) push(el);
    else execute(el);
  }
}

void Interp::runString(const std::string& text) {
  auto f = std::make_shared<File>();
  f->kind = File::Kind::String;
  f->reading = true;
  f->buffer = text;
  runFile(f);
}

void Interp::runFile(const std::shared_ptr<File>& file) {
  if (depth_ > 200) fail("execstackoverflow");
  ++depth_;
  struct Leave { int& d; ~Leave() { --d; } } leave{depth_};
  Object token;
  // Each token is executed before the next is scanned, so a definition is in force for the text
  // after it, and an operator can read data that follows its own name in the file.
  while (scan(*file, token)) {
    if (token.type == Type::Array && token.exec) push(token);
    else execute(token);
  }
}

// ---- Scanner --------------------------------------------------------------------

namespace {

bool isDelimiter(int c) {
  return c == '(' || c == ')' || c == '<' || c == '>' || c == '[' || c == ']' || c == '{' || c == '}' ||
         c == '/' || c == '%';
}
// The zero byte counts as white space too.
bool isSpace(int c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\0'; }

// A number token: integer, real or radix (16#ffff0001, kept as 32 bits).
bool parseNumber(const std::string& t, Object& out) {
  if (t.empty()) return false;
  auto hash = t.find('#');
  if (hash != std::string::npos) {
    int base = 0;
    auto r = std::from_chars(t.data(), t.data() + hash, base);
    // The base must be all digits up to the '#', so "1x#ff" is no number and becomes a name.
    if (r.ec != std::errc() || r.ptr != t.data() + hash || base < 2 || base > 36) return false;
    uint64_t v = 0;
    if (hash + 1 >= t.size()) return false;
    auto r2 = std::from_chars(t.data() + hash + 1, t.data() + t.size(), v, base);
    if (r2.ec != std::errc() || r2.ptr != t.data() + t.size() || v > 0xffffffffull) return false;
    // The bits are kept and the sign follows from them: 16#ffff0001 becomes -65535.
    out = Object::makeInt(static_cast<int32_t>(static_cast<uint32_t>(v)));
    return true;
  }
  const char* b = t.data();
  const char* e = b + t.size();
  const char* digits = (*b == '+' || *b == '-') ? b + 1 : b;
  // A sign alone is not a number, so "-" stays usable as a name.
  if (digits == e) return false;
  bool integral = true;
  for (const char* p = digits; p < e; ++p)
    if (*p < '0' || *p > '9') integral = false;
  if (integral) {
    int64_t v = 0;
    // std::from_chars does not accept a leading plus sign, so it is stepped over here and below.
    auto r = std::from_chars(*b == '+' ? b + 1 : b, e, v);
    // Whole numbers outside 32 bits fall through to the real branch: 3000000000 becomes a real.
    if (r.ec == std::errc() && r.ptr == e && v >= INT32_MIN && v <= INT32_MAX) {
      out = Object::makeInt(static_cast<int32_t>(v));
      return true;
    }
  }
  double d = 0;
  auto r = std::from_chars(*b == '+' ? b + 1 : b, e, d);
  if (r.ec != std::errc() || r.ptr != e) return false;
  // std::from_chars also reads "inf" and "nan" as numbers; asking for at least one digit keeps
  // such words as names.
  bool hasDigit = false;
  for (const char* p = digits; p < e; ++p)
    if (*p >= '0' && *p <= '9') hasDigit = true;
  if (!hasDigit) return false;
  out = Object::makeReal(d);
  return true;
}

}  // namespace

// Reads one object from the file, calling itself for the elements of a procedure. It returns false
// only when the input ends before a token begins; an end inside a string or procedure is a
// syntaxerror.
bool Interp::scan(File& f, Object& out) {
  int c;
  for (;;) {
    c = f.get(*this);
    if (c < 0) return false;
    if (isSpace(c)) continue;
    if (c == '%') {
      while ((c = f.get(*this)) >= 0 && c != '\n' && c != '\r') {}
      continue;
    }
    break;
  }
  switch (c) {
    case '(': {
      std::string s;
      // Balanced inner parentheses belong to the string: "(a(b)c)" gives "a(b)c", since the first
      // closing one only brings the count from 2 back to 1.
      int nest = 1;
      for (;;) {
        c = f.get(*this);
        if (c < 0) fail("syntaxerror");
        if (c == '(') ++nest;
        else if (c == ')' && --nest == 0) break;
        else if (c == '\\') {
          c = f.get(*this);
          if (c < 0) fail("syntaxerror");
          switch (c) {
            case 'n': s += '\n'; continue;
            case 'r': s += '\r'; continue;
            case 't': s += '\t'; continue;
            case 'b': s += '\b'; continue;
            case 'f': s += '\f'; continue;
            // A backslash before a line end joins the two lines, and neither character is kept.
            case '\n': continue;
            case '\r': {
              int d = f.get(*this);
              // A carriage return and line feed together count as one line end; any other
              // character read here goes back.
              if (d != '\n' && d >= 0) f.unget();
              continue;
            }
            default:
              if (c >= '0' && c <= '7') {
                int v = c - '0';
                // Up to three octal digits are taken: \101 gives 65, and \7x gives 7 with the x
                // put back.
                for (int k = 0; k < 2; ++k) {
                  int d = f.get(*this);
                  if (d >= '0' && d <= '7') v = v * 8 + (d - '0');
                  else { if (d >= 0) f.unget(); break; }
                }
                // Three digits can reach 511, so only the low 8 bits are kept: \777 gives 255.
                s += static_cast<char>(v & 0xff);
                continue;
              }
              s += static_cast<char>(c);  // \\ \( \) and any other character
              continue;
          }
        }
        s += static_cast<char>(c);
      }
      out = Object::makeString(std::move(s));
      return true;
    }
    case '<': {
      int d = f.get(*this);
      if (d == '<') { out = Object::makeName("<<", true); return true; }
      std::string s;
      int hi = -1;
      // Starts with the character already read while testing for "<<".
      for (c = d;; c = f.get(*this)) {
        if (c < 0) fail("syntaxerror");
        if (c == '>') break;
        if (isSpace(c)) continue;
        int v = (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10
              : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
        if (v < 0) fail("syntaxerror");
        if (hi < 0) hi = v;
        else { s += static_cast<char>(hi * 16 + v); hi = -1; }
      }
      // A missing last digit counts as 0, so <901> gives the bytes 0x90 and 0x10.
      if (hi >= 0) s += static_cast<char>(hi * 16);
      out = Object::makeString(std::move(s));
      return true;
    }
    case '>': {
      if (f.get(*this) != '>') fail("syntaxerror");
      out = Object::makeName(">>", true);
      return true;
    }
    case '[': out = Object::makeName("[", true); return true;
    case ']': out = Object::makeName("]", true); return true;
    case '{': {
      auto body = std::make_shared<std::vector<Object>>();
      Object el;
      for (;;) {
        int d;
        do { d = f.get(*this); } while (d >= 0 && isSpace(d));
        if (d < 0) fail("syntaxerror");
        // The closing brace has to be caught here, because scan itself takes one for a syntax
        // error.
        if (d == '}') break;
        f.unget();
        if (!scan(f, el)) fail("syntaxerror");
        body->push_back(el);
      }
      // The caller reuses its token object, so leftovers of the previous token are cleared first.
      out = Object();
      out.type = Type::Array;
      out.exec = true;
      out.length = static_cast<uint32_t>(body->size());
      out.array = body;
      return true;
    }
    case '}': fail("syntaxerror");
    case ')': fail("syntaxerror");
    default: break;
  }
  bool literal = false, immediate = false;
  std::string t;
  if (c == '/') {
    literal = true;
    c = f.get(*this);
    if (c == '/') { immediate = true; c = f.get(*this); }
  }
  while (c >= 0 && !isSpace(c) && !isDelimiter(c)) {
    t += static_cast<char>(c);
    c = f.get(*this);
  }
  // The character that ended the token may begin the next one, as in "a[", so it goes back.
  if (c >= 0) f.unget();
  // A slash keeps digits a name: "/12" is the name 12, while "12" is a number.
  if (!literal && parseNumber(t, out)) return true;
  if (immediate) {
    // A name after two slashes is replaced by its value while scanning, so a procedure keeps the
    // value from the time it was read.
    const Object* v = lookup(t);
    if (!v) {
      currentCommand = t;
      fail("undefined");
    }
    out = *v;
    return true;
  }
  out = Object::makeName(t, !literal);
  return true;
}

// ---- Operators ----------------------------------------------------------------------

namespace {

int32_t popInt(Interp& in) {
  if (in.top().type != Type::Integer) in.fail("typecheck");
  return in.pop().integer;
}

bool popBool(Interp& in) {
  if (in.top().type != Type::Boolean) in.fail("typecheck");
  return in.pop().boolean;
}

// Operators are accepted beside procedures, since callValue can run both.
Object popProc(Interp& in) {
  const Object& p = in.top();
  if (!(p.type == Type::Array && p.exec) && p.type != Type::Operator) in.fail("typecheck");
  return in.pop();
}

// Counts the objects above the topmost mark, without the mark itself: with a mark, 1 and 2 on the
// stack it gives 2. Without a mark it throws.
size_t countToMark(Interp& in) {
  auto& s = in.stack();
  for (size_t i = s.size(); i-- > 0;)
    if (s[i].type == Type::Mark) return s.size() - 1 - i;
  in.fail("unmatchedmark");
}

std::string typeName(const Object& o) {
  switch (o.type) {
    case Type::Null: return "nulltype";
    case Type::Integer: return "integertype";
    case Type::Real: return "realtype";
    case Type::Boolean: return "booleantype";
    case Type::Name: return "nametype";
    case Type::String: return "stringtype";
    case Type::Array: return "arraytype";
    case Type::Dict: return "dicttype";
    case Type::Mark: return "marktype";
    case Type::Operator: return "operatortype";
    case Type::File: return "filetype";
  }
  return "nulltype";
}

std::string realText(double v) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  std::string s(buf, r.ptr);
  // std::to_chars writes the shortest text that reads back as the same value, which for 2.0 is
  // "2"; the added ".0" keeps it recognisable as a real.
  if (s.find_first_of(".e") == std::string::npos) s += ".0";
  return s;
}

// Text of an object as `=` (plain) or `==` (syntax) writes it.
std::string display(const Object& o, bool syntax, int depth = 0) {
  switch (o.type) {
    case Type::Integer: return std::to_string(o.integer);
    case Type::Real: return realText(o.real);
    case Type::Boolean: return o.boolean ? "true" : "false";
    case Type::Null: return syntax ? "null" : "--nostringval--";
    case Type::Mark: return "-mark-";
    case Type::Name: return (syntax && !o.exec ? "/" : "") + o.name;
    case Type::Operator: return "--" + o.name + "--";
    case Type::File: return "-file-";
    case Type::Dict: return "-dict-";
    case Type::String: {
      if (!syntax) return o.text();
      std::string s = "(";
      for (char ch : o.text()) {
        if (ch == '(' || ch == ')' || ch == '\\') s += '\\';
        s += ch;
      }
      return s + ")";
    }
    case Type::Array: {
      if (!syntax) return "--nostringval--";
      // Arrays can contain themselves, so deep nesting is cut off to end the recursion.
      if (depth > 8) return "...";
      std::string s = o.exec ? "{" : "[";
      for (uint32_t i = 0; i < o.length; ++i) {
        if (i) s += ' ';
        s += display((*o.array)[o.offset + i], true, depth + 1);
      }
      return s + (o.exec ? "}" : "]");
    }
  }
  return std::string();
}

// Numbers compare by value across integer and real, and names equal strings with the same text.
// Arrays are equal only when they view the same storage, so two separate arrays with equal
// elements differ.
bool equalObjects(const Object& a, const Object& b) {
  if (a.isNumber() && b.isNumber()) return a.number() == b.number();
  bool aText = a.type == Type::Name || a.type == Type::String;
  bool bText = b.type == Type::Name || b.type == Type::String;
  if (aText && bText) return a.text() == b.text();
  if (a.type != b.type) return false;
  switch (a.type) {
    case Type::Boolean: return a.boolean == b.boolean;
    case Type::Null:
    case Type::Mark: return true;
    case Type::Array: return a.array == b.array && a.offset == b.offset && a.length == b.length;
    case Type::Dict: return a.dict == b.dict;
    case Type::File: return a.file == b.file;
    case Type::Operator: return a.op == b.op;
    default: return false;
  }
}

void opPop(Interp& in) { in.pop(); }
void opExch(Interp& in) { in.need(2); std::swap(in.top(0), in.top(1)); }
void opDup(Interp& in) { in.push(in.top()); }
void opClear(Interp& in) { in.stack().clear(); }
void opCount(Interp& in) { in.push(Object::makeInt(static_cast<int32_t>(in.stack().size()))); }
void opMark(Interp& in) { in.push(Object::makeMark()); }
void opClearToMark(Interp& in) {
  size_t n = countToMark(in);
  in.stack().resize(in.stack().size() - n - 1);
}
void opCountToMark(Interp& in) { in.push(Object::makeInt(static_cast<int32_t>(countToMark(in)))); }

void opIndex(Interp& in) {
  if (in.top().type != Type::Integer) in.fail("typecheck");
  int32_t n = in.top().integer;
  // The count itself is on the stack and is left out of the comparison. With a, b and 1 on the
  // stack, 1 is below 2 and the result is a copy of a.
  if (n < 0 || static_cast<size_t>(n) >= in.stack().size() - 1) in.fail("rangecheck");
  in.pop();
  in.push(in.top(static_cast<size_t>(n)));
}

void opCopy(Interp& in) {
  if (in.top().type != Type::Integer) in.fail("typecheck");
  int32_t n = in.top().integer;
  if (n < 0 || static_cast<size_t>(n) > in.stack().size() - 1) in.fail("rangecheck");
  in.pop();
  auto& s = in.stack();
  // Fixed before the loop, because the stack grows while the copies are pushed.
  size_t start = s.size() - static_cast<size_t>(n);
  for (size_t i = 0; i < static_cast<size_t>(n); ++i) s.push_back(s[start + i]);
}

void opRoll(Interp& in) {
  in.need(2);
  if (in.top(0).type != Type::Integer || in.top(1).type != Type::Integer) in.fail("typecheck");
  int32_t j = in.top(0).integer, n = in.top(1).integer;
  if (n < 0 || static_cast<size_t>(n) > in.stack().size() - 2) in.fail("rangecheck");
  in.pop();
  in.pop();
  if (n == 0) return;
  auto& s = in.stack();
  // Brings any shift into 0 to n-1, where a negative one turns the other way. For "a b c 3 -1
  // roll" it is 2, so the last two objects move to the front: b c a.
  int32_t shift = ((j % n) + n) % n;
  std::rotate(s.end() - n, s.end() - shift, s.end());
}

void arith(Interp& in, char op) {
  in.need(2);
  const Object& a = in.top(1);
  const Object& b = in.top(0);
  if (!a.isNumber() || !b.isNumber()) in.fail("typecheck");
  Object r;
  if (a.type == Type::Integer && b.type == Type::Integer) {
    // 64 bits hold the sum, difference or product of any two 32-bit integers. A result outside the
    // integer range becomes a real, so 2147483647 plus 1 gives 2147483648.0.
    int64_t x = a.integer, y = b.integer, v = op == '+' ? x + y : op == '-' ? x - y : x * y;
    r = (v >= INT32_MIN && v <= INT32_MAX) ? Object::makeInt(static_cast<int32_t>(v))
                                           : Object::makeReal(static_cast<double>(v));
  } else {
    double x = a.number(), y = b.number();
    r = Object::makeReal(op == '+' ? x + y : op == '-' ? x - y : x * y);
  }
  in.pop();
  in.pop();
  in.push(r);
}
// The result is a real even for two integers: 4 2 div gives 2.0.
void opDiv(Interp& in) {
  in.need(2);
  if (!in.top(0).isNumber() || !in.top(1).isNumber()) in.fail("typecheck");
  double y = in.top(0).number(), x = in.top(1).number();
  if (y == 0) in.fail("undefinedresult");
  in.pop();
  in.pop();
  in.push(Object::makeReal(x / y));
}

void opAdd(Interp& in) { arith(in, '+'); }
void opSub(Interp& in) { arith(in, '-'); }
void opMul(Interp& in) { arith(in, '*'); }

void opEq(Interp& in) {
  in.need(2);
  bool r = equalObjects(in.top(1), in.top(0));
  in.pop();
  in.pop();
  in.push(Object::makeBool(r));
}
void opNe(Interp& in) { opEq(in); in.top().boolean = !in.top().boolean; }

// The code want selects the test: 0 greater, 1 greater or equal, 2 less, 3 less or equal. Strings
// compare byte by byte, and a string that is the start of a longer one is the smaller.
void compare(Interp& in, int want) {
  in.need(2);
  const Object& a = in.top(1);
  const Object& b = in.top(0);
  int c;
  if (a.isNumber() && b.isNumber()) c = a.number() < b.number() ? -1 : a.number() > b.number() ? 1 : 0;
  else if (a.type == Type::String && b.type == Type::String) c = a.text().compare(b.text());
  else in.fail("typecheck");
  bool r = want == 0 ? c > 0 : want == 1 ? c >= 0 : want == 2 ? c < 0 : c <= 0;
  in.pop();
  in.pop();
  in.push(Object::makeBool(r));
}
void opGt(Interp& in) { compare(in, 0); }
void opGe(Interp& in) { compare(in, 1); }
void opLt(Interp& in) { compare(in, 2); }
void opLe(Interp& in) { compare(in, 3); }

void logic(Interp& in, char op) {
  in.need(2);
  Object& a = in.top(1);
  Object& b = in.top(0);
  if (a.type == Type::Boolean && b.type == Type::Boolean) {
    // For two booleans, exclusive or is the same as being unequal.
    bool r = op == '&' ? (a.boolean && b.boolean) : op == '|' ? (a.boolean || b.boolean) : (a.boolean != b.boolean);
    in.pop(); in.pop(); in.push(Object::makeBool(r));
  } else if (a.type == Type::Integer && b.type == Type::Integer) {
    int32_t r = op == '&' ? (a.integer & b.integer) : op == '|' ? (a.integer | b.integer) : (a.integer ^ b.integer);
    in.pop(); in.pop(); in.push(Object::makeInt(r));
  } else {
    in.fail("typecheck");
  }
}
void opAnd(Interp& in) { logic(in, '&'); }
void opOr(Interp& in) { logic(in, '|'); }
void opXor(Interp& in) { logic(in, '^'); }
void opNot(Interp& in) {
  Object& a = in.top();
  if (a.type == Type::Boolean) a.boolean = !a.boolean;
  else if (a.type == Type::Integer) a.integer = ~a.integer;
  else in.fail("typecheck");
}

void opExec(Interp& in) { in.callValue(in.pop()); }

void opIf(Interp& in) {
  in.need(2);
  if (in.top(1).type != Type::Boolean) in.fail("typecheck");
  Object proc = popProc(in);
  if (popBool(in)) in.callValue(proc);
}

void opIfElse(Interp& in) {
  in.need(3);
  // The condition is checked below both procedures before anything is popped.
  if (in.top(2).type != Type::Boolean) in.fail("typecheck");
  Object no = popProc(in);
  if (!((in.top().type == Type::Array && in.top().exec) || in.top().type == Type::Operator)) in.fail("typecheck");
  Object yes = in.pop();
  // The condition is popped before either branch runs, so the branch sees only the operands below
  // it.
  in.callValue(popBool(in) ? yes : no);
}

void opRepeat(Interp& in) {
  in.need(2);
  if (in.top(1).type != Type::Integer) in.fail("typecheck");
  if (in.top(1).integer < 0) in.fail("rangecheck");
  Object proc = popProc(in);
  int32_t n = popInt(in);
  try {
    for (int32_t i = 0; i < n; ++i) in.callValue(proc);
  } catch (const ExitSignal&) {}
}

void opLoop(Interp& in) {
  Object proc = popProc(in);
  try {
    for (;;) in.callValue(proc);
  } catch (const ExitSignal&) {}
}

void opFor(Interp& in) {
  in.need(4);
  if (!in.top(1).isNumber() || !in.top(2).isNumber() || !in.top(3).isNumber()) in.fail("typecheck");
  Object proc = popProc(in);
  Object limit = in.pop(), step = in.pop(), init = in.pop();
  try {
    if (init.type == Type::Integer && step.type == Type::Integer && limit.type == Type::Integer) {
      if (step.integer == 0) return;
      // The 64-bit counter can step past the limit even when that is 2147483647, where a 32-bit
      // one would overflow. From 1 by 2 to 5 the procedure gets 1, 3 and 5.
      for (int64_t i = init.integer; step.integer > 0 ? i <= limit.integer : i >= limit.integer; i += step.integer) {
        in.push(Object::makeInt(static_cast<int32_t>(i)));
        in.callValue(proc);
      }
    } else {
      // One real among the three values is enough to make every pushed counter a real.
      double s = step.number();
      if (s == 0) return;
      for (double v = init.number(); s > 0 ? v <= limit.number() : v >= limit.number(); v += s) {
        in.push(Object::makeReal(v));
        in.callValue(proc);
      }
    }
  } catch (const ExitSignal&) {}
}

// array proc forall, dict proc forall (key and value), string proc forall
// (each byte as an integer); exit leaves the loop.
void opForAll(Interp& in) {
  in.need(2);
  Object proc = popProc(in);
  Object c = in.pop();
  try {
    if (c.type == Type::Array) {
      // Keeps the elements alive although the array object has left the stack. They are not
      // copied, so a change the procedure makes shows in later rounds.
      auto body = c.array;
      for (uint32_t i = 0; i < c.length; ++i) {
        in.push((*body)[c.offset + i]);
        in.callValue(proc);
      }
    } else if (c.type == Type::Dict) {
      // A copy of the entries: the procedure may change the dictionary.
      std::vector<Dict::Entry> entries = c.dict->entries;
      for (const Dict::Entry& e : entries) {
        in.push(e.keyObject);
        in.push(e.value);
        in.callValue(proc);
      }
    } else if (c.type == Type::String) {
      std::string bytes = c.text();
      for (char ch : bytes) {
        in.push(Object::makeInt(static_cast<unsigned char>(ch)));
        in.callValue(proc);
      }
    } else {
      in.fail("typecheck");
    }
  } catch (const ExitSignal&) {}
}

// Unwinds to the nearest enclosing loop operator, with the depth counter corrected on the way by
// the Leave guards.
void opExit(Interp&) { throw ExitSignal{}; }
void opStop(Interp&) { throw StopSignal{}; }
void opQuit(Interp&) { throw QuitSignal{}; }

void opStopped(Interp& in) {
  Object proc = in.pop();
  // Dictionaries that the procedure began but did not end are removed after a failure. The operand
  // stack is left as it was when the procedure broke off.
  size_t depthBefore = in.dictStack().size();
  try {
    in.callValue(proc);
  } catch (const StopSignal&) {
    if (in.dictStack().size() > depthBefore) in.dictStack().resize(depthBefore);
    in.push(Object::makeBool(true));
    return;
  } catch (const PsError& e) {
    // As the error handler does: the offending command goes onto the stack.
    if (in.dictStack().size() > depthBefore) in.dictStack().resize(depthBefore);
    in.noteCaughtError(e);
    in.push(Object::makeName(e.command, false));
    in.push(Object::makeBool(true));
    return;
  }
  // Reached only when the procedure ran to its end; exit and quit are not caught here and pass on
  // to outer levels.
  in.push(Object::makeBool(false));
}

void opBeginDict(Interp& in) { in.push(Object::makeMark()); }

void opEndDict(Interp& in) {
  size_t n = countToMark(in);
  // Keys and values must pair up. The checks come before the stack is cut, so the mark and the
  // objects are still there after an error.
  if (n % 2) in.fail("rangecheck");
  Object d = Object::makeDict();
  auto& s = in.stack();
  size_t first = s.size() - n;
  for (size_t i = first; i < s.size(); i += 2) {
    if (Dict::keyOf(s[i]).empty()) in.fail("typecheck");
    // When a key occurs twice, the later value wins, since put replaces it.
    d.dict->put(s[i], s[i + 1]);
  }
  // One less than first, so that the mark goes too.
  s.resize(first - 1);
  in.push(d);
}

void opBeginArray(Interp& in) { in.push(Object::makeMark()); }

void opEndArray(Interp& in) {
  size_t n = countToMark(in);
  auto& s = in.stack();
  // The elements are copied out before the stack is cut back past the mark.
  auto body = std::make_shared<std::vector<Object>>(s.end() - static_cast<long>(n), s.end());
  s.resize(s.size() - n - 1);
  Object a;
  a.type = Type::Array;
  a.length = static_cast<uint32_t>(body->size());
  a.array = body;
  in.push(a);
}

void opDict(Interp& in) {
  int32_t n = popInt(in);
  // The size is checked but sets no limit, since dictionaries grow as needed.
  if (n < 0) in.fail("rangecheck");
  in.push(Object::makeDict());
}

void opBegin(Interp& in) {
  if (in.top().type != Type::Dict) in.fail("typecheck");
  in.dictStack().push_back(in.pop().dict);
}

void opEnd(Interp& in) {
  // The two lowest dictionaries, systemdict and userdict, cannot be removed.
  if (in.dictStack().size() <= 2) in.fail("dictstackunderflow");
  in.dictStack().pop_back();
}

void opDef(Interp& in) {
  in.need(2);
  if (Dict::keyOf(in.top(1)).empty()) in.fail("typecheck");
  Object value = in.pop();
  Object key = in.pop();
  // Definitions go to the top dictionary, even if a lower one already has the name.
  in.dictStack().back()->put(key, value);
}

void opLoad(Interp& in) {
  const Object* v = in.lookup(in.top().text());
  if (!v) in.fail("undefined");
  Object value = *v;
  in.pop();
  in.push(value);
}

void opKnown(Interp& in) {
  in.need(2);
  if (in.top(1).type != Type::Dict) in.fail("typecheck");
  // A key of an unusable type becomes the empty key, which the storing operators refuse, so the
  // answer is false.
  bool r = in.top(1).dict->find(Dict::keyOf(in.top(0))) != nullptr;
  in.pop();
  in.pop();
  in.push(Object::makeBool(r));
}

void opCurrentDict(Interp& in) {
  Object d;
  d.type = Type::Dict;
  d.dict = in.dictStack().back();
  in.push(d);
}

void opGet(Interp& in) {
  in.need(2);
  Object& c = in.top(1);
  const Object& k = in.top(0);
  // The result is copied out first, because c and k refer to stack entries that the pops below
  // remove.
  Object r;
  if (c.type == Type::Dict) {
    Object* v = c.dict->find(Dict::keyOf(k));
    if (!v) in.fail("undefined");
    r = *v;
  } else if (c.type == Type::Array || c.type == Type::String) {
    if (k.type != Type::Integer) in.fail("typecheck");
    // The index counts from the start of the view, not of the shared storage, so c.offset is added
    // on access.
    if (k.integer < 0 || static_cast<uint32_t>(k.integer) >= c.length) in.fail("rangecheck");
    r = c.type == Type::Array ? (*c.array)[c.offset + k.integer]
                              : Object::makeInt(static_cast<unsigned char>((*c.string)[c.offset + k.integer]));
  } else {
    in.fail("typecheck");
  }
  in.pop();
  in.pop();
  in.push(r);
}

void opPut(Interp& in) {
  in.need(3);
  Object& c = in.top(2);
  const Object& k = in.top(1);
  const Object& v = in.top(0);
  if (c.type == Type::Dict) {
    if (Dict::keyOf(k).empty()) in.fail("typecheck");
    c.dict->put(k, v);
  } else if (c.type == Type::Array || c.type == Type::String) {
    if (k.type != Type::Integer) in.fail("typecheck");
    if (k.integer < 0 || static_cast<uint32_t>(k.integer) >= c.length) in.fail("rangecheck");
    // Writes into the shared storage, so every object viewing that element sees the change. A
    // string takes the low 8 bits of the integer: 321 stores 65.
    if (c.type == Type::Array) (*c.array)[c.offset + k.integer] = v;
    else if (v.type != Type::Integer) in.fail("typecheck");
    else (*c.string)[c.offset + k.integer] = static_cast<char>(v.integer & 0xff);
  } else {
    in.fail("typecheck");
  }
  in.stack().resize(in.stack().size() - 3);
}

void opLength(Interp& in) {
  const Object& o = in.top();
  int32_t n;
  if (o.type == Type::String || o.type == Type::Array) n = static_cast<int32_t>(o.length);
  else if (o.type == Type::Dict) n = static_cast<int32_t>(o.dict->entries.size());
  else if (o.type == Type::Name) n = static_cast<int32_t>(o.name.size());
  else in.fail("typecheck");
  in.pop();
  in.push(Object::makeInt(n));
}

void opGetInterval(Interp& in) {
  in.need(3);
  if (in.top(0).type != Type::Integer || in.top(1).type != Type::Integer) in.fail("typecheck");
  Object& c = in.top(2);
  if (c.type != Type::String && c.type != Type::Array) in.fail("typecheck");
  int32_t count = in.top(0).integer, index = in.top(1).integer;
  // The sum is taken in 64 bits, so two large integers cannot wrap round and pass the check.
  if (index < 0 || count < 0 || static_cast<uint64_t>(index) + count > c.length) in.fail("rangecheck");
  // The result shares storage with the original: "(abcdef) 2 3 getinterval" is a view at offset 2
  // of length 3, "cde".
  Object r = c;
  r.offset += static_cast<uint32_t>(index);
  r.length = static_cast<uint32_t>(count);
  in.stack().resize(in.stack().size() - 3);
  in.push(r);
}

// composite index source putinterval -: strings into strings, arrays into arrays.
void opPutInterval(Interp& in) {
  in.need(3);
  const Object& source = in.top(0);
  Object& target = in.top(2);
  if (in.top(1).type != Type::Integer || source.type != target.type ||
      (target.type != Type::String && target.type != Type::Array))
    in.fail("typecheck");
  int32_t index = in.top(1).integer;
  if (index < 0 || static_cast<uint64_t>(index) + source.length > target.length) in.fail("rangecheck");
  if (target.type == Type::String) {
    // Source and target may be overlapping views of one string, so the bytes are copied out first.
    std::string bytes = source.text();
    target.string->replace(target.offset + static_cast<uint32_t>(index), bytes.size(), bytes);
  } else {
    // Copied for the same reason, as both may be parts of one array.
    std::vector<Object> items(source.array->begin() + source.offset,
                              source.array->begin() + source.offset + source.length);
    std::copy(items.begin(), items.end(), target.array->begin() + target.offset + index);
  }
  in.stack().resize(in.stack().size() - 3);
}

// string seek search post match pre true | string false
void opSearch(Interp& in) {
  in.need(2);
  if (in.top(0).type != Type::String || in.top(1).type != Type::String) in.fail("typecheck");
  std::string seek = in.top(0).text();
  Object text = in.top(1);
  size_t at = text.text().find(seek);
  in.stack().resize(in.stack().size() - 2);
  if (at == std::string::npos) {
    in.push(text);
    in.push(Object::makeBool(false));
    return;
  }
  // All three results are views of the original string. For (abcde) and (cd), at is 2: post starts
  // at offset 4 with length 1, match at 2 with length 2, and pre has length 2. An empty seek
  // string matches at 0.
  Object post = text, match = text, pre = text;
  post.offset += static_cast<uint32_t>(at + seek.size());
  post.length -= static_cast<uint32_t>(at + seek.size());
  match.offset += static_cast<uint32_t>(at);
  match.length = static_cast<uint32_t>(seek.size());
  pre.length = static_cast<uint32_t>(at);
  in.push(post);
  in.push(match);
  in.push(pre);
  in.push(Object::makeBool(true));
}

void opString(Interp& in) {
  if (in.top().type != Type::Integer) in.fail("typecheck");
  // Checked before popping; a new string has at most 65535 bytes, all zero at first.
  if (in.top().integer < 0 || in.top().integer > 65535) in.fail("rangecheck");
  int32_t n = popInt(in);
  in.push(Object::makeString(std::string(static_cast<size_t>(n), '\0')));
}

// Changes just the object on the stack; the flag is not part of the shared storage, so other
// objects for the same array keep theirs.
void opCvx(Interp& in) { in.top().exec = true; }
void opCvlit(Interp& in) { in.top().exec = false; }
void opXcheck(Interp& in) { bool r = in.top().exec; in.pop(); in.push(Object::makeBool(r)); }
void opType(Interp& in) { std::string t = typeName(in.top()); in.pop(); in.push(Object::makeName(t, true)); }
// The procedure stays as it is, and names in it are looked up each time they run.
void opBind(Interp& in) { in.need(1); }

void opPrint(Interp& in) {
  if (in.top().type != Type::String) in.fail("typecheck");
  std::string t = in.top().text();
  // Written before the pop, so a failed write leaves the operand in place.
  in.writeOutput(t);
  in.pop();
}
void opEquals(Interp& in) {
  std::string t = display(in.top(), false) + "\n";
  in.writeOutput(t);
  in.pop();
}
void opEqualsEquals(Interp& in) {
  std::string t = display(in.top(), true) + "\n";
  in.writeOutput(t);
  in.pop();
}
void opFlush(Interp&) {}

// any string cvs: the text of the object (as = writes it) into the string,
// leaving the part it fills.
void opCvs(Interp& in) {
  in.need(2);
  if (in.top(0).type != Type::String) in.fail("typecheck");
  std::string t = display(in.top(1), false);
  Object s = in.top(0);
  if (t.size() > s.length) in.fail("rangecheck");
  // Replaces as many bytes as it writes, so the storage keeps its size. The integer 42 in a 5-byte
  // string gives a view of 2 bytes.
  s.string->replace(s.offset, t.size(), t);
  s.length = static_cast<uint32_t>(t.size());
  in.pop();
  in.pop();
  in.push(s);
}

const OperatorEntry kOperators[] = {
    {"pop", opPop}, {"exch", opExch}, {"dup", opDup}, {"copy", opCopy}, {"index", opIndex},
    {"roll", opRoll}, {"clear", opClear}, {"count", opCount}, {"mark", opMark},
    {"cleartomark", opClearToMark}, {"counttomark", opCountToMark},
    {"add", opAdd}, {"sub", opSub}, {"mul", opMul}, {"div", opDiv}, {"eq", opEq}, {"ne", opNe}, {"gt", opGt},
    {"ge", opGe}, {"lt", opLt}, {"le", opLe}, {"and", opAnd}, {"or", opOr}, {"xor", opXor},
    {"not", opNot}, {"exec", opExec}, {"if", opIf}, {"ifelse", opIfElse}, {"repeat", opRepeat},
    {"loop", opLoop}, {"for", opFor}, {"forall", opForAll}, {"exit", opExit}, {"stop", opStop}, {"stopped", opStopped},
    {"quit", opQuit}, {"<<", opBeginDict}, {">>", opEndDict}, {"[", opBeginArray}, {"]", opEndArray},
    {"dict", opDict}, {"begin", opBegin}, {"end", opEnd}, {"def", opDef}, {"load", opLoad},
    {"known", opKnown}, {"currentdict", opCurrentDict}, {"get", opGet}, {"put", opPut},
    {"length", opLength}, {"getinterval", opGetInterval}, {"putinterval", opPutInterval}, {"search", opSearch}, {"string", opString}, {"cvx", opCvx},
    {"cvlit", opCvlit}, {"xcheck", opXcheck}, {"type", opType}, {"bind", opBind},
    {"print", opPrint}, {"=", opEquals}, {"==", opEqualsEquals}, {"flush", opFlush}, {"cvs", opCvs},
};

}  // namespace

void registerOperatorTable(Dict& dict, const OperatorEntry* table, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    Object o;
    o.type = Type::Operator;
    o.exec = true;
    // execute takes the command name for error messages from here, so a renamed copy of an
    // operator still reports its original name.
    o.name = table[i].name;
    o.op = table[i].fn;
    dict.put(Object::makeName(table[i].name, false), o);
  }
}

void Interp::registerOperators() {
  registerOperatorTable(*systemdict_, kOperators, std::size(kOperators));
  Object sys;
  sys.type = Type::Dict;
  sys.dict = systemdict_;
  // The dictionary now holds itself, and reference counting alone would never free it; the
  // destructor breaks this cycle.
  systemdict_->put(Object::makeName("systemdict", false), sys);
  Object user;
  user.type = Type::Dict;
  user.dict = userdict_;
  systemdict_->put(Object::makeName("userdict", false), user);
  // These are plain literal values and not operators, so looking up the name simply pushes them.
  systemdict_->put(Object::makeName("true", false), Object::makeBool(true));
  systemdict_->put(Object::makeName("false", false), Object::makeBool(false));
  systemdict_->put(Object::makeName("null", false), Object());
  systemdict_->put(Object::makeName("$printerdict", false), Object::makeDict());
  systemdict_->put(Object::makeName("statusdict", false), Object::makeDict());
}

}  // namespace kxps
