// The push parser (start, end and character-data events over an element-name stack) and the
// tree built on it. The parser never reads at or past xmlend.
#include "onvif/bm/hxml.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>

#include <new>

#include "onvif/bm/sys_inc.h"
#include "onvif/bm/util.h"

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// May leave ptr equal to xmlend, so callers test for the end again before they read *ptr.
void skip_blanks(hxml_parser *p)
{
    while (p->ptr < p->xmlend && is_blank(*p->ptr))
        p->ptr++;
}

// Peeks without moving ptr. The length test comes first so that memcmp cannot run past xmlend.
bool at(hxml_parser *p, const char *s)
{
    size_t n = strlen(s);
    return (size_t)(p->xmlend - p->ptr) >= n && memcmp(p->ptr, s, n) == 0;
}

// Reads a name that ends at a blank, ">" or "/>" (or "=" for attributes); NUL-terminates it only
// when the caller says so, since the terminator overwrites the delimiter.
char *read_name(hxml_parser *p, bool attr)
{
    char *start = p->ptr;
    while (p->ptr < p->xmlend) {
        char c = *p->ptr;
        // A slash ends the name only when ">" follows it, so "a/b" stays one name.
        if (is_blank(c) || c == '>' || (attr && c == '=') || (c == '/' && p->ptr + 1 < p->xmlend && p->ptr[1] == '>'))
            break;
        p->ptr++;
    }
    return start;
}

// The names and values handed over point into the parsed buffer. The pairs are cleared after the
// callback, because the next element would otherwise inherit those it does not overwrite.
void fire_start(hxml_parser *p, const char *name)
{
    // Every attribute value is terminated by now, quoted or not: each is decoded once, here.
    for (int i = 0; i < XML_MAX_ATTR_NUM && p->attr[2 * i]; i++)
        if (char *v = const_cast<char *>(p->attr[2 * i + 1]))
            xml_unescape_in_place(v, (int)strlen(v));
    if (p->startElement)
        p->startElement(p->userdata, name, p->attr);
    memset(p->attr, 0, sizeof(p->attr));
}

// The pop follows the callback, so e_stack_index still counts the closing element while endElement
// runs.
void fire_end_pop(hxml_parser *p, const char *name)
{
    if (p->endElement)
        p->endElement(p->userdata, name);
    p->e_stack_index--;
}

// Attributes up to the tag's end. 0 for ">", 1 for "/>", -1 on error.
int parse_attrs(hxml_parser *p)
{
    int n = 0;
    for (;;) {
        skip_blanks(p);
        if (p->ptr >= p->xmlend)
            return -1;
        if (*p->ptr == '>') {
            *p->ptr++ = '\0';
            return 0;
        }
        if (at(p, "/>")) {
            *p->ptr = '\0';
            p->ptr += 2;
            return 1;
        }
        char *name = read_name(p, true);
        if (p->ptr >= p->xmlend)
            return -1;
        // With <a x="1" b> the pair x is kept and b is dropped. <a b c="1"> and <a b = "1"> both
        // fail, since after the blanks neither ">" nor "/>" follows.
        if (*p->ptr != '=') {
            // A name without "=" ends the tag and is dropped.
            skip_blanks(p);
            if (p->ptr < p->xmlend && *p->ptr == '>') {
                *p->ptr++ = '\0';
                return 0;
            }
            if (at(p, "/>")) {
                *p->ptr = '\0';
                p->ptr += 2;
                return 1;
            }
            return -1;
        }
        *p->ptr++ = '\0';
        if (p->ptr >= p->xmlend)
            return -1;
        char *value;
        if (*p->ptr == '"' || *p->ptr == '\'') {
            // Either quote mark: the value runs to the next one of the same kind.
            char quote = *p->ptr;
            value = ++p->ptr;
            // Inside quotes only the matching mark counts, so the value may hold blanks, ">" or
            // "/>".
            char *q = (char *)memchr(p->ptr, quote, (size_t)(p->xmlend - p->ptr));
            if (!q)
                return -1;
            *q = '\0';
            p->ptr = q + 1;
        } else {
            // An unquoted value runs to a blank, ">" or "/>"; a lone slash belongs to it, so
            // a=x/y> gives "x/y".
            value = p->ptr;
            while (p->ptr < p->xmlend && !is_blank(*p->ptr) && *p->ptr != '>' &&
                   !(*p->ptr == '/' && p->ptr + 1 < p->xmlend && p->ptr[1] == '>'))
                p->ptr++;
            if (p->ptr >= p->xmlend)
                return -1;
            // The delimiter is still needed: terminate after handling it.
            char delim = *p->ptr;
            if (is_blank(delim)) {
                *p->ptr++ = '\0';
            } else if (delim == '>') {
                *p->ptr++ = '\0';
                // The terminator has just overwritten the ">" that ends the tag, so the top of the
                // loop could no longer find it. The pair is therefore stored and the result
                // returned from here, and likewise for "/>" below.
                if (n >= XML_MAX_ATTR_NUM - 1)
                    return -1;
                p->attr[2 * n] = name;
                p->attr[2 * n + 1] = value;
                return 0;
            } else {
                *p->ptr = '\0';
                p->ptr += 2;
                if (n >= XML_MAX_ATTR_NUM - 1)
                    return -1;
                p->attr[2 * n] = name;
                p->attr[2 * n + 1] = value;
                return 1;
            }
        }
        // One pair stays free as the end marker: more attributes reject the document.
        if (n >= XML_MAX_ATTR_NUM - 1)
            return -1;
        p->attr[2 * n] = name;
        p->attr[2 * n + 1] = value;
        n++;
    }
}

