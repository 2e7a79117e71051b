// The service's web site: its home page, and the account page the desktop opens for renewals.
#include "answer.h"

Answer site_page(State&, const Call& call) {
    if (call.request.get_param_value("tn_desktop_account") != "1")
        return html_answer(200, "Tracknest", "<p>El pool de música y video para DJs.</p>");
    return html_answer(200, "Tu cuenta de Tracknest",
                       "<p id=\"account\">Inicia sesión en el sitio para ver o renovar tu membresía.</p>\n"
                       "<p><a href=\"/membresias\">Ver membresías</a></p>");
}
