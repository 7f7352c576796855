// Event replies, the notification message writer and the Notify message; the PTZ node,
// configuration, status and preset replies.
#include <stdio.h>
#include <string.h>

#include "onvif/bm/ppstack.h"
#include "onvif/onvif/onvif.h"
#include "onvif/onvif/onvif_enum.h"
#include "onvif/onvif/onvif_event.h"
#include "onvif/onvif/onvif_pkt.h"
#include "onvif/onvif/onvif_ptz.h"
#include "onvif/onvif/soap_parser.h"

namespace {

// Flags in the model are ints, and any nonzero value prints as true. The function is private to
// this source, as is its namesake among the capability builders.
const char *tf(int v) { return v ? "true" : "false"; }

// Common start of the space URIs. It ends in a slash because the paths are appended directly, with
// none of their own in front.
constexpr const char *kSpace = "http://www.onvif.org/ver10/tptz/";

// Writes one item list as a Source, Key or Data element, simple items first. tag serves for both
// the opening and the closing tag; names and values come from the message and are escaped by
// put().
void items(onvif_writer &w, const char *tag, const onvif_item_list &l)
{
    w.put("<tt:%s>", tag);
    // Two bounds: the list's own count, and MAX_ITEMS in case the count is larger. A count above
    // MAX_ITEMS is cut off silently instead of reading further.
    for (int i = 0; i < l.simple_count && i < MAX_ITEMS; i++)
        w.put("<tt:SimpleItem Name=\"%s\" Value=\"%s\" />", l.simple[i].Name, l.simple[i].Value);
    // Only the name of an element item goes out, as an empty element; no content is written for
    // it.
    for (int i = 0; i < l.element_count && i < MAX_ITEMS; i++)
        w.put("<tt:ElementItem Name=\"%s\" />", l.element[i].Name);
    w.put("</tt:%s>", tag);
}

// Complete reply for operations whose body is constant. element goes through text() and so is not
// escaped: pass finished markup, with its tags balanced, and no runtime values. A null action is
// passed on to head() as it is.
int with_action(char *p_buf, int mlen, const char *action, const char *element)
{
    onvif_writer w(p_buf, mlen);
    w.head(action);
    w.text(element);
    w.tail();
    return w.finish();
}

int fixed(char *p_buf, int mlen, const char *element) { return with_action(p_buf, mlen, nullptr, element); }

// Shared by the node replies and the configuration options, so both describe the same spaces. The
// caller opens and closes the surrounding element.
void build_PTZSpaces_xml(onvif_writer &w, const onvif_ptz_node *n)
{
    // The position of a row is its bit number in n->flags: row 0 belongs to bit 0, row 7 to bit 7.
    // Reordering the rows would attach the wrong name and ranges to a bit. The table holds
    // pointers into the node, not copies, so it is only good while n is.
    const struct {
        const char *element, *path;
        const onvif_float_range *x, *y;
    } rows[] = {
        {"AbsolutePanTiltPositionSpace", "PanTiltSpaces/PositionGenericSpace", &n->AbsPanX, &n->AbsPanY},
        {"AbsoluteZoomPositionSpace", "ZoomSpaces/PositionGenericSpace", &n->AbsZoom, nullptr},
        {"RelativePanTiltTranslationSpace", "PanTiltSpaces/TranslationGenericSpace", &n->RelPanX, &n->RelPanY},
        {"RelativeZoomTranslationSpace", "ZoomSpaces/TranslationGenericSpace", &n->RelZoom, nullptr},
        {"ContinuousPanTiltVelocitySpace", "PanTiltSpaces/VelocityGenericSpace", &n->ConPanX, &n->ConPanY},
        {"ContinuousZoomVelocitySpace", "ZoomSpaces/VelocityGenericSpace", &n->ConZoom, nullptr},
        {"PanTiltSpeedSpace", "PanTiltSpaces/GenericSpeedSpace", &n->PanTiltSpeed, nullptr},
        {"ZoomSpeedSpace", "ZoomSpaces/ZoomGenericSpeedSpace", &n->ZoomSpeed, nullptr},
    };
    // Flags of 5 (binary 101) select rows 0 and 2, the absolute and the relative pan/tilt spaces.
    // The bound of 8 must equal the number of rows; higher bits are ignored.
    for (int bit = 0; bit < 8; bit++) {
        if (!(n->flags & (1u << bit)))
            continue;
        const auto &r = rows[bit];
        // Limits are printed with one decimal, so -1 becomes -1.0 and 0.37 becomes 0.4. Finer
        // limits in the model are not visible to the client.
        w.put("<tt:%s><tt:URI>%s%s</tt:URI><tt:XRange><tt:Min>%0.1f</tt:Min><tt:Max>%0.1f</tt:Max></tt:XRange>",
              r.element, kSpace, r.path, (double)r.x->Min, (double)r.x->Max);
        // Zoom spaces and both speed spaces have one axis only and carry a null y, so they get no
        // YRange element.
        if (r.y)
            w.put("<tt:YRange><tt:Min>%0.1f</tt:Min><tt:Max>%0.1f</tt:Max></tt:YRange>", (double)r.y->Min,
                  (double)r.y->Max);
        w.put("</tt:%s>", r.element);
    }
}

// Writes a whole node including its own element, so the list reply and the single-node reply only
// add their response tags. The name must come before the spaces, and the preset limit and home
// flag after them.
void build_PTZNode_xml(onvif_writer &w, const onvif_ptz_node *n)
{
    w.put("<tptz:PTZNode token=\"%s\" FixedHomePosition=\"%s\"><tt:Name>%s</tt:Name><tt:SupportedPTZSpaces>", n->token,
          tf(n->FixedHomePosition), n->Name);
    build_PTZSpaces_xml(w, n);
    w.put("</tt:SupportedPTZSpaces><tt:MaximumNumberOfPresets>%d</tt:MaximumNumberOfPresets>"
          "<tt:HomeSupported>%s</tt:HomeSupported></tptz:PTZNode>",
          n->MaximumNumberOfPresets, tf(n->HomeSupported));
}

} // namespace

