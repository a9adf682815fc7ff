// A shift on one fixture (--continuous): run after run on one port, each for the
// next phone put on the fixture, until a stop signal ends it at its next step (or
// the station whose child this is has gone, after the run in progress).
//
// Between two runs the port is watched: a phone that answers the mode query, or
// bytes that arrive unasked (a phone powering on), start the next run. A phone the
// last run did not switch off must first fall silent (be taken away or switched
// off), so that no phone is adjusted twice in a row by mistake. A phone that waits
// switched off for the ignition line cannot be seen this way: the fixture must
// power it.
#pragma once

#include <optional>

namespace krx::app {

// Runs the shift on the main panel's port, at most max_runs runs when given; the
// exit status (0: ended by a stop or after its runs).
int run_shift(std::optional<int> max_runs);

}  // namespace krx::app
