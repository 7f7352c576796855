// Circular doubly linked lists with embedded links, and the two-level date-folder loader.
#pragma once

#include <cstddef>

struct node_link {
    node_link *next;
    node_link *prev;
};

// The node that embeds `link` as its `member`.
#define node_entry(link, type, member) \
    (static_cast<type *>(static_cast<void *>(reinterpret_cast<char *>(link) - offsetof(type, member))))

void node_list_init(node_link *head);
void node_link_between(node_link *node, node_link *prev, node_link *next);
void node_join(node_link *prev, node_link *next);
// Before `pos`; with the head as pos this appends at the tail.
void node_insert_before(node_link *node, node_link *pos);
void node_append(node_link *node, node_link *head);
void node_insert_after(node_link *node, node_link *pos);
void node_unlink(node_link *node);
bool node_list_empty(const node_link *head);

// The n-th occurrence of c in text (from the start for n > 0, from the end for n < 0); null for
// n == 0 or when there are fewer occurrences.
const char *name_char_find(const char *text, char c, int n);

struct media_file_node {
    char name[64];
    node_link link;
};

struct date_dir_node {
    char name[64];
    node_link files;
    node_link link;
};

// Sort a list of media_file_node in place, ascending, by date key or by plain name.
void node_sort_by_date(node_link *head);
void node_sort_by_name(node_link *head);

// Loads the date folders of path (names of 13 characters, kind 2 also 17) and their media
// files into a list of date_dir_node at head; empty folders are deleted. 0 or -1.
int load_file_list(const char *path, node_link *head, int kind);
// Frees every folder and file node of a list made by load_file_list.
void free_file_list(node_link *head);
