/*
 * Builds failures and their JSON form; net() uses status 0 because there was no HTTP answer to
 * take one from.
 */
#include "failure/failure.h"

#include <nlohmann/json.hpp>

Failure fail(std::uint16_t status, std::string_view message) {
    return Failure{status, std::string(message)};
}

Failure net() {
    return fail(0, "No se pudo conectar con el servicio. Comprueba Internet e inténtalo nuevamente.");
}

nlohmann::json failure_record(const Failure& failure) {
    return {{"status", failure.status}, {"message", failure.message}};
}