// An end tag after "</"; 1 when it closed the root, 0 otherwise, -1 on error.
int parse_end_tag(hxml_parser *p)
{
    skip_blanks(p);
    if (p->ptr >= p->xmlend)
        return -1;
    char *name = read_name(p, false);
    // Blanks may stand between the name and ">", as in </a >, so the end of the name is remembered
    // before they are skipped.
    char *name_end = p->ptr;
    skip_blanks(p);
    if (p->ptr >= p->xmlend || *p->ptr != '>')
        return -1;
    // The name is terminated only after ">" has been checked: in </a> both are the same byte, and
    // an earlier write would erase it.
    p->ptr++;
    *name_end = '\0';
    // Index 0 means that no element is open. Names match without regard to case, so </body> closes
    // <Body>, but a prefix must be the same in both tags.
    if (p->e_stack_index < 1 || strcasecmp(name, p->e_stack[p->e_stack_index]) != 0) {
        printf("hxml_parse_element_end::cur name[%s] != stack name[%s]!!!\r\n", name,
               p->e_stack_index >= 1 ? p->e_stack[p->e_stack_index] : "");
        return -1;
    }
    fire_end_pop(p, name);
    return p->e_stack_index == 0 ? 1 : 0;
}

// A start tag after "<"; 1 when parsing is complete, 0 to go on, -1 on error.
int parse_start_tag(hxml_parser *p)
{
    skip_blanks(p);
    if (p->ptr >= p->xmlend)
        return -1;
    char *name = read_name(p, false);
    // Rejects an empty name, as in <>, and a name that runs into the end of the buffer.
    if (p->ptr >= p->xmlend || p->ptr == name)
        return -1;
    // The push increments the index first, so slot 0 stays unused and at most XML_MAX_STACK_DEPTH
    // - 1 elements can be open. This also limits how deep write_node and xml_node_del recurse on a
    // parsed tree.
    if (p->e_stack_index + 1 >= XML_MAX_STACK_DEPTH)
        return -1;
    // The name is not terminated yet; the branches below do that before anything compares or
    // prints it.
    p->e_stack[++p->e_stack_index] = name;
    int closed;
    if (*p->ptr == '>') {
        *p->ptr++ = '\0';
        closed = 0;
    } else if (*p->ptr == '/') {
        *p->ptr = '\0';
        // read_name stops at a slash only when ">" follows, so both bytes can be skipped
        // unchecked.
        p->ptr += 2;
        closed = 1;
    } else {
        *p->ptr++ = '\0';
        closed = parse_attrs(p);
        if (closed < 0)
            return -1;
    }
    fire_start(p, name);
    // An element closed by "/>" gets its end event at once, so callbacks see the same start and
    // end pair as for <a></a>.
    if (closed) {
        fire_end_pop(p, name);
        return p->e_stack_index == 0 ? 1 : 0;
    }
    // Text, if any, is the whole content of the element, its leading blanks included; blanks
    // before a child's tag are layout, blanks alone before the end tag are the text.
    char *text = p->ptr;
    skip_blanks(p);
    if (p->ptr >= p->xmlend)
        return -1;
    // Returns with ptr on "<" for hxml_parse to handle. <a></a> thus gives no text event and <a>
    // <b/></a> drops the blank, while <a>  </a> goes on below and reports two blanks.
    if (*p->ptr == '<' && (p->ptr == text || !at(p, "</")))
        return 0;
    p->ptr = text;
    char *lt = (char *)memchr(p->ptr, '<', (size_t)(p->xmlend - p->ptr));
    if (!lt)
        return -1;
    *lt = '\0';
    // Decoding can change the length, so the callback gets the returned length rather than lt -
    // text.
    int tlen = xml_unescape_in_place(text, (int)(lt - text));
    if (p->charData)
        p->charData(p->userdata, text, tlen);
    // The "<" now holds the terminator, so ptr steps over it. Only an end tag may follow text:
    // <a>hi<b/></a> is rejected.
    p->ptr = lt + 1;
    if (p->ptr >= p->xmlend || *p->ptr != '/')
        return -1;
    p->ptr++;
    return parse_end_tag(p);
}