// Fills in one message from its own fields. SubscriptionReference is read from the message and not
// from a subscription, so whoever calls this must have stored the right address there beforehand.
void build_NotificationMessage_xml(onvif_writer &w, const onvif_notify_message *m)
{
    char t[64];
    onvif_format_time_str(t, sizeof(t), m->UtcTime, 0);
    w.put("<wsnt:SubscriptionReference><wsa:Address>%s</wsa:Address></wsnt:SubscriptionReference>"
          "<wsnt:Topic Dialect=\"%s\">%s</wsnt:Topic><wsnt:ProducerReference><wsa:Address>%s</wsa:Address>"
          "</wsnt:ProducerReference>",
          m->SubscriptionReference, m->Dialect, m->Topic, m->ProducterReference);
    // The tt:Message start tag stays open here, so that the optional PropertyOperation can still
    // be added as an attribute. The single bracket written after it completes the tag in both
    // cases.
    w.put("<wsnt:Message><tt:Message UtcTime=\"%s\"", t);
    if (m->flags & MSG_F_PROPOP)
        w.put(" PropertyOperation=\"%s\"", onvif_PropertyOperationToString(m->PropertyOperation));
    w.text(">");
    // Each part has its own flag, and an absent part yields no element at all, not an empty one.
    // Source, Key, Data is the order the schema demands.
    if (m->flags & MSG_F_SOURCE)
        items(w, "Source", m->Source);
    if (m->flags & MSG_F_KEY)
        items(w, "Key", m->Key);
    if (m->flags & MSG_F_DATA)
        items(w, "Data", m->Data);
    w.text("</tt:Message></wsnt:Message>");
}

