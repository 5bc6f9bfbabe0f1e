// Registry key wrapper, text helpers, DEVMODE blobs and buffer packing.
#include "internal.h"

namespace qvspl {

Key& Key::operator=(Key&& o) noexcept {
  if (this != &o) {
    if (h_) RegCloseKey(h_);
    h_ = o.h_;
    o.h_ = nullptr;
  }
  return *this;
}

Key::~Key() {
  if (h_) RegCloseKey(h_);
}

Key Key::Open(HKEY root, std::u16string_view path, bool write, LONG* err) {
  std::u16string p(path);
  HKEY h = nullptr;
  LONG rc = RegOpenKeyExW(root, p.c_str(), 0, write ? KEY_ALL_ACCESS : KEY_READ, &h);
  if (err) *err = rc;
  return Key(rc == ERROR_SUCCESS ? h : nullptr);
}

Key Key::Create(HKEY root, std::u16string_view path, LONG* err) {
  std::u16string p(path);
  HKEY h = nullptr;
  LONG rc = RegCreateKeyExW(root, p.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &h,
                            nullptr);
  if (err) *err = rc;
  return Key(rc == ERROR_SUCCESS ? h : nullptr);
}

std::optional<Bytes> Key::Binary(std::u16string_view name, DWORD* type) const {
  if (!h_) return std::nullopt;
  std::u16string n(name);
  DWORD t = 0, cb = 0;
  if (RegQueryValueExW(h_, n.c_str(), nullptr, &t, nullptr, &cb) != ERROR_SUCCESS) return std::nullopt;
  Bytes data(cb);
  if (RegQueryValueExW(h_, n.c_str(), nullptr, &t, data.data(), &cb) != ERROR_SUCCESS) return std::nullopt;
  data.resize(cb);
  if (type) *type = t;
  return data;
}

// Text values: the stored characters up to the first zero (a value stored
// without its terminator is still read whole).
static std::u16string TextOf(const Bytes& b) {
  std::u16string s(b.size() / 2, u'\0');
  if (!s.empty()) std::memcpy(s.data(), b.data(), s.size() * 2);
  size_t z = s.find(u'\0');
  if (z != std::u16string::npos) s.resize(z);
  return s;
}

std::optional<std::u16string> Key::String(std::u16string_view name) const {
  DWORD t = 0;
  auto b = Binary(name, &t);
  if (!b || (t != REG_SZ && t != REG_EXPAND_SZ)) return std::nullopt;
  return TextOf(*b);
}

std::optional<DWORD> Key::Dword(std::u16string_view name) const {
  DWORD t = 0;
  auto b = Binary(name, &t);
  if (!b || t != REG_DWORD || b->size() != 4) return std::nullopt;
  DWORD v;
  std::memcpy(&v, b->data(), 4);
  return v;
}

std::vector<std::u16string> Key::MultiString(std::u16string_view name) const {
  std::vector<std::u16string> out;
  DWORD t = 0;
  auto b = Binary(name, &t);
  if (!b || t != REG_MULTI_SZ) return out;
  std::u16string all(b->size() / 2, u'\0');
  if (!all.empty()) std::memcpy(all.data(), b->data(), all.size() * 2);
  size_t pos = 0;
  while (pos < all.size()) {
    size_t z = all.find(u'\0', pos);
    if (z == std::u16string::npos) z = all.size();
    if (z == pos) break;
    out.emplace_back(all.substr(pos, z - pos));
    pos = z + 1;
  }
  return out;
}

LONG Key::SetValue(std::u16string_view name, DWORD type, const void* data, DWORD size) const {
  if (!h_) return ERROR_INVALID_HANDLE;
  std::u16string n(name);
  return RegSetValueExW(h_, n.c_str(), 0, type, static_cast<const BYTE*>(data), size);
}

LONG Key::SetString(std::u16string_view name, std::u16string_view value) const {
  std::u16string v(value);
  return SetValue(name, REG_SZ, v.c_str(), static_cast<DWORD>((v.size() + 1) * 2));
}

LONG Key::SetDword(std::u16string_view name, DWORD value) const {
  return SetValue(name, REG_DWORD, &value, 4);
}

LONG Key::Delete(std::u16string_view name) const {
  if (!h_) return ERROR_INVALID_HANDLE;
  std::u16string n(name);
  return RegDeleteValueW(h_, n.c_str());
}

std::vector<std::u16string> Key::SubKeys() const {
  std::vector<std::u16string> out;
  if (!h_) return out;
  for (DWORD i = 0;; ++i) {
    WCHAR buf[256];
    DWORD cch = 256;
    if (RegEnumKeyExW(h_, i, buf, &cch, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    out.emplace_back(buf, cch);
  }
  return out;
}

std::vector<std::u16string> Key::ValueNames() const {
  std::vector<std::u16string> out;
  if (!h_) return out;
  for (DWORD i = 0;; ++i) {
    std::u16string buf(16384, u'\0');
    DWORD cch = static_cast<DWORD>(buf.size());
    if (RegEnumValueW(h_, i, buf.data(), &cch, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    buf.resize(cch);
    out.push_back(std::move(buf));
  }
  return out;
}

std::u16string Join(std::u16string_view a, std::u16string_view b) {
  std::u16string s(a);
  s += u'\\';
  s += b;
  return s;
}

static char16_t Fold(char16_t c) {
  if (c >= u'a' && c <= u'z') return static_cast<char16_t>(c - 32);
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return static_cast<char16_t>(c - 32);
  return c;
}

bool EqualNoCase(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Fold(a[i]) != Fold(b[i])) return false;
  return true;
}

std::u16string ToUpper(std::u16string_view s) {
  std::u16string out(s);
  for (auto& c : out) c = Fold(c);
  return out;
}

// ---- DEVMODE blobs -------------------------------------------------------------
// dmSize and dmDriverExtra are the WORDs at offsets 68 and 70 of the public part.
static constexpr size_t kDmSizeOffset = 68;
static constexpr size_t kDmMinimum = 72;

static size_t DevModeSizeOf(const BYTE* p, size_t available) {
  if (available < kDmMinimum) return 0;
  WORD size, extra;
  std::memcpy(&size, p + kDmSizeOffset, 2);
  std::memcpy(&extra, p + kDmSizeOffset + 2, 2);
  if (size < kDmMinimum) return 0;
  return size_t(size) + extra;
}

size_t DevModeSize(const DEVMODEW* dm) {
  if (!dm) return 0;
  return DevModeSizeOf(reinterpret_cast<const BYTE*>(dm), SIZE_MAX);
}

Bytes DevModeBytes(const DEVMODEW* dm) {
  size_t n = DevModeSize(dm);
  auto p = reinterpret_cast<const BYTE*>(dm);
  return n ? Bytes(p, p + n) : Bytes();
}

std::optional<Bytes> CheckedDevMode(std::optional<Bytes> blob) {
  if (!blob || blob->empty()) return std::nullopt;
  if (DevModeSizeOf(blob->data(), blob->size()) != blob->size()) return std::nullopt;
  return blob;
}

// ---- Packing ---------------------------------------------------------------------
static size_t AlignUp(size_t v, size_t a) { return (v + a - 1) / a * a; }

LPWSTR Packer::Str(std::u16string_view s) {
  off_ = AlignUp(off_, alignof(WCHAR));
  size_t n = (s.size() + 1) * sizeof(WCHAR);
  LPWSTR out = nullptr;
  if (base_) {
    out = reinterpret_cast<LPWSTR>(base_ + off_);
    if (!s.empty()) std::memcpy(out, s.data(), s.size() * sizeof(WCHAR));
    out[s.size()] = u'\0';
  }
  off_ += n;
  return out;
}

LPWSTR Packer::Multi(const std::vector<std::u16string>& list) {
  std::u16string all;
  for (auto& s : list) {
    all += s;
    all += u'\0';
  }
  if (list.empty()) all += u'\0';
  return Str(all);  // Str adds the final zero
}

void* Packer::Blob(const Bytes& b) {
  off_ = AlignUp(off_, 8);
  void* out = nullptr;
  if (base_) {
    out = base_ + off_;
    if (!b.empty()) std::memcpy(out, b.data(), b.size());
  }
  off_ += b.size();
  return out;
}

}  // namespace qvspl
