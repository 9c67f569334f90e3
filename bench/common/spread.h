// The min/median/max of a benchmark's runs, and the line that prints them.
#pragma once

#include <algorithm>
#include <cstdio>
#include <vector>

struct Spread {
    double min, median, max;
};

inline Spread spread(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return {v.front(), v[v.size() / 2], v.back()};
}

// One line: what was measured in a column `width` wide, then the three figures and the unit.
inline void print(const char *what, const Spread &s, const char *unit, int width) {
    std::printf("%-*s min %8.4f  median %8.4f  max %8.4f %s\n", width, what, s.min, s.median, s.max, unit);
}
