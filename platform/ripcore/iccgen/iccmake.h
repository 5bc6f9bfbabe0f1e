// ICC profiles of our own, made with lcms2: the kit's sRGB profile and its
// CMYK output profiles, each from a small printer model. The build writes
// them into the embedded resource folder; tests make them the same way.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qvicc {

// A CMYK printer: each ink's strength and the tone curve of the inks, and the
// black generation and colourfulness of the tables from PCS to CMYK.
struct CmykModel {
  double cyan = 0.9, magenta = 0.88, yellow = 0.86, black = 0.9;  // share of light each ink takes at full
  double gamma = 1.2;                                              // ink coverage curve
  double perceptualGcr = 0.8;   // black generation of the perceptual and colorimetric tables
  double saturationGcr = 0.3;   // black generation of the saturation table
  double saturationBoost = 1.15;  // chroma scale of the saturation table
};

std::vector<uint8_t> srgbProfile();
// A named-colour profile (CMYK data, Lab connection space) of one colour,
// "Red", for the tests of named colours.
std::vector<uint8_t> namedColourProfile();
// A version-2 output profile (CMYK data, Lab connection space) with 16-bit
// tables for every intent; its black point lies above zero.
std::vector<uint8_t> cmykOutputProfile(const CmykModel& model, const std::string& description);

struct KitProfile {
  const char* path;  // in the resource folder
  bool cmyk;
  CmykModel model;
};
// The profiles of the kit's iccprofiles and iccreg folders, each CMYK one
// with a model of its own.
const std::vector<KitProfile>& kitProfiles();
std::vector<uint8_t> makeKitProfile(const KitProfile& profile);

}  // namespace qvicc
