// Unit pools, used lists, the linked list and the ring queue. Pool links are byte offsets from
// the pool's base, so a pool can live in a block the caller supplies.
#include "onvif/bm/ppstack.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <cstdint>
#include <new>

namespace {

constexpr uint32_t kLinkSize = sizeof(pps_node);
static_assert(kLinkSize % 8 == 0 && sizeof(pps_ctx) % 8 == 0);

// A unit's bytes (payload rounded up to 8, then the link header), and the whole pool's; 0 when
// the pool would not fit the 32-bit offsets, or the arithmetic of a 32-bit unsigned long.
uint64_t unit_bytes(unsigned long content_size) { return ((uint64_t{content_size} + 7) & ~uint64_t{7}) + kLinkSize; }
unsigned long pool_bytes(unsigned long node_num, unsigned long content_size)
{
    uint64_t unit = unit_bytes(content_size);
    if (node_num > (UINT32_MAX - sizeof(pps_ctx)) / unit)
        return 0;
    return static_cast<unsigned long>(sizeof(pps_ctx) + node_num * unit);
}

// Every unit starts on an 8-byte boundary of the 8-byte aligned block.
template <typename T>
T *unit_at(char *p)
{
    return static_cast<T *>(static_cast<void *>(p));
}

pps_node *node_at(pps_ctx *ctx, uint32_t off) { return off ? unit_at<pps_node>(ctx->fl_base + off) : nullptr; }
uint32_t node_off(pps_ctx *ctx, pps_node *n) { return n ? (uint32_t)((char *)n - ctx->fl_base) : 0; }
void *payload_of(pps_node *n) { return n ? (char *)n + kLinkSize : nullptr; }

// The link header of a payload pointer that lies on a unit boundary of the pool, else null.
pps_node *checked_node(pps_ctx *ctx, void *content_ptr)
{
    if (!ctx || !content_ptr)
        return nullptr;
    char *p = (char *)content_ptr;
    if (p < ctx->fl_base + ctx->low_offset || p > ctx->fl_base + ctx->high_offset)
        return nullptr;
    if ((uint32_t)(p - ctx->fl_base - ctx->low_offset) % ctx->unit_size != 0)
        return nullptr;
    return unit_at<pps_node>(p - kLinkSize);
}

void lock(pps_ctx *ctx)
{
    if (ctx->ctx_mutex)
        sys_os_mutex_enter(ctx->ctx_mutex);
}

void unlock(pps_ctx *ctx)
{
    if (ctx->ctx_mutex)
        sys_os_mutex_leave(ctx->ctx_mutex);
}

void link_tail(pps_ctx *ctx, pps_node *n, uint32_t flag)
{
    n->node_flag = flag;
    n->next_node = 0;
    n->prev_node = ctx->tail_node;
    if (pps_node *t = node_at(ctx, ctx->tail_node))
        t->next_node = node_off(ctx, n);
    else
        ctx->head_node = node_off(ctx, n);
    ctx->tail_node = node_off(ctx, n);
    ctx->node_num++;
}

void link_head(pps_ctx *ctx, pps_node *n, uint32_t flag)
{
    n->node_flag = flag;
    n->prev_node = 0;
    n->next_node = ctx->head_node;
    if (pps_node *h = node_at(ctx, ctx->head_node))
        h->prev_node = node_off(ctx, n);
    else
        ctx->tail_node = node_off(ctx, n);
    ctx->head_node = node_off(ctx, n);
    ctx->node_num++;
}

void unlink_node(pps_ctx *ctx, pps_node *n)
{
    if (pps_node *p = node_at(ctx, n->prev_node))
        p->next_node = n->next_node;
    else
        ctx->head_node = n->next_node;
    if (pps_node *x = node_at(ctx, n->next_node))
        x->prev_node = n->prev_node;
    else
        ctx->tail_node = n->prev_node;
    n->prev_node = n->next_node = 0;
    n->node_flag = 0;
    if (ctx->node_num)
        ctx->node_num--;
}

// Whether n is linked on this list (walks it; lists are short).
bool on_list(pps_ctx *ctx, pps_node *n)
{
    for (pps_node *p = node_at(ctx, ctx->head_node); p; p = node_at(ctx, p->next_node))
        if (p == n)
            return true;
    return false;
}

void build_pool(pps_ctx *ctx, char *base, unsigned long node_num, unsigned long content_size, bool mutex)
{
    memset(ctx, 0, sizeof(*ctx));
    ctx->fl_base = base;
    ctx->unit_size = (uint32_t)unit_bytes(content_size);
    ctx->low_offset = (uint32_t)(sizeof(pps_ctx) + kLinkSize);
    ctx->high_offset = ctx->low_offset + (uint32_t)((node_num ? node_num - 1 : 0) * ctx->unit_size);
    for (unsigned long i = 0; i < node_num; i++) {
        pps_node *n = unit_at<pps_node>(base + sizeof(pps_ctx) + i * ctx->unit_size);
        memset(n, 0, kLinkSize);
        link_tail(ctx, n, 1);
    }
    if (mutex)
        ctx->ctx_mutex = sys_os_create_mutex();
}

int push_free(pps_ctx *ctx, void *content_ptr, bool tail, const char *who)
{
    pps_node *n = checked_node(ctx, content_ptr);
    if (!n) {
        log_print("%s::unit ptr error!!!\r\n", who);
        return 0;
    }
    lock(ctx);
    if (n->node_flag == 1) {
        unlock(ctx);
        log_print("%s::unit node %d already in freelist !!!\r\n", who, pps_get_index(ctx, content_ptr));
        return 0;
    }
    if (tail)
        link_tail(ctx, n, 1);
    else
        link_head(ctx, n, 1);
    unlock(ctx);
    return 1;
}

int ul_add(pps_ctx *ul, void *content_ptr, bool head)
{
    pps_node *n = checked_node(ul, content_ptr);
    if (!n)
        return 0;
    lock(ul);
    if (n->node_flag != 0) {
        unlock(ul);
        return 0;
    }
    if (head)
        link_head(ul, n, 2);
    else
        link_tail(ul, n, 2);
    unlock(ul);
    return 1;
}

} // namespace

