// The list head used everywhere: a count and the first and last node. Each
// node record carries its own `prev` and `next` pointers.
#pragma once

#include "os/os_types.h"

template <typename T>
struct util_list_t {
    u32 count;
    T* first;
    T* last;
};

template <typename T>
inline void util_list_init(util_list_t<T>* l) {
    l->count = 0;
    l->first = nullptr;
    l->last = nullptr;
}

template <typename T>
inline void util_list_add_last(util_list_t<T>* l, T* n) {
    n->next = nullptr;
    n->prev = l->last;
    if (l->last != nullptr) l->last->next = n;
    else l->first = n;
    l->last = n;
    l->count++;
}

template <typename T>
inline void util_list_add_first(util_list_t<T>* l, T* n) {
    n->prev = nullptr;
    n->next = l->first;
    if (l->first != nullptr) l->first->prev = n;
    else l->last = n;
    l->first = n;
    l->count++;
}

// Inserts n after `after`, which must be in the list.
template <typename T>
inline void util_list_insert_after(util_list_t<T>* l, T* after, T* n) {
    n->prev = after;
    n->next = after->next;
    if (after->next != nullptr) after->next->prev = n;
    else l->last = n;
    after->next = n;
    l->count++;
}

template <typename T>
inline void util_list_remove(util_list_t<T>* l, T* n) {
    if (n->prev != nullptr) n->prev->next = n->next;
    else l->first = n->next;
    if (n->next != nullptr) n->next->prev = n->prev;
    else l->last = n->prev;
    n->prev = nullptr;
    n->next = nullptr;
    l->count--;
}

// Unlinks every node and hands it to `free_node`.
template <typename T, typename F>
inline void util_list_free_all(util_list_t<T>* l, F free_node) {
    T* n = l->first;
    while (n != nullptr) {
        T* next = n->next;
        free_node(n);
        n = next;
    }
    util_list_init(l);
}
