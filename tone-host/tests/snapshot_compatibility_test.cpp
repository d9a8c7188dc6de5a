/*
 * Runs one table of cases through the two snapshot checks, for the tone host and for the song
 * engine. Each row starts from a snapshot and a plug-in that agree, changes one or both, and names
 * the text expected from each check. Rows where the two texts differ in kind show where the checks
 * part: in the order of their rules and in what they demand of the version and the parameter list.
 * The remaining tests follow an accepted snapshot further, to the state dictionary that the check
 * returns.
 */
#include "snapshot/snapshot_compatibility.h"

#include "snapshot/full_state.h"

#include "snapshot_samples.h"

#include <gtest/gtest.h>
#include <plist/plist.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace ravo {
namespace {

constexpr std::string_view kAccepted = "accepted";

// The plug-in as the readers describe it, and a snapshot that was just captured from it.
LoadedPlugIn amp() { return LoadedPlugIn{kSupportedComponentVersion, std::vector<std::uint64_t>{0, 7, 4294967296ULL}}; }

// The parameter keys are the decimal forms of the addresses in amp(), and the versions are equal,
// so a change to one function needs the same change in the other. Address 4294967296 is 2^32: cut
// to 32 bits it would become 0 and collide with the first key.
ToneSnapshot capturedFromAmp() {
    ToneSnapshot snapshot;
    snapshot.schema = 1;
    snapshot.component = "aumf:NKDX:NDSP";
    snapshot.version = kSupportedComponentVersion;
    snapshot.state = testing::dictionaryStateBytes();
    snapshot.parameters = {{"0", 0.5F}, {"7", 1.0F}, {"4294967296", -12.0F}};
    return snapshot;
}

// Keeps the text alone, so acceptance and refusal can be compared with one expected string per
// check.
std::string verdict(const Outcome<PropertyList>& outcome) {
    return outcome.ok() ? std::string(kAccepted) : outcome.error();
}

struct Case {
    const char* name;
    // Both sides arrive by reference, so a row can break the snapshot, the plug-in or the match
    // between them.
    std::function<void(ToneSnapshot&, LoadedPlugIn&)> change;
    std::string_view toneHost;    // expected text, or kAccepted
    std::string_view songEngine;  // expected text, or kAccepted
};

// Built on the first call and shared by both table tests. The rows are const and edit just the
// objects passed to them, so no row affects another.
const std::vector<Case>& cases() {
    static const std::vector<Case> all = {
        {"snapshot just captured", [](ToneSnapshot&, LoadedPlugIn&) {}, kAccepted, kAccepted},
        // Rule 1: schema.
        {"schema 2", [](ToneSnapshot& s, LoadedPlugIn&) { s.schema = 2; }, kSavedStateMismatch, kToneSnapshotIncompatible},
        {"schema -1", [](ToneSnapshot& s, LoadedPlugIn&) { s.schema = -1; }, kSavedStateMismatch, kToneSnapshotIncompatible},
        // Rule 2: component, case-sensitive.
        {"component in lower case", [](ToneSnapshot& s, LoadedPlugIn&) { s.component = "aumf:nkdx:ndsp"; },
         kSavedStateMismatch, kToneSnapshotIncompatible},
        {"component of another plug-in", [](ToneSnapshot& s, LoadedPlugIn&) { s.component = "aumf:NKDY:NDSP"; },
         kSavedStateMismatch, kToneSnapshotIncompatible},
        // Rule 3: version.
        {"snapshot version 65,793", [](ToneSnapshot& s, LoadedPlugIn&) { s.version = 65793; }, kSavedStateMismatch,
         kToneSnapshotIncompatible},
        {"plug-in version 65,793", [](ToneSnapshot&, LoadedPlugIn& p) { p.componentVersion = 65793; },
         kSavedStateMismatch, kToneSnapshotIncompatible},
        {"both versions 65,793", [](ToneSnapshot& s, LoadedPlugIn& p) { s.version = p.componentVersion = 65793; },
         kAccepted, kToneSnapshotIncompatible},
        // Rule 4: the parameter keys.
        {"one parameter fewer", [](ToneSnapshot& s, LoadedPlugIn&) { s.parameters.erase("7"); },
         kSavedStateMismatch, kToneSnapshotIncompatible},
        {"one parameter more", [](ToneSnapshot& s, LoadedPlugIn&) { s.parameters["8"] = 0.0F; }, kSavedStateMismatch,
         kToneSnapshotIncompatible},
        {"address 7 written as 007",
         [](ToneSnapshot& s, LoadedPlugIn&) {
             // The number of keys stays three and 007 has the same numeric value as 7, so only a
             // comparison of the key text finds the difference.
             s.parameters.erase("7");
             s.parameters["007"] = 1.0F;
         },
         kSavedStateMismatch, kToneSnapshotIncompatible},
        {"plug-in with one parameter more", [](ToneSnapshot&, LoadedPlugIn& p) { p.parameterAddresses->push_back(8); },
         kSavedStateMismatch, kToneSnapshotIncompatible},
        // Rule 5: the state.
        {"state with an array at the root", [](ToneSnapshot& s, LoadedPlugIn&) { s.state = testing::arrayStateBytes(); },
         kSavedStateMismatch, kToneSnapshotIncompatible},
        {"state that is not a property list", [](ToneSnapshot& s, LoadedPlugIn&) { s.state = {1, 2, 3}; },
         kNotAPropertyList, kNotAPropertyList},
        {"empty state", [](ToneSnapshot& s, LoadedPlugIn&) { s.state.clear(); }, kNotAPropertyList, kNotAPropertyList},
        // A plug-in that publishes no parameter list.
        {"no parameter list, empty parameters",
         [](ToneSnapshot& s, LoadedPlugIn& p) {
             // reset() leaves no list at all, unlike an empty list. The tone host accepts this
             // when nothing was saved; the song engine refuses a missing list even then.
             p.parameterAddresses.reset();
             s.parameters.clear();
         },
         kAccepted, kToneSnapshotIncompatible},
        {"no parameter list, saved parameters", [](ToneSnapshot&, LoadedPlugIn& p) { p.parameterAddresses.reset(); },
         kSavedStateMismatch, kToneSnapshotIncompatible},
        {"empty parameter list, empty parameters",
         [](ToneSnapshot& s, LoadedPlugIn& p) {
             // The list exists but is empty, which matches an empty parameter map, so the song
             // engine accepts it as well.
             p.parameterAddresses->clear();
             s.parameters.clear();
         },
         kAccepted, kAccepted},
        // The order of the rules: the tone host checks the keys (4) before the state (5), the
        // song engine the state first.
        {"parameters and state both wrong",
         [](ToneSnapshot& s, LoadedPlugIn&) {
             // Two rules are broken at once and a check reports the first one it meets, so the
             // expected text reveals which rule ran earlier.
             s.parameters.erase("7");
             s.state = {1, 2, 3};
         },
         kSavedStateMismatch, kNotAPropertyList},
        {"no parameter list and a state that is not a property list",
         [](ToneSnapshot& s, LoadedPlugIn& p) {
             // The three saved parameters remain, which breaks rule 4 for the tone host. The song
             // engine must read the state before it asks for the list, hence its different text.
             p.parameterAddresses.reset();
             s.state = {1, 2, 3};
         },
         kSavedStateMismatch, kNotAPropertyList},
        {"version and state both wrong",
         [](ToneSnapshot& s, LoadedPlugIn&) {
             // The version comes before the state in both orders, so neither check may report the
             // unreadable state here.
             s.version = 65793;
             s.state = {1, 2, 3};
         },
         kSavedStateMismatch, kToneSnapshotIncompatible},
        {"schema and state both wrong",
         [](ToneSnapshot& s, LoadedPlugIn&) {
             s.schema = 2;
             s.state = {1, 2, 3};
         },
         kSavedStateMismatch, kToneSnapshotIncompatible},
    };
    return all;
}

TEST(SnapshotCompatibility, ToneHostAppliesRulesOneToFiveInOrder) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        // A fresh pair for each row, since change() edits them in place and must run before the
        // check.
        ToneSnapshot snapshot = capturedFromAmp();
        LoadedPlugIn plugIn = amp();
        c.change(snapshot, plugIn);
        EXPECT_EQ(verdict(checkSnapshotForToneHost(snapshot, plugIn)), c.toneHost);
    }
}

