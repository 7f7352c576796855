// Device and network operations: they change only the model, never the clock, the network or
// the device.
#include "onvif/onvif/onvif_devmgmt.h"

#include <ctype.h>
#include <stdio.h>
#include <string.h>

#include "onvif/bm/util.h"
#include "onvif/onvif/onvif_enum.h"

namespace {

// Applies device and network requests to g_onvif_cfg, the model that the functions here share.
// Scopes and users sit in fixed arrays where an empty scope or Username marks a free slot, so a
// lookup skips such slots and a removal is a memset to zero. A request list ends at its first
// empty entry or at count, whichever comes first. Scope and user changes find their targets by
// exact, case-sensitive text, and entries marked fixed can be neither removed nor changed through
// them.
void copy(char *dst, size_t cap, const char *src) { utf8_copy(dst, cap, src); }

onvif_scope *find_scope(const char *text)
{
    for (onvif_scope &s : g_onvif_cfg.scopes)
        if (s.scope[0] && strcmp(s.scope, text) == 0)
            return &s;
    return nullptr;
}

onvif_user *find_user(const char *name)
{
    for (onvif_user &u : g_onvif_cfg.users)
        if (u.Username[0] && strcmp(u.Username, name) == 0)
            return &u;
    return nullptr;
}

// The length stops at the first empty entry, so anything after a gap is ignored: "a", "", "b" with
// count 3 gives 1.
int list_len_scopes(onvif_scope *scopes, int count)
{
    int n = 0;
    while (n < count && scopes[n].scope[0])
        n++;
    return n;
}

int list_len_users(onvif_user *users, int count)
{
    int n = 0;
    while (n < count && users[n].Username[0])
        n++;
    return n;
}

// A protocol missing from the request keeps its stored state and ports. The whole Port array is
// replaced, so ports must point to at least sizeof(p.Port) bytes.
void store_protocol(onvif_net_protocol &p, int present, int enabled, const int *ports)
{
    if (!present)
        return;
    p.Enabled = enabled;
    memcpy(p.Port, ports, sizeof(p.Port));
}

} // namespace

// Null and empty names pass; onvif_SetHostname relies on null passing to change the DHCP flag
// alone. "cam-1.lan" passes, "cam_1" does not.
int onvif_is_hostname(const char *name)
{
    if (!name)
        return 1;
    // isdigit is undefined for a negative char, hence the cast; letters are compared as plain
    // ranges, so the locale cannot let others in.
    for (const char *c = name; *c; c++)
        if (!isdigit((unsigned char)*c) && !(*c >= 'a' && *c <= 'z') && !(*c >= 'A' && *c <= 'Z') && *c != '-' &&
            *c != '.')
            return 0;
    return 1;
}

int onvif_has_digit(const char *text)
{
    for (const char *c = text; c && *c; c++)
        if (isdigit((unsigned char)*c))
            return 1;
    return 0;
}

int onvif_SetSystemDateAndTime(SetSystemDateAndTime_REQ *req)
{
    // The date and time fields matter only in manual mode. They are checked but not stored, and
    // seconds up to 61 leave room for leap seconds.
    if (req->DateTimeType == SetDateTimeType_Manual) {
        if (req->Month < 1 || req->Month > 12 || req->Day < 1 || req->Day > 31 || req->Hour < 0 || req->Hour > 23 ||
            req->Minute < 0 || req->Minute > 59 || req->Second < 0 || req->Second > 61)
            return -9;
    }
    // A zone text must hold an offset digit: "CST-8" passes, "CST" gives -10. An empty text is no
    // error and leaves the stored zone alone.
    if (req->TimeZoneFlag && req->TZ[0] && !onvif_has_digit(req->TZ))
        return -10;
    onvif_SystemDateTime &s = g_onvif_cfg.SystemDateTime;
    s.DateTimeType = req->DateTimeType;
    s.DaylightSavings = req->DaylightSavings;
    if (req->TimeZoneFlag && req->TZ[0]) {
        s.TimeZoneFlag = 1;
        copy(s.TZ, sizeof(s.TZ), req->TZ);
    }
    return 0;
}

int onvif_SetHostname(const char *name, int from_dhcp)
{
    if (!from_dhcp && !onvif_is_hostname(name))
        return -7;
    onvif_network &n = g_onvif_cfg.network;
    // A null name keeps the stored one; a longer name is cut to 99 bytes.
    if (name)
        snprintf(n.HostName, sizeof(n.HostName), "%.99s", name);
    n.HostFromDHCP = from_dhcp;
    return 0;
}

