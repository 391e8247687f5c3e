"""libstdc++'s std::sort (introsort) ported step for step, for the reference.

std::sort is not stable: the order in which it leaves equal scores depends on
every swap that the introsort, its heapsort fallback and its final insertion
sort make. The module relies on that order, so the reference repeats those
swaps exactly, with the comparator "a before b when a's score is greater".
"""

_THRESHOLD = 16


def order_by_score(scores):
    """Return the positions of `scores` in the order std::sort leaves them."""
    keys = [float(s) for s in scores]
    items = list(range(len(keys)))
    if items:
        _introsort_loop(keys, items, 0, len(items), 2 * (len(items).bit_length() - 1))
        _final_insertion_sort(keys, items, 0, len(items))
    return items


def _swap(keys, items, i, j):
    keys[i], keys[j] = keys[j], keys[i]
    items[i], items[j] = items[j], items[i]


def _introsort_loop(keys, items, first, last, depth_limit):
    while last - first > _THRESHOLD:
        if depth_limit == 0:
            _heap_sort(keys, items, first, last)
            return
        depth_limit -= 1
        cut = _partition_pivot(keys, items, first, last)
        _introsort_loop(keys, items, cut, last, depth_limit)
        last = cut


def _partition_pivot(keys, items, first, last):
    mid = first + (last - first) // 2
    _move_median_to_first(keys, items, first, first + 1, mid, last - 1)
    return _unguarded_partition(keys, items, first + 1, last, first)


def _move_median_to_first(keys, items, result, a, b, c):
    if keys[a] > keys[b]:
        if keys[b] > keys[c]:
            _swap(keys, items, result, b)
        elif keys[a] > keys[c]:
            _swap(keys, items, result, c)
        else:
            _swap(keys, items, result, a)
    elif keys[a] > keys[c]:
        _swap(keys, items, result, a)
    elif keys[b] > keys[c]:
        _swap(keys, items, result, c)
    else:
        _swap(keys, items, result, b)


def _unguarded_partition(keys, items, first, last, pivot):
    pivot_key = keys[pivot]
    while True:
        while keys[first] > pivot_key:
            first += 1
        last -= 1
        while pivot_key > keys[last]:
            last -= 1
        if not first < last:
            return first
        _swap(keys, items, first, last)
        first += 1


def _final_insertion_sort(keys, items, first, last):
    if last - first > _THRESHOLD:
        _insertion_sort(keys, items, first, first + _THRESHOLD)
        for i in range(first + _THRESHOLD, last):
            _unguarded_linear_insert(keys, items, i)
    else:
        _insertion_sort(keys, items, first, last)


def _insertion_sort(keys, items, first, last):
    for i in range(first + 1, last):
        if keys[i] > keys[first]:
            key, item = keys[i], items[i]
            keys[first + 1:i + 1] = keys[first:i]
            items[first + 1:i + 1] = items[first:i]
            keys[first], items[first] = key, item
        else:
            _unguarded_linear_insert(keys, items, i)


def _unguarded_linear_insert(keys, items, last):
    key, item = keys[last], items[last]
    prev = last - 1
    while key > keys[prev]:
        keys[last], items[last] = keys[prev], items[prev]
        last = prev
        prev -= 1
    keys[last], items[last] = key, item


def _heap_sort(keys, items, first, last):
    length = last - first
    if length >= 2:
        parent = (length - 2) // 2
        while True:
            _adjust_heap(keys, items, first, parent, length, keys[first + parent], items[first + parent])
            if parent == 0:
                break
            parent -= 1
    while last - first > 1:
        last -= 1
        key, item = keys[last], items[last]
        keys[last], items[last] = keys[first], items[first]
        _adjust_heap(keys, items, first, 0, last - first, key, item)


def _adjust_heap(keys, items, first, hole, length, key, item):
    top = hole
    child = hole
    while child < (length - 1) // 2:
        child = 2 * (child + 1)
        if keys[first + child] > keys[first + child - 1]:
            child -= 1
        keys[first + hole], items[first + hole] = keys[first + child], items[first + child]
        hole = child
    if length & 1 == 0 and child == (length - 2) // 2:
        child = 2 * (child + 1)
        keys[first + hole], items[first + hole] = keys[first + child - 1], items[first + child - 1]
        hole = child - 1
    parent = (hole - 1) // 2
    while hole > top and keys[first + parent] > key:
        keys[first + hole], items[first + hole] = keys[first + parent], items[first + parent]
        hole = parent
        parent = (hole - 1) // 2
    keys[first + hole], items[first + hole] = key, item
