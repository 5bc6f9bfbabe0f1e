// Page markup rewritten without the XML parser: a strict scanner of the
// plain form producers write, which gives a rewriting handler its elements
// as UTF-8 views and lets it write what a CXDSaxWriter handler would write
// from the parser's events, byte for byte, without turning the markup into
// UTF-16 and back.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "framework/saxwriter.h"

// An attribute of a start tag as the markup has it: its name and the text
// between its quotes, entities not replaced.
struct XDMarkupAttribute {
  std::string_view name;
  std::string_view raw;
};

class CXDMarkupCopier {
 public:
  virtual ~CXDMarkupCopier() = default;

  // Scans the markup and writes the handler's result into *out (emptied
  // first). S_OK when it was written; S_FALSE when the markup is not of the
  // plain form the scanner takes (out then holds nothing of use), so that
  // the parser takes the page and reports what is wrong with it, if
  // anything; a failure of an event as it is. The plain form: UTF-8 (an
  // optional byte-order mark, an optional declaration of version 1.0 and
  // encoding UTF-8), one root element, elements with ASCII names and
  // attributes whose values hold no control characters and no entities but
  // the five predefined ones, and text without entities, "]]>" or control
  // characters other than blanks. Comments, processing instructions,
  // character references, CDATA sections and document types are left to
  // the parser, and so is anything the parser would refuse.
  HRESULT Copy(std::string_view markup, std::string* out);

 protected:
  // The events, in document order, as a SAX handler that drops text gets
  // them; each writes through the Append functions.
  virtual HRESULT StartDocument() { return S_OK; }
  virtual HRESULT StartElement(std::string_view name, const std::vector<XDMarkupAttribute>& attributes) = 0;
  virtual HRESULT EndElement(std::string_view name) = 0;

  void Append(std::string_view text) { m_out->append(text); }
  // The decoration markup a handler writes, converted as the SAX writer
  // converts its buffer.
  void AppendUtf16(const char16_t* text, size_t length);
  // Each attribute as CXDSaxWriter::AppendAttributes writes it from the
  // parser's value: ` name="value"` with the value escaped.
  void AppendAttributes(const std::vector<XDMarkupAttribute>& attributes);
  // As CXDSaxWriter::AppendEndTag.
  void AppendEndTag(std::string_view name, bool selfClosing, bool startTagOpen);
  // The attribute's value as the parser gives it, read as XDReadMarkupNumber does.
  static double ReadNumber(const XDMarkupAttribute& attribute);

 private:
  std::string* m_out = nullptr;
  std::vector<XDMarkupAttribute> m_attributes;
  std::string_view m_span;  // the current start tag's attributes as they are written, or empty
  std::vector<std::string_view> m_open;
};

// Buffers a filter keeps for its pages' markup from one page to the next.
struct XDMarkupBuffers {
  std::string in, out;
};

// Rewrites a page through the copier: the page's markup is read whole (a
// page of more than 16 MiB is not), copied, and written to the page's write
// stream, which is closed, and the page is marked with XDMarkSpoolPart.
// S_FALSE when the page was not taken (its markup cannot be read, is too
// large, or is not of the plain form): nothing was written, and the page is
// the parser's (RewriteFixedPage).
HRESULT XDCopyFixedPage(IFixedPage* page, CXDMarkupCopier& copier, XDMarkupBuffers* buffers);