// State shared by the three tree callbacks. cur is the element that receives children and text,
// and root is the first node made. The callbacks cannot stop the parser, so failed turns later
// events into no-ops. nodes counts elements and attributes together against XML_MAX_NODES.
struct tree_ctx {
    xml_node *cur;
    xml_node *root;
    bool failed;
    int nodes;
};

void tree_start(void *userdata, const char *name, const char **attr)
{
    tree_ctx *t = (tree_ctx *)userdata;
    if (t->failed)
        return;
    if (++t->nodes > XML_MAX_NODES) {
        t->failed = true;
        return;
    }
    xml_node *n = xml_node_add(t->cur, name);
    if (!n) {
        t->failed = true;
        return;
    }
    // Recorded before the attributes are added, so that after a failure xxx_hxml_parse can free
    // all that was built.
    if (!t->root)
        t->root = n;
    t->cur = n;
    for (int i = 0; attr && i < XML_MAX_ATTR_NUM && attr[2 * i] && attr[2 * i + 1]; i++) {
        // An attribute lost for want of memory or room would leave a tree that says less than the text.
        if (++t->nodes > XML_MAX_NODES || !xml_attr_add(n, attr[2 * i], attr[2 * i + 1])) {
            t->failed = true;
            return;
        }
    }
}

// Climbs back to the parent, so the next start event adds a sibling. At the root, cur stays where
// it is.
void tree_end(void *userdata, const char *)
{
    tree_ctx *t = (tree_ctx *)userdata;
    if (t->failed || !t->cur)
        return;
    t->cur->finish = 1;
    if (t->cur->parent)
        t->cur = t->cur->parent;
}

// Keeps a pointer into the parsed buffer, not a copy.
void tree_text(void *userdata, const char *str, int len)
{
    tree_ctx *t = (tree_ctx *)userdata;
    if (t->failed || !t->cur)
        return;
    t->cur->data = str;
    t->cur->dlen = len;
}

// The braces clear the fields not set here, so the links start out null. Returns null when memory
// runs out; the name is not copied.
xml_node *new_node(const char *name, int type)
{
    xml_node *n = new (std::nothrow) xml_node{};
    if (n) {
        n->name = name;
        n->type = type;
    }
    return n;
}

