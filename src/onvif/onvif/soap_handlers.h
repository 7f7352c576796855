// The action handlers, one per ONVIF action, in dispatch order.
#pragma once

#include "onvif/bm/hxml.h"
#include "onvif/bm/http.h"

// p_header is the SOAP Header (or null); only the event actions read it.
using soap_handler_fn = int (*)(http_cln *p_user, http_msg *rx_msg, xml_node *p_body, xml_node *p_header);

// What an action touches, by the ONVIF default access policy; a user level is allowed a set of
// these classes (onvif_level_allows).
enum access_class {
    ACCESS_PRE_AUTH,              // open to anyone: needed before a client can authenticate
    ACCESS_READ_SYSTEM,           // reads the device's configuration
    ACCESS_READ_SYSTEM_SENSITIVE, // reads configuration that is not for every user
    ACCESS_READ_SYSTEM_SECRET,    // reads confidential configuration (the user list)
    ACCESS_WRITE_SYSTEM,          // changes the device's configuration
    ACCESS_UNRECOVERABLE,         // reboots, resets or replaces the firmware
    ACCESS_READ_MEDIA,            // reads the media configuration, streams, events
    ACCESS_ACTUATE,               // changes the media configuration or moves the device
};

struct soap_action {
    const char *name;
    soap_handler_fn handler;
    access_class access;
};

// Whether a user of the level (onvif_UserLevel: 0 Administrator, 1 Operator, 2 User, 3 Anonymous,
// 4 Extended) may run actions of the class. Anonymous and Extended get the open class only.
bool onvif_level_allows(int level, access_class cls);

// The first action whose name matches the element name, ignoring prefixes and case; null if none.
const soap_action *soap_find_action(const char *name);
