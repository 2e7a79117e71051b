// settle_answer: how the service-call frame turns one HTTP answer into a JSON value or a Failure.
#pragma once

#include <cstddef>

#include <nlohmann/json.hpp>

#include "failure/failure.h"
#include "service/http_head.h"

// Far above any real service answer, yet small enough that no answer can exhaust memory or,
// nested, the stack of whoever copies or serialises the value later.
inline constexpr std::size_t max_answer_bytes = 8 * 1024 * 1024;
inline constexpr std::size_t max_answer_depth = 64;

// The parsed body of a 2xx answer. Otherwise a Failure with the answer's status: "Respuesta
// inesperada del servidor." when the body is missing (not read whole), larger than
// max_answer_bytes (also when announced so), nested deeper than max_answer_depth or not one JSON
// value; else the body's string member "message", or "Solicitud rechazada.".
Result<nlohmann::json> settle_answer(const HttpAnswer& answer);
