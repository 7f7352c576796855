// Fixed-unit pools with a free list and any number of used lists over the same units, a
// doubly linked list with an optional lock, and a ring queue of fixed-size units.
#pragma once

#include <stdint.h>

#include "onvif/bm/sys_inc.h"

// The link header in front of every unit: offsets from the pool base, 0 for none.
struct pps_node {
    uint32_t prev_node;
    uint32_t next_node;
    uint32_t node_flag; // 0 taken, 1 on the free list, 2 on a used list
    uint32_t pad;       // keeps every payload on an 8-byte boundary
};

// 8-byte aligned and a multiple of 8 long on 32- and 64-bit alike: the units follow it.
struct alignas(8) pps_ctx {
    char *fl_base;
    uint32_t head_node;
    uint32_t tail_node;
    uint32_t node_num;
    uint32_t low_offset;
    uint32_t high_offset;
    uint32_t unit_size; // payload (rounded up to 8 bytes) + link header
    SYS_SEM ctx_mutex;
    uint32_t pop_cnt;
};

pps_ctx *pps_ctx_fl_init(unsigned long node_num, unsigned long content_size, bool bNeedMutex);
pps_ctx *pps_ctx_fl_init_assign(char *mem_addr, unsigned long mem_len, unsigned long node_num,
                                unsigned long content_size, bool bNeedMutex);
void pps_fl_free(pps_ctx *fl_ctx);
void pps_fl_reinit(pps_ctx *fl_ctx);
void *ppstack_fl_pop(pps_ctx *fl_ctx);
int ppstack_push(pps_ctx *fl_ctx, void *content_ptr);
int ppstack_fl_push_tail(pps_ctx *fl_ctx, void *content_ptr);
void pps_fl_dump(pps_ctx *fl_ctx);
uint32_t pps_fl_count(pps_ctx *fl_ctx);

pps_ctx *pps_ctx_ul_init(pps_ctx *fl_ctx, bool bNeedMutex);
bool pps_ctx_ul_init_assign(pps_ctx *ul_ctx, pps_ctx *fl_ctx, bool bNeedMutex);
bool pps_ctx_ul_init_nm(pps_ctx *fl_ctx, pps_ctx *ul_ctx);
void pps_ul_free(pps_ctx *ul_ctx);
int pps_ctx_ul_add(pps_ctx *ul_ctx, void *content_ptr);
int pps_ctx_ul_add_head(pps_ctx *ul_ctx, void *content_ptr);
int pps_ctx_ul_del(pps_ctx *ul_ctx, void *content_ptr);
int pps_ctx_ul_del_node_unlock(pps_ctx *ul_ctx, void *content_ptr);
void *pps_ctx_ul_del_unlock(pps_ctx *ul_ctx, void *content_ptr);
void *pps_lookup_start(pps_ctx *ul_ctx);
void *pps_lookup_next(pps_ctx *ul_ctx, void *content_ptr);
void pps_lookup_end(pps_ctx *ul_ctx);
int pps_get_index(pps_ctx *ctx, void *content_ptr);
void *pps_get_node_by_index(pps_ctx *ctx, unsigned long index);
int pps_safe_node(pps_ctx *ctx, void *content_ptr);
int pps_used_node(pps_ctx *ul_ctx, void *content_ptr);
void pps_wait_mutex(pps_ctx *ctx);
void pps_post_mutex(pps_ctx *ctx);
uint32_t pps_node_count(pps_ctx *ul_ctx);

// Linked list; the list owns its nodes and frees their data when it is cleared or freed.
struct LINKED_NODE {
    LINKED_NODE *p_next;
    LINKED_NODE *p_previous;
    void *p_data;
};

struct LINKED_LIST {
    LINKED_NODE *p_first_node;
    LINKED_NODE *p_last_node;
    SYS_SEM list_semMutex;
};

LINKED_LIST *h_list_create(bool bNeedMutex);
void h_list_free(LINKED_LIST *list);
void h_list_free_container(LINKED_LIST *list);
int h_list_add_at_front(LINKED_LIST *list, void *data);
int h_list_add_at_back(LINKED_LIST *list, void *data);
int h_list_insert(LINKED_LIST *list, LINKED_NODE *after, void *data);
void h_list_remove_from_front(LINKED_LIST *list);
void h_list_remove_from_back(LINKED_LIST *list);
int h_list_remove_data(LINKED_LIST *list, void *data);
unsigned int h_list_get_number_of_nodes(LINKED_LIST *list);
int h_list_is_empty(LINKED_LIST *list);
LINKED_NODE *h_list_get_tail(LINKED_LIST *list);
LINKED_NODE *list_lookup_start(LINKED_LIST *list);
LINKED_NODE *list_lookup_next(LINKED_LIST *list, LINKED_NODE *node);
void list_lookup_end(LINKED_LIST *list);

// Ring queue of fixed-size units.
enum {
    HQ_PUT_WAIT = 0x01,
    HQ_GET_WAIT = 0x02,
    HQ_NO_EVENT = 0x04,
};

struct HQUEUE {
    uint32_t queue_mode;
    uint32_t unit_num;
    uint32_t unit_size;
    uint32_t front;
    uint32_t rear;
    uint32_t queue_buffer;
    uint32_t count_put_full;
    SYS_SEM queue_putMutex;
    SYS_SEM queue_nnulEvent;
    SYS_SEM queue_nfulEvent;
};

HQUEUE *hqCreate(unsigned int unit_num, unsigned int unit_size, unsigned int queue_mode);
void hqDelete(HQUEUE *phq);
int hqBufPut(HQUEUE *phq, char *buf);
int hqBufGet(HQUEUE *phq, char *buf);
int hqBufPeek(HQUEUE *phq, char *buf);
char *hqBufGetWait(HQUEUE *phq);
void hqBufGetWaitPost(HQUEUE *phq);
int hqBufIsEmpty(HQUEUE *phq);
int hqBufIsFull(HQUEUE *phq);
