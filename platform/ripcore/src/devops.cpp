// The file and device operators: file, run, closefile, readstring,
// writestring, deletefile, filenameforall, devmount, devdismount, devstatus, setdevparams.
#include <algorithm>
#include <deque>
#include <iterator>

#include "interp.h"
#include "ripcore/password.h"

namespace kxps {

// Implements the PostScript file and device operators on top of the kxcore mounts. An operator
// that names a file splits the name into a mount and a rest, requires the mount to be typed, and
// then calls the device type's own dev_ functions. File failures are looked up with
// dev_last_error, turned into a PostScript error name and thrown through Interp::fail. Both file
// and run open through openDeviceFile, and later reads, writes and the close go through the File
// it returns. A mount begins untyped in devmount and can serve files only after setdevparams has
// given it a device type.
const char* deviceErrorName(int32_t code) {
  switch (code) {
    case 1: return "invalidfileaccess";
    case 2: return "invalidfileaccess";
    case 3: return "limitcheck";
    case 4: return "undefinedfilename";
    case 6: return "interrupt";
    case 7: return "VMerror";
    // Codes not listed above, 0 and 5 among them, also end here, so a device always gets some
    // PostScript error name.
    default: return "ioerror";
  }
}

namespace {

// Splits "%dev%rest" into the mount name and the rest; a backslash takes the
// next character of the device part literally.
bool splitDeviceName(const std::string& text, std::string& device, std::string& rest) {
  // "%os%dir/a" gives the device "os" and the rest "dir/a", while "%os" has no second percent sign
  // and is refused. An escaping backslash stays in the device part: "%a\%b%f" gives "a\%b" and
  // "f".
  if (text.size() < 2 || text[0] != '%') return false;
  for (size_t i = 1; i < text.size(); ++i) {
    if (text[i] == '\\') {
      ++i;
      continue;
    }
    if (text[i] == '%') {
      device = text.substr(1, i - 1);
      rest = text.substr(i + 1);
      return true;
    }
  }
  return false;
}

// Treats a mount that exists but has no type yet like a missing one, because its device has no
// type whose functions could be called.
kxcore::Mount* typedMount(const std::string& name) {
  kxcore::Mount* m = kxcore::findMount(name);
  return m && m->typed ? m : nullptr;
}

// The modes starting with "r" do not create a file, the "w" modes create and empty it, and the "a"
// modes create it and append. Any other mode throws from fail, so no return is needed at the end.
int32_t openFlags(Interp& in, const std::string& mode) {
  if (mode == "r") return KX_OPEN_READ;
  if (mode == "w") return KX_OPEN_WRITE | KX_OPEN_CREATE | KX_OPEN_TRUNCATE;
  if (mode == "a") return KX_OPEN_WRITE | KX_OPEN_APPEND | KX_OPEN_CREATE;
  if (mode == "r+") return KX_OPEN_READ_WRITE;
  if (mode == "w+") return KX_OPEN_READ_WRITE | KX_OPEN_CREATE | KX_OPEN_TRUNCATE;
  if (mode == "a+") return KX_OPEN_READ_WRITE | KX_OPEN_APPEND | KX_OPEN_CREATE;
  in.fail("invalidfileaccess");
}

// The type is checked before the pop, so a wrong operand is still on the stack when typecheck is
// raised.
std::string popText(Interp& in) {
  const Object& o = in.top();
  if (o.type != Type::String && o.type != Type::Name) in.fail("typecheck");
  return in.pop().text();
}

Object fileObject(std::shared_ptr<File> f) {
  Object o;
  o.type = Type::File;
  o.file = std::move(f);
  return o;
}

void opFile(Interp& in) {
  in.need(2);
  if ((in.top(0).type != Type::String) || (in.top(1).type != Type::String)) in.fail("typecheck");
  // Both operands are still on the stack during the open, so a failed open leaves them there for
  // an error handler.
  auto f = openDeviceFile(in, in.top(1).text(), in.top(0).text());
  in.pop();
  in.pop();
  in.push(fileObject(f));
}

void opCloseFile(Interp& in) {
  if (in.top().type != Type::File) in.fail("typecheck");
  in.pop().file->close(in);
}

void opReadString(Interp& in) {
  in.need(2);
  if (in.top(0).type != Type::String || in.top(1).type != Type::File) in.fail("typecheck");
  Object s = in.top(0);
  auto f = in.top(1).file;
  if (!f->reading) in.fail("invalidaccess");
  // An empty string asks for no read at all; n is then 0, equal to the length, and the operator
  // answers true.
  const uint32_t n = s.length ? static_cast<uint32_t>(f->read(in, s.string->data() + s.offset, s.length)) : 0;
  bool full = n == s.length;
  in.pop();
  in.pop();
  // The result is a shorter view of the caller's own string, not a new one. With a 10-byte string
  // and 4 bytes left in the file, it has length 4 and the boolean is false.
  s.length = n;
  in.push(s);
  in.push(Object::makeBool(full));
}

void opWriteString(Interp& in) {
  in.need(2);
  if (in.top(0).type != Type::String || in.top(1).type != Type::File) in.fail("typecheck");
  std::string t = in.top(0).text();
  auto f = in.top(1).file;
  f->write(in, t.data(), t.size());
  in.pop();
  in.pop();
}

// (name) run: opens the file for reading and executes it to its end.
void opRun(Interp& in) {
  if (in.top().type != Type::String) in.fail("typecheck");
  auto f = openDeviceFile(in, in.top().text(), "r");
  // The name is popped before the file runs, so that the program in it sees the operands below the
  // name.
  in.pop();
  try {
    in.runFile(f);
  } catch (...) {
    // Errors, stop, exit and quit all travel as C++ exceptions, so this one handler closes the
    // file for each of them before passing them on.
    f->close(in);
    throw;
  }
  f->close(in);
}

void opDeleteFile(Interp& in) {
  if (in.top().type != Type::String) in.fail("typecheck");
  std::string device, rest;
  if (!splitDeviceName(in.top().text(), device, rest)) in.fail("undefinedfilename");
  kxcore::Mount* m = typedMount(device);
  if (!m) in.fail("undefinedfilename");
  KxDevice* dev = &m->device;
  // A device type without dev_delete counts as a failed delete. Code 2, invalidfileaccess, stands
  // in when the type has no dev_last_error.
  if (!dev->type->dev_delete || dev->type->dev_delete(dev, rest.c_str()) < 0)
    in.fail(deviceErrorName(dev->type->dev_last_error ? dev->type->dev_last_error(dev) : 2));
  in.pop();
}

void opFileNameForAll(Interp& in) {
  in.need(3);
  if (in.top(0).type != Type::String || in.top(2).type != Type::String) in.fail("typecheck");
  if (!(in.top(1).type == Type::Array && in.top(1).exec)) in.fail("typecheck");
  Object scratch = in.pop();
  Object proc = in.pop();
  std::string templ = in.pop().text();
  std::string device, pattern;
  // All names are gathered before the procedure first runs, so a procedure that deletes files or
  // changes mounts does not disturb a listing in progress.
  std::vector<std::string> names;
  // A template without a device part, or one naming no typed mount, leaves the list empty: the
  // procedure does not run and no error is raised.
  if (splitDeviceName(templ, device, pattern)) {
    if (kxcore::Mount* m = typedMount(device)) {
      KxDevice* dev = &m->device;
      void* handle = dev->type->dev_list_start ? dev->type->dev_list_start(dev, pattern.c_str()) : nullptr;
      if (handle) {
        for (;;) {
          KxDeviceListEntry entry{};
          // The handle goes in by address, so the device may replace it between entries. A result
          // of 1 means an entry was delivered, a negative one an error, and anything else the end
          // of the list.
          int32_t r = dev->type->dev_list_next(dev, &handle, pattern.c_str(), &entry);
          if (r != 1) {
            // The listing is ended before the error check, since fail throws and would otherwise
            // skip the release of the handle.
            dev->type->dev_list_end(dev, handle);
            if (r < 0) in.fail(deviceErrorName(dev->type->dev_last_error(dev)));
            break;
          }
          // The entry's name is taken by its length and gets its device prefix back, so the
          // procedure receives a name that the file operator accepts.
          names.push_back("%" + device + "%" + std::string(entry.name, static_cast<size_t>(entry.name_length)));
        }
      }
    }
  }
  try {
    for (const std::string& n : names) {
      if (n.size() > scratch.length) in.fail("rangecheck");
      // Exactly n.size() bytes are overwritten, so the shared string keeps its size and s is a
      // view of its start. Each round reuses the same bytes; a procedure that wants to keep a name
      // must copy it.
      scratch.string->replace(scratch.offset, n.size(), n);
      Object s = scratch;
      s.length = static_cast<uint32_t>(n.size());
      in.push(s);
      in.callValue(proc);
    }
  } catch (const ExitSignal&) {}
}

void opDevMount(Interp& in) {
  std::string name = kxcore::mountName(popText(in));
  if (name.empty()) {
    in.push(Object::makeBool(false));
    return;
  }
  kxcore::addMount(name);
  in.push(Object::makeBool(true));
}

void opDevDismount(Interp& in) {
  if (in.top().type != Type::String) in.fail("typecheck");
  kxcore::Mount* m = kxcore::findMount(kxcore::mountName(in.top().text()));
  if (!m) in.fail("undefined");
  // The operand goes before the dismount, so an ioerror from the device finds it already popped.
  in.pop();
  if (kxcore::removeMount(m) < 0) in.fail("ioerror");
}

// string status: the named file's pages (of 1024 bytes), bytes, time of
// last reference and of creation, then true; false when its device has no
// such file. Nothing is opened.
void opStatus(Interp& in) {
  if (in.top().type != Type::String) in.fail("typecheck");
  std::string device, rest;
  kxcore::Mount* m = splitDeviceName(in.top().text(), device, rest) ? typedMount(device) : nullptr;
  in.pop();
  KxDevice* dev = m ? &m->device : nullptr;
  KxFileStatus status{};
  if (!dev || !dev->type->dev_file_status || dev->type->dev_file_status(dev, rest.c_str(), &status) < 0) {
    in.push(Object::makeBool(false));
    return;
  }
  // A size of 4 GB or more, or one past the integer range, is reported as INT32_MAX. The 64-bit
  // type also leaves room for the rounding in the next step.
  const int64_t bytes = status.size.high ? INT32_MAX : std::min<int64_t>(status.size.low, INT32_MAX);
  // Pages round up: 0 bytes give 0 pages, 1 byte gives 1 and 1025 bytes give 2.
  in.push(Object::makeInt(static_cast<int32_t>((bytes + 1023) / 1024)));
  in.push(Object::makeInt(static_cast<int32_t>(bytes)));
  // The mask keeps the low 31 bits, so neither time can come out as a negative integer.
  in.push(Object::makeInt(static_cast<int32_t>(status.accessed & INT32_MAX)));
  in.push(Object::makeInt(static_cast<int32_t>(status.modified & INT32_MAX)));
  in.push(Object::makeBool(true));
}

void opDevStatus(Interp& in) {
  if (in.top().type != Type::String) in.fail("typecheck");
  kxcore::Mount* m = typedMount(kxcore::mountName(in.top().text()));
  in.pop();
  if (!m) {
    in.push(Object::makeBool(false));
    return;
  }
  KxDevice* dev = &m->device;
  KxDeviceStatus status{};
  // A device that fails here may have filled part of the record, so the record is cleared and the
  // sizes are reported as 0.
  if (dev->type->dev_status && dev->type->dev_status(dev, &status) < 0) status = KxDeviceStatus{};
  // The fallback of 1 prevents a division by zero. With blocks of 512 bytes, 10240 free bytes are
  // reported as 20 blocks.
  int32_t block = status.block_size > 0 ? status.block_size : 1;
  in.push(Object::makeBool(m->searchOrder >= 0));           // searchable
  in.push(Object::makeBool(true));                           // writeable
  in.push(Object::makeBool((dev->type->flags & 1) != 0));    // has named files
  in.push(Object::makeBool(true));                           // mounted
  in.push(Object::makeBool(false));                          // removable
  in.push(Object::makeInt(m->searchOrder));
  in.push(Object::makeInt(static_cast<int32_t>(status.free.low / static_cast<uint32_t>(block))));
  in.push(Object::makeInt(static_cast<int32_t>(status.size.low / static_cast<uint32_t>(block))));
  in.push(Object::makeBool(true));
}

// Parameter records built from PostScript values; the storage lives as long
// as the store.
struct ParamStore {
  std::deque<std::string> texts;
  std::deque<std::vector<KxDeviceParam>> lists;

