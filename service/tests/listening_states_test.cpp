/*
 * Runs a ListeningStates object through scripted event sequences and checks, after each event,
 * both the state word it reports and what it asks of the capture. Each scenario is a table of
 * steps; apply() turns a step's event into the matching member call, and the parameterized test
 * compares the outcome with the step's expectations. Steps within a scenario share one object, so
 * their order matters, while scenarios share nothing. No audio device is involved: the outcome of
 * an open or close is itself fed in as an event.
 */
#include "listening_states.h"

#include <gtest/gtest.h>

#include <cctype>

#include <string>
#include <vector>

namespace {

using namespace ravo::service;

enum class Event { resume, stop, startTest, endTest, opened, openFailed, deviceLost, deviceBack, closed };

struct Step {
  Event event;
  const char* state;  // the word reported afterwards
  char capture;       // 'o' open, 'c' close, '-' nothing
};

struct Scenario {
  const char* name;
  std::vector<Step> steps;
};

// Gives every event the same result type, so the test loop needs no special cases. Events whose
// member call yields no request return an empty one, which the tables expect as '-'. closed does
// return a request, because a resume made while stopping is held back until then: stop gives 'c',
// resume gives '-', closed gives 'o'.
CaptureRequest apply(ListeningStates& states, Event event) {
  switch (event) {
    case Event::resume: return states.resume();
    case Event::stop: return states.stop();
    case Event::startTest: return states.startTest();
    case Event::endTest: return states.endTest();
    case Event::opened: states.opened(); return {};
    case Event::openFailed: states.openFailed(); return {};
    case Event::deviceLost: states.deviceLost(); return {};
    case Event::deviceBack: states.deviceBack(); return {};
    case Event::closed: return states.closed();
  }
  return {};
}

class ListeningScenarios : public testing::TestWithParam<Scenario> {};

TEST_P(ListeningScenarios, EachStepReportsTheStateAndAsksTheCaptureForWhatItNeeds) {
  ListeningStates states;
  EXPECT_STREQ(listeningStateWord(states.state()), "off");
  int index = 0;
  for (const Step& step : GetParam().steps) {
    // The state must be read after this call, since the event changes it.
    const CaptureRequest request = apply(states, step.event);
    EXPECT_STREQ(listeningStateWord(states.state()), step.state) << "step " << index;
    // Both flags are checked on every step, so 'o' also demands that no close is requested, and
    // '-' demands that neither is.
    EXPECT_EQ(request.open, step.capture == 'o') << "step " << index;
    EXPECT_EQ(request.close, step.capture == 'c') << "step " << index;
    ++index;
  }
}

using E = Event;
// A new row must start from "off" and list every event needed to reach the state it is about.
INSTANTIATE_TEST_SUITE_P(
    Cases, ListeningScenarios,
    testing::Values(
        Scenario{"startListenStop",
                 {{E::resume, "starting", 'o'}, {E::opened, "listening", '-'}, {E::stop, "stopping", 'c'},
                  {E::closed, "off", '-'}}},
        Scenario{"asking twice opens once",
                 {{E::resume, "starting", 'o'}, {E::resume, "starting", '-'}, {E::opened, "listening", '-'},
                  {E::resume, "listening", '-'}}},
        Scenario{"a microphone that cannot open",
                 {{E::resume, "starting", 'o'}, {E::openFailed, "off", '-'}, {E::resume, "starting", 'o'}}},
        Scenario{"the device vanishes and returns",
                 {{E::resume, "starting", 'o'}, {E::opened, "listening", '-'}, {E::deviceLost, "reconnecting", '-'},
                  {E::resume, "reconnecting", '-'}, {E::deviceBack, "listening", '-'}}},
        Scenario{"stop cancels recovery",
                 {{E::resume, "starting", 'o'}, {E::opened, "listening", '-'}, {E::deviceLost, "reconnecting", '-'},
                  {E::stop, "stopping", 'c'}, {E::deviceBack, "stopping", '-'}, {E::closed, "off", '-'}}},
        Scenario{"start listening while stopping resumes after the close",
                 {{E::resume, "starting", 'o'}, {E::opened, "listening", '-'}, {E::stop, "stopping", 'c'},
                  {E::resume, "stopping", '-'}, {E::closed, "starting", 'o'}, {E::opened, "listening", '-'}}},
        Scenario{"stop after a late start listening wins",
                 {{E::resume, "starting", 'o'}, {E::stop, "stopping", 'c'}, {E::resume, "stopping", '-'},
                  {E::stop, "stopping", '-'}, {E::closed, "off", '-'}}},
        Scenario{"a level test from off opens and closes the microphone",
                 {{E::startTest, "testing", 'o'}, {E::opened, "testing", '-'}, {E::endTest, "stopping", 'c'},
                  {E::closed, "off", '-'}}},
        Scenario{"a level test while listening returns to listening",
                 {{E::resume, "starting", 'o'}, {E::opened, "listening", '-'}, {E::startTest, "testing", '-'},
                  {E::endTest, "listening", '-'}}},
        Scenario{"the device vanishes during a test",
                 {{E::startTest, "testing", 'o'}, {E::deviceLost, "reconnecting", '-'}, {E::endTest, "reconnecting", '-'},
                  {E::stop, "stopping", 'c'}, {E::closed, "off", '-'}}},
        Scenario{"reports that do not fit the state change nothing",
                 {{E::opened, "off", '-'}, {E::deviceLost, "off", '-'}, {E::deviceBack, "off", '-'},
                  {E::closed, "off", '-'}, {E::stop, "off", '-'}, {E::endTest, "off", '-'}}}),
    [](const testing::TestParamInfo<Scenario>& param) {
      // GoogleTest accepts only letters, digits and underscores in these names and needs them
      // unique, so "stop cancels recovery" becomes "stopcancelsrecovery". Two scenarios differing
      // only in spaces or punctuation would collide.
      std::string name;
      for (const char c : std::string(param.param.name)) {
        // The cast matters because isalnum is undefined for negative char values other than EOF.
        if (std::isalnum(static_cast<unsigned char>(c))) name += c;
      }
      return name;
    });

}  // namespace
