// A small in-place XML reader: elements, attributes and element text, nothing else of XML but the
// predefined entities and character references, which texts and attribute values are decoded of.
// Names, values and texts point into the caller's buffer, which must outlive the tree.
#pragma once

enum { NTYPE_TAG = 0, NTYPE_ATTRIB = 1, NTYPE_CDATA = 2 };

struct xml_node {
    const char *name;
    int type;
    const char *data;
    int dlen;
    int finish;
    xml_node *parent;
    xml_node *f_child;
    xml_node *l_child;
    xml_node *prev;
    xml_node *next;
    xml_node *f_attrib;
    xml_node *l_attrib;
};

constexpr int XML_MAX_STACK_DEPTH = 1024;
constexpr int XML_MAX_ATTR_NUM = 64; // pairs, one of which stays free as the end marker
// Nodes (elements and attributes) of one tree: a document with more fails to parse, so a tree
// costs at most about half a MiB whatever the text. The largest request of a real client has
// fewer than a hundred.
constexpr int XML_MAX_NODES = 4096;

struct hxml_parser {
    char *xmlstart;
    char *xmlend;
    char *ptr;
    const char *e_stack[XML_MAX_STACK_DEPTH];
    int e_stack_index;
    const char *attr[XML_MAX_ATTR_NUM * 2];
    void *userdata;
    void (*startElement)(void *userdata, const char *name, const char **attr);
    void (*endElement)(void *userdata, const char *name);
    void (*charData)(void *userdata, const char *str, int len);
};

// The root of the tree made from xml[0, len), or null on any parse error.
xml_node *xxx_hxml_parse(char *xml, int len);
int hxml_parse(hxml_parser *parse);

xml_node *xml_node_add(xml_node *parent, const char *name);
xml_node *xml_node_add_by_struct_at_last(xml_node *parent, xml_node *node);
xml_node *xml_attr_add(xml_node *p_node, const char *name, const char *value);
void xml_node_del(xml_node *p_node);
xml_node *xml_node_get(xml_node *parent, const char *name);
xml_node *xml_node_soap_get(xml_node *parent, const char *name);
// 0 when the names match, ignoring case and namespace prefixes.
int soap_strcmp(const char *str1, const char *str2);
const char *xml_attr_get(xml_node *p_node, const char *name);
xml_node *xml_attr_find(xml_node *p_node, const char *name);
void xml_attr_del(xml_node *p_node, const char *name);
void xml_node_set_data(xml_node *p_node, const char *data, int dlen);

void hxml_trace_start(void *userdata, const char *name, const char **attr);
void hxml_trace_end(void *userdata, const char *name);
void hxml_trace_text(void *userdata, const char *str, int len);

int xml_calc_buf_len(xml_node *p_node);
int xml_write_buf(xml_node *p_node, char *buf);
int xml_nwrite_buf(xml_node *p_node, char *buf, int buf_len);
