/*
 * Words a failed bind for the user: EADDRINUSE gets a message with the likely cause, and any other
 * error is shown with the system's description.
 */
#include "netbase/bind_failure.h"

#include "netbase/sock.h"
#include "util/build_settings.h"

#include <cerrno>

bilingual_str BindFailureText(const std::string& address, int error)
{
    if (error == EADDRINUSE) {
        return strprintf(Translate("Unable to bind to %s on this computer. %s is probably already running."), address,
                         build::PRODUCT_NAME);
    }
    return strprintf(Translate("Unable to bind to %s on this computer (bind returned error %s)"), address,
                     NetworkErrorString(error));
}
