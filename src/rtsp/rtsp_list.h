// Doubly linked circular list of pointers with a sentinel, its nodes drawn from a block pool.
#pragma once

#include <cstddef>
#include <pthread.h>

// Free list of fixed-size blocks; keeps at most `limit` free blocks (0 or less: no limit).
struct rtsp_pool {
    size_t unit;
    int limit;
    int nfree;
    void *free_head;
    bool locked;
    pthread_mutex_t lock;
};

rtsp_pool *rtsp_pool_create(size_t unit, int limit, int prealloc, bool with_lock);
void *rtsp_pool_get(rtsp_pool *pool);
void rtsp_pool_put(rtsp_pool *pool, void *block);
void rtsp_pool_free(rtsp_pool *pool);

struct rtsp_node {
    rtsp_node *prev;
    rtsp_node *next;
    void *data;
};

struct rtsp_list {
    rtsp_node head; // sentinel
    int count;
    rtsp_pool *pool;
};

rtsp_list *rtsp_list_create();
void rtsp_list_free(rtsp_list *list);
int rtsp_list_append(rtsp_list *list, void *data);
int rtsp_list_insert_head(rtsp_list *list, void *data);
rtsp_node *rtsp_list_find(rtsp_list *list, void *data);
int rtsp_list_unlink(rtsp_list *list, void *data);
rtsp_node *rtsp_list_first(rtsp_list *list);
rtsp_node *rtsp_list_last(rtsp_list *list);
rtsp_node *rtsp_list_next(rtsp_list *list, rtsp_node *node);
int rtsp_list_count(const rtsp_list *list);
void rtsp_list_walk(rtsp_list *list, void (*fn)(void *data, void *arg), void *arg);
