// Runs a program to its end with its standard streams captured, in a given environment,
// within a time limit.
#pragma once

#include <chrono>
#include <string>
#include <vector>

struct ChildRun {
    int exitCode = -1;  // -1: killed by a signal or at the time limit
    bool timedOut = false;
    std::string out;
    std::string err;
};

// `environment` replaces the caller's; `input` is the child's standard input.
ChildRun RunChild(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
                  const std::string& input = {},
                  std::chrono::milliseconds limit = std::chrono::seconds(30));

// The caller's environment without the variables that name a display.
std::vector<std::string> EnvironmentWithoutDisplay();
