// How far apart two texts are, line by line, with a bound on the work: the
// length of their shortest edit script (lines deleted plus lines inserted),
// found by Myers' greedy search over line ids after the common head and tail
// are set aside. Lines are compared whole, their line feed included, as git
// compares them. Used to decide whether a diff is worth making: xdiff on two
// large texts that share little takes time growing faster than their size.
#ifndef ZV_SERVER_LINEDISTANCE_H
#define ZV_SERVER_LINEDISTANCE_H

#include <cstddef>
#include <string_view>

struct LineDistance {
  // True when the search ended within its steps; `lines` is then exact,
  // otherwise a lower bound.
  bool found = false;
  size_t lines = 0;
};

// The search counts a step for each diagonal it visits and each pair of
// lines it compares, and gives up past `maxSteps`.
LineDistance lineDistance(std::string_view before, std::string_view after, size_t maxSteps);

#endif
