// Feeds arbitrary bytes to the tone snapshot decoder and both readers' checks. A decoded record
// must encode and decode again to the same record, bit for bit.

#include "snapshot/snapshot_compatibility.h"
#include "snapshot/tone_snapshot.h"

#include <bit>
#include <cstdint>
#include <cstdlib>
#include <span>

namespace {

bool sameBits(const ravo::ToneSnapshot& a, const ravo::ToneSnapshot& b) {
    if (a.schema != b.schema || a.component != b.component || a.version != b.version || a.state != b.state ||
        a.parameters.size() != b.parameters.size()) {
        return false;
    }
    for (auto i = a.parameters.begin(), j = b.parameters.begin(); i != a.parameters.end(); ++i, ++j) {
        if (i->first != j->first || std::bit_cast<std::uint32_t>(i->second) != std::bit_cast<std::uint32_t>(j->second)) {
            return false;
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto decoded = ravo::ToneSnapshot::decode(std::span<const std::uint8_t>(data, size));
    if (!decoded) return 0;
    const ravo::ToneSnapshot& snapshot = decoded.value();

    const ravo::LoadedPlugIn amp{ravo::kSupportedComponentVersion, std::vector<std::uint64_t>{0, 7, 4294967296ULL}};
    (void)ravo::checkSnapshotForToneHost(snapshot, amp);
    (void)ravo::checkSnapshotForSongEngine(snapshot, amp);
    (void)ravo::checkSnapshotForToneHost(snapshot, ravo::LoadedPlugIn{snapshot.version, std::nullopt});

    auto encoded = snapshot.encode();
    if (!encoded) return 0;  // text that cannot be written faithfully
    auto again = ravo::ToneSnapshot::decode(encoded.value());
    if (!again || !sameBits(snapshot, again.value())) std::abort();
    return 0;
}