// "s:Body" gives "Body", and a name without a colon gives null.
const char *after_colon(const char *s)
{
    const char *c = strchr(s, ':');
    return c ? c + 1 : nullptr;
}

int write_node(xml_node *n, char *buf, int cap, bool bounded);

// Formats at buf + off and returns the length without the terminator, or -1. A null buf only
// measures, and unbounded writing relies on the caller's buffer being large enough. When bounded,
// the terminator must fit too: with cap 10 and off 8, one character passes and two fail.
__attribute__((format(printf, 5, 6))) int put(char *buf, int cap, int off, bool bounded, const char *fmt, ...)
{
    char tmp[1];
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(buf ? buf + off : tmp, buf ? (bounded ? (size_t)(cap > off ? cap - off : 0) : (size_t)1 << 30) : 0,
                      fmt, ap);
    va_end(ap);
    if (n < 0 || (bounded && off + n >= cap))
        return -1;
    return n;
}

// Measures or writes one element and its subtree, returning the length without the terminator. <a
// x="1"><b/></a> adds up as 2 + 6 + 1 + 4 + 4 = 17.
int write_node(xml_node *n, char *buf, int cap, bool bounded)
{
    int off = 0, r;
    if ((r = put(buf, cap, off, bounded, "<%s%s", n->name, "")) < 0)
        return -1;
    off += r;
    for (xml_node *a = n->f_attrib; a; a = a->next) {
        // A CDATA entry in the attribute list supplies the element's text and closes the element,
        // so entries after it and child elements are not written.
        if (a->type == NTYPE_CDATA) {
            if (bounded && a->data && a->data[0] == '\n')
                continue;
            if ((r = put(buf, cap, off, bounded, ">%s</%s>", a->data ? a->data : "", n->name)) < 0)
                return -1;
            return off + r;
        }
        if ((r = put(buf, cap, off, bounded, " %s=\"%s\"", a->name, a->data ? a->data : "")) < 0)
            return -1;
        off += r;
    }
    if (!n->f_child) {
        if ((r = put(buf, cap, off, bounded, "/>%s%s", "", "")) < 0)
            return -1;
        return off + r;
    }
    if ((r = put(buf, cap, off, bounded, ">%s%s", "", "")) < 0)
        return -1;
    off += r;
    for (xml_node *c = n->f_child; c; c = c->next) {
        // The child counts from offset 0, so it gets the advanced pointer and only the room left.
        // A null buf must stay null to keep measuring.
        r = write_node(c, buf ? buf + off : nullptr, bounded ? cap - off : 0, bounded);
        if (r < 0)
            return -1;
        off += r;
    }
    if ((r = put(buf, cap, off, bounded, "</%s>%s", n->name, "")) < 0)
        return -1;
    return off + r;
}

} // namespace

// Returns 0 once the root closes, leaving whatever follows it unread, and -1 on error. The caller
// sets ptr, xmlend and the callbacks and zeroes the rest. Input with nothing but blanks or a
// declaration also returns 0, without any event.
int hxml_parse(hxml_parser *p)
{
    skip_blanks(p);
    if (at(p, "<?")) {
        // Starting after "<?" keeps its question mark from also serving as the end mark in "<?>".
        char *q = p->ptr + 2;
        bool found = false;
        for (; q + 1 < p->xmlend; q++) {
            if (q[0] == '?' && q[1] == '>') {
                found = true;
                break;
            }
        }
        if (!found)
            return -1;
        p->ptr = q + 2;
    }
    for (;;) {
        skip_blanks(p);
        // Running out of input between tags is an error while an element is still open.
        if (p->ptr >= p->xmlend)
            return p->e_stack_index == 0 ? 0 : -1;
        int r;
        if (at(p, "</")) {
            p->ptr += 2;
            r = parse_end_tag(p);
        } else if (*p->ptr == '<') {
            p->ptr++;
            r = parse_start_tag(p);
        } else {
            // Text is accepted only directly after a start tag, so <a><b/>hi</a> fails here.
            return -1;
        }
        if (r < 0)
            return -1;
        if (r == 1)
            return 0;
    }
}