int onvif_SetDNS(SetDNS_REQ *req)
{
    onvif_network &n = g_onvif_cfg.network;
    n.DNSFromDHCP = req->FromDHCP;
    // With DHCP the manual servers and search domains stay in the model, untouched, for a later
    // switch back.
    if (req->FromDHCP)
        return 0;
    // Bit 1 of flags says that the request carries search domains; without it the stored ones
    // remain, while the servers below are replaced either way.
    if (req->flags & 1) {
        n.SearchDomainFlag = 1;
        memcpy(n.SearchDomain, req->SearchDomain, sizeof(n.SearchDomain));
    }
    memcpy(n.DNSServer, req->DNSServer, sizeof(n.DNSServer));
    return 0;
}

int onvif_SetNTP(SetNTP_REQ *req)
{
    onvif_network &n = g_onvif_cfg.network;
    n.NTPFromDHCP = req->FromDHCP;
    if (!req->FromDHCP)
        memcpy(n.NTPServer, req->NTPServer, sizeof(n.NTPServer));
    return 0;
}

int onvif_SetNetworkProtocols(SetNetworkProtocols_REQ *req)
{
    onvif_network &n = g_onvif_cfg.network;
    store_protocol(n.HTTP, req->HTTPFlag, req->HTTPEnabled, req->HTTPPort);
    store_protocol(n.HTTPS, req->HTTPSFlag, req->HTTPSEnabled, req->HTTPSPort);
    store_protocol(n.RTSP, req->RTSPFlag, req->RTSPEnabled, req->RTSPPort);
    return 0;
}

int onvif_SetNetworkDefaultGateway(SetNetworkDefaultGateway_REQ *req)
{
    memcpy(g_onvif_cfg.network.Gateway, req->IPv4Address, sizeof(g_onvif_cfg.network.Gateway));
    return 0;
}

int onvif_SetNetworkInterfaces(SetNetworkInterfaces_REQ *req)
{
    onvif_net_interface *nif = g_onvif_cfg.network.interfaces;
    while (nif && strcmp(nif->token, req->InterfaceToken) != 0)
        nif = nif->next;
    if (!nif)
        return -23;
    const onvif_net_interface &r = req->NetworkInterface;
    // Both checks come before the first write, so a refused request leaves the interface as it
    // was. An MTU of 0 to 1530 is accepted, and only when flag 1 says it was sent.
    if ((req->flags & 1) && (r.MTU < 0 || r.MTU > 1530))
        return -24;
    // The address is checked only when it would be used: interface and IPv4 both enabled, IPv4
    // settings sent, and no DHCP.
    if (r.enabled && (req->flags & 2) && r.IPv4Enabled && !r.DHCP && !is_ip_address(r.IPv4Address))
        return -1;
    nif->enabled = r.enabled;
    if (req->flags & 1) {
        nif->MTU = r.MTU;
        nif->flags |= NETIF_F_MTU;
    }
    if (req->flags & 2) {
        nif->IPv4Enabled = r.IPv4Enabled;
        nif->DHCP = r.DHCP;
        // Under DHCP the stored static address and prefix length are kept.
        if (!r.DHCP) {
            copy(nif->IPv4Address, sizeof(nif->IPv4Address), r.IPv4Address);
            nif->PrefixLength = r.PrefixLength;
        }
    }
    return 0;
}

int onvif_SetDiscoveryMode(int mode)
{
    g_onvif_cfg.network.DiscoveryMode = mode;
    return 0;
}

int onvif_AddScopes(onvif_scope *scopes, int count)
{
    int n = list_len_scopes(scopes, count);
    for (int i = 0; i < n; i++) {
        // A scope already present, or repeated within the list, is skipped without error and keeps
        // its fixed mark.
        if (find_scope(scopes[i].scope))
            continue;
        onvif_scope *slot = nullptr;
        for (onvif_scope &s : g_onvif_cfg.scopes)
            if (!s.scope[0]) {
                slot = &s;
                break;
            }
        if (!slot)
            return -28;
        copy(slot->scope, sizeof(slot->scope), scopes[i].scope);
        slot->fixed = scopes[i].fixed;
    }
    return 0;
}

