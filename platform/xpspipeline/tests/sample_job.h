// A small job that exercises every package rule, and the helpers the tests share.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "com/com.h"
#include "win32/strings.h"
#include "xpspipeline/pipeline.h"
#include "xpspipeline/xpsbuilder.h"

// The markup of the first page spells this name out again, so both must change together.
inline const char kFontName[] = "/Resources/0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9.odttf";

// The cast keeps the low 8 bits, so i = 37 gives 259, stored as 3. As 7 is odd, the first 256
// bytes take every value once, zero included, and the last 44 repeat the start.
inline std::string FontBytes() {
  std::string b;
  for (int i = 0; i < 300; ++i) b.push_back(static_cast<char>(i * 7));
  return b;
}

// Two documents, tickets at every level on some parts, a page in pieces,
// an obfuscated font, an image, a thumbnail and core properties.
inline XpsBuildJob SampleJob() {
  XpsBuildJob job;
  job.jobTicket = XpsTicket("");
  job.resources.push_back({kFontName, "application/vnd.ms-package.obfuscated-opentype", FontBytes(), true, ""});
  // The length 15 covers the whole literal: one byte for the escape, which ends at the P, and 14
  // characters after it.
  job.resources.push_back({"/Resources/image.png", "image/png", std::string("\x89PNG fake image", 15), false, ""});
  job.extras.push_back({"/Metadata/thumbnail.png", "image/png", "thumb", false,
                        "http://schemas.openxmlformats.org/package/2006/relationships/metadata/thumbnail"});
  job.extras.push_back({"/docProps/core.xml", "application/vnd.openxmlformats-package.core-properties+xml",
                        "<coreProperties/>", false,
                        "http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties"});
  XpsBuildDocument d1;
  d1.ticket = XpsTicket("");
  XpsBuildPage p1;
  p1.markup = XpsPageMarkup(816, 1056, "<Glyphs FontUri=\"/Resources/0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9.odttf\" "
                                       "OriginX=\"10\" OriginY=\"20\" FontRenderingEmSize=\"12\" UnicodeString=\"Hi\"/>");
  p1.resources = {kFontName};
  p1.ticket = XpsTicket("");
  XpsBuildPage p2;
  p2.markup = XpsPageMarkup(816, 1056, "<Path Data=\"M 0,0 L 100,100\" Stroke=\"#FF000000\"/>"
                                       "<Path Data=\"M 0,0 L 10,0 L 10,10 Z\"><Path.Fill><ImageBrush "
                                       "ImageSource=\"/Resources/image.png\" Viewbox=\"0,0,1,1\" "
                                       "ViewboxUnits=\"Absolute\" Viewport=\"0,0,10,10\" ViewportUnits=\"Absolute\"/>"
                                       "</Path.Fill></Path>");
  p2.resources = {"/Resources/image.png"};
  // Splits this page into pieces inside the package, which gives Parts something to join.
  p2.pieces = 3;
  d1.pages = {p1, p2};
  XpsBuildDocument d2;
  XpsBuildPage p3;
  // An empty page without ticket or resources, in a document without a ticket. Tests count on 3
  // pages and 2 documents in all.
  p3.markup = XpsPageMarkup(500, 700, "");
  d2.pages = {p3};
  job.documents = {d1, d2};
  return job;
}

// Part name (upper case, pieces joined) -> bytes, without the content types.
inline std::map<std::string, std::string> Parts(const std::string& path) {
  std::vector<std::pair<std::string, std::string>> entries;
  std::string error;
  EXPECT_TRUE(ReadZipEntries(path, &entries, &error)) << error;
  std::map<std::string, std::string> parts;
  for (auto& [name, bytes] : entries) {
    std::string key = name;
    // The cast to unsigned char is needed because toupper is undefined for negative values other
    // than EOF.
    for (auto& c : key) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (key == "[CONTENT_TYPES].XML") continue;
    // For example "Documents/1/Pages/2.fpage/[0].piece" gets the key "DOCUMENTS/1/PAGES/2.FPAGE".
    size_t piece = key.rfind("/[");
    if (piece != std::string::npos && key.find(".PIECE", piece) != std::string::npos) key.resize(piece);
    // Appends in the order of the entries, so the pieces of a part must be listed in sequence to
    // give its bytes back.
    parts[key] += bytes;
  }
  return parts;
}

inline std::string Utf8(const std::u16string& s) { return QvUtf16ToUtf8(s); }
