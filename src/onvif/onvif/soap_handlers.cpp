// One handler per action: read the request, apply the operation to the model, answer with the
// action's builder or a fault.
#include "onvif/onvif/soap_handlers.h"

#include <stdio.h>

#include "onvif/onvif/onvif.h"
#include "onvif/onvif/onvif_pkt.h"
#include "onvif/onvif/soap.h"

namespace {

// Pattern 1: no input, the builder takes no argument.
template <soap_build_fn Build> int no_input(http_cln *p_user, http_msg *rx_msg, const char *name)
{
    printf("soap_%s\r\n", name);
    return soap_build_send_rly(p_user, rx_msg, Build, nullptr);
}

int soap_GetDeviceInformation(http_cln *u, http_msg *m, xml_node *, xml_node *)
{
    return no_input<build_GetDeviceInformation_rly_xml>(u, m, "GetDeviceInformation");
}

int soap_GetSystemDateAndTime(http_cln *u, http_msg *m, xml_node *, xml_node *)
{
    return no_input<build_GetSystemDateAndTime_rly_xml>(u, m, "GetSystemDateAndTime");
}

constexpr soap_action kActions[] = {
    {"GetDeviceInformation", soap_GetDeviceInformation},
    {"GetSystemDateAndTime", soap_GetSystemDateAndTime},
};

} // namespace

const soap_action *soap_find_action(const char *name)
{
    for (const soap_action &a : kActions)
        if (soap_strcmp(name, a.name) == 0)
            return &a;
    return nullptr;
}
