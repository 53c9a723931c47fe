// What each command of the table does (cli/Commands.cpp names them). Each checks its operands
// first and sends nothing until they are all right; every error is a Failure.
#pragma once

#include <string>
#include <vector>

#include "cli/Arguments.h"

namespace cli {

using Operands = std::vector<std::string>;

// cli/RouteJobs.cpp
void RunPorts(const Invocation& invocation, const Operands& operands);
void RunRoutes(const Invocation& invocation, const Operands& operands);
void RunRoute(const Invocation& invocation, const Operands& operands);

// cli/EdidJobs.cpp
void RunEdidShow(const Invocation& invocation, const Operands& operands);
void RunEdidSave(const Invocation& invocation, const Operands& operands);
void RunEdidApply(const Invocation& invocation, const Operands& operands);
void RunEdidDefault(const Invocation& invocation, const Operands& operands);
void RunEdidCta(const Invocation& invocation, const Operands& operands);

// cli/CampusJobs.cpp
void RunFleet(const Invocation& invocation, const Operands& operands);
void RunGroup(const Invocation& invocation, const Operands& operands);

// cli/DisplayJobs.cpp
void RunEdidMatch(const Invocation& invocation, const Operands& operands);
void RunEdidDisplays(const Invocation& invocation, const Operands& operands);

// An output or input number 1..4, as the user typed it; `what` names it in the error.
int ParseNumber(const std::string& text, const char* what);

}  // namespace cli