// The announced topics are one constant string with nothing taken from the model: cell motion,
// with three source names and one boolean, IsMotion. A new kind of event has to be added here by
// hand if clients are to discover it.
int build_GetEventProperties_rly_xml(char *p_buf, int mlen, const void *)
{
    onvif_writer w(p_buf, mlen);
    w.head("http://www.onvif.org/ver10/events/wsdl/EventPortType/GetEventPropertiesResponse");
    w.text("<tev:GetEventPropertiesResponse>"
           "<tev:TopicNamespaceLocation>http://www.onvif.org/onvif/ver10/topics/topicns.xml</tev:TopicNamespaceLocation>"
           "<wsnt:FixedTopicSet>true</wsnt:FixedTopicSet>"
           "<wstop:TopicSet xmlns=\"\"><tns1:RuleEngine><CellMotionDetector><Motion wstop:topic=\"true\">"
           "<tt:MessageDescription IsProperty=\"true\"><tt:Source>"
           "<tt:SimpleItemDescription Name=\"VideoSourceConfigurationToken\" Type=\"tt:ReferenceToken\"/>"
           "<tt:SimpleItemDescription Name=\"VideoAnalyticsConfigurationToken\" Type=\"tt:ReferenceToken\"/>"
           "<tt:SimpleItemDescription Name=\"Rule\" Type=\"xs:string\"/></tt:Source><tt:Data>"
           "<tt:SimpleItemDescription Name=\"IsMotion\" Type=\"xs:boolean\"/></tt:Data>"
           "</tt:MessageDescription></Motion></CellMotionDetector></tns1:RuleEngine></wstop:TopicSet>"
           "<wsnt:TopicExpressionDialect>http://www.onvif.org/ver10/tev/topicExpression/ConcreteSet"
           "</wsnt:TopicExpressionDialect>"
           "<wsnt:TopicExpressionDialect>http://docs.oasis-open.org/wsnt/t-1/TopicExpression/ConcreteSet"
           "</wsnt:TopicExpressionDialect>"
           "<wsnt:TopicExpressionDialect>http://docs.oasis-open.org/wsn/t-1/TopicExpression/Concrete"
           "</wsnt:TopicExpressionDialect>"
           "<tev:MessageContentFilterDialect>http://www.onvif.org/ver10/tev/messageContentFilter/ItemFilter"
           "</tev:MessageContentFilterDialect>"
           "<tev:MessageContentSchemaLocation>http://www.onvif.org/onvif/ver10/schema/onvif.xsd"
           "</tev:MessageContentSchemaLocation></tev:GetEventPropertiesResponse>");
    w.tail();
    return w.finish();
}

// Reads the subscription passed as argv. The null check comes before the writer exists, so on -1
// nothing has been put into p_buf.
int build_Subscribe_rly_xml(char *p_buf, int mlen, const void *argv)
{
    const onvif_event_subscription *s = (const onvif_event_subscription *)argv;
    if (!s)
        return -1;
    char now[100], term[100];
    onvif_get_time_str(now, sizeof(now), 0);
    // Current and termination time are formatted by the same helper; only the offset differs.
    // Taking the offset from the subscription makes the reply state the term it actually holds.
    onvif_get_time_str(term, sizeof(term), onvif_subscription_term(s));
    onvif_writer w(p_buf, mlen);
    w.head("http://docs.oasis-open.org/wsn/bw-2/NotificationProducer/SubscribeResponse");
    w.put("<wsnt:SubscribeResponse><wsnt:SubscriptionReference><wsa:Address>%s</wsa:Address>"
          "</wsnt:SubscriptionReference><wsnt:CurrentTime>%s</wsnt:CurrentTime><wsnt:TerminationTime>%s"
          "</wsnt:TerminationTime></wsnt:SubscribeResponse>",
          s->reference_addr, now, term);
    w.tail();
    return w.finish();
}

// argv is ignored, so the reply can be built after the subscription is gone. The action URI is
// what sets it apart from the other constant replies.
int build_Unsubscribe_rly_xml(char *p_buf, int mlen, const void *)
{
    return with_action(p_buf, mlen, "http://docs.oasis-open.org/wsn/bw-2/SubscriptionManager/UnsubscribeResponse",
                       "<wsnt:UnsubscribeResponse></wsnt:UnsubscribeResponse>");
}

int build_Renew_rly_xml(char *p_buf, int mlen, const void *)
{
    char now[100], term[100];
    onvif_get_time_str(now, sizeof(now), 0);
    onvif_get_time_str(term, sizeof(term), 60);
    onvif_writer w(p_buf, mlen);
    w.head("http://docs.oasis-open.org/wsn/bw-2/SubscriptionManager/RenewResponse");
    // Termination time comes first in this response, the reverse of the subscribe replies, because
    // the WS-Notification schema orders it that way. The arguments are swapped to match; both are
    // strings, so a mix-up would compile.
    w.put("<wsnt:RenewResponse><wsnt:TerminationTime>%s</wsnt:TerminationTime><wsnt:CurrentTime>%s</wsnt:CurrentTime>"
          "</wsnt:RenewResponse>",
          term, now);
    w.tail();
    return w.finish();
}