pps_ctx *pps_ctx_fl_init(unsigned long node_num, unsigned long content_size, bool bNeedMutex)
{
    unsigned long len = pool_bytes(node_num, content_size);
    char *mem = len ? (char *)malloc(len) : nullptr;
    if (!mem) {
        log_print("pps_ctx_fl_init::memory XMALLOC failed,len = %d\r\n", (int)len);
        return nullptr;
    }
    pps_ctx *ctx = unit_at<pps_ctx>(mem);
    build_pool(ctx, mem, node_num, content_size, bNeedMutex);
    return ctx;
}

pps_ctx *pps_ctx_fl_init_assign(char *mem_addr, unsigned long mem_len, unsigned long node_num,
                                unsigned long content_size, bool bNeedMutex)
{
    unsigned long need = pool_bytes(node_num, content_size);
    if (!mem_addr || need == 0 || mem_len < need) {
        log_print("pps_ctx_fl_init_assign:: assign mem len too short!!!\r\n");
        return nullptr;
    }
    if (reinterpret_cast<uintptr_t>(mem_addr) % alignof(pps_ctx) != 0) {
        log_print("pps_ctx_fl_init_assign:: memory not 8-byte aligned\r\n");
        return nullptr;
    }
    pps_ctx *ctx = unit_at<pps_ctx>(mem_addr);
    build_pool(ctx, mem_addr, node_num, content_size, bNeedMutex);
    return ctx;
}

void pps_fl_free(pps_ctx *fl_ctx)
{
    if (!fl_ctx)
        return;
    sys_os_free_sem(fl_ctx->ctx_mutex);
    free(fl_ctx);
}

void pps_fl_reinit(pps_ctx *fl_ctx)
{
    if (!fl_ctx)
        return;
    fl_ctx->head_node = fl_ctx->tail_node = 0;
    fl_ctx->node_num = 0;
    sys_os_free_sem(fl_ctx->ctx_mutex);
    fl_ctx->ctx_mutex = nullptr;
}

