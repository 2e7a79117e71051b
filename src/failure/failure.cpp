/*
 * Builds the failures that commands return and the text of their causes, which failure_record
 * leaves out.
 */
#include "failure/failure.h"

#include <exception>

#include <nlohmann/json.hpp>

Failure Failure::because(std::string_view what) && {
    if (what.empty()) return std::move(*this);
    // Newest context goes in front: because("b") on the cause "a" gives "b: a".
    cause = cause.empty() ? std::string(what) : std::string(what) + ": " + cause;
    return std::move(*this);
}

Failure fail(std::uint16_t status, std::string_view message) {
    return Failure{status, std::string(message)};
}

Failure net() {
    return fail(0, "No se pudo conectar con el servicio. Comprueba Internet e inténtalo nuevamente.");
}

std::string cause_of(std::string_view step, const std::error_code& error) {
    std::string text(step);
    text += ": " + error.message();
    // Other categories number their errors in their own way, so "errno" would mislead there.
    if (error.category() == std::generic_category() || error.category() == std::system_category())
        text += " (errno " + std::to_string(error.value()) + ")";
    return text;
}

std::string thrown_cause() {
    try {
        // Rethrows to recover the exception's type; with none being handled this would end in
        // std::terminate.
        throw;
    } catch (const std::exception& error) {
        return std::string("threw: ") + error.what();
    } catch (...) {
        return "threw something other than an exception";
    }
}

nlohmann::json failure_record(const Failure& failure) {
    return {{"status", failure.status}, {"message", failure.message}};
}
