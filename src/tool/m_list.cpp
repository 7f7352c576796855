// Circular doubly linked lists and the date-folder loader of the media partition.
#include "tool/m_list.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tool/m_log.h"
#include "tool/m_path.h"
#include "tool/m_system.h"
#include "tool/m_system_quote.h"

void node_list_init(node_link *head)
{
    head->next = head;
    head->prev = head;
}

void node_link_between(node_link *node, node_link *prev, node_link *next)
{
    next->prev = node;
    node->next = next;
    node->prev = prev;
    prev->next = node;
}

void node_join(node_link *prev, node_link *next)
{
    next->prev = prev;
    prev->next = next;
}

void node_insert_before(node_link *node, node_link *pos)
{
    node_link_between(node, pos->prev, pos);
}

void node_append(node_link *node, node_link *head)
{
    node_insert_before(node, head);
}

void node_insert_after(node_link *node, node_link *pos)
{
    node_link_between(node, pos, pos->next);
}

void node_unlink(node_link *node)
{
    node_join(node->prev, node->next);
    node->next = nullptr;
    node->prev = nullptr;
}

bool node_list_empty(const node_link *head)
{
    return head->next == head;
}

const char *name_char_find(const char *text, char c, int n)
{
    if (!text || n == 0)
        return nullptr;
    if (n > 0) {
        for (const char *p = text; *p; p++)
            if (*p == c && --n == 0)
                return p;
        return nullptr;
    }
    for (const char *p = text + strlen(text); p-- != text;)
        if (*p == c && ++n == 0)
            return p;
    return nullptr;
}

namespace {

// Distance from the last '_' to the last '.', or -1.
int suffix_distance(const char *name)
{
    const char *u = name_char_find(name, '_', -1);
    const char *d = name_char_find(name, '.', -1);
    if (!u || !d || d < u)
        return -1;
    return static_cast<int>(d - u);
}

const char *date_key(const char *name)
{
    const char *k = name_char_find(name, '_', suffix_distance(name) == 7 ? -2 : -3);
    return k ? k : name;
}

using KeyFn = const char *(*)(const char *);

const char *plain_key(const char *name)
{
    return name;
}

// Quick sort on the list itself: the first node is the pivot; smaller nodes move before it,
// the others after it, then both sides are sorted the same way.
void list_qsort(node_link *first, node_link *end, KeyFn key)
{
    if (first == end || first->next == end)
        return;
    node_link *pivot = first;
    const char *pk = key(node_entry(pivot, media_file_node, link)->name);
    node_link *before = pivot->prev; // fixed boundary in front of the range
    node_link *n = pivot->next;
    while (n != end) {
        node_link *next = n->next;
        if (strcmp(key(node_entry(n, media_file_node, link)->name), pk) < 0) {
            node_join(n->prev, n->next);
            node_insert_before(n, pivot);
        }
        n = next;
    }
    list_qsort(before->next, pivot, key);
    list_qsort(pivot->next, end, key);
}

bool dir_name_ok(size_t len, int kind)
{
    return len == 13 || (kind == 2 && len == 17);
}

bool file_name_ok(const char *name, int kind)
{
    int d = suffix_distance(name);
    switch (kind) {
    case 0:
        return d == 7;
    case 1:
        return d == 7 || d == 3;
    case 2:
        return d == 7 || d == 4;
    default:
        return false;
    }
}

bool is_type(const std::string &path, mode_t type)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && (st.st_mode & S_IFMT) == type;
}

} // namespace

void node_sort_by_date(node_link *head)
{
    list_qsort(head->next, head, date_key);
}

void node_sort_by_name(node_link *head)
{
    list_qsort(head->next, head, plain_key);
}

int load_file_list(const char *path, node_link *head, int kind)
{
    std::string root = m_path(path ? path : "");
    DIR *dir = path ? opendir(root.c_str()) : nullptr;
    if (!dir) {
        M_LOGE("opendir %s fail", path ? path : "(null)");
        return -1;
    }
    node_list_init(head);
    int ret = 0;
    while (struct dirent *e = readdir(dir)) {
        if (!strcmp(e->d_name, ".") || !strcmp(e->d_name, ".."))
            continue;
        std::string sub = root + "/" + e->d_name;
        if (!dir_name_ok(strlen(e->d_name), kind) || !is_type(sub, S_IFDIR))
            continue;
        auto *folder = static_cast<date_dir_node *>(calloc(1, sizeof(date_dir_node)));
        if (!folder) {
            M_LOGD("dir_node malloc fail");
            ret = -1;
            break;
        }
        // Folder names are 13 or 17 characters, well inside the node's 63.
        memcpy(folder->name, e->d_name, strlen(e->d_name) + 1);
        node_list_init(&folder->files);
        node_append(&folder->link, head);
        DIR *fd = opendir(sub.c_str());
        if (!fd) {
            M_LOGE("opendir %s fail", sub.c_str());
            ret = -1;
            break;
        }
        bool any_file = false;
        node_link *last = &folder->files;
        while (struct dirent *f = readdir(fd)) {
            std::string file = sub + "/" + f->d_name;
            if (!is_type(file, S_IFREG))
                continue;
            any_file = true;
            // Longer names would be cut and then point at another file: they are left out.
            if (!file_name_ok(f->d_name, kind) || strlen(f->d_name) >= sizeof(media_file_node::name))
                continue;
            auto *node = static_cast<media_file_node *>(calloc(1, sizeof(media_file_node)));
            if (!node) {
                M_LOGE("file_node malloc fail");
                ret = -1;
                break;
            }
            memcpy(node->name, f->d_name, strlen(f->d_name) + 1);
            node_insert_after(&node->link, last);
            last = &node->link;
        }
        closedir(fd);
        if (ret != 0)
            break;
        if (!any_file) {
            node_unlink(&folder->link);
            free(folder);
            // The folder's name comes from the card: one quoted word. As read from the folder it is
            // an entry of it (no slash, not . or ..); a control character in it fails the quoting.
            std::string target = std::string(path) + "/" + e->d_name;
            char word[640];
            if (shell_word(target.c_str(), word, sizeof(word)) < 0) {
                M_LOGE("empty folder %s left: its name cannot be passed on", e->d_name);
                continue;
            }
            std::string cmd = std::string("rm -rf ") + word;
            if (run_shell_cmd(cmd.c_str()) != 0) {
                M_LOGE("remove dir fail");
                ret = -1;
                break;
            }
            continue;
        }
        node_sort_by_date(&folder->files);
    }
    closedir(dir);
    return ret;
}

void free_file_list(node_link *head)
{
    // Each link's next is taken before its node goes, and nothing freed is read again.
    for (node_link *l = head->next; l != head;) {
        node_link *next_folder = l->next;
        date_dir_node *folder = node_entry(l, date_dir_node, link);
        for (node_link *fl = folder->files.next; fl != &folder->files;) {
            node_link *next_file = fl->next;
            free(node_entry(fl, media_file_node, link));
            fl = next_file;
        }
        free(folder);
        l = next_folder;
    }
    node_list_init(head);
}
