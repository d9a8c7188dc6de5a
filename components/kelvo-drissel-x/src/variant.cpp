#include "variant.h"

namespace kelvo {

Variant Variant::of(VariantId id) {
  Variant v;
  switch (id) {
    case VariantId::standard:
      break;
    case VariantId::nextVersion:
      v.version = kStandardVersion + 1;
      break;
    case VariantId::withoutSpringReverbMix:
      v.omitted = {"Spring Reverb Mix"};
      break;
    case VariantId::withoutAmpType:
      v.omitted = {"Amp Type"};
      break;
    case VariantId::stateIgnoresTwo:
      v.stateIgnores = {"Headroom Hero Middle", "Millipede Delay Time"};
      break;
    case VariantId::gainWritesIgnored:
      v.writesIgnored = {"Headroom Hero Gain"};
      break;
    case VariantId::sevenStuck:
      // Chosen so that published order and address order disagree ("Velvet Clean Volume" has a
      // lower address than the Headroom Hero controls but is published after them).
      v.stateIgnores = {"Gate Threshold",      "Headroom Hero Gain", "Headroom Hero Bass", "Headroom Hero Treble",
                        "Velvet Clean Volume", "Spring Reverb Mix",  "Output Gain"};
      v.writesIgnored = v.stateIgnores;
      break;
    case VariantId::silent:
      v.silent = true;
      break;
    case VariantId::withoutFullState:
      v.hasFullState = false;
      break;
    case VariantId::withoutParameterTree:
      v.hasParameterTree = false;
      break;
  }
  return v;
}

}  // namespace kelvo