int onvif_SetScopes(onvif_scope *scopes, int count)
{
    int n = list_len_scopes(scopes, count);
    // Naming a fixed scope refuses the whole list. It also means that no list entry is counted
    // among the fixed ones below.
    for (int i = 0; i < n; i++) {
        onvif_scope *s = find_scope(scopes[i].scope);
        if (s && s->fixed)
            return -31;
    }
    // A refused list changes nothing: the room it needs is counted before anything is cleared.
    int fixed = 0;
    for (const onvif_scope &s : g_onvif_cfg.scopes)
        if (s.scope[0] && s.fixed)
            fixed++;
    // Repeats take one slot, as onvif_AddScopes skips them: with 3 fixed scopes, the list "a",
    // "b", "a" needs 3 + 2 = 5 slots.
    int distinct = 0;
    for (int i = 0; i < n; i++) {
        bool repeat = false;
        for (int j = 0; j < i; j++)
            if (strcmp(scopes[i].scope, scopes[j].scope) == 0)
                repeat = true;
        if (!repeat)
            distinct++;
    }
    if (fixed + distinct > MAX_SCOPE_NUMS)
        return -28;
    for (onvif_scope &s : g_onvif_cfg.scopes)
        if (s.scope[0] && !s.fixed)
            memset(&s, 0, sizeof(s));
    // The clearing above left at least as many free slots as there are distinct entries, so this
    // call does not run out of room.
    return onvif_AddScopes(scopes, count);
}

int onvif_RemoveScopes(onvif_scope *scopes, int count)
{
    int n = list_len_scopes(scopes, count);
    // The whole list is checked before anything is erased, so an unknown or fixed scope leaves the
    // table unchanged.
    for (int i = 0; i < n; i++) {
        onvif_scope *s = find_scope(scopes[i].scope);
        if (!s)
            return -30;
        if (s->fixed)
            return -29;
    }
    // The lookup is repeated because a scope listed twice is already gone the second time and
    // gives null.
    for (int i = 0; i < n; i++)
        if (onvif_scope *s = find_scope(scopes[i].scope))
            memset(s, 0, sizeof(*s));
    return 0;
}

int onvif_CreateUsers(onvif_user *users, int count)
{
    int n = list_len_users(users, count);
    for (int i = 0; i < n; i++) {
        // Names need at least four bytes: "abc" gives -43, "abcd" goes on.
        if (strlen(users[i].Username) <= 3)
            return -43;
        // Entries are stored as the loop runs, so a name repeated in the list meets its first copy
        // here and gives -37.
        if (find_user(users[i].Username))
            return -37;
        onvif_user *slot = nullptr;
        for (onvif_user &u : g_onvif_cfg.users)
            if (!u.Username[0]) {
                slot = &u;
                break;
            }
        if (!slot)
            return -41;
        *slot = users[i];
        // The copy above brought the request's own fixed mark along; clearing it keeps the new
        // user open to onvif_SetUser and onvif_DeleteUsers.
        slot->fixed = 0;
    }
    return 0;
}

namespace {

// Shared by deletion and change: it runs over the whole list before either writes, so an unknown
// (-44) or fixed (-45) user stops the request with no user touched.
int check_users(onvif_user *users, int n)
{
    for (int i = 0; i < n; i++) {
        onvif_user *u = find_user(users[i].Username);
        if (!u)
            return -44;
        if (u->fixed)
            return -45;
    }
    return 0;
}

} // namespace

int onvif_DeleteUsers(onvif_user *users, int count)
{
    int n = list_len_users(users, count);
    int r = check_users(users, n);
    if (r)
        return r;
    for (int i = 0; i < n; i++)
        if (onvif_user *u = find_user(users[i].Username))
            memset(u, 0, sizeof(*u));
    return 0;
}

int onvif_SetUser(onvif_user *users, int count)
{
    int n = list_len_users(users, count);
    int r = check_users(users, n);
    if (r)
        return r;
    for (int i = 0; i < n; i++) {
        // check_users has found every name and nothing is removed in between, so u is not null.
        // For a repeated name the last entry wins.
        onvif_user *u = find_user(users[i].Username);
        copy(u->Password, sizeof(u->Password), users[i].Password);
        u->UserLevel = users[i].UserLevel;
    }
    return 0;
}

int onvif_SystemReboot() { return 0; }
int onvif_SetSystemFactoryDefault(int) { return 0; }

// Returns 1, not 0, once the reply is filled. The upload address is built from the runtime's local
// address and port, so both must be set before this is called.
int onvif_StartFirmwareUpgrade(onvif_UpgradeRly *rly)
{
    snprintf(rly->UploadUri, sizeof(rly->UploadUri), "http://%s:%d/FirmwareUpgrade", g_onvif_runtime.local_ip,
             g_onvif_runtime.local_port);
    rly->UploadDelay = 5;
    rly->ExpectedDownTime = 300;
    return 1;
}

// The upload hooks accept every image and write nothing to the device.
int onvif_FirmwareUpgradeCheck(const char *, int) { return 1; }
int onvif_FirmwareUpgrade(const char *, int) { return 1; }
int onvif_FirmwareUpgradePost(int value) { return value; }