// Parses xml in place, overwriting delimiters, and needs no terminator after len bytes. The nodes
// point into xml, so the buffer must outlive the tree, which the caller frees with xml_node_del.
xml_node *xxx_hxml_parse(char *xml, int len)
{
    if (!xml || len <= 0)
        return nullptr;
    hxml_parser p;
    // Parsing depends on the zeroes: e_stack_index must start at 0, and a null name marks the end
    // of the attribute pairs.
    memset(&p, 0, sizeof(p));
    p.xmlstart = xml;
    p.xmlend = xml + len;
    p.ptr = xml;
    tree_ctx t{nullptr, nullptr, false, 0};
    p.userdata = &t;
    p.startElement = tree_start;
    p.endElement = tree_end;
    p.charData = tree_text;
    int ret = hxml_parse(&p);
    // A node that could not be allocated fails the whole parse rather than give a partial tree.
    if (ret < 0 || t.failed || !t.root) {
        log_print("xxx_hxml_parse::err[%d]\r\n", ret);
        xml_node_del(t.root);
        return nullptr;
    }
    return t.root;
}

// The name is not copied and must outlive the node. Without a parent the node stands alone as a
// root.
xml_node *xml_node_add(xml_node *parent, const char *name)
{
    xml_node *n = new_node(name, NTYPE_TAG);
    if (!n) {
        log_print("xml_node_add::memory alloc fail!!!\r\n");
        return nullptr;
    }
    if (parent)
        xml_node_add_by_struct_at_last(parent, n);
    return n;
}

// Appends, so children keep document order. The node's old links are overwritten, so it must not
// still be in another list; from here on, deleting the parent deletes it too.
xml_node *xml_node_add_by_struct_at_last(xml_node *parent, xml_node *node)
{
    if (!parent || !node) {
        log_print("xml_node_add_by_struct_at_last:: parent or pdest is NULL\r\n");
        return nullptr;
    }
    node->parent = parent;
    node->prev = parent->l_child;
    node->next = nullptr;
    if (parent->l_child)
        parent->l_child->next = node;
    else
        parent->f_child = node;
    parent->l_child = node;
    return node;
}

// Keeps both pointers without copying. Duplicates are not checked for; lookups find the one added
// first.
xml_node *xml_attr_add(xml_node *p_node, const char *name, const char *value)
{
    if (!p_node || !name || !value)
        return nullptr;
    xml_node *a = new_node(name, NTYPE_ATTRIB);
    if (!a) {
        log_print("xml_attr_add::memory alloc fail!!!\r\n");
        return nullptr;
    }
    a->data = value;
    a->dlen = (int)strlen(value);
    a->prev = p_node->l_attrib;
    if (p_node->l_attrib)
        p_node->l_attrib->next = a;
    else
        p_node->f_attrib = a;
    p_node->l_attrib = a;
    return a;
}

// Frees the node, its attributes and its subtree, but not the strings they point to. A node that
// still has a parent is unlinked first, so deleting part of a tree leaves the rest usable.
void xml_node_del(xml_node *p_node)
{
    if (!p_node)
        return;
    xml_node *a = p_node->f_attrib;
    while (a) {
        xml_node *next = a->next;
        delete a;
        a = next;
    }
    xml_node *c = p_node->f_child;
    while (c) {
        xml_node *next = c->next;
        c->parent = nullptr; // no unlinking needed: the whole list goes
        xml_node_del(c);
        c = next;
    }
    if (p_node->parent) {
        xml_node *parent = p_node->parent;
        if (p_node->prev)
            p_node->prev->next = p_node->next;
        else
            parent->f_child = p_node->next;
        if (p_node->next)
            p_node->next->prev = p_node->prev;
        else
            parent->l_child = p_node->prev;
    }
    delete p_node;
}