  bool convert(const Object& v, KxDeviceParam& p) {
    switch (v.type) {
      case Type::Integer: p.type = PARAM_INTEGER; p.value.integer = v.integer; return true;
      case Type::Real: p.type = PARAM_REAL; p.value.real = static_cast<float>(v.real); return true;
      case Type::Boolean: p.type = PARAM_BOOLEAN; p.value.integer = v.boolean ? 1 : 0; return true;
      case Type::String:
      case Type::Name: {
        texts.push_back(v.text());
        p.type = PARAM_STRING;
        p.value.string = texts.back().c_str();
        p.length = static_cast<int32_t>(texts.back().size());
        return true;
      }
      case Type::Array: {
        lists.emplace_back(v.length);
        auto& list = lists.back();
        // The nested convert call may append to lists, yet the reference to this list stays good
        // for the reason given at the type.
        for (uint32_t i = 0; i < v.length; ++i) {
          list[i] = KxDeviceParam{};
          if (!convert((*v.array)[v.offset + i], list[i])) return false;
        }
        p.type = PARAM_ARRAY;
        p.value.entries = list.data();
        p.length = static_cast<int32_t>(v.length);
        return true;
      }
      case Type::Dict: {
        lists.emplace_back(v.dict->entries.size());
        auto& list = lists.back();
        for (size_t i = 0; i < v.dict->entries.size(); ++i) {
          list[i] = KxDeviceParam{};
          // Dictionary entries become named records and array elements unnamed ones. A single
          // value that cannot be converted makes the whole parameter fail.
          if (!named(v.dict->entries[i].keyObject, v.dict->entries[i].value, list[i])) return false;
        }
        p.type = PARAM_DICT;
        p.value.entries = list.data();
        p.length = static_cast<int32_t>(list.size());
        return true;
      }
      default: return false;
    }
  }