// Besides the order, the row with both versions at 65,793 sets this check apart: equality is
// enough for the tone host, while the song engine also wants the supported version.
TEST(SnapshotCompatibility, SongEngineAppliesRulesOneTwoThreeFiveFour) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        ToneSnapshot snapshot = capturedFromAmp();
        LoadedPlugIn plugIn = amp();
        c.change(snapshot, plugIn);
        EXPECT_EQ(verdict(checkSnapshotForSongEngine(snapshot, plugIn)), c.songEngine);
    }
}

TEST(SnapshotCompatibility, AcceptanceHandsOverTheStateDictionary) {
    for (auto check : {&checkSnapshotForToneHost, &checkSnapshotForSongEngine}) {
        // Both arguments are temporaries that end with this statement, so the returned state must
        // not depend on them.
        auto state = check(capturedFromAmp(), amp());
        ASSERT_TRUE(state.ok()) << state.error();
        // A borrowed pointer: `state` owns the tree, and the nodes and text fetched below live as
        // long as it does.
        plist_t dictionary = state.value().get();
        ASSERT_EQ(plist_get_node_type(dictionary), PLIST_DICT);
        // The four entries written by dictionaryStateBytes().
        EXPECT_EQ(plist_dict_get_size(dictionary), 4U);
        plist_t name = plist_dict_get_item(dictionary, "name");
        ASSERT_NE(name, nullptr);
        std::uint64_t length = 0;
        EXPECT_EQ(std::string(plist_get_string_ptr(name, &length)), "Clean");
    }
}