void *ppstack_fl_pop(pps_ctx *fl_ctx)
{
    if (!fl_ctx)
        return nullptr;
    lock(fl_ctx);
    pps_node *n = node_at(fl_ctx, fl_ctx->head_node);
    if (n) {
        unlink_node(fl_ctx, n);
        fl_ctx->pop_cnt++;
    }
    unlock(fl_ctx);
    return payload_of(n);
}

int ppstack_push(pps_ctx *fl_ctx, void *content_ptr) { return push_free(fl_ctx, content_ptr, false, "ppstack_push"); }

int ppstack_fl_push_tail(pps_ctx *fl_ctx, void *content_ptr)
{
    return push_free(fl_ctx, content_ptr, true, "ppstack_fl_push_tail");
}

void pps_fl_dump(pps_ctx *fl_ctx)
{
    if (!fl_ctx)
        return;
    log_print("PPSN_CTX[0x%p]::unit size = %d,unit num = %d,head = %d,tail = %d\r\n", (void *)fl_ctx,
              fl_ctx->unit_size, fl_ctx->node_num, fl_ctx->head_node, fl_ctx->tail_node);
    uint32_t count = 0;
    lock(fl_ctx);
    for (pps_node *n = node_at(fl_ctx, fl_ctx->head_node); n; n = node_at(fl_ctx, n->next_node)) {
        if (++count > fl_ctx->node_num) {
            log_print("\r\n!!!FreeList Error,Linked item count[%u] > real item count[%u]\r\n", count, fl_ctx->node_num);
            break;
        }
        log_print("0x%p == FLAG: %d  next: 0x%08x  prev: 0x%08x\r\n", (void *)n, n->node_flag, n->next_node,
                  n->prev_node);
    }
    unlock(fl_ctx);
    log_print("\r\nFreeList Linked item count[%d]\r\n", count);
}

uint32_t pps_fl_count(pps_ctx *fl_ctx) { return fl_ctx ? fl_ctx->node_num : 0; }

pps_ctx *pps_ctx_ul_init(pps_ctx *fl_ctx, bool bNeedMutex)
{
    if (!fl_ctx)
        return nullptr;
    pps_ctx *ul = new (std::nothrow) pps_ctx;
    if (!ul)
        return nullptr;
    pps_ctx_ul_init_assign(ul, fl_ctx, bNeedMutex);
    return ul;
}

bool pps_ctx_ul_init_assign(pps_ctx *ul_ctx, pps_ctx *fl_ctx, bool bNeedMutex)
{
    if (!ul_ctx || !fl_ctx)
        return false;
    memset(ul_ctx, 0, sizeof(*ul_ctx));
    ul_ctx->fl_base = fl_ctx->fl_base;
    ul_ctx->low_offset = fl_ctx->low_offset;
    ul_ctx->high_offset = fl_ctx->high_offset;
    ul_ctx->unit_size = fl_ctx->unit_size;
    if (bNeedMutex)
        ul_ctx->ctx_mutex = sys_os_create_mutex();
    return true;
}

bool pps_ctx_ul_init_nm(pps_ctx *fl_ctx, pps_ctx *ul_ctx) { return pps_ctx_ul_init_assign(ul_ctx, fl_ctx, false); }

void pps_ul_free(pps_ctx *ul_ctx)
{
    if (!ul_ctx)
        return;
    sys_os_free_sem(ul_ctx->ctx_mutex);
    delete ul_ctx;
}

int pps_ctx_ul_add(pps_ctx *ul_ctx, void *content_ptr) { return ul_add(ul_ctx, content_ptr, false); }
int pps_ctx_ul_add_head(pps_ctx *ul_ctx, void *content_ptr) { return ul_add(ul_ctx, content_ptr, true); }

int pps_ctx_ul_del(pps_ctx *ul_ctx, void *content_ptr)
{
    if (!ul_ctx)
        return 0;
    lock(ul_ctx);
    int r = pps_ctx_ul_del_node_unlock(ul_ctx, content_ptr);
    unlock(ul_ctx);
    return r;
}

