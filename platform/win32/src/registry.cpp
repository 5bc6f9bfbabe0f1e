// The registry in SQLite databases under the system root: the machine's
// hive ($QV_ROOT/registry.db: HKEY_LOCAL_MACHINE, readable by every user,
// written by administrators) and one hive per user in the user's own folder
// (C:\Users\<user>\NTUSER.DAT: HKEY_USERS\<user>, HKEY_CURRENT_USER), so that
// each account writes its own settings. A user's hive is attached to the
// connection when first reached.
//
//   keys(id, parent, name, upper, class, written)  one row per key; in the
//        machine's hive the two roots HKEY_LOCAL_MACHINE (1) and HKEY_USERS
//        (2) have parent 0, in a user's hive the key HKEY_USERS\<user> is
//        row 1 with parent 0
//   vals(key, name, upper, type, data)  one row per value; rowid order is
//        creation order
//   keysec(key, sddl)  a key's access list
// "upper" holds the upper-case name that lookups compare. A key's id outside
// its hive carries the hive's slot in its high bits (0: the machine).
#include "win32/registry.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>

#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "internal.h"
#include "paths.h"
#include "win32/clock.h"
#include "win32/files.h"
#include "win32/security.h"
#include "win32/strings.h"
#include "win32/sync.h"
#include "win32/system.h"

namespace {

constexpr int64_t kMachineRoot = 1;
constexpr int64_t kUsersRoot = 2;
constexpr int64_t kHiveRoot = 1;  // HKEY_USERS\<user> in its own hive
constexpr int kSlotShift = 40;
constexpr int64_t kLocalMask = (int64_t{1} << kSlotShift) - 1;
constexpr int kMaxHives = 9;  // SQLite attaches ten databases with the main one
constexpr LONG ERROR_UNSUPPORTED_TYPE_ = 1630;
constexpr LONG kIoFailed = ERROR_REGISTRY_IO_FAILED;

struct DbError {
  LONG code;
};

// A user's hive that is reached for the first time inside a call: the call
// starts again once it is attached (attaching cannot happen inside a
// transaction).
struct NeedHives {
  std::vector<std::u16string> names;
  bool create = false;
};

// The Windows error of an SQLite result: a database the process may not
// write is access denied.
LONG ErrorOf(int rc) {
  switch (rc & 0xFF) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED: return ERROR_BUSY;
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_AUTH: return ERROR_ACCESS_DENIED;
    case SQLITE_FULL: return ERROR_DISK_FULL;
    case SQLITE_CANTOPEN: return ERROR_CANTOPEN;
    default: return kIoFailed;
  }
}

// A shared write count beside a hive, mapped (written only where the
// process may write the hive).
struct WriteCount {
  uint64_t* value = nullptr;
  bool writable = false;
  void Unmap() {
    if (value) munmap(value, sizeof(uint64_t));
    value = nullptr;
  }
  void Raise() const {
    if (value && writable) std::atomic_ref<uint64_t>(*value).fetch_add(1);
  }
  uint64_t Read() const { return value ? std::atomic_ref<uint64_t>(*value).load() : 0; }
};

struct Hive {
  int slot = 0;
  std::u16string name;  // as its folder spells it
  WriteCount writes;
};

// The write counts a generation is summed from, as the connection gives
// them, for reads that do not wait for the connection's lock.
struct Published {
  bool valid = false;
  std::string root;
  pid_t pid = 0;
  uint64_t opened = 0;
  uint64_t* writes = nullptr;
  std::vector<uint64_t*> hives;  // each attached hive's count, or null
};

struct Database {
  // Held for each call's work on the connection, a transaction's whole length.
  std::recursive_mutex lock;
  // Held only for a moment (never while `lock` is waited for), so that a read
  // answered from the kept reads need not wait for another thread's work on
  // the connection: it guards the kept reads, `published` and `handles`.
  std::mutex fast;
  Published published;
  // What the open write transaction does to the kept reads: the value slots
  // it wrote, or anything else (`everything`), from the generation `before`.
  struct KeptWrite {
    bool everything = false;
    uint64_t before = 0;
    std::vector<std::string> slots;
  } keptWrite;
  sqlite3* db = nullptr;
  std::string path;
  std::string root;
  pid_t pid = 0;
  int depth = 0;          // nesting of transactions on the owning thread
  bool rollback = false;  // an inner failure spoils the outer transaction
  std::map<uintptr_t, int64_t> handles;
  uintptr_t nextHandle = 0x40000000;
  bool writing = false;   // the open transaction writes
  // The write count shared by every process of the root ("registry.gen"
  // beside the database, mapped), or none; `opened` counts the connections
  // this process has opened, so that a number of another root never returns.
  WriteCount writes;
  uint64_t opened = 0;
  uint64_t unique = 0;
  // The users' hives attached to the connection, by upper-case name, and
  // the names whose hive could not be attached.
  std::map<std::u16string, Hive> hives;
  std::set<std::u16string> refused;
  // Prepared statements of the connection by their text, each either idle
  // here or taken by one Stmt (a nested use of the same text prepares its own).
  std::unordered_map<std::string, sqlite3_stmt*> statements;
};

Database& Db() {
  static Database* d = new Database;
  return *d;
}

// The transactions the calling thread is inside (the connection's lock is its own then).
thread_local int t_transactions = 0;

// With the lock held: makes the connection's write counts the ones a read
// without the lock sums, or none while there is no connection.
void Publish(Database& d) {
  std::lock_guard<std::mutex> hold(d.fast);
  Published& p = d.published;
  p.valid = d.db != nullptr;
  p.root = d.root;
  p.pid = d.pid;
  p.opened = d.opened;
  p.writes = d.writes.value;
  p.hives.clear();
  for (auto& [name, hive] : d.hives) p.hives.push_back(hive.writes.value);
}

int SlotOf(int64_t id) { return int(id >> kSlotShift); }
int64_t Local(int64_t id) { return id & kLocalMask; }
int64_t Global(int slot, int64_t local) { return (int64_t(slot) << kSlotShift) | local; }

std::string SchemaOf(int slot) { return slot ? "u" + std::to_string(slot) : std::string("main"); }

// The statement text for a hive: every "@" becomes the hive's schema prefix.
std::string Sql(int slot, const char* text) {
  std::string schema = SchemaOf(slot) + ".", out;
  for (const char* p = text; *p; ++p) {
    if (*p == '@')
      out += schema;
    else
      out += *p;
  }
  return out;
}

// Drops the kept statements: finalised with the connection they belong to,
// or forgotten when that connection is a parent process's.
void DropStatements(Database& d, bool finalize) {
  if (finalize)
    for (auto& [sql, s] : d.statements) sqlite3_finalize(s);
  d.statements.clear();
}

