// qvripjob's job runner.
#include "ripjob.h"

#include <cups/raster.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <png.h>
#include <unistd.h>
#include <unzip.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "partprovider.h"
#include "win32/files.h"
#include "win32/settings.h"
#include "win32/strings.h"
#include "xpsrip.h"

namespace fs = std::filesystem;

namespace {

using GetXPSRIPFn = XPSRIPFunctions* (*)(XPSRIPFunctions*);

// Runs a conversion job from parsed options to a finished file. RunRipJob settles the system root,
// loads the RIP's function table, prepares the input in the chosen form and passes C callbacks
// over stdio files to the RIP. Output goes to a partial file that takes the final name only on
// success, after which WritePngPreviews may read it back. Messages travel through one string that
// starts empty, so later steps add a general text only when no exact one is there.
struct FileStream {
  FILE* file = nullptr;
  bool seekable = true;
};

int32_t streamClose(void* context) {
  auto* s = static_cast<FileStream*>(context);
  // Only flushes; the FILE stays open because RunRipJob closes it itself after the run.
  return std::fflush(s->file) == 0 ? 0 : -1;
}

int32_t streamSeek(void* context, int64_t* position, int32_t origin) {
  auto* s = static_cast<FileStream*>(context);
  // A stream marked as not seekable refuses every seek, even when the file below could do it. This
  // is what makes the forward and stream forms differ from the seekable one.
  if (!s->seekable || origin < 0 || origin > 2) return 0;
  if (fseeko(s->file, static_cast<off_t>(*position), origin == 0 ? SEEK_SET : origin == 1 ? SEEK_CUR : SEEK_END) != 0)
    return 0;
  *position = static_cast<int64_t>(ftello(s->file));
  return 1;
}

int32_t streamRead(void* context, void* buffer, int32_t length) {
  auto* s = static_cast<FileStream*>(context);
  if (length < 0) return -1;
  size_t n = std::fread(buffer, 1, static_cast<size_t>(length), s->file);
  // A short count without an error is a normal answer near the end of the file, and 0 means
  // nothing is left.
  return std::ferror(s->file) ? -1 : static_cast<int32_t>(n);
}

int32_t streamWrite(void* context, void* buffer, int32_t length) {
  auto* s = static_cast<FileStream*>(context);
  if (length < 0) return -1;
  // All or nothing: a partial write is reported as -1, not as the smaller count.
  return std::fwrite(buffer, 1, static_cast<size_t>(length), s->file) == static_cast<size_t>(length) ? length : -1;
}

// The folder of the running program, taken from the link the kernel keeps. For /opt/x/bin/qvripjob
// it is /opt/x/bin, so loadQvrip tries /opt/x/bin/../modules/qvrip.so.
std::string moduleDir() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : exe.parent_path().string();
}

// qvrip.so: the setting QV_QVRIP, else beside the program's folder, else in
// the build tree of the tests.
void* loadQvrip(std::string* error) {
  std::vector<std::string> candidates;
  if (const char* p = std::getenv("QV_QVRIP"); p && *p) candidates.push_back(p);
  candidates.push_back(moduleDir() + "/../modules/qvrip.so");
  if (const char* b = std::getenv("QV_BUILD_DIR"); b && *b) candidates.push_back(std::string(b) + "/modules/qvrip.so");
  for (const std::string& c : candidates) {
    // Only a missing file moves the search on. A file that exists but does not load ends it with
    // the loader's message, so a broken library is not hidden by a later candidate.
    if (!fs::exists(c)) continue;
    if (void* h = dlopen(c.c_str(), RTLD_NOW | RTLD_LOCAL)) return h;
    *error = dlerror();
    return nullptr;
  }
  *error = "cannot find qvrip.so";
  return nullptr;
}

