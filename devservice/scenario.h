// Scenarios: tests tell an endpoint how to answer next, and the answer is shaped accordingly.
#pragma once

#include <expected>
#include <optional>
#include <string>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "answer.h"
#include "state.h"

struct ScenarioFor {
    std::string path;
    Scenario scenario;
};

// Reads a scenario as POST /__control/scenario takes it; the error is a message for the test.
std::expected<ScenarioFor, std::string> parse_scenario(const nlohmann::json& body);

// A scenario with `times` queues behind the others of its path; one without replaces them all,
// since it is meant to hold until reset. The caller holds the lock.
void add_scenario(State& state, ScenarioFor entry);

// The scenario that shapes the next answer of this path, counted; the caller holds the lock.
std::optional<Scenario> take_scenario(State& state, const std::string& path);

// Writes the answer into the response, with the scenario's status, body, headers, redirect,
// delay and body modifiers applied.
void respond(State& state, Answer answer, const std::optional<Scenario>& scenario, const httplib::Request& request,
             httplib::Response& response);