int pps_ctx_ul_del_node_unlock(pps_ctx *ul_ctx, void *content_ptr)
{
    pps_node *n = checked_node(ul_ctx, content_ptr);
    if (!n)
        return 0;
    if (ul_ctx->node_num == 0) {
        log_print("pps_ctx_ul_del_node_unlock::used list is empty!!!\r\n");
        return 0;
    }
    if (n->node_flag != 2 || !on_list(ul_ctx, n)) {
        log_print("pps_ctx_ul_del_node_unlock::unit not in used list!!!\r\n");
        return 0;
    }
    unlink_node(ul_ctx, n);
    return 1;
}

void *pps_ctx_ul_del_unlock(pps_ctx *ul_ctx, void *content_ptr)
{
    pps_node *n = checked_node(ul_ctx, content_ptr);
    if (!n || n->node_flag != 2)
        return nullptr;
    pps_node *next = node_at(ul_ctx, n->next_node);
    if (!pps_ctx_ul_del_node_unlock(ul_ctx, content_ptr))
        return nullptr;
    return payload_of(next);
}

void *pps_lookup_start(pps_ctx *ul_ctx)
{
    if (!ul_ctx)
        return nullptr;
    lock(ul_ctx);
    return payload_of(node_at(ul_ctx, ul_ctx->head_node));
}

void *pps_lookup_next(pps_ctx *ul_ctx, void *content_ptr)
{
    pps_node *n = checked_node(ul_ctx, content_ptr);
    return n ? payload_of(node_at(ul_ctx, n->next_node)) : nullptr;
}

void pps_lookup_end(pps_ctx *ul_ctx)
{
    if (ul_ctx)
        unlock(ul_ctx);
}

int pps_get_index(pps_ctx *ctx, void *content_ptr)
{
    if (!checked_node(ctx, content_ptr)) {
        log_print("pps_get_index::unit ptr error!!!\r\n");
        return -1;
    }
    return (int)(((char *)content_ptr - ctx->fl_base - ctx->low_offset) / ctx->unit_size);
}

void *pps_get_node_by_index(pps_ctx *ctx, unsigned long index)
{
    if (!ctx)
        return nullptr;
    unsigned long units = (ctx->high_offset - ctx->low_offset) / ctx->unit_size + 1;
    if (index >= units) {
        log_print("pps_get_node_by_index::index [%lu]error!!!\r\n", index);
        return nullptr;
    }
    return ctx->fl_base + ctx->low_offset + index * ctx->unit_size;
}

int pps_safe_node(pps_ctx *ctx, void *content_ptr)
{
    if (!checked_node(ctx, content_ptr)) {
        log_print("pps_safe_node::unit ptr error!!!\r\n");
        return 0;
    }
    return 1;
}

int pps_used_node(pps_ctx *ul_ctx, void *content_ptr)
{
    if (!ul_ctx || ul_ctx->node_num == 0) {
        log_print("pps_used_node::used list is empty!!!\r\n");
        return 0;
    }
    pps_node *n = checked_node(ul_ctx, content_ptr);
    return n && n->node_flag == 2;
}

void pps_wait_mutex(pps_ctx *ctx)
{
    if (!ctx) {
        log_print("pps_wait_mutex::pps_ctx == NULL!!!\r\n");
        return;
    }
    lock(ctx);
}

void pps_post_mutex(pps_ctx *ctx)
{
    if (!ctx) {
        log_print("pps_post_mutex::pps_ctx == NULL!!!\r\n");
        return;
    }
    unlock(ctx);
}

uint32_t pps_node_count(pps_ctx *ul_ctx) { return ul_ctx ? ul_ctx->node_num : 0; }

// ---------------------------------------------------------------- linked list

