/*
 * Recycles fixed-size blocks through a free list threaded through the blocks themselves, and
 * builds a circular doubly linked list on top of it. Adding an entry draws a node from the pool,
 * unlinking hands it back, and freeing the list returns the remaining nodes before the pool goes.
 * The list stores the caller's pointers and never frees what they point to. Its pool has no lock,
 * so callers must serialise the list calls themselves, lookups included.
 */
#include "rtsp/rtsp_list.h"

#include <cstdlib>

namespace {
// Pool blocks hold a next pointer while free, so a block is never smaller than one.
size_t block_size(size_t unit) { return unit < sizeof(void *) ? sizeof(void *) : unit; }

// Scoped lock that does nothing for a pool made without one. The locked flag is set at creation
// and must not change afterwards, or lock and unlock would no longer pair up.
struct pool_guard {
    rtsp_pool *p;
    explicit pool_guard(rtsp_pool *pool) : p(pool) { if (p->locked) pthread_mutex_lock(&p->lock); }
    ~pool_guard() { if (p->locked) pthread_mutex_unlock(&p->lock); }
};
} // namespace

rtsp_pool *rtsp_pool_create(size_t unit, int limit, int prealloc, bool with_lock)
{
    auto *pool = static_cast<rtsp_pool *>(calloc(1, sizeof(rtsp_pool)));
    if (!pool)
        return nullptr;
    pool->unit = block_size(unit);
    pool->limit = limit;
    pool->locked = with_lock;
    if (with_lock)
        pthread_mutex_init(&pool->lock, nullptr);
    if (prealloc > 1024)
        prealloc = 1024;
    for (int i = 0; i < prealloc; i++) {
        void *b = malloc(pool->unit);
        // Running out of memory here is not a failure: the pool starts with the blocks it got, and
        // rtsp_pool_get allocates when none is free.
        if (!b)
            break;
        *static_cast<void **>(b) = pool->free_head;
        pool->free_head = b;
        pool->nfree++;
    }
    return pool;
}

// Takes the block returned last. Its contents are not cleared, so the caller must set every field.
// The limit bounds the free blocks kept, not the blocks handed out.
void *rtsp_pool_get(rtsp_pool *pool)
{
    {
        pool_guard g(pool);
        if (pool->free_head) {
            void *b = pool->free_head;
            pool->free_head = *static_cast<void **>(b);
            pool->nfree--;
            return b;
        }
    }
    return malloc(pool->unit);
}

// The block must be at least unit bytes from malloc and be returned once, since its first bytes
// become the link. With a limit of 64, a block arriving at 63 free ones is kept and the next is
// freed.
void rtsp_pool_put(rtsp_pool *pool, void *block)
{
    if (!block)
        return;
    {
        pool_guard g(pool);
        if (pool->limit <= 0 || pool->nfree < pool->limit) {
            *static_cast<void **>(block) = pool->free_head;
            pool->free_head = block;
            pool->nfree++;
            return;
        }
    }
    free(block);
}

// Releases just the blocks on the free list, so those still handed out must come back first. It
// takes no lock: no other thread may be using the pool.
void rtsp_pool_free(rtsp_pool *pool)
{
    if (!pool)
        return;
    while (pool->free_head) {
        void *b = pool->free_head;
        pool->free_head = *static_cast<void **>(b);
        free(b);
    }
    if (pool->locked)
        pthread_mutex_destroy(&pool->lock);
    free(pool);
}

rtsp_list *rtsp_list_create()
{
    auto *list = static_cast<rtsp_list *>(calloc(1, sizeof(rtsp_list)));
    if (!list)
        return nullptr;
    // An empty list is the sentinel pointing at itself, which spares linking and unlinking any
    // null checks.
    list->head.prev = list->head.next = &list->head;
    // The server's list mutex guards the list, so the pool needs no lock of its own.
    list->pool = rtsp_pool_create(sizeof(rtsp_node), 64, 64, false);
    if (!list->pool) {
        free(list);
        return nullptr;
    }
    return list;
}

void rtsp_list_free(rtsp_list *list)
{
    if (!list)
        return;
    rtsp_node *n = list->head.next;
    while (n != &list->head) {
        // Read before the put, which overwrites the start of the node or frees it.
        rtsp_node *next = n->next;
        rtsp_pool_put(list->pool, n);
        n = next;
    }
    rtsp_pool_free(list->pool);
    free(list);
}

static int link_after(rtsp_list *list, rtsp_node *at, void *data)
{
    auto *n = static_cast<rtsp_node *>(rtsp_pool_get(list->pool));
    if (!n)
        return -1;
    n->data = data;
    n->prev = at;
    n->next = at->next;
    // The old successor must be updated while at->next still names it, so this comes before the
    // next line.
    at->next->prev = n;
    at->next = n;
    list->count++;
    return 0;
}

int rtsp_list_append(rtsp_list *list, void *data) { return link_after(list, list->head.prev, data); }
int rtsp_list_insert_head(rtsp_list *list, void *data) { return link_after(list, &list->head, data); }

rtsp_node *rtsp_list_find(rtsp_list *list, void *data)
{
    for (rtsp_node *n = list->head.next; n != &list->head; n = n->next)
        if (n->data == data)
            return n;
    return nullptr;
}

// Removes the first match only; a pointer added twice needs two calls.
int rtsp_list_unlink(rtsp_list *list, void *data)
{
    rtsp_node *n = rtsp_list_find(list, data);
    if (!n)
        return -1;
    n->prev->next = n->next;
    n->next->prev = n->prev;
    list->count--;
    rtsp_pool_put(list->pool, n);
    return 0;
}

rtsp_node *rtsp_list_first(rtsp_list *list) { return list->head.next == &list->head ? nullptr : list->head.next; }
rtsp_node *rtsp_list_last(rtsp_list *list) { return list->head.prev == &list->head ? nullptr : list->head.prev; }

rtsp_node *rtsp_list_next(rtsp_list *list, rtsp_node *node)
{
    return (!node || node->next == &list->head) ? nullptr : node->next;
}

int rtsp_list_count(const rtsp_list *list) { return list->count; }

void rtsp_list_walk(rtsp_list *list, void (*fn)(void *data, void *arg), void *arg)
{
    for (rtsp_node *n = list->head.next; n != &list->head;) {
        // The following node must stay linked until fn returns.
        rtsp_node *next = n->next; // fn may unlink the node it is given
        fn(n->data, arg);
        n = next;
    }
}
