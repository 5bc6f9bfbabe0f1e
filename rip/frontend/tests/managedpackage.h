// Package descriptions for the skeleton builder and the managed-package
// device: a small description turned into the host's XPSRIPPackage records,
// which the object owns.
#pragma once

#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "xpsrip.h"

struct TestPackage {
  struct Page {
    bool ticket = false;
    std::vector<std::pair<std::string, std::string>> resources;  // URI, content type
  };
  struct Document {
    bool ticket = false;
    std::vector<Page> pages;
  };
  bool jobTicket = false;
  std::vector<Document> documents;

  // The records of the description (valid while this object lives and is
  // not changed).
  XPSRIPPackage* records() {
    docs_.assign(documents.size(), XPSRIPDocument{});
    pages_.clear();
    lists_.clear();
    items_.clear();
    for (size_t d = 0; d < documents.size(); ++d) {
      pages_.emplace_back(documents[d].pages.size());
      for (size_t p = 0; p < documents[d].pages.size(); ++p) {
        const Page& page = documents[d].pages[p];
        items_.emplace_back();
        for (const auto& [uri, type] : page.resources) items_.back().push_back({uri.c_str(), type.c_str()});
        lists_.push_back({static_cast<int32_t>(page.resources.size()), items_.back().data()});
        pages_.back()[p] = {page.ticket ? 1 : 0, &lists_.back()};
      }
      docs_[d] = {documents[d].ticket ? 1 : 0, static_cast<uint32_t>(documents[d].pages.size()), pages_.back().data()};
    }
    package_ = {jobTicket ? 1 : 0, static_cast<uint32_t>(documents.size()), docs_.data()};
    return &package_;
  }

 private:
  XPSRIPPackage package_{};
  std::vector<XPSRIPDocument> docs_;
  std::deque<std::vector<XPSRIPPage>> pages_;
  std::deque<XPSRIPResourceList> lists_;
  std::deque<std::vector<XPSRIPResource>> items_;
};