namespace {

void list_lock(LINKED_LIST *l)
{
    if (l->list_semMutex)
        sys_os_mutex_enter(l->list_semMutex);
}

void list_unlock(LINKED_LIST *l)
{
    if (l->list_semMutex)
        sys_os_mutex_leave(l->list_semMutex);
}

void list_unlink(LINKED_LIST *l, LINKED_NODE *n)
{
    if (n->p_previous)
        n->p_previous->p_next = n->p_next;
    else
        l->p_first_node = n->p_next;
    if (n->p_next)
        n->p_next->p_previous = n->p_previous;
    else
        l->p_last_node = n->p_previous;
    delete n;
}

void list_clear(LINKED_LIST *l)
{
    LINKED_NODE *n = l->p_first_node;
    while (n) {
        LINKED_NODE *next = n->p_next;
        free(n->p_data);
        delete n;
        n = next;
    }
    l->p_first_node = l->p_last_node = nullptr;
}

} // namespace

LINKED_LIST *h_list_create(bool bNeedMutex)
{
    LINKED_LIST *l = new (std::nothrow) LINKED_LIST{};
    if (l && bNeedMutex)
        l->list_semMutex = sys_os_create_mutex();
    return l;
}

void h_list_free(LINKED_LIST *list)
{
    if (!list)
        return;
    list_clear(list);
    sys_os_free_sem(list->list_semMutex);
    delete list;
}

void h_list_free_container(LINKED_LIST *list)
{
    if (!list)
        return;
    list_lock(list);
    list_clear(list);
    list_unlock(list);
}

int h_list_insert(LINKED_LIST *list, LINKED_NODE *after, void *data)
{
    if (!list)
        return 0;
    LINKED_NODE *n = new (std::nothrow) LINKED_NODE{nullptr, nullptr, data};
    if (!n)
        return 0;
    list_lock(list);
    n->p_previous = after;
    n->p_next = after ? after->p_next : list->p_first_node;
    if (n->p_next)
        n->p_next->p_previous = n;
    else
        list->p_last_node = n;
    if (after)
        after->p_next = n;
    else
        list->p_first_node = n;
    list_unlock(list);
    return 1;
}

int h_list_add_at_front(LINKED_LIST *list, void *data) { return h_list_insert(list, nullptr, data); }

int h_list_add_at_back(LINKED_LIST *list, void *data)
{
    if (!list)
        return 0;
    list_lock(list);
    LINKED_NODE *last = list->p_last_node;
    list_unlock(list);
    return h_list_insert(list, last, data);
}

void h_list_remove_from_front(LINKED_LIST *list)
{
    if (!list)
        return;
    list_lock(list);
    if (list->p_first_node)
        list_unlink(list, list->p_first_node);
    list_unlock(list);
}

void h_list_remove_from_back(LINKED_LIST *list)
{
    if (!list)
        return;
    list_lock(list);
    if (list->p_last_node)
        list_unlink(list, list->p_last_node);
    list_unlock(list);
}

int h_list_remove_data(LINKED_LIST *list, void *data)
{
    if (!list)
        return 0;
    list_lock(list);
    for (LINKED_NODE *n = list->p_first_node; n; n = n->p_next) {
        if (n->p_data == data) {
            list_unlink(list, n);
            list_unlock(list);
            return 1;
        }
    }
    list_unlock(list);
    return 0;
}

unsigned int h_list_get_number_of_nodes(LINKED_LIST *list)
{
    if (!list)
        return 0;
    list_lock(list);
    unsigned int c = 0;
    for (LINKED_NODE *n = list->p_first_node; n; n = n->p_next)
        c++;
    list_unlock(list);
    return c;
}

int h_list_is_empty(LINKED_LIST *list) { return !list || !list->p_first_node; }
LINKED_NODE *h_list_get_tail(LINKED_LIST *list) { return list ? list->p_last_node : nullptr; }

LINKED_NODE *list_lookup_start(LINKED_LIST *list)
{
    if (!list)
        return nullptr;
    list_lock(list);
    return list->p_first_node;
}

LINKED_NODE *list_lookup_next(LINKED_LIST *, LINKED_NODE *node) { return node ? node->p_next : nullptr; }

void list_lookup_end(LINKED_LIST *list)
{
    if (list)
        list_unlock(list);
}

// ---------------------------------------------------------------- ring queue

namespace {

char *hq_slot(HQUEUE *q, uint32_t counter) { return (char *)q + q->queue_buffer + (counter % q->unit_num) * q->unit_size; }

} // namespace

