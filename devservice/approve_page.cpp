// The verification page the member opens in the browser: shows the code and lets the member
// pick the account that approves the device. Plain HTML, so a test can drive it by hand.
#include "pairing.h"

namespace {

// The HTML page that stands for a refusal of approve(), with the same status.
Answer refusal_page(const Answer& refusal) {
    // The refusal's body has to be valid JSON, since parse() throws on anything else. An object
    // without "message" still gives a page, with an empty paragraph.
    const auto message = nlohmann::json::parse(refusal.body).value("message", "");
    return html_answer(refusal.status, "No se pudo autorizar el dispositivo", "<p>" + html_escape(message) + "</p>");
}

}  // namespace

// The lock is held until the HTML is built, because pairing refers into state.pairings and the
// loop reads state.accounts. Showing the page approves nothing; that waits for approve_submit.
Answer approve_page(State& state, const Call& call) {
    const std::string key = call.request.get_param_value("key");
    std::scoped_lock lock(state.mutex);
    auto found = state.pairings.find(request_for_key(state, key).value_or(""));
    if (found == state.pairings.end())
        return html_answer(404, "Solicitud no encontrada", "<p>Este enlace de autorización no existe.</p>");
    const Pairing& pairing = found->second;
    // With >= a pairing is already over at the exact instant of expires.
    if (pairing.consumed || Clock::now() >= pairing.expires)
        return html_answer(410, "Solicitud caducada", "<p>Este enlace de autorización ya no es válido. Vuelve a "
                                                      "iniciar la vinculación desde Tracknest Desktop.</p>");

    // The key goes back into the form as a hidden field, because approve_submit finds the request
    // by it. It came in with the call, so it is escaped like the stored values.
    std::string html = "<p>Comprueba que Tracknest Desktop muestra este código:</p>\n<p id=\"code\"><strong>" +
                       html_escape(pairing.verification_code) + "</strong></p>\n<p>Dispositivo: " +
                       html_escape(pairing.device) + "</p>\n<form method=\"post\" action=\"/tn-desktop/approve\">\n" +
                       "<input type=\"hidden\" name=\"key\" value=\"" + html_escape(key) + "\">\n";
    bool first = true;
    // This key is the account's and hides the request key, which is already in the HTML by now.
    // The first account visited starts checked, so submitting without a choice sends that one.
    for (const auto& [key, account] : state.accounts) {
        html += "<label><input type=\"radio\" name=\"account\" value=\"" + html_escape(key) + "\"" +
                (first ? " checked" : "") + "> " + html_escape(account.name) + "</label><br>\n";
        first = false;
    }
    html += "<button type=\"submit\">Autorizar dispositivo</button>\n</form>";
    return html_answer(200, "Autorizar Tracknest Desktop", html);
}

Answer approve_submit(State& state, const Call& call) {
    const std::string key = call.request.get_param_value("key");
    const std::string account = call.request.get_param_value("account");
    std::scoped_lock lock(state.mutex);
    auto request_id = request_for_key(state, key);
    if (!request_id)
        return html_answer(404, "Solicitud no encontrada", "<p>Este enlace de autorización no existe.</p>");
    // Expiry is not tested in this function; whatever approve() refuses is shown as a page with
    // the refusal's own status.
    if (auto approved = approve(state, *request_id, account); !approved) return refusal_page(approved.error());
    return html_answer(200, "Dispositivo autorizado",
                       "<p id=\"approved\">Dispositivo autorizado. Ya puedes volver a Tracknest Desktop.</p>");
}