int build_CreatePullPointSubscription_rly_xml(char *p_buf, int mlen, const void *argv)
{
    const onvif_event_subscription *s = (const onvif_event_subscription *)argv;
    // Same check as in Subscribe but with -32, the code that PullMessages also gives for an
    // unknown subscription.
    if (!s)
        return -32;
    // The life granted, which may be shorter than the one asked.
    char now[100], term[100];
    onvif_get_time_str(now, sizeof(now), 0);
    onvif_get_time_str(term, sizeof(term), onvif_subscription_term(s));
    onvif_writer w(p_buf, mlen);
    w.head("http://www.onvif.org/ver10/events/wsdl/EventPortType/CreatePullPointSubscriptionResponse");
    // The reference here is a tev element, while Subscribe uses wsnt, although the two times keep
    // the wsnt prefix in both. Do not merge the two format strings without keeping that
    // difference.
    w.put("<tev:CreatePullPointSubscriptionResponse><tev:SubscriptionReference><wsa:Address>%s</wsa:Address>"
          "</tev:SubscriptionReference><wsnt:CurrentTime>%s</wsnt:CurrentTime><wsnt:TerminationTime>%s"
          "</wsnt:TerminationTime></tev:CreatePullPointSubscriptionResponse>",
          s->reference_addr, now, term);
    w.tail();
    return w.finish();
}

int build_SetSynchronizationPoint_rly_xml(char *p_buf, int mlen, const void *)
{
    return with_action(p_buf, mlen,
                       "http://www.onvif.org/ver10/events/wsdl/PullPointSubscription/SetSynchronizationPointResponse",
                       "<tev:SetSynchronizationPointResponse></tev:SetSynchronizationPointResponse>");
}

// Builds the reply and consumes entries at the same time. It walks the shared message list under
// its lock, writes those newer than the subscription's pullpoint_time and passing its filter, and
// moves pullpoint_time along as it goes.
int build_PullMessages_rly_xml(char *p_buf, int mlen, const void *argv)
{
    const PullMessages_REQ *req = (const PullMessages_REQ *)argv;
    if (!req)
        return -32;
    // A subscription gone between the operation and here answers as unknown.
    onvif_event_subscription *s = onvif_get_subscription_by_index(req->index);
    // Both failures are decided before the lock is taken, so these early returns leave nothing to
    // release.
    if (!s)
        return -32;
    char now[100], term[100];
    onvif_get_time_str(now, sizeof(now), 0);
    onvif_get_time_str(term, sizeof(term), 60);
    onvif_writer w(p_buf, mlen);
    w.head("http://www.onvif.org/ver10/events/wsdl/PullPointSubscription/PullMessagesResponse");
    w.put("<tev:PullMessagesResponse><tev:CurrentTime>%s</tev:CurrentTime><tev:TerminationTime>%s</tev:TerminationTime>",
          now, term);
    // Held for the whole walk, because the list is shared and the messages on it are written to
    // below. There is no return between here and the unlock; a new early exit would have to end
    // the lookup and release the lock first.
    onvif_lock_messages();
    LINKED_LIST *list = g_onvif_runtime.msg_list;
    int delivered = 0;
    // The limit is tested before each entry, so a limit of 0 delivers nothing and still gives a
    // valid, empty reply.
    for (LINKED_NODE *n = list_lookup_start(list); n && delivered < req->MessageLimit; n = list_lookup_next(list, n)) {
        onvif_notify_message *first = (onvif_notify_message *)n->p_data;
        // Entries without data and those not newer than pullpoint_time are passed over. With
        // pullpoint_time 100, entries at 100, 101 and 103 and a limit of 1, the first is skipped,
        // 101 is handled and becomes the new mark, and the next call goes on to 103.
        if (!first || first->UtcTime <= s->pullpoint_time)
            continue;
        // One list entry may carry several messages linked through next. The filter is applied to
        // each of them separately, so part of a chain can go out.
        for (onvif_notify_message *m = first; m; m = m->next) {
            if (!onvif_event_filter_match(m, s))
                continue;
            // The message is shared between subscriptions, so its addresses are overwritten for
            // the one being served now. This must come before the writer call below, which reads
            // SubscriptionReference from the message. snprintf cuts an address that is too long
            // and still terminates it.
            snprintf(m->ConsumerAddress, sizeof(m->ConsumerAddress), "%s", s->consumer_addr);
            snprintf(m->SubscriptionReference, sizeof(m->SubscriptionReference), "%s", s->reference_addr);
            w.text("<wsnt:NotificationMessage>");
            build_NotificationMessage_xml(w, m);
            w.text("</wsnt:NotificationMessage>");
        }
        // Reached once per list entry, after its whole chain: three chained messages count as one
        // towards the limit. The mark is taken from the first message of the chain, the same one
        // that was compared above.
        delivered++;
        s->pullpoint_time = first->UtcTime;
    }
    // The lookup is ended before the lock is released, in the reverse order of how they were
    // begun.
    list_lookup_end(list);
    onvif_unlock_messages();
    w.text("</tev:PullMessagesResponse>");
    w.tail();
    return w.finish();
}