  bool named(const Object& key, const Object& value, KxDeviceParam& p) {
    // Integer keys are written as decimal text, since a record's name is always text.
    texts.push_back(key.type == Type::Integer ? std::to_string(key.integer) : key.text());
    p.name = texts.back().data();
    p.name_length = static_cast<int32_t>(texts.back().size());
    return convert(value, p);
  }
};

// The password may be an integer or its decimal digits in a string. The string must equal the
// std::to_string form exactly, so leading zeros or spaces do not match.
bool passwordMatches(const Object& given) {
  if (given.type == Type::Integer) return given.integer == kxDevicePassword();
  if (given.type == Type::String) return given.text() == std::to_string(kxDevicePassword());
  return false;
}

void opSetDevParams(Interp& in) {
  in.need(2);
  if (in.top(0).type != Type::Dict || in.top(1).type != Type::String) in.fail("typecheck");
  std::shared_ptr<Dict> dict = in.top(0).dict;
  kxcore::Mount* m = kxcore::findMount(kxcore::mountName(in.top(1).text()));
  if (!m) in.fail("undefined");

  if (Object* typeValue = dict->find("nDeviceType")) {
    // The type can be set only once; later calls may change parameters but must leave nDeviceType
    // out.
    if (m->typed) in.fail("invalidaccess");
    Object* password = dict->find("nPassword");
    if (!password || !passwordMatches(*password)) in.fail("invalidaccess");
    if (typeValue->type != Type::Integer) in.fail("typecheck");
    KxDeviceType* type = kxcore::findDeviceType(typeValue->integer);
    if (!type) {
      // A failed typing removes the mount altogether, so devmount has to be run again. The pointer
      // m must not be used after this.
      kxcore::removeMount(m);
      in.fail("undefined");
    }
    if (kxcore::setMountType(m, type) < 0) {
      kxcore::removeMount(m);
      in.fail("ioerror");
    }
  } else if (!m->typed) {
    in.fail("undefined");
  }

  KxDevice* dev = &m->device;
  // Parameters are applied one by one in dictionary order, so those before a failing one stay in
  // force. The operands are popped only after all have been accepted.
  for (const Dict::Entry& e : dict->entries) {
    const std::string& key = e.key;
    if (key == "nDeviceType" || key == "nPassword") continue;
    if (key == "nEnable") {
      if (e.value.type != Type::Boolean) in.fail("typecheck");
      m->enabled = e.value.boolean;
      continue;
    }
    if (key == "nSearchOrder") {
      if (e.value.type != Type::Integer) in.fail("typecheck");
      m->searchOrder = e.value.integer;
      continue;
    }
    ParamStore store;
    KxDeviceParam p{};
    if (!store.named(e.keyObject, e.value, p)) in.fail("typecheck");
    // The store and the strings in it end with this round of the loop, so the record is valid for
    // the device only during the call.
    int32_t r = dev->type->dev_set_param ? dev->type->dev_set_param(dev, &p) : PARAM_UNKNOWN;
    switch (r) {
      case PARAM_DONE:
      case PARAM_UNKNOWN: break;  // a key the device does not know is passed over
      case PARAM_WRONG_TYPE: in.fail("typecheck");
      case PARAM_OUT_OF_RANGE: in.fail("rangecheck");
      default: in.fail("invalidaccess");
    }
  }
  in.pop();
  in.pop();
}

const OperatorEntry kDeviceOperators[] = {
    {"file", opFile}, {"closefile", opCloseFile}, {"readstring", opReadString},
    {"writestring", opWriteString}, {"deletefile", opDeleteFile}, {"filenameforall", opFileNameForAll},
    {"devmount", opDevMount}, {"devdismount", opDevDismount}, {"devstatus", opDevStatus},
    {"status", opStatus},
    {"setdevparams", opSetDevParams}, {"run", opRun},
};

}  // namespace

std::shared_ptr<File> openDeviceFile(Interp& in, const std::string& name, const std::string& mode) {
  int32_t flags = openFlags(in, mode);
  // These two names have no second percent sign and would fail the split below, so they are
  // handled first. They return the current output file itself, not a new one.
  if (name == "%stdout" || name == "%stderr") {
    if (!(flags & (KX_OPEN_WRITE | KX_OPEN_READ_WRITE))) in.fail("invalidfileaccess");
    return in.output();
  }
  std::string device, rest;
  if (!splitDeviceName(name, device, rest)) in.fail("undefinedfilename");
  kxcore::Mount* m = typedMount(device);
  if (!m || !m->device.type->dev_open) in.fail("undefinedfilename");
  KxDevice* dev = &m->device;
  int32_t d = dev->type->dev_open(dev, rest.c_str(), flags);
  if (d < 0) in.fail(deviceErrorName(dev->type->dev_last_error(dev)));
  auto f = std::make_shared<File>();
  f->kind = File::Kind::Device;
  // The File keeps a plain pointer to the mount and does not own it; reads, writes and the close
  // use it to reach the device.
  f->mount = m;
  f->descriptor = d;
  // Read-write modes set both flags, and File checks them on each read or write.
  f->reading = (flags & (KX_OPEN_READ | KX_OPEN_READ_WRITE)) != 0;
  f->writing = (flags & (KX_OPEN_WRITE | KX_OPEN_READ_WRITE)) != 0;
  return f;
}

void registerDeviceOperators(Interp&, Dict& systemdict) {
  registerOperatorTable(systemdict, kDeviceOperators, std::size(kDeviceOperators));
}

}  // namespace kxps