// Unzips the package entry by entry into the folder.
bool unzipInto(const std::string& zip, const fs::path& folder, std::string* error) {
  unzFile uf = unzOpen64(zip.c_str());
  if (!uf) {
    *error = "cannot read " + zip + " as a ZIP file";
    return false;
  }
  bool ok = true;
  std::vector<char> buffer(65536);
  for (int r = unzGoToFirstFile(uf); ok && r == UNZ_OK; r = unzGoToNextFile(uf)) {
    char name[1024];
    unz_file_info64 info{};
    if (unzGetCurrentFileInfo64(uf, &info, name, sizeof name, nullptr, 0, nullptr, 0) != UNZ_OK) {
      ok = false;
      break;
    }
    std::string n = name;
    // The test looks for two dots anywhere, so a name such as a..b is turned down along with a
    // real parent step.
    if (n.empty() || n.find("..") != std::string::npos || n[0] == '/') {
      *error = "unsafe entry name " + n;
      ok = false;
      break;
    }
    fs::path target = folder / n;
    std::error_code ec;
    if (n.back() == '/') {
      fs::create_directories(target, ec);
      continue;
    }
    // A package need not list its folders as entries, so each file makes its own parents.
    fs::create_directories(target.parent_path(), ec);
    FILE* out = std::fopen(target.c_str(), "wb");
    if (!out || unzOpenCurrentFile(uf) != UNZ_OK) {
      if (out) std::fclose(out);
      ok = false;
      break;
    }
    int got;
    while ((got = unzReadCurrentFile(uf, buffer.data(), static_cast<unsigned>(buffer.size()))) > 0)
      if (std::fwrite(buffer.data(), 1, static_cast<size_t>(got), out) != static_cast<size_t>(got)) got = -1;
    // Closing the entry is where minizip reports a checksum mismatch, so its result counts as much
    // as the reads.
    if (got < 0 || unzCloseCurrentFile(uf) != UNZ_OK) ok = false;
    if (std::fclose(out) != 0) ok = false;
  }
  unzClose(uf);
  if (!ok && error->empty()) *error = "cannot unpack " + zip;
  return ok;
}

// The path is made absolute and its dot steps are removed by text alone, without following links.
// An empty result with the error set means that the file lies outside the system root.
std::string windowsPathOf(const std::string& real, std::string* error) {
  std::error_code ec;
  fs::path absolute = fs::absolute(real, ec);
  std::u16string w = QvLinuxToWindowsPath(absolute.lexically_normal().string());
  if (w.empty()) *error = real + " does not lie under the system root (QV_ROOT)";
  return QvUtf16ToAnsi(w);
}

}  // namespace

bool ParseRipJobOptions(const std::vector<std::string>& args, RipJobOptions* o, std::string* error) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Takes the next argument whatever it looks like, even one that starts with a dash, and moves
    // the loop's index past it.
    auto value = [&](std::string* out) {
      if (i + 1 >= args.size()) {
        *error = a + " needs a value";
        return false;
      }
      *out = args[++i];
      return true;
    };
    std::string v;
    if (a == "-o") {
      if (!value(&o->output)) return false;
    } else if (a == "--resolution") {
      if (!value(&v)) return false;
      char* end = nullptr;
      o->resolution = std::strtod(v.c_str(), &end);
      // The end pointer rejects trailing text such as 300dpi. The empty string needs its own test,
      // as there the end pointer also stands at the terminator. Writing the comparison as a
      // negated "greater than" rejects NaN too.
      if (v.empty() || *end || !(o->resolution > 0)) {
        *error = "bad resolution " + v;
        return false;
      }
    } else if (a == "--cmyk") {
      o->cmyk = true;
    } else if (a == "--form") {
      if (!value(&o->form)) return false;
      if (o->form != "seekable" && o->form != "forward" && o->form != "stream" && o->form != "path" &&
          o->form != "unpacked" && o->form != "managed") {
        *error = "unknown form " + o->form;
        return false;
      }
    } else if (a == "--method") {
      if (!value(&v)) return false;
      struct Method {
        const char* name;
        uint32_t value;
      };
      static const Method kMethods[] = {{"tiff", 0}, {"xps", 1}, {"xpspipe", 2}, {"raw", 3}};
      auto found = std::find_if(std::begin(kMethods), std::end(kMethods), [&](const Method& m) { return v == m.name; });
      if (found == std::end(kMethods)) {
        *error = "unknown method " + v;
        return false;
      }
      o->method = found->value;
    } else if (a == "--png") {
      if (!value(&o->pngFolder)) return false;
    } else if (!a.empty() && a[0] == '-') {
      *error = "unknown option " + a;
      return false;
    } else if (o->input.empty()) {
      o->input = a;
    } else {
      *error = "more than one input";
      return false;
    }
  }
  if (o->input.empty() || o->output.empty()) {
    *error = "an input and -o OUT are needed";
    return false;
  }
  // Checked after the loop, so --png and --method may come in either order.
  if (!o->pngFolder.empty() && o->method != 3) {
    *error = "--png needs the raw method";
    return false;
  }
  return true;
}