// argv is the first message of a chain, and null simply gives an empty Notify element. Nothing is
// filtered or stamped here: each message goes out with the addresses it already holds.
int build_Notify_xml(char *p_buf, int mlen, const void *argv)
{
    onvif_writer w(p_buf, mlen);
    w.head("http://docs.oasis-open.org/wsn/bw-2/NotificationConsumer/Notify");
    w.text("<wsnt:Notify>");
    for (const onvif_notify_message *m = (const onvif_notify_message *)argv; m; m = m->next) {
        w.text("<wsnt:NotificationMessage>");
        build_NotificationMessage_xml(w, m);
        w.text("</wsnt:NotificationMessage>");
    }
    w.text("</wsnt:Notify>");
    w.tail();
    return w.finish();
}

// ---------------------------------------------------------------- PTZ

int build_GetNodes_rly_xml(char *p_buf, int mlen, const void *)
{
    onvif_writer w(p_buf, mlen);
    w.head("http://www.onvif.org/ver20/ptz/wsdl/GetNodesResponse");
    w.text("<tptz:GetNodesResponse>");
    // Nodes appear in the order of the model's linked list. With no nodes the loop does not run
    // and the client gets an empty response element, not a fault.
    for (const onvif_ptz_node *n = g_onvif_cfg.ptz_node; n; n = n->next)
        build_PTZNode_xml(w, n);
    w.text("</tptz:GetNodesResponse>");
    w.tail();
    return w.finish();
}

int build_GetNode_rly_xml(char *p_buf, int mlen, const void *argv)
{
    // Looked up before the writer is created, so an unknown token returns -22 without touching the
    // buffer. The other single-item replies below follow the same pattern.
    const onvif_ptz_node *n = onvif_find_ptz_node((const char *)argv);
    if (!n)
        return -22;
    onvif_writer w(p_buf, mlen);
    w.head(nullptr);
    w.text("<tptz:GetNodeResponse>");
    build_PTZNode_xml(w, n);
    w.text("</tptz:GetNodeResponse>");
    w.tail();
    return w.finish();
}

int build_GetConfigurations_rly_xml(char *p_buf, int mlen, const void *)
{
    onvif_writer w(p_buf, mlen);
    w.head(nullptr);
    w.text("<tptz:GetConfigurationsResponse>");
    for (const onvif_ptz_cfg *c = g_onvif_cfg.ptz_cfg; c; c = c->next) {
        // The element and its token are written here because build_PTZConfiguration_xml is only
        // given the job of the contents. The closing tag after the call must match this one.
        w.put("<tptz:PTZConfiguration token=\"%s\">", c->token);
        build_PTZConfiguration_xml(w, c);
        w.text("</tptz:PTZConfiguration>");
    }
    w.text("</tptz:GetConfigurationsResponse>");
    w.tail();
    return w.finish();
}

int build_GetConfiguration_rly_xml(char *p_buf, int mlen, const void *argv)
{
    const onvif_ptz_cfg *c = onvif_find_ptz_cfg((const char *)argv);
    // The code -15 stands for an unknown configuration here and in the options reply, as distinct
    // from -22 for an unknown node.
    if (!c)
        return -15;
    onvif_writer w(p_buf, mlen);
    w.head(nullptr);
    w.put("<tptz:GetConfigurationResponse><tptz:PTZConfiguration token=\"%s\">", c->token);
    build_PTZConfiguration_xml(w, c);
    w.text("</tptz:PTZConfiguration></tptz:GetConfigurationResponse>");
    w.tail();
    return w.finish();
}