// Searches direct children only and returns the first match, ignoring case. A prefix counts as
// part of the name, unlike in xml_node_soap_get.
xml_node *xml_node_get(xml_node *parent, const char *name)
{
    if (!parent || !name)
        return nullptr;
    for (xml_node *c = parent->f_child; c; c = c->next)
        if (c->name && strcasecmp(c->name, name) == 0)
            return c;
    return nullptr;
}

// Returns 0 when the names match without regard to case or prefix: "s:Body" equals both
// "soap:Body" and "Body". Prefixes are not resolved to namespaces. Other results mean only
// "different", not an order, and two nulls also differ.
int soap_strcmp(const char *str1, const char *str2)
{
    if (!str1 || !str2)
        return -1;
    if (strcasecmp(str1, str2) == 0)
        return 0;
    const char *a = after_colon(str1);
    const char *b = after_colon(str2);
    if (a && b)
        return strcasecmp(a, b);
    if (a)
        return strcasecmp(a, str2);
    if (b)
        return strcasecmp(str1, b);
    return -1;
}

xml_node *xml_node_soap_get(xml_node *parent, const char *name)
{
    if (!parent || !name)
        return nullptr;
    for (xml_node *c = parent->f_child; c; c = c->next)
        if (c->name && soap_strcmp(c->name, name) == 0)
            return c;
    return nullptr;
}

xml_node *xml_attr_find(xml_node *p_node, const char *name)
{
    if (!p_node || !name)
        return nullptr;
    for (xml_node *a = p_node->f_attrib; a; a = a->next)
        if (a->name && strcasecmp(a->name, name) == 0)
            return a;
    return nullptr;
}

// Null means either that the attribute is absent or that it has no data. The string is not a copy.
const char *xml_attr_get(xml_node *p_node, const char *name)
{
    xml_node *a = xml_attr_find(p_node, name);
    return a ? a->data : nullptr;
}

// Removes the first match only, so a duplicate of the same name becomes the one found next.
void xml_attr_del(xml_node *p_node, const char *name)
{
    xml_node *a = xml_attr_find(p_node, name);
    if (!a)
        return;
    if (a->prev)
        a->prev->next = a->next;
    else
        p_node->f_attrib = a->next;
    if (a->next)
        a->next->prev = a->prev;
    else
        p_node->l_attrib = a->prev;
    delete a;
}

// Null or empty data leaves the old text in place, so this cannot clear it. The pointer is kept,
// not copied.
void xml_node_set_data(xml_node *p_node, const char *data, int dlen)
{
    if (p_node && data && dlen > 0) {
        p_node->data = data;
        p_node->dlen = dlen;
    }
}

void hxml_trace_start(void *, const char *name, const char **attr)
{
    printf("startElement[%s].\r\n", name);
    for (int i = 0; attr && i < XML_MAX_ATTR_NUM && attr[2 * i]; i++)
        printf("\tattr[%s]=[%s].\r\n", attr[2 * i], attr[2 * i + 1] ? attr[2 * i + 1] : "");
}

void hxml_trace_end(void *, const char *name) { printf("endElement[%s].\r\n", name); }
// Ignores the length and prints up to the terminator that parse_start_tag wrote over the "<".
void hxml_trace_text(void *, const char *str, int) { printf("charData[%s].\r\n", str); }

// The result leaves out the terminator, so a buffer for xml_write_buf needs one byte more.
int xml_calc_buf_len(xml_node *p_node) { return p_node ? write_node(p_node, nullptr, 0, false) : 0; }
// Nothing limits the write here; the caller must have sized buf beforehand.
int xml_write_buf(xml_node *p_node, char *buf) { return p_node && buf ? write_node(p_node, buf, 0, false) : 0; }

// Returns the length written, or -1 if the text and its terminator do not fit: a 17-character
// result needs buf_len 18. After a failure buf may hold part of the output.
int xml_nwrite_buf(xml_node *p_node, char *buf, int buf_len)
{
    if (!p_node || !buf || buf_len <= 0)
        return -1;
    return write_node(p_node, buf, buf_len, true);
}
