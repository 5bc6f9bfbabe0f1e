// The printer model: light through the inks, R = (1 - cyan·c^g)(1 - black·k^g)
// and alike for G and B, in linear sRGB adapted to D50. The tables to PCS
// sample it; the tables from PCS invert it after a black generation.
#include "iccmake.h"

#include <lcms2.h>

#include <algorithm>
#include <cmath>

namespace qvicc {
namespace {

// Nodes per axis: the four-ink forward table holds 9^4 = 6561 entries and the three-channel
// reverse table 17^3 = 4913, so a finer grid grows the profile quickly.
constexpr int kForwardGrid = 9;
constexpr int kReverseGrid = 17;

double clamp01(double v) { return v < 0 ? 0 : v > 1 ? 1 : v; }

// The rows sum to the D50 white (0.9642, 1, 0.8251), so bare paper, rgb 1, 1, 1, comes out as Lab
// 100, 0, 0.
void linearToLab(const double rgb[3], cmsCIELab* lab) {
  cmsCIEXYZ xyz;
  xyz.X = 0.4360747 * rgb[0] + 0.3850649 * rgb[1] + 0.1430804 * rgb[2];
  xyz.Y = 0.2225045 * rgb[0] + 0.7168786 * rgb[1] + 0.0606169 * rgb[2];
  xyz.Z = 0.0139322 * rgb[0] + 0.0971045 * rgb[1] + 0.7141733 * rgb[2];
  cmsXYZ2Lab(cmsD50_XYZ(), lab, &xyz);
}

void labToLinear(const cmsCIELab& lab, double rgb[3]) {
  cmsCIEXYZ xyz;
  cmsLab2XYZ(cmsD50_XYZ(), &xyz, &lab);
  rgb[0] = 3.1338561 * xyz.X - 1.6168667 * xyz.Y - 0.4906146 * xyz.Z;
  rgb[1] = -0.9787684 * xyz.X + 1.9161415 * xyz.Y + 0.0334540 * xyz.Z;
  rgb[2] = 0.0719453 * xyz.X - 0.2289914 * xyz.Y + 1.4052427 * xyz.Z;
  // Many Lab grid nodes lie outside the sRGB gamut; clamping puts them on its edge, so
  // reverseSampler never sees light below 0 or above 1.
  for (int i = 0; i < 3; ++i) rgb[i] = clamp01(rgb[i]);
}

// Cargo of reverseSampler. It borrows the model, which must live until the sampling is done.
struct Reverse {
  const CmykModel* model;
  double gcr;
  double boost;
};

int forwardSampler(const cmsUInt16Number in[], cmsUInt16Number out[], void* cargo) {
  const auto* m = static_cast<const CmykModel*>(cargo);
  double ink[4];
  for (int i = 0; i < 4; ++i) ink[i] = std::pow(in[i] / 65535.0, m->gamma);
  double black = 1 - m->black * ink[3];
  double rgb[3] = {(1 - m->cyan * ink[0]) * black, (1 - m->magenta * ink[1]) * black,
                   (1 - m->yellow * ink[2]) * black};
  cmsCIELab lab;
  linearToLab(rgb, &lab);
  // The version 2 Lab encoding has to match the 2.1 profile version that cmykOutputProfile sets;
  // reverseSampler decodes its input the same way.
  cmsFloat2LabEncodedV2(out, &lab);
  return TRUE;
}

int reverseSampler(const cmsUInt16Number in[], cmsUInt16Number out[], void* cargo) {
  const auto* r = static_cast<const Reverse*>(cargo);
  const CmykModel& m = *r->model;
  cmsCIELab lab;
  cmsLabEncoded2FloatV2(&lab, in);
  lab.a *= r->boost;
  lab.b *= r->boost;
  double rgb[3];
  labToLinear(lab, rgb);
  double top = std::max(rgb[0], std::max(rgb[1], rgb[2]));
  // Black takes its share of the darkness the three inks would share.
  double blackCover = clamp01((1 - top) * r->gcr / m.black);
  // Black dims all three channels by this factor, so the inks only need to supply rgb / light.
  // With gcr up to 1, light is not below top, and no ink goes negative. For grey 0.5 with gcr 0.8
  // and strengths 0.9: blackCover 0.444, light 0.6, each ink (1 - 0.5 / 0.6) / 0.9 = 0.185.
  double light = 1 - m.black * blackCover;
  double cover[4] = {0, 0, 0, blackCover};
  const double strength[3] = {m.cyan, m.magenta, m.yellow};
  for (int i = 0; i < 3; ++i) cover[i] = clamp01((1 - rgb[i] / light) / strength[i]);
  // Undoes the power curve of forwardSampler: at gamma 1.2 a cover of 0.185 becomes an ink value
  // of about 0.245.
  for (int i = 0; i < 4; ++i) out[i] = static_cast<cmsUInt16Number>(std::lround(std::pow(cover[i], 1 / m.gamma) * 65535));
  return TRUE;
}

// Sampling finishes inside this call, so cargo may be a local of the caller. The pipeline owns the
// stage once inserted; the caller frees the pipeline.
cmsPipeline* table(int inputs, int outputs, int grid, cmsSAMPLER16 sampler, void* cargo) {
  cmsPipeline* p = cmsPipelineAlloc(nullptr, static_cast<cmsUInt32Number>(inputs), static_cast<cmsUInt32Number>(outputs));
  cmsStage* clut = cmsStageAllocCLut16bit(nullptr, static_cast<cmsUInt32Number>(grid), static_cast<cmsUInt32Number>(inputs),
                                          static_cast<cmsUInt32Number>(outputs), nullptr);
  cmsStageSampleCLut16bit(clut, sampler, cargo, 0);
  cmsPipelineInsertStage(p, cmsAT_END, clut);
  return p;
}

// Asks for the size first, then fills the buffer. It closes the handle in every case, so callers
// must not use it afterwards; an empty result means failure.
std::vector<uint8_t> save(cmsHPROFILE h) {
  cmsUInt32Number size = 0;
  std::vector<uint8_t> bytes;
  if (cmsSaveProfileToMem(h, nullptr, &size) && size > 0) {
    bytes.resize(size);
    if (!cmsSaveProfileToMem(h, bytes.data(), &size)) bytes.clear();
  }
  cmsCloseProfile(h);
  return bytes;
}

void describe(cmsHPROFILE h, const std::string& text) {
  cmsMLU* mlu = cmsMLUalloc(nullptr, 1);
  cmsMLUsetASCII(mlu, "en", "US", text.c_str());
  cmsWriteTag(h, cmsSigProfileDescriptionTag, mlu);
  cmsMLUsetASCII(mlu, "en", "US", "No copyright, use freely");
  cmsWriteTag(h, cmsSigCopyrightTag, mlu);
  cmsMLUfree(mlu);
}

}  // namespace

std::vector<uint8_t> srgbProfile() {
  cmsHPROFILE h = cmsCreate_sRGBProfile();
  describe(h, "sRGB IEC61966-2.1");
  return save(h);
}

std::vector<uint8_t> namedColourProfile() {
  cmsHPROFILE h = cmsCreateProfilePlaceholder(nullptr);
  cmsSetProfileVersion(h, 2.1);
  cmsSetDeviceClass(h, cmsSigNamedColorClass);
  cmsSetColorSpace(h, cmsSigCmykData);
  cmsSetPCS(h, cmsSigLabData);
  // The 2 is only the room reserved, while 4 is the number of colorants per colour.
  cmsNAMEDCOLORLIST* list = cmsAllocNamedColorList(nullptr, 2, 4, "", "");
  cmsUInt16Number red[3] = {0x8000, 0xC000, 0xA000}, device[cmsMAXCHANNELS] = {0, 0xffff, 0xffff, 0};
  cmsAppendNamedColor(list, "Red", red, device);
  cmsWriteTag(h, cmsSigNamedColor2Tag, list);
  cmsFreeNamedColorList(list);
  return save(h);
}

std::vector<uint8_t> cmykOutputProfile(const CmykModel& model, const std::string& description) {
  cmsHPROFILE h = cmsCreateProfilePlaceholder(nullptr);
  cmsSetProfileVersion(h, 2.1);
  cmsSetDeviceClass(h, cmsSigOutputClass);
  cmsSetColorSpace(h, cmsSigCmykData);
  cmsSetPCS(h, cmsSigLabData);
  cmsSetHeaderRenderingIntent(h, INTENT_PERCEPTUAL);
  describe(h, description);
  cmsWriteTag(h, cmsSigMediaWhitePointTag, cmsD50_XYZ());
  CmykModel m = model;
  cmsPipeline* forward = table(4, 3, kForwardGrid, forwardSampler, &m);
  // What the inks print does not depend on the intent, so one table serves all three tags.
  for (cmsTagSignature tag : {cmsSigAToB0Tag, cmsSigAToB1Tag, cmsSigAToB2Tag}) cmsWriteTag(h, tag, forward);
  cmsPipelineFree(forward);
  // Both share the model and differ in black generation and in the factor on a and b, which raises
  // chroma but keeps the hue angle.
  Reverse perceptual{&m, model.perceptualGcr, 1.0}, saturation{&m, model.saturationGcr, model.saturationBoost};
  cmsPipeline* toDevice = table(3, 4, kReverseGrid, reverseSampler, &perceptual);
  cmsWriteTag(h, cmsSigBToA0Tag, toDevice);
  cmsWriteTag(h, cmsSigBToA1Tag, toDevice);
  cmsPipelineFree(toDevice);
  cmsPipeline* saturated = table(3, 4, kReverseGrid, reverseSampler, &saturation);
  cmsWriteTag(h, cmsSigBToA2Tag, saturated);
  cmsPipelineFree(saturated);
  return save(h);
}

const std::vector<KitProfile>& kitProfiles() {
  // Built once, on the first call; the returned reference stays valid afterwards.
  static const std::vector<KitProfile> profiles = [] {
    std::vector<KitProfile> list;
    list.push_back({"iccprofiles/sRGB_IEC61966-2-1_withBPC.icc", false, {}});
    const char* cmyk[] = {"iccprofiles/ECI_USWebCoatedSWOP.icc", "iccreg/ISOcoated.icc", "iccreg/WCS50.icm",
                          "iccreg/WCS51.icm", "iccreg/WCS52.icm", "iccreg/WCS53.icm"};
    // The steps keep the six models distinct: the last gets cyan 0.935, gamma 1.35 and
    // perceptualGcr 0.9. The saturation fields keep their defaults.
    for (int i = 0; i < 6; ++i) {
      CmykModel m;
      m.cyan = 0.86 + 0.015 * i;
      m.magenta = 0.9 - 0.01 * i;
      m.yellow = 0.84 + 0.01 * (i % 3);
      m.black = 0.88 + 0.01 * (i % 2);
      m.gamma = 1.1 + 0.05 * i;
      m.perceptualGcr = 0.6 + 0.06 * i;
      list.push_back({cmyk[i], true, m});
    }
    return list;
  }();
  return profiles;
}

std::vector<uint8_t> makeKitProfile(const KitProfile& profile) {
  if (!profile.cmyk) return srgbProfile();
  std::string name = profile.path;
  // "iccreg/WCS50.icm" ends up as "CMYK output WCS50". Without a slash, npos + 1 wraps to 0 and
  // the whole name is kept.
  name = name.substr(name.find('/') + 1);
  return cmykOutputProfile(profile.model, "CMYK output " + name.substr(0, name.find('.')));
}

}  // namespace qvicc