// Combines two sources: the spaces come from the node that the configuration names, the timeout
// and direction options from the device-wide settings. The result therefore differs between
// configurations only by their node.
int build_GetConfigurationOptions_rly_xml(char *p_buf, int mlen, const void *argv)
{
    const onvif_ptz_cfg *c = onvif_find_ptz_cfg((const char *)argv);
    if (!c)
        return -15;
    // The client sends a configuration token, but the spaces belong to a node, so NodeToken leads
    // from one to the other. It may name a node that is not there, hence the second check.
    const onvif_ptz_node *n = onvif_find_ptz_node(c->NodeToken);
    if (!n)
        return -22;
    const onvif_PTZConfigurationOptions &o = g_onvif_cfg.PTZConfigurationOptions;
    onvif_writer w(p_buf, mlen);
    w.head(nullptr);
    w.text("<tptz:GetConfigurationOptionsResponse><tptz:PTZConfigurationOptions><tt:Spaces>");
    build_PTZSpaces_xml(w, n);
    // The limits are whole seconds, turned into XML durations by the text around the number: 5
    // goes out as PT5S.
    w.put("</tt:Spaces><tt:PTZTimeout><tt:Min>PT%dS</tt:Min><tt:Max>PT%dS</tt:Max></tt:PTZTimeout>", o.PTZTimeout.Min,
          o.PTZTimeout.Max);
    // Without DirectionFlag the whole block is left out. With it, both EFlip and Reverse are
    // written, and each lists the modes whose flags are set, so either one may end up empty. Only
    // Reverse has an AUTO mode.
    if (o.DirectionFlag) {
        w.text("<tt:PTControlDirection><tt:EFlip>");
        if (o.EFlipOFF)
            w.text("<tt:Mode>OFF</tt:Mode>");
        if (o.EFlipON)
            w.text("<tt:Mode>ON</tt:Mode>");
        w.text("</tt:EFlip><tt:Reverse>");
        if (o.ReverseOFF)
            w.text("<tt:Mode>OFF</tt:Mode>");
        if (o.ReverseON)
            w.text("<tt:Mode>ON</tt:Mode>");
        if (o.ReverseAUTO)
            w.text("<tt:Mode>AUTO</tt:Mode>");
        w.text("</tt:Reverse></tt:PTControlDirection>");
    }
    w.text("</tptz:PTZConfigurationOptions></tptz:GetConfigurationOptionsResponse>");
    w.tail();
    return w.finish();
}

// Takes a profile token, not a node or configuration token. An unknown profile gives -13, and a
// status that could not be read gives -1; in both cases no document is started.
int build_PTZ_GetStatus_rly_xml(char *p_buf, int mlen, const void *argv)
{
    onvif_profile *p = onvif_find_profile((const char *)argv);
    if (!p)
        return -13;
    onvif_PTZStatus st;
    // st is filled by this call, and everything written below comes from it, so its fields are
    // read only after a result of 0.
    if (onvif_get_ptz_status(p, &st) != 0)
        return -1;
    onvif_writer w(p_buf, mlen);
    w.head(nullptr);
    w.text("<tptz:GetStatusResponse><tptz:PTZStatus>");
    // Two levels of flags: st.flags decides whether the Position element exists, position_flags
    // which axes it holds, with 1 for pan/tilt and 2 for zoom. A value of 2 gives a Zoom element
    // alone. The move status works the same way with move_flags.
    if (st.flags & PTZ_STATUS_POSITION) {
        w.text("<tt:Position>");
        if (st.position_flags & 1)
            w.put("<tt:PanTilt x=\"%0.1f\" y=\"%0.1f\" space=\"%sPanTiltSpaces/PositionGenericSpace\" />",
                  (double)st.pan, (double)st.tilt, kSpace);
        if (st.position_flags & 2)
            w.put("<tt:Zoom x=\"%0.1f\" space=\"%sZoomSpaces/PositionGenericSpace\" />", (double)st.zoom, kSpace);
        w.text("</tt:Position>");
    }
    if (st.flags & PTZ_STATUS_MOVE) {
        w.text("<tt:MoveStatus>");
        if (st.move_flags & 1)
            w.put("<tt:PanTilt>%s</tt:PanTilt>", onvif_MoveStatusToString(st.move_pantilt));
        if (st.move_flags & 2)
            w.put("<tt:Zoom>%s</tt:Zoom>", onvif_MoveStatusToString(st.move_zoom));
        w.text("</tt:MoveStatus>");
    }
    // The error flag alone is not enough: an empty text would otherwise produce an empty Error
    // element.
    if ((st.flags & PTZ_STATUS_ERROR) && st.error[0])
        w.put("<tt:Error>%s</tt:Error>", st.error);
    // Outside all the conditions, so the time is present even when neither position nor movement
    // is known.
    w.put("<tt:UtcTime>%s</tt:UtcTime></tptz:PTZStatus></tptz:GetStatusResponse>", st.utc_time);
    w.tail();
    return w.finish();
}