// The module is never unloaded, because the table's function pointers lead into it. GetXPSRIP must
// return the very pointer it was given; any other answer counts as failure.
bool LoadRipFunctions(XPSRIPFunctions* table, std::string* error) {
  void* module = loadQvrip(error);
  if (!module) return false;
  auto get = reinterpret_cast<GetXPSRIPFn>(dlsym(module, "GetXPSRIP"));
  if (!get || get(table) != table) {
    *error = "qvrip.so has no GetXPSRIP";
    return false;
  }
  return true;
}

int RunRipJob(const RipJobOptions& o, void (*monitor)(int32_t, const char*), std::string* message) {
  message->clear();
  std::error_code inputError;
  // Only a regular file goes on, in every form; a link is followed to its target first.
  if (fs::file_status st = fs::status(o.input, inputError); !fs::is_regular_file(st)) {
    *message = "cannot read " + o.input + ": " +
               (inputError ? inputError.message() : fs::is_directory(st) ? "it is a folder" : "it is no file");
    return 1;
  }
  // The RIP lives in a system root: the one set, else a temporary one, which
  // would take the files of the tiff and xps methods with it.
  std::string tempRoot;
  // Tested before a temporary root is made, since afterwards the setting would no longer be empty.
  if (QvGetSetting("QV_ROOT").empty() && (o.method == 0 || o.method == 1)) {
    *message = std::string("the ") + (o.method == 0 ? "tiff" : "xps") + " method writes into the system root: set QV_ROOT";
    return 2;
  }
  if (QvGetSetting("QV_ROOT").empty()) {
    char pattern[] = "/tmp/qvripjob-root-XXXXXX";
    // mkdtemp replaces the X characters in the array itself, so it must be a writable local and
    // not a literal.
    if (!mkdtemp(pattern)) {
      *message = "cannot make a system root";
      return 2;
    }
    tempRoot = pattern;
    QvSetSetting("QV_ROOT", tempRoot);
  }
  // Removes the temporary root on every return below. With a root set by the user the path is
  // empty and nothing is removed. As it is declared before parts, it is destroyed after them.
  struct RemoveRoot {
    std::string path;
    ~RemoveRoot() {
      std::error_code ec;
      if (!path.empty()) fs::remove_all(path, ec);
    }
  } removeRoot{tempRoot};
  // The front end keeps its job-temporary folder beside the program, which
  // must then have a Windows path.
  if (QvGetSetting("QV_MODULE_PATH").empty()) QvSetSetting("QV_MODULE_PATH", "C:\\Program Files\\qvripjob\\qvripjob.exe");
  XPSRIPFunctions rip{};
  if (!LoadRipFunctions(&rip, message)) return 2;
  // Raster style 0 stands for CMYK and 1 for RGB. The first refusal ends the chain.
  if (!rip.SetOutputMethod(o.method) || !rip.SetRasterStyle(o.cmyk ? 0 : 1) || !rip.SetDefaultResolution(o.resolution)) {
    *message = "the RIP refused the settings (resolution " + std::to_string(o.resolution) + ")";
    return 2;
  }
  // The path and folder forms need the input under the system root.
  std::string jobName = fs::path(o.input).filename().string(), folderPath, windowsFolder;
  if (o.form == "path") {
    // In this form the job name is the input's Windows path and no input stream is passed.
    jobName = windowsPathOf(o.input, message);
    if (jobName.empty()) return 2;
  } else if (o.form == "unpacked") {
    std::string root = QvSystemRoot();
    if (root.empty()) {
      *message = "the unpacked form needs a system root (QV_ROOT)";
      return 2;
    }
    folderPath = root + "/c/qvripjob-" + std::to_string(getpid());
    std::error_code ec;
    // A folder left by an earlier process with the same id must go first: create_directories
    // answers false for a folder that already exists, which the next test would take as failure.
    fs::remove_all(folderPath, ec);
    if (!fs::create_directories(folderPath, ec) || !unzipInto(o.input, folderPath, message)) {
      fs::remove_all(folderPath, ec);
      if (message->empty()) *message = "cannot make " + folderPath;
      return 2;
    }
    windowsFolder = windowsPathOf(folderPath, message);
  }
  // The managed form hands the package over part by part.
  XpsFileParts parts;
  // The package is read before the output is opened, so an unreadable one leaves no partial file.
  if (o.form == "managed") {
    std::string error;
    if (!parts.Open(o.input, &error)) {
      *message = "cannot read " + o.input + " as a package: " + error + "; " + o.output + " was not written";
      return 1;
    }
  }
  // Lies beside the output, so the final rename stays within one folder and an existing output is
  // untouched until the job has succeeded.
  std::string partial = o.output + ".partial";
  FileStream in{nullptr, o.form == "seekable"}, out{std::fopen(partial.c_str(), "wb"), false};
  if (!out.file) {
    *message = "cannot write " + o.output + ": " + std::strerror(errno);
    return 1;
  }
  // For the other forms the file stays null.
  if (o.form == "seekable" || o.form == "forward" || o.form == "stream") in.file = std::fopen(o.input.c_str(), "rb");
  XPSRIPStream input{streamClose, streamSeek, streamRead, &in};
  XPSRIPStream output{streamClose, streamSeek, streamWrite, &out};
  int32_t result = 0;
  if (!rip.StartXPSRIP(0, monitor, nullptr)) {
    *message = "the RIP did not start";
  } else {
    std::u16string document = QvUtf8ToUtf16(fs::path(o.input).filename().string());
    if (o.form == "managed")
      result = rip.RunXPSManagedPackage(parts.Package(), parts.Provider(), &output, jobName.c_str(), nullptr, nullptr,
                                        nullptr, 0, u"qvripjob", document.c_str(), 1, 0);
    else if (o.form == "unpacked")
      result = rip.RunXPSJobUnpacked(nullptr, &output, jobName.c_str(), windowsFolder.c_str(), nullptr, nullptr,
                                     nullptr, 0, 0, u"qvripjob", document.c_str(), 1, 0);
    else
      result = rip.RunXPSJob(in.file ? &input : nullptr, &output, jobName.c_str(), nullptr, nullptr, nullptr, 0,
                             o.form == "forward" ? 1 : 0, u"qvripjob", document.c_str(), 1, 0);
    rip.StopXPSRIP();
  }
  if (in.file) std::fclose(in.file);
  // Buffered data may reach the disk only now, so a full disk can fail a job for which the RIP
  // returned 1.
  bool written = std::fclose(out.file) == 0;
  if (!folderPath.empty()) {
    std::error_code ec;
    fs::remove_all(folderPath, ec);
  }
  if (result != 1 || !written) {
    std::remove(partial.c_str());
    // A text set earlier, such as the one for a RIP that did not start, is kept.
    if (message->empty()) *message = "the job failed; " + o.output + " was not written";
    return 1;
  }
  std::error_code ec;
  fs::rename(partial, o.output, ec);
  if (ec) {
    *message = "cannot write " + o.output + ": " + ec.message();
    return 1;
  }
  // Previews read the renamed file. If they fail the exit code is 1, but the raster output stays.
  if (!o.pngFolder.empty() && WritePngPreviews(o.output, o.pngFolder, message) < 0) return 1;
  return 0;
}

