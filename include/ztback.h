/*
 * ztback: backup and restore of a database server's files.
 *
 * The flat C interface of libztback.so. Exported functions return 1 for
 * success and 0 for failure, or 0 for success and a negative code; the
 * dll_get_ getters and the counting functions return the value itself.
 * Texts are zero-terminated byte strings.
 */
#ifndef ZTBACK_H
#define ZTBACK_H

#ifdef __cplusplus
extern "C" {
#endif

#ifdef __cplusplus
}
#endif

#endif /* ZTBACK_H */
