// The action handlers, one per ONVIF action, in dispatch order.
#pragma once

#include "onvif/bm/hxml.h"
#include "onvif/bm/http.h"

// p_header is the SOAP Header (or null); only the event actions read it.
using soap_handler_fn = int (*)(http_cln *p_user, http_msg *rx_msg, xml_node *p_body, xml_node *p_header);

struct soap_action {
    const char *name;
    soap_handler_fn handler;
};

// The first action whose name matches the element name, ignoring prefixes and case; null if none.
const soap_action *soap_find_action(const char *name);