int build_SetPreset_rly_xml(char *p_buf, int mlen, const void *argv)
{
    onvif_writer w(p_buf, mlen);
    w.head(nullptr);
    w.put("<tptz:SetPresetResponse><tptz:PresetToken>%s</tptz:PresetToken></tptz:SetPresetResponse>",
          argv ? (const char *)argv : "");
    w.tail();
    return w.finish();
}

int build_GetPresets_rly_xml(char *p_buf, int mlen, const void *argv)
{
    const onvif_profile *p = onvif_find_profile((const char *)argv);
    if (!p)
        return -13;
    onvif_writer w(p_buf, mlen);
    w.head(nullptr);
    w.text("<tptz:GetPresetsResponse>");
    // The presets are slots held inside the profile, and a free one is marked by used being zero.
    // Testing it keeps leftovers of empty slots out of the reply; the slot order is the order the
    // client sees.
    for (const onvif_ptz_preset &s : p->presets) {
        if (!s.used)
            continue;
        w.put("<tptz:Preset token=\"%s\"><tt:Name>%s</tt:Name>", s.token, s.Name);
        // The position element is written only if at least one axis was stored, then holds just
        // the axes that were. No space URI is given here, unlike in the status reply.
        if (s.PanTiltFlag || s.ZoomFlag) {
            w.text("<tt:PTZPosition>");
            if (s.PanTiltFlag)
                w.put("<tt:PanTilt x=\"%0.1f\" y=\"%0.1f\" />", (double)s.pan, (double)s.tilt);
            if (s.ZoomFlag)
                w.put("<tt:Zoom x=\"%0.1f\" />", (double)s.zoom);
            w.text("</tt:PTZPosition>");
        }
        w.text("</tptz:Preset>");
    }
    w.text("</tptz:GetPresetsResponse>");
    w.tail();
    return w.finish();
}

// Defines one external builder per use, with the usual signature and an unnamed argv. The name
// must match the declaration in the header exactly: a misspelt one still compiles as a new
// function and leaves the declared one undefined at link time.
#define FIXED(name, element)                                                                                        \
    int build_##name##_rly_xml(char *p_buf, int mlen, const void *) { return fixed(p_buf, mlen, element); }
// The first two replies belong to the media service, hence the trt prefix; the other nine are
// tptz. Builder name and element name can differ, as with PTZ_Stop and StopResponse, which is why
// the element is spelt out each time.
FIXED(AddPTZConfiguration, "<trt:AddPTZConfigurationResponse />")
FIXED(RemovePTZConfiguration, "<trt:RemovePTZConfigurationResponse />")
FIXED(ContinuousMove, "<tptz:ContinuousMoveResponse />")
FIXED(PTZ_Stop, "<tptz:StopResponse />")
FIXED(AbsoluteMove, "<tptz:AbsoluteMoveResponse />")
FIXED(RelativeMove, "<tptz:RelativeMoveResponse />")
FIXED(RemovePreset, "<tptz:RemovePresetResponse />")
FIXED(GotoPreset, "<tptz:GotoPresetResponse />")
FIXED(GotoHomePosition, "<tptz:GotoHomePositionResponse />")
FIXED(SetHomePosition, "<tptz:SetHomePositionResponse />")
FIXED(SetConfiguration, "<tptz:SetConfigurationResponse />")
#undef FIXED