class Stmt {
 public:
  Stmt(sqlite3* db, const std::string& sql) : Stmt(db, sql.c_str()) {}
  Stmt(sqlite3* db, const char* sql) : db_(db) {
    Database& d = Db();
    if (db == d.db) {
      auto it = d.statements.find(sql);
      if (it != d.statements.end()) {
        s_ = it->second;
        d.statements.erase(it);
        key_ = sql;
        return;
      }
      key_ = sql;
    }
    int rc = sqlite3_prepare_v3(db, sql, -1, key_.empty() ? 0 : SQLITE_PREPARE_PERSISTENT, &s_, nullptr);
    if (rc != SQLITE_OK) {
      sqlite3_finalize(s_);
      throw DbError{rc == SQLITE_BUSY ? LONG(ERROR_BUSY) : kIoFailed};
    }
  }
  // A statement of the current connection is reset and kept for its next use.
  ~Stmt() {
    Database& d = Db();
    if (!key_.empty() && db_ == d.db) {
      sqlite3_reset(s_);
      sqlite3_clear_bindings(s_);
      if (d.statements.emplace(std::move(key_), s_).second) return;
    }
    sqlite3_finalize(s_);
  }
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;
  Stmt& Bind(int i, int64_t v) {
    sqlite3_bind_int64(s_, i, v);
    return *this;
  }
  Stmt& Bind(int i, const std::string& v) {
    sqlite3_bind_text(s_, i, v.data(), int(v.size()), SQLITE_TRANSIENT);
    return *this;
  }
  Stmt& BindBlob(int i, const void* data, size_t size) {
    sqlite3_bind_blob(s_, i, size ? data : "", int(size), SQLITE_TRANSIENT);
    return *this;
  }
  bool Step() {
    int rc = sqlite3_step(s_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    throw DbError{ErrorOf(rc)};
  }
  int64_t Int(int c) { return sqlite3_column_int64(s_, c); }
  std::string Text(int c) {
    auto* t = reinterpret_cast<const char*>(sqlite3_column_text(s_, c));
    return t ? std::string(t, size_t(sqlite3_column_bytes(s_, c))) : std::string();
  }
  std::string Blob(int c) {
    auto* b = static_cast<const char*>(sqlite3_column_blob(s_, c));
    return b ? std::string(b, size_t(sqlite3_column_bytes(s_, c))) : std::string();
  }
  int Changes() { return sqlite3_changes(db_); }

 private:
  sqlite3* db_;
  sqlite3_stmt* s_ = nullptr;
  std::string key_;  // the text it is kept under, or empty when it is not kept
};

void Exec(sqlite3* db, const std::string& sql) {
  int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) throw DbError{ErrorOf(rc)};
}

// One statement without rows (BEGIN, COMMIT ...), from the kept statements.
int ExecKept(sqlite3* db, const char* sql) {
  try {
    Stmt s(db, sql);
    s.Step();
    return SQLITE_OK;
  } catch (const DbError& e) {
    return e.code == LONG(ERROR_BUSY) ? SQLITE_BUSY : SQLITE_ERROR;
  }
}

// Maps a hive's shared write count (created with the hive by a process
// that may write it; a reader maps it read-only).
// A count that root makes for another account's hive belongs to that account.
WriteCount MapWriteCount(const std::string& path, mode_t mode, const struct stat* owner = nullptr) {
  WriteCount count;
  bool writable = true;
  int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT) {
    fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
      fchmod(fd, mode);
      if (owner && geteuid() == 0) fchown(fd, owner->st_uid, owner->st_gid);
    } else if (errno == EEXIST) {
      fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    }
  }
  if (fd < 0 && (errno == EACCES || errno == EROFS)) {
    fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    writable = false;
  }
  if (fd < 0) return count;
  struct stat st;
  if (fstat(fd, &st) == 0 && (st.st_size >= static_cast<off_t>(sizeof(uint64_t)) ||
                              (writable && ftruncate(fd, sizeof(uint64_t)) == 0))) {
    void* map = mmap(nullptr, sizeof(uint64_t), writable ? PROT_READ | PROT_WRITE : PROT_READ, MAP_SHARED, fd, 0);
    if (map != MAP_FAILED) {
      count.value = static_cast<uint64_t*>(map);
      count.writable = writable;
    }
  }
  close(fd);
  return count;
}

// The tables of a hive, made when the process may write it.
void CreateTables(sqlite3* db, int slot) {
  Exec(db, Sql(slot,
               "CREATE TABLE IF NOT EXISTS @keys(id INTEGER PRIMARY KEY AUTOINCREMENT, parent INTEGER NOT NULL,"
               " name TEXT NOT NULL, upper TEXT NOT NULL, class TEXT NOT NULL DEFAULT '', written INTEGER NOT NULL"
               " DEFAULT 0, UNIQUE(parent, upper));"
               "CREATE TABLE IF NOT EXISTS @vals(key INTEGER NOT NULL, name TEXT NOT NULL, upper TEXT NOT NULL,"
               " type INTEGER NOT NULL, data BLOB NOT NULL, UNIQUE(key, upper));"
               "CREATE TABLE IF NOT EXISTS @keysec(key INTEGER PRIMARY KEY, sddl TEXT NOT NULL);"));
}

// A database that a process without write access can still read: the WAL
// and its index stay when the last connection closes.
void KeepWal(sqlite3* db, const char* schema) {
  int keep = 1;
  sqlite3_file_control(db, schema, SQLITE_FCNTL_PERSIST_WAL, &keep);
}

// The connection for the current root (reopened when the root changes or
// after a fork). A process that may not write the machine's hive opens it
// read-only.
sqlite3* Connection() {
  Database& d = Db();
  std::string root = QvSystemRoot();
  if (root.empty()) throw DbError{ERROR_CANTOPEN};
  std::string path = root + "/registry.db";
  pid_t pid = static_cast<pid_t>(GetCurrentProcessId());
  if (d.db && d.path == path && d.pid == pid) return d.db;
  DropStatements(d, d.db && d.pid == pid);
  if (d.db && d.pid == pid) sqlite3_close_v2(d.db);
  d.db = nullptr;
  {
    std::lock_guard<std::mutex> hold(d.fast);
    d.published.valid = false;
    d.handles.clear();
  }
  for (auto& [name, hive] : d.hives) hive.writes.Unmap();
  d.hives.clear();
  d.refused.clear();
  struct stat st;
  bool fresh = stat(path.c_str(), &st) != 0;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr) !=
      SQLITE_OK) {
    int err = sqlite3_system_errno(db);
    sqlite3_close_v2(db);
    throw DbError{err == EACCES ? LONG(ERROR_ACCESS_DENIED) : LONG(ERROR_CANTOPEN)};
  }
  sqlite3_busy_timeout(db, 15000);
  KeepWal(db, "main");
  try {
    if (sqlite3_db_readonly(db, "main") != 1) {
      // Readable by every user, whatever the umask; the WAL files that
      // SQLite makes take the database's mode.
      if (fresh) chmod(path.c_str(), 0644);
      Exec(db, "PRAGMA journal_mode=WAL");
      Exec(db, "PRAGMA synchronous=NORMAL");
      Exec(db, "BEGIN IMMEDIATE");
      CreateTables(db, 0);
      Exec(db,
           "INSERT OR IGNORE INTO keys(id, parent, name, upper) VALUES(1, 0, 'HKEY_LOCAL_MACHINE', 'HKEY_LOCAL_MACHINE');"
           "INSERT OR IGNORE INTO keys(id, parent, name, upper) VALUES(2, 0, 'HKEY_USERS', 'HKEY_USERS');");
      Exec(db, "COMMIT");
    }
  } catch (const DbError&) {
    sqlite3_close_v2(db);
    throw;
  }
  d.db = db;
  d.path = path;
  d.root = root;
  d.pid = pid;
  d.writes.Unmap();
  ++d.opened;
  d.writes = MapWriteCount(root + "/registry.gen", 0644);
  Publish(d);
  return db;
}

// Every committed write changes the shared counts; they are raised when a
// write transaction begins and again when it ends, so a reader that took
// the count before reading sees another one once the write is visible.
void CountWrite(Database& d) {
  d.writes.Raise();
  for (auto& [name, hive] : d.hives) hive.writes.Raise();
}

// A name that can be a user's folder.
bool UsableUserName(const std::u16string& name) {
  if (name.empty() || name.size() > 64 || name == u"." || name == u"..") return false;
  for (char16_t c : name)
    if (c < 0x20 || c == u'\\' || c == u'/' || c == u':' || c == u'*' || c == u'?' || c == u'"' || c == u'<' ||
        c == u'>' || c == u'|')
      return false;
  return true;
}

std::u16string HiveFile(const std::u16string& user) { return u"C:\\Users\\" + user + u"\\NTUSER.DAT"; }