HQUEUE *hqCreate(unsigned int unit_num, unsigned int unit_size, unsigned int queue_mode)
{
    if (unit_num == 0 || unit_size == 0)
        return nullptr;
    size_t len = sizeof(HQUEUE) + (size_t)unit_num * unit_size;
    HQUEUE *q = (HQUEUE *)calloc(1, len);
    if (!q) {
        printf("hqCreate XMALLOC HQUEUE fail\r\n");
        return nullptr;
    }
    q->queue_mode = queue_mode;
    q->unit_num = unit_num;
    q->unit_size = unit_size;
    q->queue_buffer = sizeof(HQUEUE);
    if (!(queue_mode & HQ_NO_EVENT)) {
        q->queue_putMutex = sys_os_create_mutex();
        q->queue_nnulEvent = sys_os_create_sig();
        q->queue_nfulEvent = sys_os_create_sig();
    }
    return q;
}

void hqDelete(HQUEUE *phq)
{
    if (!phq)
        return;
    sys_os_free_sem(phq->queue_putMutex);
    sys_os_free_sem(phq->queue_nnulEvent);
    sys_os_free_sem(phq->queue_nfulEvent);
    free(phq);
}

int hqBufPut(HQUEUE *phq, char *buf)
{
    if (!phq || !buf)
        return 0;
    bool events = !(phq->queue_mode & HQ_NO_EVENT);
    if (events)
        sys_os_mutex_enter(phq->queue_putMutex);
    while (phq->rear - phq->front + 1 >= phq->unit_num) {
        if (!events)
            return 0;
        if (phq->queue_mode & HQ_PUT_WAIT) {
            sys_os_mutex_leave(phq->queue_putMutex);
            sys_os_sig_wait(phq->queue_nfulEvent);
            sys_os_mutex_enter(phq->queue_putMutex);
            continue;
        }
        phq->count_put_full++;
        sys_os_mutex_leave(phq->queue_putMutex);
        log_print("hqBufPut::queue_count=%d,full!!!", phq->rear - phq->front);
        return 0;
    }
    memcpy(hq_slot(phq, phq->rear), buf, phq->unit_size);
    phq->rear++;
    if (events) {
        sys_os_sig_sign(phq->queue_nnulEvent);
        sys_os_mutex_leave(phq->queue_putMutex);
    }
    return 1;
}

namespace {

// Waits for a unit when the queue asks for it; false when it is empty and does not wait.
bool hq_wait_data(HQUEUE *q)
{
    while (q->front == q->rear) {
        if ((q->queue_mode & HQ_NO_EVENT) || !(q->queue_mode & HQ_GET_WAIT))
            return false;
        sys_os_sig_wait(q->queue_nnulEvent);
    }
    return true;
}

void hq_advance(HQUEUE *q)
{
    q->front++;
    if (!(q->queue_mode & HQ_NO_EVENT))
        sys_os_sig_sign(q->queue_nfulEvent);
}

} // namespace

int hqBufGet(HQUEUE *phq, char *buf)
{
    if (!phq || !buf || !hq_wait_data(phq))
        return 0;
    memcpy(buf, hq_slot(phq, phq->front), phq->unit_size);
    hq_advance(phq);
    return 1;
}

int hqBufPeek(HQUEUE *phq, char *buf)
{
    if (!phq || !buf || phq->front == phq->rear)
        return 0;
    memcpy(buf, hq_slot(phq, phq->front), phq->unit_size);
    return 1;
}

char *hqBufGetWait(HQUEUE *phq)
{
    if (!phq || !hq_wait_data(phq))
        return nullptr;
    return hq_slot(phq, phq->front);
}

void hqBufGetWaitPost(HQUEUE *phq)
{
    if (phq && phq->front != phq->rear)
        hq_advance(phq);
}

int hqBufIsEmpty(HQUEUE *phq) { return !phq || phq->front == phq->rear; }
int hqBufIsFull(HQUEUE *phq) { return phq && phq->rear - phq->front + 1 >= phq->unit_num; }
