// The RIP's sample jobs, written as document producers write them: obfuscated
// fonts, brushes of every kind, images in three formats, opacity and masks,
// visual brushes, resource dictionaries, pages of several sizes and a long job.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "xpspipeline/xpsbuilder.h"

struct ProducerAssets {
  std::string font;  // a TrueType font's plain bytes
  std::string png;   // a PNG of 96 × 64 pixels
};

// The jobs by file name; false with a message when an image cannot be made.
bool ProducerJobs(const ProducerAssets& assets, std::vector<std::pair<std::string, XpsBuildJob>>* jobs,
                  std::string* error);