// The path both readers take to the plug-in: checks, then the state as a dictionary.
TEST(SnapshotCompatibility, AStateHoldingDatesAndUidsReachesThePlugInWhole) {
    using platform::plist::Array;
    using platform::plist::Date;
    using platform::plist::Dictionary;
    using platform::plist::Uid;
    using platform::plist::Value;
    // Dates are seconds from 2001 plus microseconds: 736672089 and 123457 give 6 May 2024,
    // 07:08:09.123457, and -31536000 is 365 days before 2001, so 2 January 2000. The second date
    // and UID sit in a dictionary inside an array, to cover nested values.
    const Dictionary state{
        {"saved", Date{736672089, 123457}},
        {"archive", Uid{1}},
        {"history", Array{Value(Dictionary{{"when", Date{-31536000, 0}}, {"object", Uid{9}}})}},
    };
    auto bytes = fullStateToBytes(state);
    ASSERT_TRUE(bytes.ok()) << bytes.error();
    ToneSnapshot snapshot = capturedFromAmp();
    // Only the state is replaced; the other fields still match amp(), so rules 1 to 4 pass.
    snapshot.state = bytes.value();
    for (auto check : {&checkSnapshotForToneHost, &checkSnapshotForSongEngine}) {
        auto checked = check(snapshot, amp());
        ASSERT_TRUE(checked.ok()) << checked.error();
        // Converts the tree the check returned, not the saved bytes, so a value lost in the
        // check's own parsing would show here.
        auto handedOver = fullStateFromPropertyList(checked.value());
        ASSERT_TRUE(handedOver.ok()) << handedOver.error();
        EXPECT_EQ(handedOver.value(), state);
    }
}

}  // namespace
}  // namespace ravo