// The real path of a user's hive file when it exists and the process may use
// it: another account's hive is used only by root.
bool ExistingHive(const std::u16string& user, std::string* real) {
  if (!UsableUserName(user) || !QvWindowsToLinuxPath(HiveFile(user).c_str(), real)) return false;
  struct stat st;
  if (stat(real->c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  return geteuid() == 0 || st.st_uid == geteuid();
}

// Attaches a user's hive to the connection, making it (and the user's
// folder) when asked. Outside any transaction only.
LONG AttachHive(sqlite3* db, const std::u16string& user, bool create) {
  Database& d = Db();
  std::u16string upper = QvUpper(user);
  if (d.hives.count(upper)) return ERROR_SUCCESS;
  if (!UsableUserName(user)) return ERROR_INVALID_PARAMETER;
  std::string real;
  bool exists = ExistingHive(user, &real);
  if (!exists) {
    if (!create) return ERROR_FILE_NOT_FOUND;
    if (!qv::EnsureFolder(u"C:\\Users\\" + user)) return LONG(GetLastError());
    if (!QvWindowsToLinuxPath(HiveFile(user).c_str(), &real)) return LONG(GetLastError());
    struct stat st;
    if (lstat(real.c_str(), &st) == 0 && !(S_ISREG(st.st_mode) && (geteuid() == 0 || st.st_uid == geteuid())))
      return ERROR_ACCESS_DENIED;
  }
  if (d.hives.size() >= size_t(kMaxHives)) return ERROR_TOO_MANY_OPEN_FILES;
  int slot = 1;
  for (bool taken = true; taken; ++slot) {
    taken = false;
    for (auto& [name, hive] : d.hives) taken = taken || hive.slot == slot;
    if (!taken) break;
  }
  std::string schema = SchemaOf(slot);
  try {
    Stmt(db, "ATTACH DATABASE ? AS " + schema).Bind(1, real).Step();
  } catch (const DbError& e) {
    return e.code;
  }
  try {
    KeepWal(db, schema.c_str());
    if (sqlite3_db_readonly(db, schema.c_str()) != 1) {
      if (!exists) chmod(real.c_str(), 0600);
      Exec(db, "PRAGMA " + schema + ".journal_mode=WAL");
      Exec(db, "BEGIN IMMEDIATE");
      CreateTables(db, slot);
      Exec(db, "COMMIT");
    }
  } catch (const DbError& e) {
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    DropStatements(d, true);  // statements of the schema must not outlive it
    Exec(db, "DETACH DATABASE " + schema);
    return e.code;
  }
  Hive hive;
  hive.slot = slot;
  hive.name = user;
  struct stat file;
  bool owned = stat(real.c_str(), &file) == 0;
  hive.writes = MapWriteCount(real.substr(0, real.rfind('/')) + "/ntuser.gen", 0600, owned ? &file : nullptr);
  d.hives.emplace(upper, std::move(hive));
  Publish(d);
  return ERROR_SUCCESS;
}

// Attaches hives a call asked for; a hive that cannot be attached is
// remembered as refused (a hive to be created reports why it was not).
LONG AttachHives(const NeedHives& need) {
  Database& d = Db();
  std::lock_guard<std::recursive_mutex> guard(d.lock);
  sqlite3* db;
  try {
    db = Connection();
  } catch (const DbError& e) {
    return e.code;
  }
  for (const auto& name : need.names) {
    LONG rc = AttachHive(db, name, need.create);
    if (rc != ERROR_SUCCESS) {
      if (need.create) return rc;
      d.refused.insert(QvUpper(name));
    }
  }
  return ERROR_SUCCESS;
}

const Hive* FindHive(const std::u16string& user) {
  auto it = Db().hives.find(QvUpper(user));
  return it == Db().hives.end() ? nullptr : &it->second;
}

// Whether a call may ask for a hive to be attached: it runs alone, not inside
// a caller's QvRegTransaction (where the hives attached so far are all there is).
bool MayAttach() { return Db().depth == 1; }

// A write transaction of this process and the kept reads: they stay as they
// are while it runs (a read of a later generation neither drops nor keeps
// them), and once it commits they keep all but what it wrote, unless another
// process wrote at the same time. Defined with the kept reads.
void BeginKeptWrite(Database& d);
void EndKeptWrite(Database& d, bool committed);

// One transaction per call, or a part of the caller's QvRegTransaction.
class Transaction {
 public:
  explicit Transaction(bool write) : d_(Db()), guard_(d_.lock) {
    db_ = Connection();
    ++t_transactions;
    if (d_.depth++ == 0) {
      d_.rollback = false;
      try {
        int rc = ExecKept(db_, write ? "BEGIN IMMEDIATE" : "BEGIN");
        if (rc != SQLITE_OK) throw DbError{rc == SQLITE_BUSY ? LONG(ERROR_BUSY) : kIoFailed};
      } catch (...) {
        --d_.depth;
        --t_transactions;
        throw;
      }
      d_.writing = write;
      if (write) {
        BeginKeptWrite(d_);
        CountWrite(d_);
      }
    }
  }
  ~Transaction() {
    if (!done_) {
      d_.rollback = true;
      Finish();
    }
  }
  void Commit() {
    done_ = true;
    Finish();
  }
  sqlite3* db() { return db_; }

 private:
  // The outermost level commits, or rolls back when any level failed; a
  // commit that does not happen is reported to the committing caller.
  void Finish() {
    --t_transactions;
    if (--d_.depth > 0) return;
    bool ok = !d_.rollback && ExecKept(db_, "COMMIT") == SQLITE_OK;
    if (!ok) ExecKept(db_, "ROLLBACK");
    if (d_.writing) {
      CountWrite(d_);
      EndKeptWrite(d_, ok);
    }
    d_.writing = false;
    if (!ok && done_) throw DbError{kIoFailed};
  }
  Database& d_;
  std::lock_guard<std::recursive_mutex> guard_;
  sqlite3* db_ = nullptr;
  bool done_ = false;
};

std::string Upper(const std::u16string& s) { return qv::ToUtf8(QvUpper(s)); }

void Touch(sqlite3* db, int64_t id) {
  Stmt(db, Sql(SlotOf(id), "UPDATE @keys SET written=? WHERE id=?")).Bind(1, int64_t(QvNow())).Bind(2, Local(id)).Step();
}

bool KeyExists(sqlite3* db, int64_t id) {
  Stmt s(db, Sql(SlotOf(id), "SELECT 1 FROM @keys WHERE id=?"));
  return s.Bind(1, Local(id)).Step();
}

// The key HKEY_USERS\<user>: row 1 of the user's hive. A hive not attached
// yet makes a call that may attach it start again (NeedHives); inside a
// caller's transaction it is missing (and cannot be made).
int64_t HiveRoot(sqlite3* db, const std::u16string& user, bool create, bool* created) {
  const Hive* hive = FindHive(user);
  if (!hive) {
    std::string real;
    bool refused = Db().refused.count(QvUpper(user)) > 0;
    if (MayAttach() && (create || (!refused && ExistingHive(user, &real)))) throw NeedHives{{user}, create};
    if (create) throw DbError{UsableUserName(user) ? kIoFailed : LONG(ERROR_INVALID_PARAMETER)};
    return 0;
  }
  int64_t id = Global(hive->slot, kHiveRoot);
  if (KeyExists(db, id)) return id;
  if (!create) return 0;
  Stmt(db, Sql(hive->slot, "INSERT INTO @keys(id, parent, name, upper, written) VALUES(?,0,?,?,?)"))
      .Bind(1, kHiveRoot)
      .Bind(2, qv::ToUtf8(user))
      .Bind(3, Upper(user))
      .Bind(4, int64_t(QvNow()))
      .Step();
  if (created) *created = true;
  return id;
}

// The keys of HKEY_USERS: the hives of the users whose folders hold one. A
// call that may attach hives first attaches every one it can reach.
struct UserKey {
  std::u16string name, keyClass;
  int64_t id, written;
};
std::vector<UserKey> UserKeys(sqlite3* db) {
  Database& d = Db();
  if (MayAttach()) {
    NeedHives need;
    std::string users;
    if (QvWindowsToLinuxPath(u"C:\\Users", &users))
      if (DIR* dir = opendir(users.c_str())) {
        while (dirent* e = readdir(dir)) {
          std::u16string name = qv::FromUtf8(e->d_name);
          std::string real;
          if (name != u"." && name != u".." && !FindHive(name) && !d.refused.count(QvUpper(name)) &&
              ExistingHive(name, &real))
            need.names.push_back(name);
        }
        closedir(dir);
      }
    if (!need.names.empty()) throw need;
  }
  std::vector<UserKey> keys;
  for (auto& [upper, hive] : d.hives) {
    Stmt s(db, Sql(hive.slot, "SELECT name, class, written FROM @keys WHERE id=1"));
    if (s.Step()) keys.push_back({qv::FromUtf8(s.Text(0)), qv::FromUtf8(s.Text(1)), Global(hive.slot, kHiveRoot), s.Int(2)});
  }
  std::sort(keys.begin(), keys.end(), [](const UserKey& a, const UserKey& b) { return Upper(a.name) < Upper(b.name); });
  return keys;
}

int64_t Child(sqlite3* db, int64_t parent, const std::u16string& name) {
  if (parent == kUsersRoot) return HiveRoot(db, name, false, nullptr);
  int slot = SlotOf(parent);
  Stmt s(db, Sql(slot, "SELECT id FROM @keys WHERE parent=? AND upper=?"));
  return s.Bind(1, Local(parent)).Bind(2, Upper(name)).Step() ? Global(slot, s.Int(0)) : 0;
}

int64_t CreateChild(sqlite3* db, int64_t parent, const std::u16string& name, const std::u16string& keyClass,
                    bool* created) {
  if (parent == kUsersRoot) return HiveRoot(db, name, true, created);
  int64_t id = Child(db, parent, name);
  if (id) return id;
  int slot = SlotOf(parent);
  Stmt(db, Sql(slot, "INSERT INTO @keys(parent, name, upper, class, written) VALUES(?,?,?,?,?)"))
      .Bind(1, Local(parent))
      .Bind(2, qv::ToUtf8(name))
      .Bind(3, Upper(name))
      .Bind(4, qv::ToUtf8(keyClass))
      .Bind(5, int64_t(QvNow()))
      .Step();
  Touch(db, parent);
  if (created) *created = true;
  return Global(slot, sqlite3_last_insert_rowid(db));
}

std::vector<std::u16string> SplitPath(LPCWSTR path) {
  std::vector<std::u16string> parts;
  if (!path) return parts;
  std::u16string part;
  for (LPCWSTR p = path;; ++p) {
    if (*p == u'\\' || *p == 0) {
      if (!part.empty()) parts.push_back(part);
      part.clear();
      if (!*p) break;
    } else {
      part.push_back(*p);
    }
  }
  return parts;
}

int64_t CreatePath(sqlite3* db, int64_t from, const std::vector<std::u16string>& parts) {
  for (const auto& p : parts) from = CreateChild(db, from, p, u"", nullptr);
  return from;
}

// The key id behind a handle; 0 for an unknown handle. Predefined keys that
// stand for subkeys are created when first used.
int64_t KeyOf(sqlite3* db, HKEY key, bool mayCreate) {
  if (key == HKEY_LOCAL_MACHINE) return kMachineRoot;
  if (key == HKEY_USERS) return kUsersRoot;
  std::vector<std::u16string> path;
  int64_t root = 0;
  if (key == HKEY_CURRENT_USER) root = kUsersRoot, path = {QvUserName()};
  else if (key == HKEY_CLASSES_ROOT) root = kMachineRoot, path = {u"Software", u"Classes"};
  else if (key == HKEY_CURRENT_CONFIG)
    root = kMachineRoot, path = {u"System", u"CurrentControlSet", u"Hardware Profiles", u"Current"};
  if (root) {
    int64_t id = root;
    for (const auto& p : path) {
      int64_t next = Child(db, id, p);
      if (!next) return mayCreate ? CreatePath(db, root, path) : -1;
      id = next;
    }
    return id;
  }
  std::lock_guard<std::mutex> hold(Db().fast);
  auto it = Db().handles.find(reinterpret_cast<uintptr_t>(key));
  return it == Db().handles.end() ? 0 : it->second;
}

// The key behind a handle, checked: throws for a bad handle or a deleted key.
int64_t Open(sqlite3* db, HKEY key, bool mayCreate = false) {
  int64_t id = KeyOf(db, key, mayCreate);
  if (id == 0) throw DbError{ERROR_INVALID_HANDLE};
  if (id < 0) throw DbError{ERROR_FILE_NOT_FOUND};
  if (!KeyExists(db, id)) throw DbError{ERROR_KEY_DELETED};
  return id;
}

// Whether the key lies under HKEY_LOCAL_MACHINE (users' hives never do).
bool UnderMachine(sqlite3* db, int64_t id) {
  if (SlotOf(id) != 0) return false;
  for (int guard = 0; id != 0 && guard < 4096; ++guard) {
    if (id == kMachineRoot) return true;
    if (id == kUsersRoot) return false;
    Stmt s(db, "SELECT parent FROM main.keys WHERE id=?");
    if (!s.Bind(1, id).Step()) return false;
    id = s.Int(0);
  }
  return false;
}

// Machine-wide keys are written only with administrator rights (an
// administrator, or the spooler's own work as the local system); every other
// caller reads them. Throws ERROR_ACCESS_DENIED for a refused write.
void CheckMachineWrite(sqlite3* db, int64_t id) {
  if (!QvHasAdministratorRights() && UnderMachine(db, id)) throw DbError{ERROR_ACCESS_DENIED};
}

constexpr REGSAM kKeyWriteRights = KEY_SET_VALUE | KEY_CREATE_SUB_KEY | KEY_CREATE_LINK | 0x00010000 /* DELETE */ |
                                   0x00040000 /* WRITE_DAC */ | 0x00080000 /* WRITE_OWNER */ |
                                   0x40000000 /* GENERIC_WRITE */ | 0x10000000 /* GENERIC_ALL */;

HKEY NewHandle(int64_t id) {
  Database& d = Db();
  std::lock_guard<std::mutex> hold(d.fast);
  uintptr_t h = d.nextHandle;
  d.nextHandle += 4;
  d.handles[h] = id;
  return reinterpret_cast<HKEY>(h);
}

// A write whose body does not name what it wrote (`notesItsWrites`) ends
// every kept read.
template <class F>
LSTATUS Run(bool write, F body, bool notesItsWrites = false) {
  for (int attempt = 0;; ++attempt) {
    try {
      Transaction t(write);
      if (write && !notesItsWrites) Db().keptWrite.everything = true;
      // A refused call has changed nothing: it commits like any other; only a
      // database failure rolls back (also the caller's QvRegTransaction).
      LSTATUS rc = body(t.db());
      t.Commit();
      return rc;
    } catch (const DbError& e) {
      return e.code;
    } catch (const NeedHives& need) {
      // Rolled back; the call runs again with the hives it reached.
      if (attempt >= kMaxHives + 1) return kIoFailed;
      if (LONG rc = AttachHives(need); rc != ERROR_SUCCESS) return rc;
    }
  }
}

struct Value {
  DWORD type;
  std::string data;
  std::u16string name;
};

bool ReadValue(sqlite3* db, int64_t key, LPCWSTR name, Value* v) {
  Stmt s(db, Sql(SlotOf(key), "SELECT type, data, name FROM @vals WHERE key=? AND upper=?"));
  if (!s.Bind(1, Local(key)).Bind(2, Upper(name ? name : u"")).Step()) return false;
  v->type = DWORD(s.Int(0));
  v->data = s.Blob(1);
  v->name = qv::FromUtf8(s.Text(2));
  return true;
}

LSTATUS CopyData(const std::string& data, LPBYTE out, LPDWORD size) {
  if (!size) return out ? ERROR_INVALID_PARAMETER : ERROR_SUCCESS;
  DWORD available = *size;
  *size = DWORD(data.size());
  if (!out) return ERROR_SUCCESS;
  if (available < data.size()) return ERROR_MORE_DATA;
  std::memcpy(out, data.data(), data.size());
  return ERROR_SUCCESS;
}

void DeleteSubtree(sqlite3* db, int64_t id, bool self) {
  if (id == kUsersRoot) {  // every user's hive
    for (const UserKey& user : UserKeys(db)) DeleteSubtree(db, user.id, true);
    return;
  }
  int slot = SlotOf(id);
  int64_t local = Local(id);
  const char* cte = "WITH RECURSIVE sub(id) AS (SELECT id FROM @keys WHERE parent=?1 UNION ALL "
                    "SELECT k.id FROM @keys k JOIN sub ON k.parent=sub.id) ";
  Stmt(db, Sql(slot, (std::string(cte) + "DELETE FROM @vals WHERE key IN (SELECT id FROM sub)").c_str()))
      .Bind(1, local)
      .Step();
  Stmt(db, Sql(slot, (std::string(cte) + "DELETE FROM @keys WHERE id IN (SELECT id FROM sub)").c_str()))
      .Bind(1, local)
      .Step();
  Stmt(db, Sql(slot, "DELETE FROM @vals WHERE key=?")).Bind(1, local).Step();
  if (self)
    Stmt(db, Sql(slot, "DELETE FROM @keys WHERE id=?")).Bind(1, local).Step();
  else
    Touch(db, id);
}

// The number of a connection (how many this process has opened) and the sum
// of the write counts.
uint64_t GenerationOf(uint64_t opened, uint64_t count) {
  constexpr uint64_t kCountBits = 40;
  return (opened << kCountBits) | (count & ((uint64_t{1} << kCountBits) - 1));
}

// With the lock held: the generation the counts give, or 0 when there is no
// shared count. The counts only grow: their sum changes with every write of
// any hive (a hive attached since adds its count, which also gives a new
// number).
uint64_t CountedGeneration(Database& d) {
  if (!d.writes.value) return 0;
  uint64_t count = d.writes.Read();
  for (auto& [name, hive] : d.hives) count += hive.writes.Read() + 1;
  return GenerationOf(d.opened, count);
}

// QvRegistryGeneration, with the lock held.
uint64_t GenerationLocked(Database& d) {
  try {
    Connection();
  } catch (const DbError&) {
    {
      std::lock_guard<std::mutex> hold(d.fast);
      d.published.valid = false;
    }
    d.writes.Unmap();
  }
  // The top bit marks numbers that are never answered twice.
  if (!d.writes.value || d.depth > 0) return (uint64_t{1} << 63) | ++d.unique;
  return CountedGeneration(d);
}

// With `fast` held: the generation GenerationLocked would give, summed from
// the published counts; false when only the connection can tell (none yet,
// another root or process, no shared count, or a calling thread inside a
// transaction, whose numbers are never answered twice).
bool PublishedGeneration(Database& d, const std::string& root, uint64_t* g) {
  const Published& p = d.published;
  if (t_transactions > 0 || !p.valid || !p.writes || p.pid != static_cast<pid_t>(GetCurrentProcessId()) ||
      p.root != root)
    return false;
  uint64_t count = std::atomic_ref<uint64_t>(*p.writes).load();
  for (uint64_t* hive : p.hives) count += (hive ? std::atomic_ref<uint64_t>(*hive).load() : 0) + 1;
  *g = GenerationOf(p.opened, count);
  return true;
}

// Reads made outside a caller's transaction, answered again without the
// database while the generation they were read at stays the same: values by
// key and upper-case name (a missing one too), and subkeys by parent and
// upper-case path. A job reads the same printer and driver keys many times
// over, from many threads, and each database read is a transaction that the
// others wait for.
struct KeptReads {
  uint64_t generation = 0;
  std::unordered_map<std::string, std::optional<Value>> values;
  std::unordered_map<std::string, int64_t> keys;
  size_t bytes = 0;  // what the kept reads hold, about
  // Everything is dropped when a map grows past kLimit entries or the reads
  // past kBytes; a read of more than a 64th of that is not kept.
  static constexpr size_t kLimit = 4096;
  static constexpr size_t kBytes = 8 << 20;
  // The generation of this process's write transaction while it runs, or 0.
  uint64_t hold = 0;

  // The generation reads may be kept at, or 0; with the lock held.
  static uint64_t Now(Database& d) {
    uint64_t g = GenerationLocked(d);
    return g >> 63 ? 0 : g;
  }
  // Whether reads of generation g may be answered and kept: a later one than
  // the kept reads' drops them; an earlier one (read before a write that
  // another thread has seen) is neither answered nor kept.
  bool At(uint64_t g) {
    if (g == 0 || g < generation || (hold && g != hold)) return false;
    if (generation != g) {
      Drop();
      generation = g;
    }
    return true;
  }
  void Drop() {
    values.clear();
    keys.clear();
    bytes = 0;
  }
};

size_t BytesOf(const std::optional<Value>& v) { return v ? v->data.size() + v->name.size() * 2 : 0; }
size_t BytesOf(int64_t) { return 0; }

KeptReads& Kept() {
  static KeptReads* kept = new KeptReads;
  return *kept;
}

void BeginKeptWrite(Database& d) {
  d.keptWrite = {};
  d.keptWrite.before = CountedGeneration(d);
  std::lock_guard<std::mutex> hold(d.fast);
  Kept().hold = d.keptWrite.before;
}

void EndKeptWrite(Database& d, bool committed) {
  Database::KeptWrite w = std::move(d.keptWrite);
  d.keptWrite = {};
  std::lock_guard<std::mutex> hold(d.fast);
  KeptReads& kept = Kept();
  kept.hold = 0;
  if (!committed || w.everything || w.before == 0 || kept.generation != w.before) return;
  // The transaction raised every count twice; any other raise is another
  // process's write, which the kept reads may not have seen.
  const uint64_t after = CountedGeneration(d);
  if (after != w.before + 2 * (1 + uint64_t(d.hives.size()))) return;
  for (const std::string& slot : w.slots) {
    auto it = kept.values.find(slot);
    if (it == kept.values.end()) continue;
    kept.bytes -= std::min(kept.bytes, slot.size() + BytesOf(it->second));
    kept.values.erase(it);
  }
  kept.generation = after;
}

// With `fast` held: the key id behind a handle or the machine's root,
// without the database; 0 for other predefined keys (and the users' root),
// which are not kept.
int64_t KeptKeyOf(Database& d, HKEY key) {
  if (key == HKEY_LOCAL_MACHINE) return kMachineRoot;
  auto it = d.handles.find(reinterpret_cast<uintptr_t>(key));
  return it == d.handles.end() || it->second == kUsersRoot ? 0 : it->second;
}

// The generation of a read of `tail` (an upper-case value name or path)
// under the key, and its slot, empty when the read is not kept; true when
// the slot holds a kept read, which `use` is given (with `fast` held). The
// connection's lock is taken only when the generation needs it.
template <class T, class F>
bool FindKept(std::unordered_map<std::string, T> KeptReads::*map, HKEY key, const std::u16string& tail,
              uint64_t* generation, std::string* slot, F&& use) {
  Database& d = Db();
  const std::string root = t_transactions == 0 ? QvSystemRoot() : std::string();
  std::unique_lock<std::mutex> hold(d.fast);
  if (!PublishedGeneration(d, root, generation)) {
    hold.unlock();
    {
      std::lock_guard<std::recursive_mutex> guard(d.lock);
      *generation = KeptReads::Now(d);
    }
    hold.lock();
  }
  int64_t id = *generation ? KeptKeyOf(d, key) : 0;
  if (!id) return false;
  *slot = std::to_string(id) + '\0' + qv::ToUtf8(tail);
  KeptReads& kept = Kept();
  if (!kept.At(*generation)) return false;
  auto it = (kept.*map).find(*slot);
  if (it == (kept.*map).end()) return false;
  use(it->second);
  return true;
}

// In the read's transaction: keeps what it read in its slot.
template <class T>
void KeepRead(std::unordered_map<std::string, T> KeptReads::*map, uint64_t generation, const std::string& slot,
              T value) {
  std::lock_guard<std::mutex> hold(Db().fast);
  KeptReads& kept = Kept();
  const size_t bytes = slot.size() + BytesOf(value);
  if (slot.empty() || bytes > KeptReads::kBytes / 64 || !kept.At(generation)) return;
  auto& m = kept.*map;
  if (m.size() >= KeptReads::kLimit || kept.bytes + bytes > KeptReads::kBytes) kept.Drop();
  kept.bytes += bytes;
  m[slot] = std::move(value);
}

}  // namespace

bool QvRegTransaction(const std::function<bool()>& work) {
  try {
    Transaction t(true);
    if (!work()) return false;  // the destructor rolls back
    t.Commit();
    return true;
  } catch (const DbError&) {
    return false;
  }
}

uint64_t QvRegistryGeneration() {
  Database& d = Db();
  if (t_transactions == 0) {
    const std::string root = QvSystemRoot();
    std::lock_guard<std::mutex> hold(d.fast);
    uint64_t g = 0;
    if (PublishedGeneration(d, root, &g)) return g;
  }
  std::lock_guard<std::recursive_mutex> guard(d.lock);
  return GenerationLocked(d);
}

bool qv::CreateRegistry() {
  Database& d = Db();
  std::lock_guard<std::recursive_mutex> guard(d.lock);
  try {
    Connection();
    return true;
  } catch (const DbError& e) {
    SetLastError(DWORD(e.code));
    return false;
  }
}

extern "C" {

LSTATUS WINAPI RegOpenKeyExW(HKEY key, LPCWSTR subKey, DWORD, REGSAM, PHKEY result) {
  if (!result) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  const std::vector<std::u16string> parts = SplitPath(subKey);
  uint64_t generation = 0;
  std::string slot;
  {
    std::u16string path;
    for (const auto& part : parts) path += QvUpper(part) + u'\\';
    int64_t found = 0;
    if (FindKept(&KeptReads::keys, key, path, &generation, &slot, [&](int64_t id) { found = id; })) {
      *result = NewHandle(found);
      return ERROR_SUCCESS;
    }
  }
  return Run(false, [&](sqlite3* db) -> LSTATUS {
    int64_t id = KeyOf(db, key, false);
    if (id == 0) return ERROR_INVALID_HANDLE;
    if (id < 0) return ERROR_FILE_NOT_FOUND;
    if (!KeyExists(db, id)) return ERROR_KEY_DELETED;
    for (const auto& part : parts) {
      id = Child(db, id, part);
      if (!id) return ERROR_FILE_NOT_FOUND;
    }
    *result = NewHandle(id);
    KeepRead(&KeptReads::keys, generation, slot, id);
    return ERROR_SUCCESS;
  });
}

LSTATUS WINAPI RegCreateKeyExW(HKEY key, LPCWSTR subKey, DWORD, LPWSTR keyClass, DWORD, REGSAM access,
                               LPSECURITY_ATTRIBUTES, PHKEY result, LPDWORD disposition) {
  if (!result) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  if (subKey && subKey[0] == u'\\') return ERROR_BAD_PATHNAME;
  // A key that is there already and may be opened as asked is opened without
  // a write, which would end every process's kept reads.
  if (!(access & kKeyWriteRights) || QvHasAdministratorRights()) {
    HKEY opened = nullptr;
    if (RegOpenKeyExW(key, subKey, 0, access, &opened) == ERROR_SUCCESS) {
      *result = opened;
      if (disposition) *disposition = REG_OPENED_EXISTING_KEY;
      return ERROR_SUCCESS;
    }
  }
  return Run(true, [&](sqlite3* db) -> LSTATUS {
    int64_t id = Open(db, key, true);
    auto parts = SplitPath(subKey);
    for (const auto& part : parts)
      if (part.size() > 255) return ERROR_INVALID_PARAMETER;
    if (!QvHasAdministratorRights() && UnderMachine(db, id)) {
      // Opening an existing machine key for reading is allowed; creating one
      // or asking for write rights is not.
      int64_t existing = id;
      for (const auto& part : parts)
        if (existing) existing = Child(db, existing, part);
      if (!existing || (access & kKeyWriteRights)) return ERROR_ACCESS_DENIED;
    }
    bool created = false;
    for (size_t i = 0; i < parts.size(); ++i) {
      id = CreateChild(db, id, parts[i], i + 1 == parts.size() && keyClass ? keyClass : u"", &created);
    }
    if (disposition) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    *result = NewHandle(id);
    return ERROR_SUCCESS;
  });
}

LSTATUS WINAPI RegOpenKeyW(HKEY key, LPCWSTR subKey, PHKEY result) {
  return RegOpenKeyExW(key, subKey, 0, KEY_ALL_ACCESS, result);
}

LSTATUS WINAPI RegCreateKeyW(HKEY key, LPCWSTR subKey, PHKEY result) {
  return RegCreateKeyExW(key, subKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, result, nullptr);
}

LSTATUS WINAPI RegCloseKey(HKEY key) {
  if (key == HKEY_LOCAL_MACHINE || key == HKEY_USERS || key == HKEY_CURRENT_USER || key == HKEY_CLASSES_ROOT ||
      key == HKEY_CURRENT_CONFIG)
    return ERROR_SUCCESS;
  Database& d = Db();
  std::lock_guard<std::mutex> hold(d.fast);
  return d.handles.erase(reinterpret_cast<uintptr_t>(key)) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

LSTATUS WINAPI RegQueryValueExW(HKEY key, LPCWSTR valueName, LPDWORD, LPDWORD type, LPBYTE data, LPDWORD dataSize) {
  if (data && !dataSize) return ERROR_INVALID_PARAMETER;
  auto answer = [&](const std::optional<Value>& v) -> LSTATUS {
    if (!v) return ERROR_FILE_NOT_FOUND;
    if (type) *type = v->type;
    return CopyData(v->data, data, dataSize);
  };
  uint64_t generation = 0;
  std::string slot;
  {
    const std::u16string name = QvUpper(valueName ? valueName : u"");
    LSTATUS kept = ERROR_SUCCESS;
    if (FindKept(&KeptReads::values, key, name, &generation, &slot,
                 [&](const std::optional<Value>& v) { kept = answer(v); }))
      return kept;
  }
  return Run(false, [&](sqlite3* db) -> LSTATUS {
    int64_t id = Open(db, key);
    std::optional<Value> v(Value{});
    if (!ReadValue(db, id, valueName, &*v)) v.reset();
    KeepRead(&KeptReads::values, generation, slot, v);
    return answer(v);
  });
}

LSTATUS WINAPI RegSetValueExW(HKEY key, LPCWSTR valueName, DWORD, DWORD type, const BYTE* data, DWORD dataSize) {
  if (!data && dataSize) return ERROR_NOACCESS;
  std::u16string name = valueName ? valueName : u"";
  if (name.size() > 16383) return ERROR_INVALID_PARAMETER;
  return Run(true, [&](sqlite3* db) -> LSTATUS {
    int64_t id = Open(db, key, true);
    CheckMachineWrite(db, id);
    int slot = SlotOf(id);
    Stmt update(db, Sql(slot, "UPDATE @vals SET type=?, data=? WHERE key=? AND upper=?"));
    update.Bind(1, int64_t(type)).BindBlob(2, data, dataSize).Bind(3, Local(id)).Bind(4, Upper(name)).Step();
    if (update.Changes() == 0)
      Stmt(db, Sql(slot, "INSERT INTO @vals(key, name, upper, type, data) VALUES(?,?,?,?,?)"))
          .Bind(1, Local(id))
          .Bind(2, qv::ToUtf8(name))
          .Bind(3, Upper(name))
          .Bind(4, int64_t(type))
          .BindBlob(5, data, dataSize)
          .Step();
    Touch(db, id);
    Db().keptWrite.slots.push_back(std::to_string(id) + '\0' + Upper(name));
    return ERROR_SUCCESS;
  }, true);
}

LSTATUS WINAPI RegSetKeyValueW(HKEY key, LPCWSTR subKey, LPCWSTR valueName, DWORD type, LPCVOID data,
                               DWORD dataSize) {
  HKEY target = key;
  if (subKey && *subKey) {
    LSTATUS rc = RegCreateKeyExW(key, subKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &target, nullptr);
    if (rc != ERROR_SUCCESS) return rc;
  }
  LSTATUS rc = RegSetValueExW(target, valueName, 0, type, static_cast<const BYTE*>(data), dataSize);
  if (target != key) RegCloseKey(target);
  return rc;
}

LSTATUS WINAPI RegGetValueW(HKEY key, LPCWSTR subKey, LPCWSTR valueName, DWORD flags, LPDWORD type, PVOID data,
                            LPDWORD dataSize) {
  if (data && !dataSize) return ERROR_INVALID_PARAMETER;
  DWORD available = dataSize ? *dataSize : 0;
  auto fail = [&](LSTATUS rc) {
    if ((flags & RRF_ZEROONFAILURE) && data && available) std::memset(data, 0, available);
    return rc;
  };
  LSTATUS rc = Run(false, [&](sqlite3* db) -> LSTATUS {
    int64_t id = Open(db, key);
    for (const auto& part : SplitPath(subKey)) {
      id = Child(db, id, part);
      if (!id) return ERROR_FILE_NOT_FOUND;
    }
    Value v;
    if (!ReadValue(db, id, valueName, &v)) return ERROR_FILE_NOT_FOUND;
    DWORD shown = v.type;
    if (v.type == REG_SZ || v.type == REG_EXPAND_SZ || v.type == REG_MULTI_SZ) {
      // Strings come back terminated (a multi-string with its double zero).
      if (v.data.size() % 2) v.data.push_back('\0');
      size_t units = v.data.size() / 2;
      auto unit = [&](size_t i) { return v.data[2 * i] || v.data[2 * i + 1]; };
      if (units == 0 || unit(units - 1)) v.data.append(2, '\0'), ++units;
      if (v.type == REG_MULTI_SZ && units >= 2 && unit(units - 2)) v.data.append(2, '\0');
      if (v.type == REG_EXPAND_SZ && !(flags & RRF_NOEXPAND)) {
        std::u16string text(reinterpret_cast<const char16_t*>(v.data.data()));
        DWORD n = ExpandEnvironmentStringsW(text.c_str(), nullptr, 0);
        std::u16string expanded(n, u'\0');
        ExpandEnvironmentStringsW(text.c_str(), expanded.data(), n);
        v.data.assign(reinterpret_cast<const char*>(expanded.data()), expanded.size() * 2);
        shown = REG_SZ;
      }
    }
    DWORD allowed = flags & RRF_RT_ANY;
    DWORD bit = v.type == REG_NONE ? RRF_RT_REG_NONE : v.type == REG_SZ ? RRF_RT_REG_SZ
                : v.type == REG_EXPAND_SZ ? RRF_RT_REG_EXPAND_SZ : v.type == REG_BINARY ? RRF_RT_REG_BINARY
                : v.type == REG_DWORD ? RRF_RT_REG_DWORD : v.type == REG_MULTI_SZ ? RRF_RT_REG_MULTI_SZ
                : v.type == REG_QWORD ? RRF_RT_REG_QWORD : 0;
    if (v.type == REG_EXPAND_SZ && shown == REG_SZ) bit |= RRF_RT_REG_SZ;
    if (!(allowed & bit) && allowed != RRF_RT_ANY) return ERROR_UNSUPPORTED_TYPE_;
    if (type) *type = shown;
    return CopyData(v.data, static_cast<LPBYTE>(data), dataSize);
  });
  return rc == ERROR_SUCCESS ? rc : fail(rc);
}

LSTATUS WINAPI RegDeleteValueW(HKEY key, LPCWSTR valueName) {
  return Run(true, [&](sqlite3* db) -> LSTATUS {
    int64_t id = Open(db, key);
    CheckMachineWrite(db, id);
    Stmt s(db, Sql(SlotOf(id), "DELETE FROM @vals WHERE key=? AND upper=?"));
    s.Bind(1, Local(id)).Bind(2, Upper(valueName ? valueName : u"")).Step();
    if (s.Changes() == 0) return ERROR_FILE_NOT_FOUND;
    Touch(db, id);
    return ERROR_SUCCESS;
  });
}

LSTATUS WINAPI RegDeleteKeyW(HKEY key, LPCWSTR subKey) {
  if (!subKey) return ERROR_INVALID_PARAMETER;
  return Run(true, [&](sqlite3* db) -> LSTATUS {
    int64_t id = Open(db, key);
    for (const auto& part : SplitPath(subKey)) {
      id = Child(db, id, part);
      if (!id) return ERROR_FILE_NOT_FOUND;
    }
    if (id == kMachineRoot || id == kUsersRoot) return ERROR_ACCESS_DENIED;
    CheckMachineWrite(db, id);
    Stmt children(db, Sql(SlotOf(id), "SELECT 1 FROM @keys WHERE parent=? LIMIT 1"));
    if (children.Bind(1, Local(id)).Step()) return ERROR_ACCESS_DENIED;
    DeleteSubtree(db, id, true);
    return ERROR_SUCCESS;
  });
}

LSTATUS WINAPI RegDeleteKeyExW(HKEY key, LPCWSTR subKey, REGSAM, DWORD) { return RegDeleteKeyW(key, subKey); }

LSTATUS WINAPI RegDeleteTreeW(HKEY key, LPCWSTR subKey) {
  return Run(true, [&](sqlite3* db) -> LSTATUS {
    int64_t id = Open(db, key);
    auto parts = SplitPath(subKey);
    for (const auto& part : parts) {
      id = Child(db, id, part);
      if (!id) return ERROR_FILE_NOT_FOUND;
    }
    bool self = !parts.empty();
    if (self && (id == kMachineRoot || id == kUsersRoot)) return ERROR_ACCESS_DENIED;
    CheckMachineWrite(db, id);
    DeleteSubtree(db, id, self);
    return ERROR_SUCCESS;
  });
}

LSTATUS WINAPI RegEnumKeyExW(HKEY key, DWORD index, LPWSTR name, LPDWORD nameLength, LPDWORD, LPWSTR keyClass,
                             LPDWORD classLength, PFILETIME lastWriteTime) {
  if (!name || !nameLength) return ERROR_INVALID_PARAMETER;
  return Run(false, [&](sqlite3* db) -> LSTATUS {
    int64_t id = Open(db, key);
    std::u16string n, c;
    int64_t written = 0;
    if (id == kUsersRoot) {
      std::vector<UserKey> users = UserKeys(db);
      if (index >= users.size()) return ERROR_NO_MORE_ITEMS;
      n = users[index].name, c = users[index].keyClass, written = users[index].written;
    } else {
      Stmt s(db, Sql(SlotOf(id), "SELECT name, class, written FROM @keys WHERE parent=? ORDER BY upper LIMIT 1 OFFSET ?"));
      if (!s.Bind(1, Local(id)).Bind(2, int64_t(index)).Step()) return ERROR_NO_MORE_ITEMS;
      n = qv::FromUtf8(s.Text(0)), c = qv::FromUtf8(s.Text(1)), written = s.Int(2);
    }
    if (n.size() >= *nameLength) return ERROR_MORE_DATA;
    std::memcpy(name, n.c_str(), (n.size() + 1) * sizeof(WCHAR));
    *nameLength = DWORD(n.size());
    if (classLength) {
      if (keyClass && c.size() >= *classLength) return ERROR_MORE_DATA;
      if (keyClass) std::memcpy(keyClass, c.c_str(), (c.size() + 1) * sizeof(WCHAR));
      *classLength = DWORD(c.size());
    }
    if (lastWriteTime) *lastWriteTime = QvUInt64ToFileTime(ULONGLONG(written));
    return ERROR_SUCCESS;
  });
}

LSTATUS WINAPI RegEnumKeyW(HKEY key, DWORD index, LPWSTR name, DWORD nameLength) {
  return RegEnumKeyExW(key, index, name, &nameLength, nullptr, nullptr, nullptr, nullptr);
}

LSTATUS WINAPI RegEnumValueW(HKEY key, DWORD index, LPWSTR valueName, LPDWORD valueNameLength, LPDWORD,
                             LPDWORD type, LPBYTE data, LPDWORD dataSize) {
  if (!valueName || !valueNameLength || (data && !dataSize)) return ERROR_INVALID_PARAMETER;
  return Run(false, [&](sqlite3* db) -> LSTATUS {
    int64_t id = Open(db, key);
    Stmt s(db, Sql(SlotOf(id), "SELECT name, type, data FROM @vals WHERE key=? ORDER BY rowid LIMIT 1 OFFSET ?"));
    if (!s.Bind(1, Local(id)).Bind(2, int64_t(index)).Step()) return ERROR_NO_MORE_ITEMS;
    std::u16string n = qv::FromUtf8(s.Text(0));
    if (n.size() >= *valueNameLength) return ERROR_MORE_DATA;
    std::memcpy(valueName, n.c_str(), (n.size() + 1) * sizeof(WCHAR));
    *valueNameLength = DWORD(n.size());
    if (type) *type = DWORD(s.Int(1));
    return CopyData(s.Blob(2), data, dataSize);
  });
}

LSTATUS WINAPI RegQueryInfoKeyW(HKEY key, LPWSTR keyClass, LPDWORD classLength, LPDWORD, LPDWORD subKeys,
                                LPDWORD maxSubKeyLength, LPDWORD maxClassLength, LPDWORD values,
                                LPDWORD maxValueNameLength, LPDWORD maxValueLength, LPDWORD securityDescriptor,
                                PFILETIME lastWriteTime) {
  return Run(false, [&](sqlite3* db) -> LSTATUS {
    int64_t id = Open(db, key);
    int slot = SlotOf(id);
    Stmt k(db, Sql(slot, "SELECT class, written FROM @keys WHERE id=?"));
    k.Bind(1, Local(id)).Step();
    std::u16string c = qv::FromUtf8(k.Text(0));
    if (classLength) {
      if (keyClass && c.size() >= *classLength) return ERROR_MORE_DATA;
      if (keyClass) std::memcpy(keyClass, c.c_str(), (c.size() + 1) * sizeof(WCHAR));
      *classLength = DWORD(c.size());
    }
    if (lastWriteTime) *lastWriteTime = QvUInt64ToFileTime(ULONGLONG(k.Int(1)));
    DWORD count = 0, maxName = 0, maxClass = 0;
    auto subKey = [&](const std::u16string& name, const std::u16string& keyClass) {
      ++count;
      maxName = std::max(maxName, DWORD(name.size()));
      maxClass = std::max(maxClass, DWORD(keyClass.size()));
    };
    if (id == kUsersRoot) {
      for (const UserKey& user : UserKeys(db)) subKey(user.name, user.keyClass);
    } else {
      Stmt sub(db, Sql(slot, "SELECT name, class FROM @keys WHERE parent=?"));
      for (sub.Bind(1, Local(id)); sub.Step();) subKey(qv::FromUtf8(sub.Text(0)), qv::FromUtf8(sub.Text(1)));
    }
    if (subKeys) *subKeys = count;
    if (maxSubKeyLength) *maxSubKeyLength = maxName;
    if (maxClassLength) *maxClassLength = maxClass;
    count = maxName = 0;
    DWORD maxData = 0;
    Stmt vals(db, Sql(slot, "SELECT name, length(data) FROM @vals WHERE key=?"));
    for (vals.Bind(1, Local(id)); vals.Step();) {
      ++count;
      maxName = std::max(maxName, DWORD(qv::FromUtf8(vals.Text(0)).size()));
      maxData = std::max(maxData, DWORD(vals.Int(1)));
    }
    if (values) *values = count;
    if (maxValueNameLength) *maxValueNameLength = maxName;
    if (maxValueLength) *maxValueLength = maxData;
    if (securityDescriptor) *securityDescriptor = 0;
    return ERROR_SUCCESS;
  });
}

LSTATUS WINAPI RegFlushKey(HKEY key) {
  return Run(false, [&](sqlite3* db) -> LSTATUS {
    Open(db, key);
    return ERROR_SUCCESS;
  });
}

// The access list of a key, kept beside it (see win32/security.h).
LSTATUS WINAPI RegSetKeySecurity(HKEY key, SECURITY_INFORMATION information, PSECURITY_DESCRIPTOR descriptor) {
  std::u16string given;
  if (!qv::DescriptorText(descriptor, &given)) return ERROR_INVALID_PARAMETER;
  return Run(true, [&](sqlite3* db) -> LSTATUS {
    int64_t id = Open(db, key);
    CheckMachineWrite(db, id);
    int slot = SlotOf(id);
    Stmt read(db, Sql(slot, "SELECT sddl FROM @keysec WHERE key=?"));
    std::u16string stored = read.Bind(1, Local(id)).Step() ? qv::FromUtf8(read.Text(0)) : u"";
    std::u16string merged = qv::MergeSecurityText(stored, information, given);
    Stmt(db, Sql(slot, "INSERT OR REPLACE INTO @keysec(key, sddl) VALUES(?,?)"))
        .Bind(1, Local(id))
        .Bind(2, qv::ToUtf8(merged))
        .Step();
    return ERROR_SUCCESS;
  });
}

LSTATUS WINAPI RegGetKeySecurity(HKEY key, SECURITY_INFORMATION information, PSECURITY_DESCRIPTOR descriptor,
                                 LPDWORD size) {
  if (!size) return ERROR_INVALID_PARAMETER;
  return Run(false, [&](sqlite3* db) -> LSTATUS {
    int64_t id = Open(db, key);
    Stmt read(db, Sql(SlotOf(id), "SELECT sddl FROM @keysec WHERE key=?"));
    std::u16string stored = read.Bind(1, Local(id)).Step() ? qv::FromUtf8(read.Text(0)) : u"";
    std::u16string text = qv::FilterSecurityText(stored, information);
    DWORD need = qv::WriteDescriptor(text, nullptr, 0);
    DWORD available = *size;
    *size = need;
    if (!descriptor || available < need) return ERROR_INSUFFICIENT_BUFFER;
    qv::WriteDescriptor(text, descriptor, available);
    return ERROR_SUCCESS;
  });
}

}  // extern "C"