int WritePngPreviews(const std::string& pwgPath, const std::string& folder, std::string* error) {
  int fd = ::open(pwgPath.c_str(), O_RDONLY);
  if (fd < 0) {
    *error = "cannot read " + pwgPath;
    return -1;
  }
  cups_raster_t* r = cupsRasterOpen(fd, CUPS_RASTER_READ);
  if (!r) {
    ::close(fd);
    *error = pwgPath + " is not a raster file";
    return -1;
  }
  std::error_code ec;
  fs::create_directories(folder, ec);
  int pages = 0;
  cups_page_header2_t h;
  bool ok = true;
  while (ok && cupsRasterReadHeader2(r, &h)) {
    bool cmyk = h.cupsColorSpace == CUPS_CSPACE_CMYK;
    bool gray = h.cupsColorSpace == CUPS_CSPACE_SW || h.cupsColorSpace == CUPS_CSPACE_W;
    // The line length test keeps the pixel loops inside the buffer: a CMYK page 850 pixels wide
    // needs at least 3400 bytes per line. Dividing the line length avoids a product that could
    // overflow. Padding beyond the pixels is allowed.
    if (h.cupsBitsPerColor != 8 ||
        (!cmyk && !gray && h.cupsColorSpace != CUPS_CSPACE_SRGB && h.cupsColorSpace != CUPS_CSPACE_RGB) ||
        h.cupsBytesPerLine / (cmyk ? 4 : gray ? 1 : 3) < h.cupsWidth) {
      *error = "page " + std::to_string(pages + 1) + " has a pixel form without a preview";
      ok = false;
      break;
    }
    char name[32];
    // The count rises before it is printed, so the first page becomes page-0001.png.
    std::snprintf(name, sizeof name, "page-%04d.png", ++pages);
    std::string path = (fs::path(folder) / name).string();
    FILE* f = std::fopen(path.c_str(), "wb");
    png_structp png = f ? png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr) : nullptr;
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    // Both buffers exist before setjmp, so a jump back from libpng does not skip their
    // destructors.
    std::vector<unsigned char> line(h.cupsBytesPerLine), rgb(static_cast<size_t>(h.cupsWidth) * 3);
    // An error inside libpng returns here a second time with a nonzero value, and then takes the
    // same clean-up as a failed set-up.
    if (!info || setjmp(png_jmpbuf(png))) {
      ok = false;
    } else {
      png_init_io(png, f);
      png_set_IHDR(png, info, h.cupsWidth, h.cupsHeight, 8, gray ? PNG_COLOR_TYPE_GRAY : PNG_COLOR_TYPE_RGB,
                   PNG_INTERLACE_NONE,
                   PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
      // PNG wants pixels per metre. For 300 dpi, 300 / 0.0254 + 0.5 is about 11811.5, which the
      // cast cuts to 11811.
      png_set_pHYs(png, info, static_cast<png_uint_32>(h.HWResolution[0] / 0.0254 + 0.5),
                   static_cast<png_uint_32>(h.HWResolution[1] / 0.0254 + 0.5), PNG_RESOLUTION_METER);
      png_write_info(png, info);
      for (unsigned y = 0; y < h.cupsHeight && ok; ++y) {
        if (cupsRasterReadPixels(r, line.data(), h.cupsBytesPerLine) != h.cupsBytesPerLine) {
          ok = false;
          break;
        }
        if (gray) {
          png_write_row(png, line.data());
          continue;
        }
        for (unsigned x = 0; x < h.cupsWidth; ++x) {
          if (!cmyk) {
            std::memcpy(&rgb[3 * x], &line[3 * x], 3);
            continue;
          }
          int k = line[4 * x + 3];
          // Black is added to each ink, capped and inverted. With C = 100 and K = 50 red becomes
          // 105; with C = 200 and K = 100 the sum 300 is capped at 255 and red becomes 0.
          for (int c = 0; c < 3; ++c) rgb[3 * x + c] = static_cast<unsigned char>(255 - std::min(255, line[4 * x + c] + k));
        }
        png_write_row(png, rgb.data());
      }
      if (ok) png_write_end(png, info);
    }
    // Runs on success and failure alike; info may still be null if only its creation failed.
    if (png) png_destroy_write_struct(&png, info ? &info : nullptr);
    if (f && std::fclose(f) != 0) ok = false;
    if (!ok && error->empty()) *error = "cannot write " + path;
  }
  cupsRasterClose(r);
  ::close(fd);
  // A file without pages gives 0, which the caller does not take as failure.
  return ok ? pages : -1;
}
