// Fuzz target: an XPS package read part by part and written again, as a
// pipeline with no filter does. The input is the package's bytes. A package
// that is copied whole must come out with the same parts, content types and
// relationships.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "com/com.h"
#include "xpspipeline/packageview.h"
#include "xpspipeline/pipeline.h"

namespace {

// Copies the input package part by part through the reader and the writer, then compares the parts
// of both files. A package the reader refuses, or a copy that stops early, is a normal end of a
// run; a complete copy that cannot be read back or that differs aborts, which the fuzzer reports
// as a crash. LLVMFuzzerInitialize has to run first, as it sets the folder whose two file names
// the runs reuse.
std::string g_folder;

// Drains the part's stream and drops the bytes, so that reading is exercised too. A read error
// just ends the loop.
void ReadAll(IUnknown* part) {
  CComQIPtr<IPartBase> base(part);
  CComPtr<IPrintReadStream> stream;
  if (!base || FAILED(base->GetStream(&stream)) || !stream) return;
  char buffer[4096];
  ULONG got = 0;
  BOOL eof = FALSE;
  while (SUCCEEDED(stream->ReadBytes(buffer, sizeof buffer, &got, &eof)) && got > 0) {
  }
}

// Queries the part for one interface after another to find the matching call; fonts, images and
// other resources match none and go out through SendXpsUnknown.
HRESULT Send(IXpsDocumentConsumer* writer, IUnknown* part) {
  if (CComQIPtr<IXpsDocument> p(part); p) return writer->SendXpsDocument(p);
  if (CComQIPtr<IFixedDocumentSequence> p(part); p) return writer->SendFixedDocumentSequence(p);
  if (CComQIPtr<IFixedDocument> p(part); p) return writer->SendFixedDocument(p);
  if (CComQIPtr<IFixedPage> p(part); p) {
    ReadAll(p);
    CComPtr<IPartPrintTicket> ticket;
    if (SUCCEEDED(p->GetPrintTicket(&ticket)) && ticket) ReadAll(ticket);
    return writer->SendFixedPage(p);
  }
  return writer->SendXpsUnknown(part);
}

}  // namespace

// The system root is a folder beside the program, the same for every run.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::error_code ec;
  std::filesystem::path folder = std::filesystem::read_symlink("/proc/self/exe", ec).parent_path() / "fuzz-package-root";
  // create_directories returns false for a folder that already exists, so without this removal a
  // second start would abort.
  std::filesystem::remove_all(folder, ec);
  if (!std::filesystem::create_directories(folder, ec)) abort();
  g_folder = folder.string();
  setenv("QV_ROOT", g_folder.c_str(), 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string in = g_folder + "/in.xps", out = g_folder + "/out.xps";
  {
    // The inner block closes the file, and so flushes it, before the reader opens it.
    std::ofstream f(in, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  CComPtr<IXpsDocumentProvider> reader;
  std::u16string message;
  if (FAILED(QvOpenXpsPackage(in, &reader, &message))) return 0;
  CComPtr<IXpsDocumentConsumer> writer;
  if (FAILED(QvCreateXpsPackageWriter(out, nullptr, &writer))) return 0;
  bool whole = false;
  // The null part must come within 10000 calls, so a package of 9999 parts can still count as
  // whole, while a longer one leaves whole false and is not compared.
  for (int parts = 0; parts < 10000; ++parts) {
    CComPtr<IUnknown> part;
    if (FAILED(reader->GetXpsPart(&part))) break;
    if (!part) {
      whole = true;
      break;
    }
    if (FAILED(Send(writer, part))) break;
  }
  // CloseSender stands on the left of && so that it runs even after an early stop.
  whole = SUCCEEDED(writer->CloseSender()) && whole;
  XpsPackageView before, after;
  std::string error;
  if (whole && ReadXpsPackageView(in, &before, &error)) {
    if (!ReadXpsPackageView(out, &after, &error)) {
      fprintf(stderr, "the copy cannot be read back: %s\n", error.c_str());
      abort();
    }
    std::string difference = CompareXpsPackageViews(before, after);
    if (!difference.empty()) {
      fprintf(stderr, "the copy differs: %s\n", difference.c_str());
      abort();
    }
  }
  unlink(out.c_str());
  return 0;
}
