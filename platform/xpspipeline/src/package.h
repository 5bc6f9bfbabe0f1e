// XPS packages read and written entry by entry.
#pragma once

#include <memory>
#include <string>

#include "parts.h"

namespace qv::xps {

// A package that is not a readable XPS package (or a part that cannot be
// written as one).
inline constexpr HRESULT kDamagedPackage = HRESULT_FROM_WIN32(1392);  // ERROR_FILE_CORRUPT

// Opens the package at a Linux path and gives its parts in job order: the
// package, the document sequence, each document followed by its pages, then
// the parts no filter knows; then a null part. *message explains a failure.
// A job ticket, when given, is the sequence's ticket in place of its own.
HRESULT OpenPackageProvider(const std::string& path, IXpsDocumentProvider** out, std::u16string* message,
                            const std::string& jobTicket = "");

// Writes the parts it is sent into a new package at a Linux path; the
// package is complete when CloseSender succeeded. `progress` (may be null)
// hears of every sequence, document and page written.
HRESULT CreatePackageWriter(const std::string& path, IPrintPipelineProgressReport* progress,
                            IXpsDocumentConsumer** out);
// The first failure of a writer made by CreatePackageWriter, with its text.
HRESULT PackageWriterError(IXpsDocumentConsumer* writer, std::u16string* message);
// The failure text of a provider made by OpenPackageProvider.
std::u16string PackageProviderMessage(IXpsDocumentProvider* provider);

// A new empty part of the kind riid names and the stream that fills it
// (IXpsDocumentConsumer::GetNewEmptyPart of every stage).
HRESULT NewEmptyPart(const WCHAR* uri, REFIID riid, void** part, IPrintWriteStream** stream);

}  // namespace qv::xps
